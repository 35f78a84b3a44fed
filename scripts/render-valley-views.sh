#!/usr/bin/env bash
# Renders the first frame of every camera of the generated valley into PNG
# files, headless (no display, no GPU): the generator builds the valley and
# ray-casts each view with the same textures and light maps it embeds.
#
#     scripts/render-valley-views.sh [output folder]   (default: build/valley-views)
#
# The pictures show diffuse maps times baked light maps, alpha-tested leaves,
# the sky image and a plain reflective water colour; they do not go through the
# player's renderer or effects.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${QF_BUILD_DIR:-$ROOT/build}"
OUT="${1:-$BUILD/valley-views}"
cmake --build "$BUILD" --target qf_valleygen -j "${QF_JOBS:-4}" >/dev/null
mkdir -p "$OUT"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
"$BUILD/tools/valleygen/qf_valleygen" "$WORK" --preview "$OUT" --verbose
ls "$OUT"/*.png | wc -l | xargs echo "views written to $OUT:"

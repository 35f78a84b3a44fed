#!/usr/bin/env bash
# Renders the first frame of every camera of the generated valley into PNG
# files, headless (EGL surfaceless on Mesa's software rasteriser): the player's
# own scene loader, materials and effects draw the sky scene and the landscape
# scene. The loader's log lands beside the pictures (load.log); its error
# lines are printed.
#
#     scripts/render-valley-views.sh [output folder] [width height]
#         (default: build/valley-views, 640 x 480)
#
# QF_VALLEY_PREVIEW=1 uses the generator's own ray-cast preview instead (no
# GPU path at all: diffuse times light maps, alpha-tested leaves, a plain
# reflective water colour).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${QF_BUILD_DIR:-$ROOT/build}"
OUT="${1:-$BUILD/valley-views}"
mkdir -p "$OUT"
OUT="$(cd "$OUT" && pwd)"

if [ "${QF_VALLEY_PREVIEW:-0}" = 1 ]; then
    cmake --build "$BUILD" --target qf_valleygen -j "${QF_JOBS:-4}" >/dev/null
    WORK="$(mktemp -d)"
    trap 'rm -rf "$WORK"' EXIT
    "$BUILD/tools/valleygen/qf_valleygen" "$WORK" --preview "$OUT" --verbose
    exit 0
fi

cmake --build "$BUILD" --target qf_valley_content qf_valleyviews -j "${QF_JOBS:-4}" >/dev/null
HOME_DIR="$(mktemp -d)"
trap 'rm -rf "$HOME_DIR"' EXIT
export XDG_CONFIG_HOME="$HOME_DIR/config" XDG_STATE_HOME="$HOME_DIR/state"
export XDG_CACHE_HOME="$HOME_DIR/cache" XDG_RUNTIME_DIR="$HOME_DIR/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export EGL_PLATFORM=surfaceless LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe
export SDL_VIDEODRIVER=offscreen ALSOFT_DRIVERS=null
unset DISPLAY WAYLAND_DISPLAY
VALLEY="$(grep -m1 '^QF_VALLEY_DIR:' "$BUILD/CMakeCache.txt" | cut -d= -f2-)"
"$BUILD/tools/valleygen/qf_valleyviews" "$VALLEY" "$OUT" ${2:+"$2"} ${3:+"$3"}

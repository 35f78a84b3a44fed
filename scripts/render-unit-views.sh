#!/usr/bin/env bash
# Renders the villagers at work, headless: the mill yard, the mill, the path
# and the pond at a scene time and half a second later, into PNG files.
#
#     scripts/render-unit-views.sh [output folder] [seconds [width height]]
#         (default: build/unit-views, 20 s, 640 x 480)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${QF_BUILD_DIR:-$ROOT/build}"
OUT="${1:-$BUILD/unit-views}"
mkdir -p "$OUT"
OUT="$(cd "$OUT" && pwd)"
cmake --build "$BUILD" --target qf_valley_content qf_units_content qf_unitviews -j "${QF_JOBS:-3}" >/dev/null
HOME_DIR="$(mktemp -d)"
trap 'rm -rf "$HOME_DIR"' EXIT
export XDG_CONFIG_HOME="$HOME_DIR/config" XDG_STATE_HOME="$HOME_DIR/state"
export XDG_CACHE_HOME="$HOME_DIR/cache" XDG_RUNTIME_DIR="$HOME_DIR/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export EGL_PLATFORM=surfaceless LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe
export SDL_VIDEODRIVER=offscreen ALSOFT_DRIVERS=null
unset DISPLAY WAYLAND_DISPLAY
VALLEY="$(grep -m1 '^QF_VALLEY_DIR:' "$BUILD/CMakeCache.txt" | cut -d= -f2-)"
UNITS="$(grep -m1 '^QF_UNITS_DIR:' "$BUILD/CMakeCache.txt" | cut -d= -f2-)"
"$BUILD/tools/unitgen/qf_unitviews" "$VALLEY" "$UNITS" "$OUT" "${2:-20}" ${3:+"$3"} ${4:+"$4"}

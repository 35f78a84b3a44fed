#!/usr/bin/env bash
# Renders every camera of the generated valley at one scene time into PNG
# files, headless (EGL surfaceless on Mesa's software rasteriser): the player's
# own landscape application loads the valley and runs its frames from time 0
# to that time in fixed steps, so every animation, flight, wheel, water
# surface and particle has advanced to it from the start; then each camera,
# standing at the start of its path, draws the frame at that time. The same
# time gives the same pictures. The log lands beside the pictures (load.log);
# its error lines are printed.
#
#     scripts/render-valley-views.sh [out] [width height] [seconds]
#         (default: build/valley-views, 640 x 480, 0 seconds; "[out] [seconds]"
#         keeps the default size)
#
# QF_VIEW_STEP sets the frame step in seconds (1/30 by default, at most
# 0.25), QF_VIEW_QUALITY the setting "GraphicsQuality" (4), QF_VIEW_PEOPLE
# "ShowPeople" (1); QF_VIEW_SIMPLE_WATER=1 shows the water's simple fallback
# (the look of a device without render targets).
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

cmake --build "$BUILD" --target qf_valley_content qf_units_content qf_fish_content qf_valleyviews -j "${QF_JOBS:-4}" >/dev/null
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
[ -n "$UNITS" ] && VALLEY="$VALLEY:$UNITS"
FISH="$(grep -m1 '^QF_FISH_DIR:' "$BUILD/CMakeCache.txt" | cut -d= -f2-)"
[ -n "$FISH" ] && VALLEY="$VALLEY:$FISH"
if [ $# -ge 4 ]; then
    "$BUILD/tools/valleygen/qf_valleyviews" "$VALLEY" "$OUT" "$2" "$3" "$4"
elif [ $# -ge 3 ]; then
    "$BUILD/tools/valleygen/qf_valleyviews" "$VALLEY" "$OUT" "$2" "$3"
elif [ $# -eq 2 ]; then
    # [out] [seconds]
    "$BUILD/tools/valleygen/qf_valleyviews" "$VALLEY" "$OUT" "$2"
else
    "$BUILD/tools/valleygen/qf_valleyviews" "$VALLEY" "$OUT"
fi

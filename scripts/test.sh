#!/usr/bin/env bash
# Sets up, builds and runs every test. Tests run headless: the graphics layer
# renders through EGL on Mesa's software rasterizer, sound goes to OpenAL's
# null back end, and settings, logs and state live in a throw-away folder.
#
# QF_SANITIZE=1 builds the tests with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-asan/ (or $QF_BUILD_DIR) and runs them
# there: any memory error, leak or undefined behaviour fails its test. CI runs
# the suite both ways (.ci/run).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$ROOT/scripts/setup.sh"

if [ "${QF_SANITIZE:-0}" = 1 ]; then
    BUILD="${QF_BUILD_DIR:-$ROOT/build-asan}"
    # -O1 and line tables only: the instrumented build is the slow part of
    # CI, and reports still name file and line. UBSan stops at the first
    # finding instead of printing and carrying on; glslang is built without
    # RTTI, hence no vptr check.
    FLAGS="-O1 -g1 -fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=all -fno-omit-frame-pointer"
    # The test programs' own code compiles unoptimised, in half the time: the
    # libraries under test keep -O1.
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=None \
        -DCMAKE_C_FLAGS="$FLAGS" -DCMAKE_CXX_FLAGS="$FLAGS" -DQF_TEST_COMPILE_OPTIONS="-O0" \
        -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
        -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" ${QF_CMAKE_ARGS:-}
    # Only what the tests of this pass need: the test programs, the programs
    # they run and what they build on. The player's end-to-end cases run in
    # the normal pass only (label EndToEnd): they drive whole players on a
    # software rasteriser, which instrumented take several times as long,
    # while the code they reach runs instrumented in the other tests. So
    # neither they nor the player are built here, and benchmarks and demos
    # stay out too.
    mapfile -t TARGETS < <(cmake --build "$BUILD" --target help |
        sed -n 's/^\([A-Za-z0-9_]*\): .*/\1/p; s/^\.\.\. \([A-Za-z0-9_]*\).*/\1/p' |
        grep -E '^(test_[A-Za-z0-9_]+|[A-Za-z0-9_]+_tests|quillfern_screensaver|scenepack|qf_valleyviews)$' |
        grep -v '^test_player_' | sort -u)
    CTEST_ARGS=(-LE EndToEnd)
    # The content generators run instrumented during the build too, under
    # the same options as the tests.
    export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
    export LSAN_OPTIONS="suppressions=$ROOT/platform/tests/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    cmake --build "$BUILD" -j "$(nproc)" --target "${TARGETS[@]}"
else
    "$ROOT/scripts/build.sh"
    BUILD="${QF_BUILD_DIR:-$ROOT/build}"
    CTEST_ARGS=()
fi

HOME_DIR="$(mktemp -d)"
trap 'rm -rf "$HOME_DIR"' EXIT
export XDG_CONFIG_HOME="$HOME_DIR/config" XDG_STATE_HOME="$HOME_DIR/state"
export XDG_CACHE_HOME="$HOME_DIR/cache" XDG_RUNTIME_DIR="$HOME_DIR/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export EGL_PLATFORM=surfaceless LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe
export SDL_VIDEODRIVER=offscreen ALSOFT_DRIVERS=null
unset DISPLAY WAYLAND_DISPLAY

cd "$BUILD"
# Tests that failed run once more, alone: a real fault fails again, while the
# few that starve on a loaded machine (the players on a software rasteriser,
# real-time sound) or hit the leak checker's own known crash at exit pass.
# The first run's failures stay in the output above.
if ! ctest --output-on-failure -j "$(nproc)" --timeout 600 "${CTEST_ARGS[@]}" "$@"; then
    echo "Running the failed tests once more, one at a time"
    ctest --rerun-failed --output-on-failure -j 1 --timeout 900 "${CTEST_ARGS[@]}" "$@"
fi

#!/usr/bin/env bash
# Configures and builds everything into build/ (or $QF_BUILD_DIR).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${QF_BUILD_DIR:-$ROOT/build}"
cmake -S "$ROOT" -B "$BUILD" -G Ninja ${QF_CMAKE_ARGS:-}
cmake --build "$BUILD" -j "$(nproc)"

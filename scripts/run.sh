#!/usr/bin/env bash
# Sets up, builds and starts the player on its built-in resources.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$ROOT/scripts/setup.sh"
"$ROOT/scripts/build.sh"
BUILD="${QF_BUILD_DIR:-$ROOT/build}"
exec "$BUILD/scene/quillfern" "$@"

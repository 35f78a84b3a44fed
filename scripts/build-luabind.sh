#!/usr/bin/env bash
# Builds luabind as a static library against LuaJIT from Debian's source
# package. Debian's binary luabind is linked with Lua 5.2 and must not be used.
# The result is kept in a cache folder, so later builds reuse it.
set -euo pipefail

CACHE="${QUILLFERN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quillfern}"
PREFIX="$CACHE/luabind"
STAMP="$PREFIX/.built-v1"

if [ -f "$STAMP" ] && [ -f "$PREFIX/lib/libluabind.a" ]; then
    echo "luabind: cached in $PREFIX"
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

"$(dirname "$0")/deb-src.sh"

WORK="$CACHE/luabind-src"
rm -rf "$WORK"
mkdir -p "$WORK"
(cd "$WORK" && apt-get source -q luabind)
SRC=$(find "$WORK" -maxdepth 1 -mindepth 1 -type d -name 'luabind-*' | head -n1)
if [ -z "$SRC" ]; then
    echo "luabind: source package did not unpack" >&2
    exit 1
fi

LUAJIT_INC=$(pkg-config --cflags-only-I luajit | sed "s/^-I//; s/ .*//")
LUAJIT_LIB=$(pkg-config --variable=libdir luajit)/libluajit-5.1.so
rm -rf "$PREFIX"
cmake -S "$SRC" -B "$WORK/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DCMAKE_CXX_FLAGS="-w" \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_INSTALL_LIBDIR=lib \
    -DLUA_FOUND=ON -DLUA_INCLUDE_DIR="$LUAJIT_INC" -DLUA_INCLUDE_DIRS="$LUAJIT_INC" -DLUA_LIBRARIES="$LUAJIT_LIB" \
    -DLUA_LIBRARY="$LUAJIT_LIB" \
    -DLUABIND_DYNAMIC_LINK=OFF -DLUABIND_APPEND_VERSION_SUFFIX=OFF \
    -DLUABIND_ENABLE_WARNINGS=OFF -DBUILD_TESTING=OFF
cmake --build "$WORK/build"
cmake --install "$WORK/build"
touch "$STAMP"
rm -rf "$WORK"
echo "luabind: built into $PREFIX"

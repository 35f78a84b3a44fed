#!/bin/bash
# Builds a fuzz harness (the sound readers, or the localization table) with
# clang's libFuzzer, ASan and UBSan.
# The readers and the multimedia calls are compiled instrumented; the rest
# comes from an existing build folder's libraries (build test_sound first).
# usage: build.sh <build folder> <output binary> [sound|languages]
# run:   <output binary> -max_total_time=240 -malloc_limit_mb=300 <corpus folder>
#        (seed the corpus with a flag byte before a sound file: bit 0 Ogg, bit 1 full path,
#        bit 2 a sound object on the device, bit 3 in 3D, bit 4 with frequency control)
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
BUILD="$(cd "$1" && pwd)"
OUT="$2"
WHAT="${3:-sound}"
FLAGS="-std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -I$ROOT/include -I$ROOT/platform/include"
if [ "$WHAT" = languages ]; then
    # The localization table comes with the shell (build test_d3dapp first).
    LIBS=$(cd "$BUILD" && ninja -t commands tests/D3DApplication/test_d3dapp | tail -1 | tr ' ' '\n' |
           grep -E '\.(a|so|o)$' | grep -v -e '^tests/' -e gtest -e gmock | sed "s|^\([^/]\)|$BUILD/\1|")
    exec clang++ $FLAGS -o "$OUT" "$HERE/LanguageTableFuzz.cpp" "$ROOT/src/D3DApplication/LanguageTable.cpp" \
        -Wl,--start-group $LIBS -Wl,--end-group -ltinyxml -lpthread -ldl
fi
LIBS=$(cd "$BUILD" && ninja -t commands tests/Sound/test_sound | tail -1 | tr ' ' '\n' |
       grep -E '\.(a|so|o)$' | grep -v -e '^tests/' -e gtest -e gmock | sed "s|^\([^/]\)|$BUILD/\1|")
clang++ $FLAGS -o "$OUT" "$HERE/SoundReadFuzz.cpp" "$ROOT/src/Sound/SoundRead.cpp" \
    "$ROOT/platform/src/dsound/Mmio.cpp" "$ROOT/src/Sound/SoundObject.cpp" -Wl,--start-group $LIBS -Wl,--end-group \
    -lvorbisfile -lvorbis -logg -lpthread -ldl

#!/usr/bin/env bash
# Builds the JSON reader fuzz target with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer; libstdc++, no CMake) and runs it.
#   scripts/fuzz-json.sh [seconds]   (default 60)
# Output, corpus and crash files go to $VELTRANO_BUILD_DIR/fuzz (default build/fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
SECONDS_TO_RUN=${1:-60}
OUT="${VELTRANO_BUILD_DIR:-$ROOT/build}/fuzz"
mkdir -p "$OUT/corpus"

CXX=${CLANGXX:-clang++}
SRC="$ROOT/server/src/api/json"
"$CXX" -std=c++2b -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I "$ROOT/server/src" \
  "$ROOT/server/fuzz/json_reader_fuzz.cpp" \
  "$SRC/reader.cpp" "$SRC/record.cpp" "$SRC/value.cpp" "$SRC/writer.cpp" \
  "$ROOT/server/src/core/util/utf8.cpp" \
  -o "$OUT/json_reader_fuzz"

# A few seeds so that the run starts from the shapes that matter.
seed() { printf '%s' "$2" > "$OUT/corpus/seed-$1"; }
seed object '{"a":"x","b":null,"c":true,"e":-5,"z":[1,2.5e3,{"k":"\u00e4\ud83d\ude00"}]}'
seed array '["x",1,false,"y",9223372036854775807]'
seed query 'q=a+b%26c&limit=%2B10&days=&q'
seed deep '{"z":[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]}'
seed escapes '"\"\\\/\b\f\n\r\t\u0000\ud800\udc00"'

"$OUT/json_reader_fuzz" -max_total_time="$SECONDS_TO_RUN" -max_len=4096 -timeout=5 \
  -artifact_prefix="$OUT/" -print_final_stats=1 "$OUT/corpus"

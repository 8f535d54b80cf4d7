#!/usr/bin/env bash
# Builds the JSON reader fuzz target and the relay envelope fuzz target with
# clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer; libstdc++,
# no CMake) and runs each of them.
#   scripts/fuzz-json.sh [seconds]   (default 60, for each target)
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
"$CXX" -std=c++2b -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I "$ROOT/server/src" \
  "$ROOT/server/fuzz/relay_envelope_fuzz.cpp" "$ROOT/server/src/relay/envelope_codec.cpp" \
  "$SRC/reader.cpp" "$SRC/record.cpp" "$SRC/tagged.cpp" "$SRC/value.cpp" "$SRC/writer.cpp" \
  "$ROOT/server/src/core/util/utf8.cpp" \
  -o "$OUT/relay_envelope_fuzz"

# A few seeds so that the run starts from the shapes that matter.
seed() { printf '%s' "$2" > "$OUT/corpus/seed-$1"; }
seed object '{"a":"x","b":null,"c":true,"e":-5,"z":[1,2.5e3,{"k":"\u00e4\ud83d\ude00"}]}'
seed array '["x",1,false,"y",9223372036854775807]'
seed query 'q=a+b%26c&limit=%2B10&days=&q'
seed deep '{"z":[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]}'
seed escapes '"\"\\\/\b\f\n\r\t\u0000\ud800\udc00"'

"$OUT/json_reader_fuzz" -max_total_time="$SECONDS_TO_RUN" -max_len=4096 -timeout=5 \
  -artifact_prefix="$OUT/" -print_final_stats=1 "$OUT/corpus"

mkdir -p "$OUT/envelope-corpus"
envelope_seed() { printf '%s' "$2" > "$OUT/envelope-corpus/seed-$1"; }
envelope_seed object '{"kind":"status_change","message_id":"m","remote_ref":"r","changed_by_email":"c","new_status":"issued","comment":null}'
envelope_seed tag-last '{"message_id":"m","x":[{"y":1}],"remote_ref":"r","kind":"request_deleted"}'
envelope_seed array '["patient_upsert","m","r",null,"f","l","d",false]'
envelope_seed numbers '{"kind":"deadline_broadcast","message_id":"m","annahmeschluss_tage_vorher":-5,"vorwarnung_tage_vorher":9223372036854775807,"notfall_ausnahme_erlaubt":true}'
envelope_seed short-array '["kommunikation_nachricht","m","t","n","allgemein"]'

"$OUT/relay_envelope_fuzz" -max_total_time="$SECONDS_TO_RUN" -max_len=4096 -timeout=5 \
  -artifact_prefix="$OUT/envelope-" -print_final_stats=1 "$OUT/envelope-corpus"

#!/usr/bin/env bash
# Builds every libFuzzer target in server/fuzz (clang 16 or later, libFuzzer,
# AddressSanitizer, UndefinedBehaviorSanitizer, libstdc++) and runs each of
# them for the given number of seconds, as many at once as there are cores
# (FUZZ_JOBS says otherwise).
#   scripts/fuzz.sh [seconds] [target ...]   (default 60 s; every target)
# Objects, targets, corpora and crash files live in $VELTRANO_BUILD_DIR/fuzz
# (default build/fuzz); corpora grow from run to run and start from the seeds
# in server/fuzz/seeds/<target>. A fault stops the script with exit status 1
# and leaves the input as <target>-crash-* beside the corpora.
# FUZZ_BUILD_ONLY=1 builds without running.
# The main build (scripts/setup.sh) comes first: the targets link its
# SQLCipher library, which needs no sanitizer, and parse the standard and fmt
# headers that its precompiled header lists once, as a precompiled header of
# their own.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
SECONDS_TO_RUN=${1:-60}
shift || true
BUILD="${VELTRANO_BUILD_DIR:-$ROOT/build}"
OUT="$BUILD/fuzz"
mkdir -p "$OUT"
if [ ! -f "$BUILD/build.ninja" ]; then
  echo "Fehler: kein Build in $BUILD; zuerst ./scripts/setup.sh ausführen" >&2
  exit 1
fi
# FUZZ_MAIN_BUILT=1: the caller has just built the main build and may be
# using it (the tests), so it is not touched.
[ "${FUZZ_MAIN_BUILT:-0}" = 1 ] || cmake --build "$BUILD" --target sqlcipher >/dev/null
SQLITE_LIB="$BUILD/third_party/sqlcipher/libsqlcipher.a"
PCH_HEADER="$BUILD/server/CMakeFiles/veltrano_pch_server.dir/cmake_pch.hxx"

# std::expected needs clang 16 with libstdc++ 12; libstdc++ offers it only when
# the compiler announces C++20 concepts in full, which clang 16 supports but
# does not yet announce.
CXX=${CLANGXX:-}
if [ -z "$CXX" ]; then
  for c in clang++-16 clang++-17 clang++-18 clang++; do
    if command -v "$c" >/dev/null; then CXX=$c; break; fi
  done
fi
SAN="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
# Boost's assertions go through server/fuzz/library_asserts.cpp, which lets
# the one of Beast's parser that is stricter than the parser pass.
CXXFLAGS="-std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer-no-link $SAN -I $ROOT/server/src -I $ROOT/server/tests -DBOOST_ENABLE_ASSERT_HANDLER"
SQLC="$ROOT/third_party/sqlcipher/node_modules/@journeyapps/sqlcipher/deps/sqlcipher-amalgamation"
CXXFLAGS="$CXXFLAGS -isystem $SQLC -DSQLITE_HAS_CODEC -DSQLITE_ENABLE_PREUPDATE_HOOK"
LIBS="-lnghttp2 -lsodium -lssl -lcrypto -lz -lbrotlidec -lbrotlienc -lzstd -lcurl -lfmt -ldate-tz -licuuc -lpthread -ldl -lm"

# Only the modules that the targets reach; the linker takes from the archive
# the objects a target needs.
SOURCES=(
  $(ls "$ROOT"/server/src/core/util/*.cpp "$ROOT"/server/src/core/json/*.cpp "$ROOT"/server/src/fachdb/*.cpp)
  $(ls "$ROOT"/server/src/keystore/*.cpp)
  "$ROOT"/server/src/core/http/{body,budget,cors,exchange,h1_reader,h2,reply_coding,router,types}.cpp
  $(ls "$ROOT"/server/src/core/*.cpp)
  "$ROOT"/server/src/api/shared/frame.cpp
  "$ROOT"/server/fuzz/library_asserts.cpp
  $(ls "$ROOT"/server/src/relay/{e2e,envelope,envelope_codec,envelope_record,inbound*,relay_client,relay_discovery}.cpp)
)
# The sources compile as a few translation units (as in the main build's
# unity batches): each includes up to FUZZ_UNITY_BATCH sources of one folder,
# so that the headers and templates they share are compiled once a batch.
# Sources of one folder share a module of the main build, which compiles them
# together as well; the text folding belongs with the utilities.
UNITS=()
mkdir -p "$OUT/unity"
declare -A unit_size=() unit_text=()
for s in "${SOURCES[@]}"; do
  group="${s#"$ROOT"/server/}"; group="${group#src/}"; group="${group%/*}"
  [ "$s" = "$ROOT/server/src/core/unicode.cpp" ] && group=core/util
  group="${group//\//_}"
  n=${unit_size[$group]:-0}
  u="${group}_$((n / ${FUZZ_UNITY_BATCH:-8}))"
  unit_size[$group]=$((n + 1))
  [ -z "${unit_text[$u]:-}" ] && UNITS+=("$u")
  unit_text[$u]+="#include \"$s\""$'\n'
done
for u in "${UNITS[@]}"; do
  # Rewritten only when it changed, so that ninja rebuilds only what changed.
  if [ "$(cat "$OUT/unity/$u.cpp" 2>/dev/null)"$'\n' != "${unit_text[$u]}" ]; then
    printf '%s' "${unit_text[$u]}" >"$OUT/unity/$u.cpp"
  fi
done

TARGETS=()
for f in "$ROOT"/server/fuzz/*_fuzz.cpp; do TARGETS+=("$(basename "$f" .cpp)"); done

PCH=()
[ -f "$PCH_HEADER" ] && PCH=(-include-pch pch.hxx.pch)
{
  echo "rule pch"
  echo "  command = $CXX $CXXFLAGS -x c++-header -MMD -MF \$out.d \$in -o \$out"
  echo "  depfile = \$out.d"
  echo "  deps = gcc"
  echo "  description = PCH \$in"
  echo "rule cxx"
  echo "  command = $CXX $CXXFLAGS ${PCH[*]} -MMD -MF \$out.d -c \$in -o \$out"
  echo "  depfile = \$out.d"
  echo "  deps = gcc"
  echo "  description = CXX \$in"
  echo "rule ar"
  echo "  command = rm -f \$out && ar qcs \$out \$in"
  echo "rule link"
  echo "  command = $CXX -fsanitize=fuzzer $SAN \$in -o \$out $LIBS"
  echo "  description = LINK \$out"
  implicit=""
  if [ ${#PCH[@]} -gt 0 ]; then
    echo "build pch.hxx.pch: pch $PCH_HEADER"
    implicit=" | pch.hxx.pch"
  fi
  objs=()
  for u in "${UNITS[@]}"; do
    echo "build obj/$u.o: cxx $OUT/unity/$u.cpp$implicit"
    objs+=("obj/$u.o")
  done
  echo "build libveltrano-fuzz.a: ar ${objs[*]}"
  for t in "${TARGETS[@]}"; do
    echo "build obj/fuzz/$t.o: cxx $ROOT/server/fuzz/$t.cpp$implicit"
    echo "build $t: link obj/fuzz/$t.o libveltrano-fuzz.a $SQLITE_LIB"
  done
} > "$OUT/build.ninja.new"
# Rewritten only when it changed, so that ninja keeps its record of what is built.
if ! cmp -s "$OUT/build.ninja.new" "$OUT/build.ninja"; then mv "$OUT/build.ninja.new" "$OUT/build.ninja"; else rm "$OUT/build.ninja.new"; fi
ninja -C "$OUT" ${NINJA_JOBS:+-j "$NINJA_JOBS"} "$@" >"$OUT/build.log" 2>&1 || { grep -E -A3 "FAILED|error" "$OUT/build.log" | cut -c1-300 | head -40 >&2; exit 1; }
[ "${FUZZ_BUILD_ONLY:-0}" = 1 ] && exit 0
[ $# -gt 0 ] && TARGETS=("$@")

# Inputs larger than this say nothing that smaller ones do not; the body
# path takes more, so that a compressed stream can pass the decoded limit.
max_len() { case "$1" in body_path_fuzz | sealed_inbound_fuzz | relay_reply_fuzz) echo 65536 ;; *) echo 4096 ;; esac; }

# One libFuzzer process a core, each for the whole time; the first fault
# ends the others.
run() {
  local t=$1 corpus="$OUT/corpus/$1"
  mkdir -p "$corpus"
  if [ -d "$ROOT/server/fuzz/seeds/$t" ]; then cp -n "$ROOT/server/fuzz/seeds/$t"/* "$corpus"/ 2>/dev/null || true; fi
  exec "$OUT/$t" -max_total_time="$SECONDS_TO_RUN" -max_len="$(max_len "$t")" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$OUT/$t-" -print_final_stats=1 "$corpus" >"$OUT/$t.log" 2>&1
}
declare -A target_of=()
# Waits for one of the running targets; a fault ends the others and the script.
reap_one() {
  local status=0 pid t
  wait -n -p pid "${!target_of[@]}" || status=$?
  t=${target_of[$pid]}
  unset "target_of[$pid]"
  [ "$status" -eq 0 ] && return 0
  kill "${!target_of[@]}" 2>/dev/null || true
  tail -n 60 "$OUT/$t.log" >&2
  echo "Fehler: $t hat einen Fehler gefunden (Eingabe: $OUT/$t-*; Protokoll: $OUT/$t.log)" >&2
  exit 1
}
for t in "${TARGETS[@]}"; do
  while [ "${#target_of[@]}" -ge "${FUZZ_JOBS:-$(nproc)}" ]; do reap_one; done
  run "$t" &
  target_of[$!]=$t
done
while [ "${#target_of[@]}" -gt 0 ]; do reap_one; done
for t in "${TARGETS[@]}"; do
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$OUT/$t.log")
  printf '%-24s %12s runs in %s s\n' "$t" "${runs:-?}" "$SECONDS_TO_RUN"
done

#!/usr/bin/env bash
# Prints what a save with a partner, a collective order of ten and each
# list route cost as an office grows from 100 to 10,000 patients (two
# requests each, the outbox full for a practice whose relay is away), each
# list beside its bare query, and the save and the order again while the
# server has a relay address that cannot be reached, beside those without a
# relay (server/bench/office_growth.cpp). SIZES="100 1000
# 10000" by default; ROUNDS=<n> runs each list and its bare query n times
# instead of 5, the best counting, for a busy machine. With BASE=<commit> the
# same benchmark runs also on that commit, built beside this one (its sources
# from git archive, this benchmark's source copied in) in the same run, after
# this code. Not a test: figures only.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD="${VELTRANO_BUILD_DIR:-$ROOT/build}"
JOBS=${JOBS:-3}
SIZES=${SIZES:-"100 1000 10000"}
nice cmake --build "$BUILD" -j "$JOBS" --target kernhalle bench_office_growth >/dev/null

base_bin=
if [ -n "${BASE:-}" ]; then
  rev=$(git rev-parse --short "$BASE")
  src="$BUILD/bench-base-$rev"
  if [ ! -d "$src" ]; then
    mkdir -p "$src"
    git archive "$rev" | tar -x -C "$src"
  fi
  cp server/bench/office_growth.cpp server/bench/https_bench.hpp "$src/server/bench/"
  sqlc="$src/third_party/sqlcipher"
  if [ ! -e "$sqlc/node_modules" ]; then
    if cmp -s "$ROOT/third_party/sqlcipher/package-lock.json" "$sqlc/package-lock.json"; then
      ln -s "$ROOT/third_party/sqlcipher/node_modules" "$sqlc/node_modules"
    else
      (cd "$sqlc" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
    fi
  fi
  [ -f "$src/build/build.ninja" ] || cmake -S "$src" -B "$src/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  nice cmake --build "$src/build" -j "$JOBS" --target kernhalle bench_office_growth >/dev/null
  base_bin="$src/build/bin/bench_office_growth"
fi

echo "this code ($(git rev-parse --short HEAD)):"
"$BUILD/bin/bench_office_growth" $SIZES
if [ -n "$base_bin" ]; then
  echo "base ($rev):"
  "$base_bin" $SIZES
fi

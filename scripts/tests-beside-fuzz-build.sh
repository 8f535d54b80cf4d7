#!/usr/bin/env bash
# Runs every test (scripts/test.sh) and builds the fuzz targets and then the
# benchmarks beside them, at idle priority: the tests leave the cores idle
# much of the time while they wait for servers, browsers and timers, and
# take the cores back whenever they want them. Fails when any fails. The
# main build comes first, since the fuzz build takes its SQLCipher library
# and its precompiled header's list; the tests then build nothing, so that
# the benchmarks' build is the only one in the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
idle=(chrt --idle 0)
"${idle[@]}" true 2>/dev/null || idle=(nice -n 19)
# A process group of its own, so that a failing test run ends the compilers too.
setsid "${idle[@]}" bash -c 'FUZZ_BUILD_ONLY=1 FUZZ_MAIN_BUILT=1 ./scripts/fuzz.sh && ./scripts/setup.sh --target benchmarks' &
beside=$!
trap 'kill -- "-$beside" 2>/dev/null || true' EXIT
VELTRANO_TEST_BUILT=1 ./scripts/test.sh
wait "$beside"

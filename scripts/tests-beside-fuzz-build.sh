#!/usr/bin/env bash
# Runs every test (scripts/test.sh) and builds the fuzz targets beside them,
# at idle priority: the tests leave the cores idle much of the time while
# they wait for servers, browsers and timers, and take the cores back
# whenever they want them. Fails when either fails. The main build comes
# first, since the fuzz build takes its SQLCipher library and its
# precompiled header's list.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
idle=(chrt --idle 0)
"${idle[@]}" true 2>/dev/null || idle=(nice -n 19)
# A process group of its own, so that a failing test run ends the compilers too.
FUZZ_BUILD_ONLY=1 FUZZ_MAIN_BUILT=1 setsid "${idle[@]}" ./scripts/fuzz.sh &
fuzz_build=$!
trap 'kill -- "-$fuzz_build" 2>/dev/null || true' EXIT
./scripts/test.sh
wait "$fuzz_build"

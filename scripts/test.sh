#!/usr/bin/env bash
# Sets up and builds, then runs every test: the server's unit and end-to-end
# tests (real SQLCipher files, real TLS on 127.0.0.1), and the web interface's
# Vitest, size and Chromium tests. VELTRANO_TEST_BUILT=1: the caller has
# just set up and built, and builds beside the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${VELTRANO_TEST_BUILT:-0}" = 1 ] || ./scripts/setup.sh
BUILD="${VELTRANO_BUILD_DIR:-$(pwd)/build}"
# ctest runs the longest tests first (their COST), one more at once than
# there are cores (VELTRANO_TEST_JOBS says otherwise). The tests that keep a
# core busy (browsers, Vitest, ESLint, the heaviest server tests) each hold
# one of the resource `cores` (RESOURCE_GROUPS), of which there are as many
# as the machine has, so no more of them run at once; the slot beyond goes to
# the tests that mostly wait (for timers, kills, restarts), which would
# otherwise leave a core idle.
cores=$(nproc 2>/dev/null || echo 2)
jobs="${VELTRANO_TEST_JOBS:-$((cores + 1))}"
mkdir -p "$BUILD"
resources="$(cd "$BUILD" && pwd)/test-resources.json"
printf '{"version":{"major":1,"minor":0},"local":[{"cores":[{"id":"all","slots":%d}]}]}\n' "$cores" >"$resources"
ctest --test-dir "$BUILD" --output-on-failure -j "$jobs" --resource-spec-file "$resources" --timeout 600

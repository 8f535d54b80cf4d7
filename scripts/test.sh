#!/usr/bin/env bash
# Sets up and builds, then runs every test: the server's unit and end-to-end
# tests (real SQLCipher files, real TLS on 127.0.0.1), and the web interface's
# Vitest, size and Chromium tests.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
BUILD="${VELTRANO_BUILD_DIR:-$(pwd)/build}"
# Most tests wait (timers, relays, dialogs) more than they compute, so ctest
# runs two at once per core. The tests that keep a core busy (browsers,
# Vitest, ESLint, the server kill tests) each hold one of the resource
# `cores` (RESOURCE_GROUPS), of which there are as many as the machine has:
# no more of them run at once, and waiting tests run beside them.
cores=$(nproc 2>/dev/null || echo 2)
jobs="${VELTRANO_TEST_JOBS:-$((2 * cores))}"
mkdir -p "$BUILD"
spec="$(cd "$BUILD" && pwd)/test-resources.json"
printf '{"version":{"major":1,"minor":0},"local":[{"cores":[{"id":"all","slots":%d}]}]}\n' "$cores" >"$spec"
ctest --test-dir "$BUILD" --output-on-failure -j "$jobs" --resource-spec-file "$spec" --timeout 600

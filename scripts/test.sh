#!/usr/bin/env bash
# Sets up and builds, then runs every test: the server's unit and end-to-end
# tests (real SQLCipher files, real TLS on 127.0.0.1), and the web interface's
# Vitest, size and Chromium tests.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
BUILD="${VELTRANO_BUILD_DIR:-$(pwd)/build}"
# Most tests wait (timers, relays, pages, dialogs) far more than they compute,
# so ctest runs twice as many at once as there are cores; the tests that keep
# cores busy (browsers, Vitest, ESLint) claim more than one of these slots
# (their PROCESSORS property), so the cores are never overloaded with them.
cores=$(nproc 2>/dev/null || echo 2)
jobs="${VELTRANO_TEST_JOBS:-$((2 * cores))}"
ctest --test-dir "$BUILD" --output-on-failure -j "$jobs" --timeout 600

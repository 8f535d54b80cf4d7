#!/usr/bin/env bash
# Sets up and builds, then runs every test: the server's unit and end-to-end
# tests (real SQLCipher files, real TLS on 127.0.0.1), and the web interface's
# Vitest, size and Chromium tests.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
BUILD="${VELTRANO_BUILD_DIR:-$(pwd)/build}"
jobs=$(nproc 2>/dev/null || echo 2)
ctest --test-dir "$BUILD" --output-on-failure -j "$jobs" --timeout 600

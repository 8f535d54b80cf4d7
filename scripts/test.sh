#!/usr/bin/env bash
# Sets up and builds, then runs every test: the server's unit and end-to-end
# tests (real SQLCipher files, real TLS on 127.0.0.1), and the web interface's
# Vitest, size and Chromium tests.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
BUILD="${VELTRANO_BUILD_DIR:-$(pwd)/build}"
# ctest runs as many tests at once as there are cores, the longest first
# (their COST). On two cores the browsers and the heavy server tests keep the
# cores busy, so running more at once only slows each down; where cores are
# to spare, VELTRANO_TEST_JOBS runs more, and the tests that keep a core busy
# (browsers, Vitest, ESLint, the heaviest server tests) each hold one of the
# resource `cores` (RESOURCE_GROUPS), of which there are as many as the
# machine has, so no more of them run at once and waiting tests run beside.
cores=$(nproc 2>/dev/null || echo 2)
jobs="${VELTRANO_TEST_JOBS:-$cores}"
mkdir -p "$BUILD"
resources="$(cd "$BUILD" && pwd)/test-resources.json"
printf '{"version":{"major":1,"minor":0},"local":[{"cores":[{"id":"all","slots":%d}]}]}\n' "$cores" >"$resources"
ctest --test-dir "$BUILD" --output-on-failure -j "$jobs" --resource-spec-file "$resources" --timeout 600

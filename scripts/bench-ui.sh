#!/usr/bin/env bash
# Load time of the web interface in headless Chromium against a real kernhalle,
# beside a blank page from the same server: median of 20 loads each.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${VELTRANO_BUILD_DIR:-$(pwd)/build}"
./scripts/setup.sh --target hegewarte_ui kernhalle >/dev/null
cd desktop/ui
TZ=Europe/Berlin KERNHALLE_BIN="$BUILD/bin/kernhalle" VELTRANO_TEST_TMP="$BUILD/test-tmp" \
  node e2e/bench-load.mjs "$BUILD/desktop/ui/dist" "${1:-20}"

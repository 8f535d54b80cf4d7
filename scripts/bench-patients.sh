#!/usr/bin/env bash
# Render time of the patients screen with 1,000 patients in headless Chromium
# against a seeded kernhalle, beside a blank page load in the same run, and
# the opening of a group of 1,000 patient cards: median of 10 loads each.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${VELTRANO_BUILD_DIR:-$(pwd)/build}"
./scripts/setup.sh --target hegewarte_ui kernhalle test_relay_server >/dev/null
cd desktop/ui
TZ=Europe/Berlin KERNHALLE_BIN="$BUILD/bin/kernhalle" TEST_RELAY_BIN="$BUILD/bin/test_relay_server" \
  VELTRANO_TEST_TMP="$BUILD/test-tmp" node e2e/bench-patients.mjs "$BUILD/desktop/ui/dist" "${1:-10}"

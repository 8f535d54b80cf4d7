#!/usr/bin/env bash
# Start time of the browser tests' two-organisation fixture beside two bare
# servers started and set up in the same run: median of 5 starts each.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${VELTRANO_BUILD_DIR:-$(pwd)/build}"
./scripts/setup.sh --target kernhalle test_relay_server >/dev/null
cd desktop/ui
TZ=Europe/Berlin KERNHALLE_BIN="$BUILD/bin/kernhalle" TEST_RELAY_BIN="$BUILD/bin/test_relay_server" \
  VELTRANO_TEST_TMP="$BUILD/test-tmp" node e2e/bench-two-orgs.mjs "${1:-5}"

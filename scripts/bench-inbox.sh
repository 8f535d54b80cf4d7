#!/usr/bin/env bash
# The inbox with 2,000 requests in 200 collective orders: opening "/anfragen"
# until its groups stand, and the main-thread time of a silent reload, each
# beside a bare fetch and JSON.parse of the same list in the same page.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${VELTRANO_BUILD_DIR:-$(pwd)/build}"
./scripts/setup.sh --target hegewarte_ui kernhalle >/dev/null
cd desktop/ui
TZ=Europe/Berlin KERNHALLE_BIN="$BUILD/bin/kernhalle" VELTRANO_TEST_TMP="$BUILD/test-tmp" \
  node e2e/bench-inbox.mjs "$BUILD/desktop/ui/dist" "${1:-15}"

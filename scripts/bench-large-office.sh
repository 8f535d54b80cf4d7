#!/usr/bin/env bash
# A care service at 100 and at 10,000 patients in headless Chromium, this
# code beside the code of <revision before> in the same run: Heute,
# Einstellungen, the patients screen and the inbox opened, the inbox's
# "Wartet auf Praxis" opened, "Exportieren", and what an idle inbox receives
# in a minute (desktop/ui/e2e/bench-large-office.mjs). The
# revision before is built once in build/bench-before/<revision>.
#   [OFFICE_SIZES=10000] scripts/bench-large-office.sh <revision before> [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD="${VELTRANO_BUILD_DIR:-$ROOT/build}"
BEFORE_REV=$(git rev-parse --short "${1:?Aufruf: scripts/bench-large-office.sh <Revision vorher> [Läufe]}")
./scripts/setup.sh --target hegewarte_ui kernhalle bench_office_seed >/dev/null

BEFORE="$BUILD/bench-before/$BEFORE_REV"
if [ ! -d "$BEFORE/src" ]; then
  mkdir -p "$BEFORE"
  git worktree add --detach "$BEFORE/src" "$BEFORE_REV" >/dev/null
  # This tree's packages where the revision pins the same ones.
  for dir in third_party/sqlcipher desktop/ui; do
    if cmp -s "$ROOT/$dir/package-lock.json" "$BEFORE/src/$dir/package-lock.json"; then
      ln -s "$ROOT/$dir/node_modules" "$BEFORE/src/$dir/node_modules"
    fi
  done
fi
VELTRANO_BUILD_DIR="$BEFORE/build" "$BEFORE/src/scripts/setup.sh" --target hegewarte_ui kernhalle >/dev/null

cd desktop/ui
TZ=Europe/Berlin KERNHALLE_BIN="$BUILD/bin/kernhalle" BEFORE_KERNHALLE_BIN="$BEFORE/build/bin/kernhalle" \
  OFFICE_SEED_BIN="$BUILD/bin/bench_office_seed" VELTRANO_TEST_TMP="$BUILD/test-tmp" \
  node e2e/bench-large-office.mjs "$BUILD/desktop/ui/dist" "$BEFORE/build/desktop/ui/dist" "${2:-5}"

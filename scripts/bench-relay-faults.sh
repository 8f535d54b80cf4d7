#!/usr/bin/env bash
# Prints how the partner exchange keeps its pace when the relay stumbles, in
# one run of two kernhalle and the HTTPS test relay: queues of 300 orders,
# built while the relay holds the sends and timed from their release to the
# last order applied, without faults (rate, containers per envelope) and
# with one and three sends in ten answered 503 (rates, beside the first),
# three times each; the same with the queues built while the relay is
# stopped and timed from its first send after it returns; then 300 orders
# placed during a 20-s outage (seconds from the relay's return to the last
# one applied), and that each order arrived exactly once. Each figure stands
# beside its target; the exit status is 1 when one is missed. Not a test:
# figures only.
#
# BASELINE_KERNHALLE_BIN=/path/to/kernhalle adds a second pair of servers of
# that binary whose rounds alternate with the measured ones, for figures
# side by side from one run.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${VELTRANO_BUILD_DIR:-build}
cmake --build "$BUILD" --target bench_relay_faults kernhalle -j"${JOBS:-3}" >/dev/null
if [ -n "${BASELINE_KERNHALLE_BIN:-}" ]; then export BASELINE_KERNHALLE_BIN="$(realpath "$BASELINE_KERNHALLE_BIN")"; fi
exec env KERNHALLE_BIN="$(realpath "${KERNHALLE_BIN:-$BUILD/bin/kernhalle}")" "$BUILD/bin/bench_relay_faults"

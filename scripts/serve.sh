#!/usr/bin/env bash
# Sets up and builds, then starts the organisation server with its defaults
# (HTTPS on 0.0.0.0:8090, data in ./orgdata) or the ORG_* variables given.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh --target kernhalle >/dev/null
addr="${ORG_ADDR:-0.0.0.0:8090}"
scheme=https
case "${ORG_TLS:-}" in 0|no|off|false) scheme=http ;; esac
echo "kernhalle lauscht auf ${scheme}://${addr}/api (Daten: ${ORG_DATA_DIR:-./orgdata})"
exec ./build/bin/kernhalle

#!/usr/bin/env bash
# Prints the median time of POST /api/login over HTTPS beside one bare
# Argon2id derivation with the same parameters (19456 KiB, 2 passes, 1 lane),
# and the request rate of GET /api/me with a valid token over HTTP/1.1
# keep-alive with 1 and with 32 connections. Figures only, not a test.
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=${KERNHALLE_BIN:-build/bin/kernhalle}
N=${BENCH_LOGINS:-21}
DUR=${BENCH_SECONDS:-5}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
P=$(python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])')
export ORG_ADDR=127.0.0.1:$P ORG_DATA_DIR=$work/orgdata ORG_RELAY_URL= ORG_LAN_PROBE_ADDR=127.0.0.1
$BIN & pid=$!
until curl -sk -o /dev/null "https://127.0.0.1:$P/api/status"; do sleep 0.02; done
B="https://127.0.0.1:$P/api"
token=$(curl -sk -H 'Content-Type: application/json' -d '{"org_name":"Bench","org_type":"service_provider","admin_email":"a@b.example","admin_name":"A","admin_password":"pw-bench"}' "$B/setup" | python3 -c 'import json,sys;print(json.load(sys.stdin)["token"])')

times=()
for _ in $(seq "$N"); do
  # Time from the request leaving the client to the end of the reply:
  # the server's work, without the client's TLS handshake.
  times+=("$(curl -sk -o /dev/null -w '%{time_pretransfer} %{time_total}' -H 'Content-Type: application/json' \
    -d '{"email":"a@b.example","password":"pw-bench"}' "$B/login" | awk '{print $2 - $1}')")
done
login_ms=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)]*1000}')
argon_ms=$(/usr/bin/python3 - <<'PY'
import time, statistics, nacl.pwhash, os
salt = os.urandom(16)
ts = []
for _ in range(11):
    t = time.perf_counter()
    nacl.pwhash.argon2id.kdf(32, b"pw-bench", salt, opslimit=2, memlimit=19456 * 1024)
    ts.append(time.perf_counter() - t)
print(f"{statistics.median(ts) * 1000:.1f}")
PY
)
echo "POST /login over HTTPS, median of $N: $login_ms ms; bare Argon2id: $argon_ms ms; ratio $(python3 -c "print(f'{$login_ms/$argon_ms:.2f}')") (target <= 1.2)"
for c in 1 32; do
  rate=$(wrk -t$([ $c -eq 1 ] && echo 1 || echo 2) -c$c -d${DUR}s -H "Authorization: Bearer $token" "$B/me" | awk '/Requests\/sec/ {print $2}')
  echo "GET /me with a valid token, HTTP/1.1 keep-alive, $c connection(s): $rate req/s"
done

#!/usr/bin/env bash
# Prints the median time of POST /api/login over HTTPS beside one bare
# Argon2id derivation with the same parameters (19456 KiB, 2 passes, 1 lane),
# the two taking turns,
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

# Logins and bare derivations take turns, so that both meet the same
# machine (a busy neighbour, memory that is slow to come by). A login's time
# runs from its request leaving the client to the end of the reply: the
# server's work, without the client's TLS handshake.
/usr/bin/python3 - "$P" "$N" <<'PY'
import http.client, json, os, ssl, statistics, sys, time
import nacl.pwhash

port, n = int(sys.argv[1]), int(sys.argv[2])
ctx = ssl._create_unverified_context()
body = json.dumps({"email": "a@b.example", "password": "pw-bench"})
salt = os.urandom(16)
logins, derivations = [], []
for _ in range(n):
    c = http.client.HTTPSConnection("127.0.0.1", port, context=ctx)
    c.connect()
    t = time.perf_counter()
    c.request("POST", "/api/login", body, {"Content-Type": "application/json"})
    r = c.getresponse()
    r.read()
    logins.append(time.perf_counter() - t)
    c.close()
    assert r.status == 200, r.status
    t = time.perf_counter()
    nacl.pwhash.argon2id.kdf(32, b"pw-bench", salt, opslimit=2, memlimit=19456 * 1024)
    derivations.append(time.perf_counter() - t)
login_ms = statistics.median(logins) * 1000
argon_ms = statistics.median(derivations) * 1000
print(f"POST /login over HTTPS, median of {n}: {login_ms:.1f} ms; bare Argon2id, median of {n} taking turns with "
      f"them: {argon_ms:.1f} ms; ratio {login_ms / argon_ms:.2f} (target <= 1.3); outside the derivation "
      f"{login_ms - argon_ms:.1f} ms")
PY
for c in 1 32; do
  rate=$(wrk -t$([ $c -eq 1 ] && echo 1 || echo 2) -c$c -d${DUR}s -H "Authorization: Bearer $token" "$B/me" | awk '/Requests\/sec/ {print $2}')
  echo "GET /me with a valid token, HTTP/1.1 keep-alive, $c connection(s): $rate req/s"
done

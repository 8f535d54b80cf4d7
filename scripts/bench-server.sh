#!/usr/bin/env bash
# Prints start-up time, idle memory and request rates of kernhalle beside
# nginx serving a static file over TLS 1.3 on this machine, in the same run:
# the HTTP layer alone (an unknown path), GET /api/status, and, logged in with
# 1,000 audit entries in the files, GET /api/me and GET /api/audit-log?limit=20.
# Not a test: figures only. Needs wrk, h2load (nghttp2-client) and nginx.
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=${KERNHALLE_BIN:-build/bin/kernhalle}
ROUTE=${BENCH_ROUTE:-/api/status}
DUR=${BENCH_SECONDS:-5}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; [ -n "${NGINX_PID:-}" ] && kill "$NGINX_PID" 2>/dev/null; rm -rf "$work"' EXIT

port() { python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])'; }
P=$(port)
export ORG_ADDR=127.0.0.1:$P ORG_DATA_DIR=$work/orgdata ORG_RELAY_URL= ORG_LAN_PROBE_ADDR=127.0.0.1

# First start creates the certificate; the measured start reuses it.
$BIN & pid=$!
until curl -sk -o /dev/null "https://127.0.0.1:$P$ROUTE"; do sleep 0.02; done
kill $pid; wait $pid 2>/dev/null || true

t0=$(date +%s%N)
$BIN & pid=$!
until curl -sk -o /dev/null "https://127.0.0.1:$P$ROUTE"; do sleep 0.001; done
t1=$(date +%s%N)
sleep 1
rss=$(awk '/VmRSS/ {print $2}' /proc/$pid/status)
echo "kernhalle start-up to first HTTPS answer: $(( (t1 - t0) / 1000000 )) ms (target < 100 ms)"
echo "kernhalle idle resident memory: $(( rss / 1024 )) MiB ($rss KiB; target < 20 MiB)"

rate_h1() { wrk -t2 -c32 -d${DUR}s "$1" 2>/dev/null | awk '/Requests\/sec/ {print $2}'; }
rate_h2() { h2load -t2 -c32 -m10 -D $DUR "$1" 2>/dev/null | grep -oP '[0-9.]+(?= req/s)' | head -1; }

k1=$(rate_h1 "https://127.0.0.1:$P$ROUTE")
k2=$(rate_h2 "https://127.0.0.1:$P$ROUTE")

# An organisation with a session and 1,000 audit entries (500 further logins
# and logouts), then the routes a busy office calls most.
TOKEN=$(python3 - "$P" <<'PY'
import http.client, json, ssl, sys
port = int(sys.argv[1])
ctx = ssl._create_unverified_context()
c = http.client.HTTPSConnection("127.0.0.1", port, context=ctx)
def call(method, path, body=None, token=None):
    h = {"Content-Type": "application/json"}
    if token: h["Authorization"] = "Bearer " + token
    c.request(method, "/api" + path, json.dumps(body) if body is not None else None, h)
    r = c.getresponse(); data = r.read()
    if r.status != 200: sys.exit(f"{method} {path}: {r.status} {data!r}")
    return json.loads(data) if data else None
login = {"email": "chefin@pflege.example", "password": "geheim-123"}
token = call("POST", "/setup", {"org_name": "Pflegedienst Bench", "org_type": "service_provider",
                                "admin_email": login["email"], "admin_name": "Chefin",
                                "admin_password": login["password"]})["token"]
for _ in range(500):
    t = call("POST", "/login", login)["token"]
    call("POST", "/logout", token=t)
print(token)
PY
)
AUTH="Authorization: Bearer $TOKEN"
rate_h1_auth() { wrk -t2 -c32 -d${DUR}s -H "$AUTH" "$1" 2>/dev/null | awk '/Requests\/sec/ {print $2}'; }
k404=$(rate_h1 "https://127.0.0.1:$P/api/kein-pfad")
kstatus=$(rate_h1 "https://127.0.0.1:$P/api/status")
kme=$(rate_h1_auth "https://127.0.0.1:$P/api/me")
kaudit=$(rate_h1_auth "https://127.0.0.1:$P/api/audit-log?limit=20")
kill $pid; wait $pid 2>/dev/null || true

# nginx with the same certificate, TLS 1.3 only, one static file.
NP=$(port)
mkdir -p "$work/nginx/www" "$work/nginx/tmp"
echo '{"setup_required":true,"unlocked":false,"org_name":null}' > "$work/nginx/www/status"
cat > "$work/nginx/nginx.conf" <<CONF
user '$(id -un)';
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
daemon off;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_requests 10000000;
  client_body_temp_path $work/nginx/tmp; proxy_temp_path $work/nginx/tmp;
  fastcgi_temp_path $work/nginx/tmp; uwsgi_temp_path $work/nginx/tmp; scgi_temp_path $work/nginx/tmp;
  server {
    listen 127.0.0.1:$NP ssl http2;
    ssl_certificate $ORG_DATA_DIR/tls_cert.pem;
    ssl_certificate_key $ORG_DATA_DIR/tls_key.pem;
    ssl_protocols TLSv1.3;
    location / { root $work/nginx/www; default_type application/json; }
  }
}
CONF
nginx -c "$work/nginx/nginx.conf" & NGINX_PID=$!
until curl -sk -o /dev/null "https://127.0.0.1:$NP/status"; do sleep 0.02; done
n1=$(rate_h1 "https://127.0.0.1:$NP/status")
n2=$(rate_h2 "https://127.0.0.1:$NP/status")
kill $NGINX_PID; wait $NGINX_PID 2>/dev/null || true
NGINX_PID=

ratio() { python3 -c "print(f'{float($1)/float($2):.2f}' if float($2) else 'n/a')"; }
echo "HTTP/1.1 keep-alive, 32 connections: kernhalle $k1 req/s, nginx $n1 req/s, ratio $(ratio "$k1" "$n1") (target >= 0.5)"
echo "HTTP/2, 32 connections x 10 streams: kernhalle $k2 req/s, nginx $n2 req/s, ratio $(ratio "$k2" "$n2") (target >= 0.5)"
echo "HTTP/1.1 keep-alive, 32 connections, each beside nginx's $n1 req/s:"
echo "  unknown path (404):          $k404 req/s, share $(ratio "$k404" "$n1")"
echo "  GET /api/status (set up):    $kstatus req/s, share $(ratio "$kstatus" "$n1") (target >= 0.5)"
echo "  GET /api/me:                 $kme req/s, share $(ratio "$kme" "$n1") (target >= 0.5)"
echo "  GET /api/audit-log?limit=20: $kaudit req/s, share $(ratio "$kaudit" "$n1") (target >= 0.2)"

#!/usr/bin/env bash
# Prints how kernhalle holds up against clients that try to wear it down,
# each figure beside the idle figure of the same run:
#  - bodies held open one byte short: 50 HTTP/1.1 connections and one HTTP/2
#    connection with 100 streams, each a ~70 KB zstd body that decodes to
#    20 MiB (resident memory at its peak and 10 s after the clients left);
#  - 100 logins at once (latency of an unknown path and of GET /api/status
#    meanwhile);
#  - a flood of idle connections from one address (how long a client from
#    another address waits for GET /api/status).
# Not a test: figures only. Needs python3 and zstd.
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=${KERNHALLE_BIN:-build/bin/kernhalle}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

port() { python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])'; }
P=$(port)
export ORG_ADDR=127.0.0.1:$P ORG_DATA_DIR=$work/orgdata ORG_RELAY_URL= ORG_LAN_PROBE_ADDR=127.0.0.1
BUDGET_MIB=${ORG_BODY_MEMORY_MIB:-256}

# A login body of just under 20 MiB, compressed, behind a skippable frame
# that pads it to about 70 KB.
python3 - "$work/body.json" <<'PY'
import json, sys
size = 20 * 1024 * 1024 - 4096
open(sys.argv[1], "w").write(json.dumps({"email": "a" * size, "password": "x"}))
PY
zstd -q -19 -f "$work/body.json" -o "$work/body.zst"
python3 - "$work/body.zst" "$work/padded.zst" <<'PY'
import struct, sys
frame = open(sys.argv[1], "rb").read()
pad = 70 * 1024 - len(frame)
open(sys.argv[2], "wb").write(struct.pack("<II", 0x184D2A50, pad) + b"\0" * pad + frame)
PY

$BIN >"$work/out.log" 2>&1 & pid=$!
until curl -sk -o /dev/null "https://127.0.0.1:$P/api/status"; do sleep 0.02; done
python3 - "$P" <<'PY'
import http.client, json, ssl, sys
c = http.client.HTTPSConnection("127.0.0.1", int(sys.argv[1]), context=ssl._create_unverified_context())
c.request("POST", "/api/setup", json.dumps({"org_name": "Pflegedienst Bench", "org_type": "service_provider",
          "admin_email": "chefin@pflege.example", "admin_name": "Chefin", "admin_password": "geheim-123"}),
          {"Content-Type": "application/json"})
r = c.getresponse(); r.read()
assert r.status == 200, r.status
PY
sleep 1

python3 - "$P" "$pid" "$work/padded.zst" "$BUDGET_MIB" <<'PY'
import http.client, json, socket, ssl, struct, sys, threading, time

port, pid, body_path, budget_mib = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
body = open(body_path, "rb").read()
ctx = ssl._create_unverified_context()

def rss_mib():
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS"):
            return int(line.split()[1]) / 1024
    return 0.0

def tls(source="127.0.0.1", alpn=("http/1.1",)):
    s = socket.create_connection(("127.0.0.1", port), timeout=30, source_address=(source, 0))
    c2 = ssl._create_unverified_context()
    c2.set_alpn_protocols(list(alpn))
    return c2.wrap_socket(s, server_hostname="localhost")

def pct(values, p):
    v = sorted(values)
    return v[min(len(v) - 1, int(len(v) * p / 100))] * 1000 if v else float("nan")

idle = rss_mib()
print(f"idle resident memory: {idle:.1f} MiB; body budget {budget_mib} MiB")

# ---- bodies held open one byte short
held = []
head = ("POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        f"Content-Encoding: zstd\r\nContent-Length: {len(body)}\r\n\r\n").encode()
refused_h1 = 0
for i in range(50):
    s = tls()
    s.sendall(head + body[:-1])
    held.append(s)

def h2_frame(kind, flags, stream, payload):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload

def hpack_literal(name, value):
    def n(x):
        assert len(x) < 127
        return bytes([len(x)]) + x
    return b"\x00" + n(name.encode()) + n(value.encode())

h2 = tls(alpn=("h2",))
h2.sendall(b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + h2_frame(4, 0, 0, b""))
time.sleep(0.2)
h2.setblocking(False)
try:
    h2.recv(65536)
except (ssl.SSLWantReadError, BlockingIOError):
    pass
h2.setblocking(True)
h2.sendall(h2_frame(4, 1, 0, b""))  # ACK of the server's SETTINGS
for k in range(100):
    sid = 1 + 2 * k
    block = b"".join(hpack_literal(a, b) for a, b in [(":method", "POST"), (":scheme", "https"),
                     (":authority", "127.0.0.1"), (":path", "/api/login"), ("content-type", "application/json"),
                     ("content-encoding", "zstd")])
    h2.sendall(h2_frame(1, 4, sid, block))
    rest = body[:-1]
    while rest:
        h2.sendall(h2_frame(0, 0, sid, rest[:16384]))
        rest = rest[16384:]

peak = idle
for _ in range(40):
    peak = max(peak, rss_mib())
    time.sleep(0.1)
for s in held:
    s.settimeout(0.2)
    try:
        if b" 503 " in s.recv(200):
            refused_h1 += 1
    except Exception:
        pass
print(f"held bodies: peak resident memory {peak:.1f} MiB (+{peak - idle:.1f} above idle; "
      f"must stay under budget + 64 = {budget_mib + 64} MiB); HTTP/1.1 bodies refused with 503: {refused_h1} of 50")
for s in held:
    s.close()
h2.close()
time.sleep(10)
after = rss_mib()
print(f"10 s after the clients left: {after:.1f} MiB (+{after - idle:.1f} above idle; must be under +64 MiB)")

# ---- 100 logins at once, with probes beside them
stop = False
def prober(path, out):
    c = http.client.HTTPSConnection("127.0.0.1", port, context=ctx, source_address=("127.0.3.1", 0))
    while not stop:
        t = time.perf_counter()
        c.request("GET", path)
        c.getresponse().read()
        out.append(time.perf_counter() - t)
        time.sleep(0.005)

def logins(i, counts):
    login = json.dumps({"email": "chefin@pflege.example", "password": "geheim-123"})
    c = http.client.HTTPSConnection("127.0.0.1", port, context=ctx, source_address=(f"127.0.2.{i + 1}", 0))
    while not stop:
        c.request("POST", "/api/login", login, {"Content-Type": "application/json"})
        r = c.getresponse(); r.read()
        counts.append(r.status)

lat404, latstatus, statuses = [], [], []
threads = [threading.Thread(target=prober, args=("/api/kein-pfad", lat404)),
           threading.Thread(target=prober, args=("/api/status", latstatus))]
threads += [threading.Thread(target=logins, args=(i, statuses)) for i in range(100)]
for t in threads:
    t.start()
time.sleep(5)
stop = True
for t in threads:
    t.join()
print(f"100 parallel logins: {len(statuses)} logins in 5 s; unknown path p50 {pct(lat404, 50):.1f} ms, "
      f"p99 {pct(lat404, 99):.1f} ms (target < 50); /api/status p50 {pct(latstatus, 50):.1f} ms, "
      f"p99 {pct(latstatus, 99):.1f} ms (target < 250)")

# ---- a connection flood from one address
flood = []
for _ in range(3000):
    try:
        flood.append(socket.create_connection(("127.0.0.1", port), timeout=2, source_address=("127.0.0.1", 0)))
    except OSError:
        pass
time.sleep(0.5)
t = time.perf_counter()
c = http.client.HTTPSConnection("127.0.0.1", port, context=ctx, timeout=5, source_address=("127.0.4.1", 0))
c.request("GET", "/api/status")
r = c.getresponse(); r.read()
waited = (time.perf_counter() - t) * 1000
print(f"flood of 3000 connection attempts from one address ({len(flood)} connected): a client from another address got "
      f"{r.status} for /api/status in {waited:.1f} ms (target < 1000)")
for s in flood:
    s.close()
print(f"resident memory at the end: {rss_mib():.1f} MiB")
PY
kill $pid; wait $pid 2>/dev/null || true
grep -c "abgewiesen" "$work/orgdata/kernhalle.log" 2>/dev/null | sed 's/^/log lines about refused connections: /' || true

#!/usr/bin/env bash
# Prints how kernhalle holds up against clients that try to wear it down,
# each figure beside the idle figure of the same run:
#  - bodies held open one byte short before any login, each a ~70 KB zstd
#    body that decodes to almost 20 MiB (POST /api/patients; without a
#    session it is refused with 401 once it decodes past 64 KiB, the body of
#    a login, and before that counts against the body budget), each
#    connection from an address
#    of its own: from 30 and from 60 HTTP/2 connections (one stream each),
#    and from 50 HTTP/1.1 connections beside one HTTP/2 connection with 100
#    streams (which one address holds only a share of); resident memory at
#    its peak and 10 s after the clients left, beside the body budget
#    (ORG_BODY_MEMORY_MIB) and idle;
#  - 100 logins at once (latency of an unknown path and of GET /api/status
#    meanwhile);
#  - floods of idle connections, first from one address (the cap of
#    half-open connections per address), then from many loopback addresses
#    (the cap of all half-open ones): how many connections the server keeps
#    and how long a client from yet another address waits for GET
#    /api/status, beside its idle wait (at a cap the newcomer takes the
#    place of the oldest half-open connection).
#  - waves of 1,000 connections from 16 addresses, first HTTP/1.1 logins
#    with a 30 KiB head and a 64 KiB body one byte short, then HTTP/2
#    sessions with one such login stream each: resident memory before the
#    wave, at its peak and 10 s after its clients have closed, for this
#    build and, when BASE_BIN names another kernhalle, for that one beside
#    it, each on a fresh server with 4096 open files (ONLY_WAVES=1: these
#    alone).
#  - an office at full work, and callers that try to wear it down, each
#    case for this build and BASE_BIN beside it on a fresh server with the
#    default budgets unless said, with the resident memory at the peak beside
#    idle (ONLY_OFFICE=1: these alone; OFFICE_CASES="lock lists" only
#    the cases named: uploads, lock, lists, steady, logins, sessionless):
#    - OFFICE_PEOPLE (default 8) people logged in from one address upload a
#      PDF of OFFICE_FILE_MIB (default 15, the largest allowed), then of
#      13 MiB, each at the same moment: how many are stored and how many
#      refused (the connection cut mid-upload);
#    - one upload of OFFICE_FILE_MIB beside a colleague's GET /me asked
#      over and over: how long the upload holds the state lock, to a
#      patient without a practice and to one whose practice is sent it;
#    - the same uploads while as many colleagues load the patient list (120
#      patients) over and over: the time until all are stored, the lists'
#      median and 95th percentile beside their figures alone (the target:
#      at most 1.5x), and the peak resident memory per upload in flight
#      (the target: at most 3x the file);
#    - as many people upload PDFs of 12 MiB to OFFICE_FILE_MIB without pause
#      for OFFICE_SECONDS (default 20) while as many colleagues ask GET /me,
#      load the patient list and save a patient in turn: each kind's median
#      and 95th percentile beside alone (the targets: every kind's 95th
#      percentile at most 3x alone, GET /me's under 0.3 s);
#    - one person logged in four times holds lists of 50 KiB behind HTTP/2
#      windows it never opens until each login is refused (reply budget
#      16 MiB): how many are held, and how many of a colleague's GET /me,
#      GET /patients-all and POST /patients are answered 200 meanwhile;
#    - 8 (reply budget 64 MiB) and 15 callers without a session, each with
#      an invented bearer text, send POST /api/partners with an 8 MiB
#      org_type and read nothing: how many of the administrator's requests
#      are answered 200 meanwhile, and the largest reply the callers get;
#    - a person sends three slow uploads announcing 30 MiB with their own
#      token and three with an invented one, two callers without an account
#      the same from another address: what each gets and when, and what the
#      administrator's upload of OFFICE_FILE_MIB gets and how long it takes;
#    - 100 connections that never send a byte from the office's address,
#      then 64 from each of 40 addresses: how many the server keeps, what a
#      login from such an address gets and how long it takes, and resident
#      memory per kept connection.
# The server runs with NOFILE (default 1024) open files, hard and soft, so
# that the total cap is within a flood's reach. Not a test: figures only.
# Needs python3, zstd and prlimit.
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=${KERNHALLE_BIN:-build/bin/kernhalle}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

port() { python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])'; }
# Connections that never send a byte, shared by the floods below.
cat >"$work/floods.py" <<'PY'
import socket, time

def silent_flood(port, sources, per_source, settle=0.5):
    """per_source connections from each of sources that send nothing: the
    sockets, and how many the server still keeps after `settle` seconds."""
    socks = []
    for src in sources:
        for _ in range(per_source):
            try:
                socks.append(socket.create_connection(("127.0.0.1", port), timeout=2, source_address=(src, 0)))
            except OSError:
                pass
    time.sleep(settle)
    kept = 0
    for s in socks:
        s.setblocking(False)
        try:
            if s.recv(1) == b"":
                continue  # closed by the server
        except BlockingIOError:
            kept += 1  # still open, waiting for a handshake
        except OSError:
            pass
    return socks, kept
PY
P=$(port)
export ORG_ADDR=127.0.0.1:$P ORG_DATA_DIR=$work/orgdata ORG_RELAY_URL= ORG_LAN_PROBE_ADDR=127.0.0.1
BUDGET_MIB=${ORG_BODY_MEMORY_MIB:-256}
NOFILE=${NOFILE:-1024}

# ---- waves of 1,000 connections: what stays resident once they are gone
wave() {  # binary, label
  local p dir
  p=$(port); dir=$work/wave-$2
  ORG_ADDR=127.0.0.1:$p ORG_DATA_DIR=$dir prlimit --nofile=4096:4096 "$1" >"$work/wave-$2.log" 2>&1 & local wpid=$!
  until curl -sk -o /dev/null "https://127.0.0.1:$p/api/status"; do sleep 0.02; done
  python3 - "$p" "$wpid" "$2" <<'PY'
import http.client, json, resource, socket, ssl, struct, sys, threading, time

port, pid, label = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
ctx = ssl._create_unverified_context()
c = http.client.HTTPSConnection("127.0.0.1", port, context=ctx)
c.request("POST", "/api/setup", json.dumps({"org_name": "Pflegedienst Bench", "org_type": "service_provider",
          "admin_email": "chefin@pflege.example", "admin_name": "Chefin", "admin_password": "geheim-123"}),
          {"Content-Type": "application/json"})
r = c.getresponse(); r.read(); c.close()
assert r.status == 200, r.status
time.sleep(1)

def rss_mib():
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS"):
            return int(line.split()[1]) / 1024
    return 0.0

BODY = 64 * 1024
pad = "x" * (30 * 1024)
h1_head = ("POST /api/patients HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           f"X-Pad: {pad}\r\nContent-Length: {BODY}\r\n\r\n").encode()
body = b" " * (BODY - 1)

def tls(source, alpn):
    s = socket.create_connection(("127.0.0.1", port), timeout=30, source_address=(source, 0))
    c2 = ssl._create_unverified_context()
    c2.set_alpn_protocols([alpn])
    return c2.wrap_socket(s, server_hostname="localhost")

def frame(kind, flags, stream, payload):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload

def literal(name, value):
    def n(x):
        return (bytes([len(x)]) if len(x) < 127 else bytes([127]) + bytes([((len(x) - 127) & 0x7F) | 0x80, (len(x) - 127) >> 7])) + x
    return b"\x00" + n(name.encode()) + n(value.encode())

def h1(source):
    s = tls(source, "http/1.1")
    s.sendall(h1_head + body)
    return s

def h2(source):
    s = tls(source, "h2")
    block = b"".join(literal(a, b) for a, b in [(":method", "POST"), (":scheme", "https"),
                     (":authority", "127.0.0.1"), (":path", "/api/login"), ("content-type", "application/json"),
                     ("content-length", str(BODY))])
    s.sendall(b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + frame(4, 0, 0, b"") + frame(4, 1, 0, b"") + frame(1, 4, 1, block))
    rest = body
    while rest:
        s.sendall(frame(0, 0, 1, rest[:16384]))
        rest = rest[16384:]
    return s

def run(kind, opener):
    before = rss_mib()
    peak, done, socks, lock = before, threading.Event(), [], threading.Lock()
    def watch():
        nonlocal peak
        while not done.is_set():
            peak = max(peak, rss_mib())
            time.sleep(0.02)
    def open_from(source, n):
        for _ in range(n):
            try:
                s = opener(source)
                with lock:
                    socks.append(s)
            except OSError:
                pass
    watcher = threading.Thread(target=watch)
    watcher.start()
    openers = [threading.Thread(target=open_from, args=(f"127.0.6.{i + 1}", 63 if i < 15 else 55)) for i in range(16)]
    for t in openers:
        t.start()
    for t in openers:
        t.join()
    time.sleep(2)
    open_count = len(socks)
    for s in socks:
        s.close()
    time.sleep(10)
    done.set()
    watcher.join()
    after = rss_mib()
    print(f"{label:>8} {kind:>8}: {open_count} connections; resident {before:6.1f} MiB before, {peak:6.1f} at the "
          f"peak (+{peak - before:.1f}), {after:6.1f} 10 s after they closed (+{after - before:.1f})")

run("HTTP/1.1", h1)
run("HTTP/2", h2)
PY
  kill $wpid; wait $wpid 2>/dev/null || true
}

# ---- an office at full work, and callers that try to wear it down
cat >"$work/office.py" <<'PY'
import http.client, json, os, socket, ssl, struct, sys, threading, time

port, pid, label, case, people, file_mib = (int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4],
                                            int(sys.argv[5]), int(sys.argv[6]))
ctx = ssl._create_unverified_context()

def call(method, path, body=None, token=None):
    c = http.client.HTTPSConnection("127.0.0.1", port, context=ctx, timeout=600)
    headers = {"Content-Type": "application/json"}
    if token:
        headers["Authorization"] = "Bearer " + token
    c.request(method, path, body, headers)
    r = c.getresponse(); data = r.read(); c.close()
    return r.status, data

def rss_mib():
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS"):
            return int(line.split()[1]) / 1024
    return 0.0

class Peak:
    """The highest resident memory while it runs."""
    def __enter__(self):
        self.idle = self.peak = rss_mib()
        self.done = threading.Event()
        def watch():
            while not self.done.is_set():
                self.peak = max(self.peak, rss_mib())
                time.sleep(0.02)
        self.watcher = threading.Thread(target=watch)
        self.watcher.start()
        return self
    def __exit__(self, *_):
        self.done.set()
        self.watcher.join()
    def __str__(self):
        return f"resident {self.idle:.1f} MiB idle, {self.peak:.1f} MiB at the peak (+{self.peak - self.idle:.1f})"

def tls(alpn, source="127.0.0.1"):
    s = socket.create_connection(("127.0.0.1", port), timeout=30, source_address=(source, 0))
    c = ssl._create_unverified_context()
    c.set_alpn_protocols([alpn])
    return c.wrap_socket(s, server_hostname="localhost")

status, data = call("POST", "/api/setup", json.dumps({"org_name": "Pflegedienst Bench", "org_type": "service_provider",
                    "admin_email": "chefin@pflege.example", "admin_name": "Chefin", "admin_password": "geheim-123"}))
assert status == 200, status
admin = json.loads(data)["token"]

def add_person(i):
    email = f"person{i}@pflege.example"
    status, data = call("POST", "/api/users", json.dumps({"email": email, "display_name": f"Person {i}",
                        "role": "user", "password": "kollege-123"}), admin)
    assert status == 200, (status, data)
    status, data = call("POST", "/api/login", json.dumps({"email": email, "password": "kollege-123"}))
    assert status == 200, (status, data)
    return json.loads(data)["token"]

def colleague_at_work(token, rounds):
    """GET /me, GET /patients-all and POST /patients, `rounds` times each: how many answered 200."""
    ok = {"GET /me": 0, "GET /patients-all": 0, "POST /patients": 0}
    for i in range(rounds):
        ok["GET /me"] += call("GET", "/api/me", None, token)[0] == 200
        ok["GET /patients-all"] += call("GET", "/api/patients-all", None, token)[0] == 200
        ok["POST /patients"] += call("POST", "/api/patients", json.dumps({"first_name": f"Neu{i}", "last_name": "Muster",
                                     "dob": "1950-01-01"}), token)[0] == 200
    return ", ".join(f"{k} {v}/{rounds}" for k, v in ok.items())

def document_body(file_mib):
    """The JSON body of a PDF of `file_mib` MiB as an upload of a patient's letter."""
    pdf = b"%PDF-1.4\n" + b"p" * (file_mib * 1024 * 1024 - 9)
    return json.dumps({"kategorie": "arztbrief", "file_name": "befund.pdf", "file_hex": pdf.hex()}).encode()

def upload_at_once(tokens, path, body):
    """Each token's upload of `body` to `path` at the same moment, each on a connection of its own: the
    statuses (or what cut them) and the seconds until the last was answered."""
    statuses = []
    start = threading.Barrier(len(tokens))
    def upload(token):
        c = http.client.HTTPSConnection("127.0.0.1", port, context=ctx, timeout=600)
        c.connect()
        start.wait()
        try:
            c.request("POST", path, body, {"Content-Type": "application/json", "Authorization": "Bearer " + token})
            r = c.getresponse(); r.read()
            statuses.append(r.status)
        except (OSError, http.client.HTTPException) as e:
            statuses.append(type(e).__name__)
    t0 = time.perf_counter()
    threads = [threading.Thread(target=upload, args=(t,)) for t in tokens]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return statuses, time.perf_counter() - t0

def office_of_120(people):
    """120 patients, `people` people who upload and as many colleagues: the last patient's documents, the
    uploaders' tokens and the colleagues'."""
    for i in range(120):
        status, data = call("POST", "/api/patients", json.dumps({"first_name": f"Vorname{i}", "last_name": f"Name{i}",
                            "dob": "1940-02-03", "aufnahme_notiz": "n" * 200}), admin)
        assert status == 200, (status, data)
    documents = "/api/patients/" + json.loads(data)["id"] + "/documents"
    return documents, [add_person(i + 1) for i in range(people)], [add_person(100 + i) for i in range(people)]

def each_while(worker, tokens, work):
    """`worker(token, running, times)` on a thread of its own for each token while `work()` runs: what they put
    into `times`."""
    running, times = threading.Event(), []
    running.set()
    threads = [threading.Thread(target=worker, args=(t, running, times)) for t in tokens]
    for t in threads:
        t.start()
    work()
    running.clear()
    for t in threads:
        t.join()
    return times

def pct(values, p):
    """The p-th percentile of `values` (seconds) in ms."""
    v = sorted(values)
    return v[min(len(v) - 1, int(len(v) * p / 100))] * 1000 if v else float("nan")

if case == "uploads":
    # OFFICE_PEOPLE people from one address upload a PDF of OFFICE_FILE_MIB each at the same moment.
    status, data = call("POST", "/api/patients", json.dumps({"first_name": "Erika", "last_name": "Muster",
                        "dob": "1940-02-03"}), admin)
    assert status == 200, (status, data)
    documents = "/api/patients/" + json.loads(data)["id"] + "/documents"
    tokens = [add_person(i + 1) for i in range(people)]
    body = document_body(file_mib)
    time.sleep(1)
    with Peak() as peak:
        statuses, took = upload_at_once(tokens, documents, body)
    status, data = call("GET", documents, None, admin)
    listed = len(json.loads(data)) if status == 200 else 0
    refused = [s for s in statuses if s != 200]
    print(f"{label:>6}: {people} people from one address uploading a {file_mib} MiB PDF at once: {statuses.count(200)} "
          f"answered 200, {listed} stored, {len(refused)} refused {sorted(set(map(str, refused)))}; {took:.1f} s; {peak}")

elif case == "lists":
    # `people` people from one address upload a PDF of `file_mib` each at the
    # same moment while `people` colleagues load the patient list (120
    # patients) over and over; the same lists alone before.
    documents, writers, readers = office_of_120(people)
    body = document_body(file_mib)

    def read_lists(token, running, times):
        c = http.client.HTTPSConnection("127.0.0.1", port, context=ctx, timeout=600)
        while running.is_set():
            t = time.perf_counter()
            c.request("GET", "/api/patients-all", None, {"Authorization": "Bearer " + token})
            r = c.getresponse(); r.read()
            times.append((time.perf_counter() - t, r.status))
        c.close()

    def lists_while(work):
        return each_while(read_lists, readers, work)

    alone = lists_while(lambda: time.sleep(8))
    time.sleep(1)
    done = []
    def uploads():
        done.append(upload_at_once(writers, documents, body))
    with Peak() as peak:
        beside = lists_while(uploads)
    a = [t for t, _ in alone]
    b = [t for t, _ in beside]
    bad = sorted(set(str(s) for _, s in alone + beside if s != 200))
    per_upload = (peak.peak - peak.idle) / people
    statuses, took = done[0]
    print(f"{label:>6}: {people} people from one address upload a {file_mib} MiB PDF at once while {people} others load "
          f"the patient list: {statuses.count(200)} of {people} stored in {took:.1f} s; lists alone p50 "
          f"{pct(a, 50):.0f} ms, p95 {pct(a, 95):.0f} ms ({len(a)} loads); beside the uploads p50 {pct(b, 50):.0f} ms "
          f"({pct(b, 50) / pct(a, 50):.1f}x), p95 {pct(b, 95):.0f} ms ({pct(b, 95) / pct(a, 95):.1f}x) ({len(b)} loads"
          f"{', not 200: ' + ', '.join(bad) if bad else ''}); {peak}, {per_upload:.0f} MiB per upload in flight "
          f"({per_upload / file_mib:.1f}x the file)")

elif case == "steady":
    # `people` people from one address upload PDFs of 12 to `file_mib` MiB,
    # each the next as soon as the last is answered, for OFFICE_SECONDS
    # (default 20), while as many colleagues work on keep-alive connections as
    # a page does: each asks GET /me, loads the patient list (120 patients)
    # and saves a new patient in turn, 0.1 s apart. The same colleagues work
    # alone first. The uploads run in a process of their own, so that their
    # 30 MiB bodies do not hold up the colleagues' client.
    import multiprocessing
    seconds = float(os.environ.get("OFFICE_SECONDS", "20"))
    documents, writers, colleagues = office_of_120(people)
    bodies = [document_body(mib) for mib in range(min(12, file_mib), file_mib + 1)]
    kinds = ["GET /me", "GET /patients-all", "POST /patients"]

    def work(token, running, times):
        c = http.client.HTTPSConnection("127.0.0.1", port, context=ctx, timeout=600)
        n = 0
        while running.is_set():
            kind = kinds[n % len(kinds)]
            method, path = kind.split(" ")
            body = json.dumps({"first_name": f"Neu{n}", "last_name": "Muster", "dob": "1950-01-01"}) \
                if method == "POST" else None
            t = time.perf_counter()
            c.request(method, "/api" + path, body, {"Content-Type": "application/json",
                                                    "Authorization": "Bearer " + token})
            r = c.getresponse(); r.read()
            times.append((kind, time.perf_counter() - t, r.status))
            n += 1
            time.sleep(0.1)
        c.close()

    def colleagues_while(wait):
        return each_while(work, colleagues, wait)

    def upload_without_pause(go, stop, stored, refused):
        go.wait()
        def one(i, token):
            c = http.client.HTTPSConnection("127.0.0.1", port, context=ctx, timeout=600)
            k = i
            while not stop.is_set():
                try:
                    c.request("POST", documents, bodies[k % len(bodies)],
                              {"Content-Type": "application/json", "Authorization": "Bearer " + token})
                    r = c.getresponse(); r.read()
                    with stored.get_lock():
                        (stored if r.status == 200 else refused).value += 1
                except (OSError, http.client.HTTPException):
                    with refused.get_lock():
                        refused.value += 1
                    c.close()
                    c = http.client.HTTPSConnection("127.0.0.1", port, context=ctx, timeout=600)
                k += 1
        threads = [threading.Thread(target=one, args=(i, t)) for i, t in enumerate(writers)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    alone = colleagues_while(lambda: time.sleep(min(10.0, seconds)))
    time.sleep(1)
    fork = multiprocessing.get_context("fork")
    go, stop, stored, refused = fork.Event(), fork.Event(), fork.Value("i", 0), fork.Value("i", 0)
    uploader = fork.Process(target=upload_without_pause, args=(go, stop, stored, refused))
    uploader.start()  # before any thread of this one runs
    with Peak() as peak:
        go.set()
        beside = colleagues_while(lambda: time.sleep(seconds))
        stop.set()
        uploader.join()
    rows = []
    for kind in kinds + ["all"]:
        a = [t for k, t, _ in alone if kind in ("all", k)]
        b = [t for k, t, _ in beside if kind in ("all", k)]
        rows.append(f"{kind} p50 {pct(a, 50):.0f} -> {pct(b, 50):.0f} ms, p95 {pct(a, 95):.0f} -> {pct(b, 95):.0f} ms "
                    f"({pct(b, 95) / pct(a, 95):.1f}x; {len(b)} beside)")
    bad = sorted(set(str(s) for _, _, s in alone + beside if s != 200))
    print(f"{label:>6}: {people} people upload 12-{file_mib} MiB PDFs without pause for {seconds:.0f} s "
          f"({stored.value} stored, {refused.value} refused) while {people} others work (alone -> beside): "
          + "; ".join(rows) + (f"; not 200: {', '.join(bad)}" if bad else "") + f"; {peak}")

elif case == "lock":
    # How long one upload of `file_mib` holds the state lock, to a patient
    # without a practice and to one whose practice is sent the letter: a
    # colleague's GET /me, which takes the lock for a moment, asked over and
    # over meanwhile; its longest wait beyond its median is the upload's hold.
    status, data = call("POST", "/api/partners", json.dumps({"name": "Praxis Bench", "org_type": "praxis",
                        "x25519_hex": "a" * 64, "ed25519_hex": "b" * 64}), admin)
    assert status == 200, (status, data)
    practice = json.loads(data)["id"]
    writer, colleague = add_person(1), add_person(2)
    body = document_body(file_mib)
    figures = []
    for assigned in (None, practice):
        status, data = call("POST", "/api/patients", json.dumps({"first_name": "Erika", "last_name": "Muster",
                            "dob": "1940-02-03", "assigned_partner_id": assigned}), admin)
        assert status == 200, (status, data)
        documents = "/api/patients/" + json.loads(data)["id"] + "/documents"
        holds = []
        for _ in range(5):
            running, times = threading.Event(), []
            running.set()
            def probe():
                c = http.client.HTTPSConnection("127.0.0.1", port, context=ctx, timeout=600)
                while running.is_set():
                    t = time.perf_counter()
                    c.request("GET", "/api/me", None, {"Authorization": "Bearer " + colleague})
                    c.getresponse().read()
                    times.append(time.perf_counter() - t)
            prober = threading.Thread(target=probe)
            prober.start()
            time.sleep(0.5)
            status, _ = call("POST", documents, body, writer)
            time.sleep(0.2)
            running.clear()
            prober.join()
            assert status == 200, status
            holds.append((max(times) - sorted(times)[len(times) // 2]) * 1000)
        figures.append(f"{'with' if assigned else 'without'} a practice about {sorted(holds)[2]:.0f} ms "
                       f"(each {', '.join(f'{h:.0f}' for h in holds)} ms)")
    print(f"{label:>6}: one {file_mib} MiB upload holds the state lock (median of 5) " + "; ".join(figures))

elif case == "logins":
    # One person logged in four times, each login on an HTTP/2 connection that
    # opens no window asking for a list of about 50 KiB until refused; a
    # colleague works meanwhile.
    colleague = add_person(1)
    for name in ("Erika", "Hans"):
        status, data = call("POST", "/api/patients", json.dumps({"first_name": name, "last_name": "Muster",
                            "dob": "1940-02-03", "aufnahme_notiz": "n" * (24 * 1024)}), admin)
        assert status == 200, (status, data)
    logins = [admin]
    for _ in range(3):
        status, data = call("POST", "/api/login", json.dumps({"email": "chefin@pflege.example", "password": "geheim-123"}))
        assert status == 200, (status, data)
        logins.append(json.loads(data)["token"])

    def frame(kind, flags, stream, payload):
        return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload
    def literal(name, value):
        def n(x):
            return (bytes([len(x)]) if len(x) < 127 else
                    bytes([127]) + bytes([((len(x) - 127) & 0x7F) | 0x80, (len(x) - 127) >> 7])) + x
        return b"\x00" + n(name.encode()) + n(value.encode())
    class Holder:
        """An HTTP/2 connection whose streams open no window: replies wait in the server."""
        def __init__(self, token):
            self.s, self.token, self.next, self.buf = tls("h2"), token, 1, b""
            self.s.sendall(b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + frame(4, 0, 0, struct.pack(">HI", 4, 0)))
        def ask(self):
            """The status of one more GET /api/patients-all (200, or what refused it)."""
            sid, self.next = self.next, self.next + 2
            block = b"".join(literal(a, b) for a, b in [(":method", "GET"), (":scheme", "https"),
                             (":authority", "127.0.0.1"), (":path", "/api/patients-all"),
                             ("authorization", "Bearer " + self.token)])
            self.s.sendall(frame(1, 5, sid, block))
            while True:
                while len(self.buf) >= 9 and len(self.buf) >= 9 + int.from_bytes(self.buf[:3], "big"):
                    n = int.from_bytes(self.buf[:3], "big")
                    kind, flags, stream = self.buf[3], self.buf[4], int.from_bytes(self.buf[5:9], "big") & 0x7FFFFFFF
                    payload, self.buf = self.buf[9:9 + n], self.buf[9 + n:]
                    if kind == 4 and not flags & 1:
                        self.s.sendall(frame(4, 1, 0, b""))
                    if kind == 1 and stream == sid:
                        # :status 200 is the static table's entry 8; anything else is a refusal here.
                        return 200 if payload[:1] == b"\x88" else "not 200"
                    if kind == 3 and stream == sid:
                        return "reset"
                chunk = self.s.recv(65536)
                if not chunk:
                    return "closed"
                self.buf += chunk
    with Peak() as peak:
        holders = [Holder(t) for t in logins]
        held, refused, turn = 0, 0, 0
        while refused < len(holders) and held < 400:
            got = holders[turn % len(holders)].ask()
            turn += 1
            if got == 200:
                held += 1
            else:
                refused += 1
        work = colleague_at_work(colleague, 20)
    print(f"{label:>6}: one person logged in 4 times holds {held} lists of 50 KiB behind closed windows before each "
          f"login is refused; a colleague meanwhile: {work}; {peak}")

elif case == "sessionless":
    # Callers without a session, each with an invented bearer text, send an
    # 8 MiB closed word and never read.
    callers = people
    body = json.dumps({"name": "Praxis", "org_type": "A" * (8 * 1024 * 1024), "x25519_hex": "00" * 32,
                       "ed25519_hex": "00" * 32}).encode()
    socks = []
    with Peak() as peak:
        def send(i):
            s = tls("http/1.1")
            head = (f"POST /api/partners HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                    f"Authorization: Bearer erfunden-{i}\r\nContent-Length: {len(body)}\r\n\r\n").encode()
            try:
                s.sendall(head + body)
            except OSError:
                pass
            socks.append(s)
        senders = [threading.Thread(target=send, args=(i,)) for i in range(callers)]
        for t in senders:
            t.start()
        for t in senders:
            t.join()
        time.sleep(2)
        work = colleague_at_work(admin, 10)
    largest, statuses = 0, []
    for s in socks:
        s.settimeout(5)
        got = b""
        try:
            while True:
                chunk = s.recv(1 << 20)
                if not chunk:
                    break
                got += chunk
                if b"\r\n\r\n" in got:
                    head, _, rest = got.partition(b"\r\n\r\n")
                    length = next((int(l.split(b":")[1]) for l in head.split(b"\r\n")
                                   if l.lower().startswith(b"content-length:")), None)
                    if length is not None and len(rest) >= length:
                        break
        except OSError:
            pass
        statuses.append(got.split(b" ")[1].decode() if got.startswith(b"HTTP/1.1 ") else "none")
        largest = max(largest, len(got))
        s.close()
    print(f"{label:>6}: {callers} callers without a session, each with an invented token, send an 8 MiB closed word "
          f"and read nothing: the administrator meanwhile: {work}; their replies {sorted(set(statuses))}, the largest "
          f"{largest / 1024:.1f} KiB; {peak}")

elif case == "sessionless-uploads":
    # A person sends three slow uploads of 30 MiB with their own token and
    # three with invented ones, two callers without any account announce the
    # same from a second address; the administrator then uploads a 15 MiB PDF.
    person = add_person(1)
    status, data = call("POST", "/api/patients", json.dumps({"first_name": "Erika", "last_name": "Muster",
                        "dob": "1940-02-03"}), admin)
    assert status == 200, (status, data)
    documents = "/api/patients/" + json.loads(data)["id"] + "/documents"
    body = document_body(file_mib)
    announced = 30 * 1024 * 1024
    callers = ([("own token", "127.0.0.1", person)] * 3 + [("invented token", "127.0.0.1", "erfunden")] * 3 +
               [("no account", "127.0.0.2", None)] * 2)
    stop, answers = threading.Event(), {}
    def slow_upload(what, source, token):
        s = tls("http/1.1", source)
        head = (f"POST {documents} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                (f"Authorization: Bearer {token}\r\n" if token else "") + f"Content-Length: {announced}\r\n\r\n")
        got, t0 = b"", time.perf_counter()
        try:
            s.sendall(head.encode())
            s.settimeout(0.5)
            while not stop.is_set() and b"\r\n" not in got:
                try:
                    got += s.recv(4096)
                    if not got:
                        break
                except socket.timeout:
                    s.sendall(b" " * 4096)  # slow, but never stalled
        except OSError:
            pass
        answer = got.split(b" ")[1].decode() if got.startswith(b"HTTP/1.1 ") else "none yet"
        answers.setdefault(what, []).append(f"{answer}" + (f" in {time.perf_counter() - t0:.2f} s" if got else ""))
        s.close()
    with Peak() as peak:
        slow = [threading.Thread(target=slow_upload, args=c) for c in callers]
        for t in slow:
            t.start()
        time.sleep(2)
        t0 = time.perf_counter()
        c = http.client.HTTPSConnection("127.0.0.1", port, context=ctx, timeout=600)
        try:
            c.request("POST", documents, body, {"Content-Type": "application/json", "Authorization": "Bearer " + admin})
            r = c.getresponse(); r.read()
            admin_status = r.status
        except (OSError, http.client.HTTPException) as e:
            admin_status = type(e).__name__
        took = time.perf_counter() - t0
        stop.set()
        for t in slow:
            t.join()
    print(f"{label:>6}: the administrator's {file_mib} MiB upload beside 8 slow uploads announcing 30 MiB: "
          f"{admin_status} in {took:.1f} s; the slow ones: " +
          "; ".join(f"{k}: {', '.join(v)}" for k, v in answers.items()) + f"; {peak}")

elif case == "half-open":
    # Connections that never send a byte: 100 from the office's address, then
    # 64 from each of 40 addresses; a login from one of those addresses each time.
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    login = json.dumps({"email": "chefin@pflege.example", "password": "geheim-123"}).encode()
    def login_from(source):
        t0 = time.perf_counter()
        try:
            s = tls("http/1.1", source)
            s.sendall(b"POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                      + f"Content-Length: {len(login)}\r\n\r\n".encode() + login)
            got = s.recv(4096)
            s.close()
            answer = got.split(b" ")[1].decode() if got.startswith(b"HTTP/1.1 ") else "no answer"
        except OSError as e:
            answer = type(e).__name__
        return f"{answer} in {(time.perf_counter() - t0) * 1000:.0f} ms"
    from floods import silent_flood
    socks, kept = silent_flood(port, ["127.0.0.1"], 100, settle=1)
    office_login = login_from("127.0.0.1")
    for s in socks:
        s.close()
    time.sleep(1)
    with Peak() as peak:
        socks, kept_many = silent_flood(port, [f"127.0.8.{i + 1}" for i in range(40)], 64, settle=1)
        rise = peak.peak - peak.idle
        flooded_login = login_from("127.0.8.1")
    for s in socks:
        s.close()
    print(f"{label:>6}: 100 silent connections from the office's address, {kept} kept: a login from it {office_login}; "
          f"2,560 from 40 addresses, {kept_many} kept: a login from one of them {flooded_login}; "
          f"resident {peak.idle:.1f} MiB idle, +{rise:.1f} MiB with them "
          f"({rise * 1024 / max(kept_many, 1):.1f} KiB per kept connection)")
PY
office() {  # binary, label, case, people, file MiB, then VAR=value for the server
  local p dir bin=$1 label=$2 case=$3 people=$4 file=$5
  shift 5
  p=$(port); dir=$work/office-$label-$case-$people-$file
  env "$@" ORG_ADDR=127.0.0.1:$p ORG_DATA_DIR=$dir "$bin" >"$dir.log" 2>&1 & local opid=$!
  until curl -sk -o /dev/null "https://127.0.0.1:$p/api/status"; do sleep 0.02; done
  python3 "$work/office.py" "$p" "$opid" "$label" "$case" "$people" "$file" || echo "$label: $case failed"
  kill $opid; wait $opid 2>/dev/null || true
}
both() {  # what office takes after the binary and label
  case " ${OFFICE_CASES:-$1} " in *" $1 "*) ;; *) return 0 ;; esac
  office "$BIN" this "$@"
  if [ -n "${BASE_BIN:-}" ]; then office "$BASE_BIN" base "$@"; fi
}
if [ -z "${ONLY_OFFICE:-}" ]; then
  echo "waves of 1,000 connections (30 KiB head and 64 KiB body of a login held one byte short):"
  wave "$BIN" this
  if [ -n "${BASE_BIN:-}" ]; then wave "$BASE_BIN" base; fi
fi
if [ -z "${ONLY_WAVES:-}" ]; then
  people=${OFFICE_PEOPLE:-8}
  echo "an office at full work (body budget $BUDGET_MIB MiB):"
  both uploads "$people" "${OFFICE_FILE_MIB:-15}"
  both uploads "$people" 13
  echo "how long one upload holds the state lock:"
  both lock 0 "${OFFICE_FILE_MIB:-15}"
  echo "the same office's uploads beside colleagues loading lists:"
  both lists "$people" "${OFFICE_FILE_MIB:-15}"
  echo "uploads without pause beside colleagues at work:"
  both steady "$people" "${OFFICE_FILE_MIB:-15}"
  echo "one person's many logins (reply budget 16 MiB):"
  both logins 0 0 ORG_REPLY_MEMORY_MIB=16
  echo "callers without a session:"
  both sessionless 8 0 ORG_REPLY_MEMORY_MIB=64
  both sessionless 15 0
  echo "slow uploads without a session beside the administrator's:"
  both sessionless-uploads 0 "${OFFICE_FILE_MIB:-15}"
  echo "connections that never send a byte:"
  both half-open 0 0
fi
# ONLY_WAVES=1 or ONLY_OFFICE=1 stops here.
if [ -n "${ONLY_WAVES:-}${ONLY_OFFICE:-}" ]; then exit 0; fi


# A body of just under 20 MiB, compressed, behind a skippable frame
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

prlimit --nofile="$NOFILE:$NOFILE" "$BIN" >"$work/out.log" 2>&1 & pid=$!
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

python3 - "$P" "$pid" "$work/padded.zst" "$BUDGET_MIB" "$NOFILE" "$work" <<'PY'
import http.client, json, resource, socket, ssl, struct, sys, threading, time
sys.path.insert(0, sys.argv[6])
from floods import silent_flood

port, pid, body_path, budget_mib, nofile = (int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], int(sys.argv[4]),
                                            int(sys.argv[5]))
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))  # the floods need more sockets than the server may keep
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
def h2_frame(kind, flags, stream, payload):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload

def hpack_literal(name, value):
    def n(x):
        assert len(x) < 127
        return bytes([len(x)]) + x
    return b"\x00" + n(name.encode()) + n(value.encode())

holders = iter(f"127.0.{7 + n // 250}.{n % 250 + 1}" for n in range(100000))

def h2_holding(streams):
    """An HTTP/2 connection with `streams` bodies held one byte short."""
    h2 = tls(next(holders), alpn=("h2",))
    h2.sendall(b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + h2_frame(4, 0, 0, b""))
    h2.sendall(h2_frame(4, 1, 0, b""))  # ACK of the server's SETTINGS
    for k in range(streams):
        sid = 1 + 2 * k
        block = b"".join(hpack_literal(a, b) for a, b in [(":method", "POST"), (":scheme", "https"),
                         (":authority", "127.0.0.1"), (":path", "/api/patients"), ("content-type", "application/json"),
                         ("content-encoding", "zstd")])
        h2.sendall(h2_frame(1, 4, sid, block))
        rest = body[:-1]
        while rest:
            h2.sendall(h2_frame(0, 0, sid, rest[:16384]))
            rest = rest[16384:]
    return h2

head = ("POST /api/patients HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        f"Content-Encoding: zstd\r\nContent-Length: {len(body)}\r\n\r\n").encode()

def h1_holding():
    s = tls(next(holders))
    s.sendall(head + body[:-1])
    return s

def held_round(label, openers):
    base = rss_mib()
    socks, peak, done = [], base, threading.Event()
    def watch():
        nonlocal peak
        while not done.is_set():
            peak = max(peak, rss_mib())
            time.sleep(0.02)
    watcher = threading.Thread(target=watch)
    watcher.start()
    workers = [threading.Thread(target=lambda o=o: socks.append(o())) for o in openers]
    for t in workers:
        t.start()
    for t in workers:
        t.join()
    time.sleep(4)
    done.set()
    watcher.join()
    print(f"held bodies, {label}: peak resident memory {peak:.1f} MiB (+{peak - base:.1f} above idle {base:.1f}; "
          f"must stay under budget {budget_mib} + 64 = {budget_mib + 64} MiB)")
    return socks

def after_round(socks):
    for s in socks:
        s.close()
    time.sleep(10)
    after = rss_mib()
    print(f"  10 s after the clients left: {after:.1f} MiB (+{after - idle:.1f} above idle; must be under +64 MiB)")

for n in (30, 60):
    after_round(held_round(f"{n} HTTP/2 connections", [lambda: h2_holding(1)] * n))

socks = held_round("50 HTTP/1.1 connections and 1 HTTP/2 connection with 100 streams",
                   [h1_holding] * 50 + [lambda: h2_holding(100)])
refused_h1 = 0
for s in (s for s in socks if s.selected_alpn_protocol() == "http/1.1"):
    s.settimeout(0.2)
    try:
        if b" 503 " in s.recv(200):
            refused_h1 += 1
    except Exception:
        pass
print(f"  HTTP/1.1 bodies refused with 503: {refused_h1} of 50 (a body one byte short of its last piece is not "
      f"decoded yet)")
after_round(socks)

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

# ---- connection floods: the cap per address, then the total cap
PER_ADDRESS = 64
TOTAL = nofile - max(64, nofile // 8)
HALF_OPEN = min(512, TOTAL)  # connections that have sent no byte are half-open

def status_ms(source):
    t = time.perf_counter()
    c = http.client.HTTPSConnection("127.0.0.1", port, context=ctx, timeout=5, source_address=(source, 0))
    c.request("GET", "/api/status")
    r = c.getresponse(); r.read(); c.close()
    return r.status, (time.perf_counter() - t) * 1000

def first_status_ms(source, give_up_s=20):
    """Wait of a client that tries again at once whenever it is turned away."""
    t, refusals = time.perf_counter(), 0
    while time.perf_counter() - t < give_up_s:
        try:
            code, _ = status_ms(source)
            return code, (time.perf_counter() - t) * 1000, refusals
        except (OSError, http.client.HTTPException):
            refusals += 1
    return 0, (time.perf_counter() - t) * 1000, refusals

def flood(sources, per_source):
    return silent_flood(port, sources, per_source)

idle_waits = sorted(status_ms("127.0.4.1")[1] for _ in range(5))
idle_wait = idle_waits[2]
print(f"connection caps: {PER_ADDRESS} per address, {TOTAL} in all (open-file limit {nofile}); "
      f"idle GET /api/status: {idle_wait:.1f} ms (median of 5)")

socks, kept = flood(["127.0.0.1"], 1000)
code, waited = status_ms("127.0.4.2")
print(f"flood from one address: {len(socks)} connected, {kept} kept open (cap {PER_ADDRESS} half-open); a client from another "
      f"address got {code} for /api/status in {waited:.1f} ms (idle {idle_wait:.1f} ms, target < 1000)")
for s in socks:
    s.close()
time.sleep(0.5)

sources = [f"127.0.5.{i}" for i in range(1, 2 * TOTAL // PER_ADDRESS + 2)]
socks, kept = flood(sources, PER_ADDRESS)
code, waited, refusals = first_status_ms("127.0.4.3")
print(f"flood from {len(sources)} addresses: {len(socks)} connected, {kept} kept open (cap {HALF_OPEN} half-open); a client from "
      f"another address got {code} for /api/status after {waited:.1f} ms and {refusals} refusals (idle "
      f"{idle_wait:.1f} ms, target < 1000)")
for s in socks:
    s.close()
time.sleep(0.5)
code, waited = status_ms("127.0.4.4")
print(f"after the floods: {code} for /api/status in {waited:.1f} ms (idle {idle_wait:.1f} ms)")
print(f"resident memory at the end: {rss_mib():.1f} MiB")
PY
kill $pid; wait $pid 2>/dev/null || true
grep -c -e "abgewiesen" -e "für neue geschlossen" "$work/orgdata/kernhalle.log" 2>/dev/null |
  sed 's/^/log lines about connections refused or closed for newer ones: /' || true


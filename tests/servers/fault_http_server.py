#!/usr/bin/python3
"""A small HTTP/1.1 server for the download engine's tests, with faults on request.

It serves the bytes of one data file under any path. The folder right before the file name
picks the behaviour (see MODES). It listens on two loopback ports (the second one only for
redirects to another port), prints "PORT1 PORT2" on stdout, logs every request to the log
file, and ends by itself when its standard input closes or its lifetime runs out.
"""
import argparse
import os
import random
import re
import socket
import socketserver
import sys
import threading
import time

FALLBACK_COOKIE = "Wnvy=BbfxgpHxzktgaDzCwmgfkp"

MODES = {
    "ok": "206 for a range, 200 without one",
    "norange": "always 200 with the whole file",
    "nolength": "200 with the whole file, no Content-Length, then close",
    "drop": "the first answer for each range end closes after --drop body bytes",
    "stall": "header and --drop body bytes, then silence",
    "stallonce": "the first answer for each range end: header and --drop body bytes, then "
                 "silence (a probe's open range is always answered)",
    "headonce": "the first answer for each range end: a header that never ends, then silence "
                "(a probe's open range is always answered)",
    "silent": "reads the request and never answers",
    "silentonce": "the first request is read and never answered; later ones are",
    "slowbody": "200 with the whole file, its body sent a moment after the header",
    "slowrest": "answers for a start other than 0 are paced at --rate bytes per second",
    "range200": "the first answer for each start other than 0 is a 200 with the whole file",
    "badrange": "the first answer for each start other than 0 starts 1000 bytes later",
    "split": "the header arrives in two pieces, split inside its closing blank line",
    "redir-abs": "302 to the absolute path /ok/moved.bin",
    "redir-rel": "302 to ../ok/NAME",
    "redir-port": "302 to the full URL of the second port",
    "loop": "302 to itself",
    "redir-crlf": "302 whose location hides a bare line feed and a header line",
    "cookie404": "404 unless the fallback cookie is sent",
    "swap": "the file is replaced on the server: answers come from --data until --drop of its "
            "body bytes have gone out in all; then every answer still sending it is cut and "
            "later ones come from --data2 with --etag2 and --last-modified2",
    "endless": "a sound header, then body bytes past the announced length until the client "
               "hangs up",
    "openended": "206 from the asked start, no Content-Length, a total 2**40 bytes further, "
                 "and bytes until the client hangs up",
    "longrange": "206 with everything from the asked start to the end of the file, whatever "
                 "end was asked for",
    "huge": "a file of --claim bytes (the data repeated): --drop body bytes of each answer, "
            "then silence",
    "badtotal": "206 whose Content-Range total is 1000 bytes more than the file",
    "mixed": "each answer, with probability --fault-rate (random from --seed), one of MIXED_FAULTS "
             "instead of a sound one; with --data2 the file is also replaced as in swap once "
             "--drop of its body bytes have gone out (--drop 0: never)",
    "status": "a text: swapped=1 once the file was replaced (swap, mixed), else swapped=0",
    "latestart": "the first two requests (a probe and the first range) are answered at once, "
                 "every later one --delay seconds late; bodies paced at --rate bytes per second; "
                 "with --sent-file, the body bytes handed to the network so far (each piece counted "
                 "just before it is sent) are written there",
}

MIXED_FAULTS = {
    "drop": "the body is cut at a random byte and the connection closed",
    "stall": "the body stops at a random byte and the connection falls silent",
    "503": "503 Service Unavailable",
    "headstall": "a header that never ends, then silence",
    "badrange": "206 that starts a little after the asked start, saying so in Content-Range",
    "short": "206 for a shorter range than asked, saying so",
    "range200": "200 with the whole file to a range request",
    "badtotal": "206 whose Content-Range total is not the file's size",
}


class Version:
    """One version of the served file: its bytes and its validators."""

    def __init__(self, data, etag, last_modified):
        self.data = data
        self.etag = etag
        self.last_modified = last_modified


class State:
    def __init__(self, data, args, data2=None):
        self.data = data
        self.args = args
        self.first = Version(data, args.etag, args.last_modified)
        self.second = Version(data2 if data2 is not None else data, args.etag2,
                              args.last_modified2)
        self.swapped = False
        self.first_sent = 0  # body bytes of the first version sent while it was current
        self.lock = threading.Lock()
        self.seen = set()
        self.log = open(args.log, "a", buffering=1) if args.log else None
        self.second_port = 0
        self.random = random.Random(args.seed)
        self.requests = 0  # latestart: requests answered or waiting so far
        self.sent = 0  # latestart: body bytes handed to the network

    def pick_fault(self):
        """mixed: the fault for the next answer, or None for a sound one."""
        with self.lock:
            if self.random.random() >= self.args.fault_rate:
                return None
            return self.random.choice(sorted(MIXED_FAULTS))

    def randint(self, low, high):
        with self.lock:
            return self.random.randint(low, high)

    def first_time(self, key):
        """True once per key, and for at most --faults keys in all."""
        with self.lock:
            if key in self.seen or len(self.seen) >= self.args.faults:
                return False
            self.seen.add(key)
            return True

    def current(self):
        with self.lock:
            return self.second if self.swapped else self.first

    def account(self, version, count, counted):
        """Body bytes of version about to go out: how many of them may go (none once version
        has been replaced). counted: they bring the swap point nearer (not so for a probe's
        open range, which the client hangs up after the header)."""
        with self.lock:
            if version is not self.first:
                return count
            if self.swapped:
                return 0
            if not counted or self.args.drop <= 0:
                return count
            allowed = min(count, self.args.drop - self.first_sent)
            self.first_sent += allowed
            if self.first_sent >= self.args.drop:
                self.swapped = True
            return allowed

    def next_request(self):
        with self.lock:
            self.requests += 1
            return self.requests

    def count_sent(self, n):
        """latestart: adds n sent body bytes and publishes the total (written beside, then
        renamed, so a reader never sees half a number)."""
        with self.lock:
            self.sent += n
            if self.args.sent_file:
                tmp = self.args.sent_file + ".tmp"
                with open(tmp, "w") as f:
                    f.write("%d\n" % self.sent)
                os.replace(tmp, self.args.sent_file)

    def record(self, line):
        if self.log:
            with self.lock:
                self.log.write(line + "\n")


def read_request(conn):
    buf = b""
    while b"\r\n\r\n" not in buf:
        chunk = conn.recv(4096)
        if not chunk:
            return None
        buf += chunk
        if len(buf) > 65536:
            return None
    return buf.split(b"\r\n\r\n", 1)[0].decode("latin-1")


def hold(conn, seconds):
    """Keeps the connection open and silent until the client closes it (at most seconds)."""
    conn.settimeout(seconds)
    while conn.recv(4096):
        pass


def header(req, name):
    m = re.search(r"^" + name + r":\s*(.*?)\s*$", req, re.I | re.M)
    return m.group(1) if m else ""


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        st = self.server.state
        conn = self.request
        try:
            req = read_request(conn)
        except OSError:
            return
        if req is None:
            return  # a connection that sent no request
        line = req.split("\r\n", 1)[0]
        parts = line.split(" ")
        path = parts[1] if len(parts) > 1 else "/"
        rng = header(req, "Range")
        cookie = header(req, "Cookie")
        st.record("%s|%s|%s|%s" % (path, rng, cookie, req.replace("\r\n", "\\n")))
        segs = path.split("/")
        mode = segs[-2] if len(segs) >= 3 else "ok"
        name = segs[-1]
        try:
            self.answer(st, conn, mode, name, path, rng, cookie)
        except OSError:
            pass

    def send(self, conn, status, headers, body=b"", split=False):
        head = "HTTP/1.1 %s\r\n" % status
        for k, v in headers:
            head += "%s: %s\r\n" % (k, v)
        raw = head.encode("latin-1") + b"\r\n"
        if split:
            conn.sendall(raw[:-1])
            time.sleep(0.05)
            conn.sendall(raw[-1:])
        else:
            conn.sendall(raw)
        if body:
            conn.sendall(body)

    def base_headers(self, st):
        return [("Last-Modified", st.args.last_modified), ("ETag", st.args.etag),
                ("Connection", "close")]

    def whole(self, st, conn, length=True):
        h = self.base_headers(st)
        if length:
            h.append(("Content-Length", str(len(st.data))))
        self.send(conn, "200 OK", h, st.data)

    def paced(self, conn, status, headers, body, rate):
        self.send(conn, status, headers)
        step = 16384
        for at in range(0, len(body), step):
            conn.sendall(body[at:at + step])
            time.sleep(step / rate)

    def ranged(self, st, conn, start, end, claimed=None, split=False, limit=None, rate=None,
               total=None):
        size = len(st.data)
        if end is None or end >= size:
            end = size - 1
        first = start if claimed is None else claimed
        body = st.data[first:end + 1]
        h = self.base_headers(st) + [
            ("Content-Length", str(len(body))),
            ("Content-Range", "bytes %d-%d/%d" % (first, end, size if total is None else total))]
        if limit is not None:
            self.send(conn, "206 Partial Content", h, body[:limit])
        elif rate is not None:
            self.paced(conn, "206 Partial Content", h, body, rate)
        else:
            self.send(conn, "206 Partial Content", h, body, split=split)

    def swap(self, st, conn, start, end):
        """Serves the current version, cut where the file is replaced meanwhile."""
        v = st.current()
        size = len(v.data)
        h = [("Last-Modified", v.last_modified), ("ETag", v.etag), ("Connection", "close")]
        if start is None:
            status, body = "200 OK", v.data
        else:
            if start >= size:
                return self.send(conn, "416 Range Not Satisfiable", [("Content-Length", "0")])
            last = size - 1 if end is None or end >= size else end
            status, body = "206 Partial Content", v.data[start:last + 1]
            h.append(("Content-Range", "bytes %d-%d/%d" % (start, last, size)))
        h.append(("Content-Length", str(len(body))))
        self.send(conn, status, h)
        step = 16384
        for at in range(0, len(body), step):
            piece = body[at:at + step]
            allowed = st.account(v, len(piece), end is not None)
            conn.sendall(piece[:allowed])
            if allowed < len(piece):
                return None  # replaced: this answer ends here, short
            time.sleep(0.001)
        return None

    def mixed(self, st, conn, start, end):
        """A sound answer of the current version, or one with a random fault."""
        v = st.current()
        fault = st.pick_fault()
        st.record("fault %s" % (fault or "none"))
        if fault == "503":
            return self.send(conn, "503 Service Unavailable", [("Content-Length", "0"),
                                                               ("Connection", "close")])
        if fault == "headstall":
            conn.sendall(b"HTTP/1.1 206 Partial Content\r\nContent-Length: 10\r\n")
            return hold(conn, st.args.lifetime)
        size = len(v.data)
        h = [("Last-Modified", v.last_modified), ("ETag", v.etag), ("Connection", "close")]
        if start is None or fault == "range200":
            status, first, last, total = "200 OK", 0, size - 1, None
        else:
            if start >= size:
                return self.send(conn, "416 Range Not Satisfiable", [("Content-Length", "0")])
            status, first, total = "206 Partial Content", start, size
            last = size - 1 if end is None or end >= size else end
            if fault == "badrange":
                first = min(start + st.randint(1, 5000), last)
            elif fault == "short":
                last = first + st.randint(0, last - first)
            elif fault == "badtotal":
                total = size + st.randint(1, 1000) * (1 if st.randint(0, 1) else -1)
                total = max(total, last + 1)
        body = v.data[first:last + 1]
        if total is not None:
            h.append(("Content-Range", "bytes %d-%d/%d" % (first, last, total)))
        h.append(("Content-Length", str(len(body))))
        cut = st.randint(0, len(body)) if fault in ("drop", "stall") else None
        self.send(conn, status, h)
        step = 16384
        for at in range(0, len(body), step):
            piece = body[at:at + step]
            if cut is not None and at + len(piece) > cut:
                piece = piece[:max(cut - at, 0)]
            allowed = st.account(v, len(piece), end is not None)
            conn.sendall(piece[:allowed])
            if allowed < len(piece):
                return None  # replaced: this answer ends here, short
            if cut is not None and at + step >= cut:
                break
        if fault == "stall":
            return hold(conn, st.args.lifetime)
        return None

    def late_start(self, st, conn, start, end):
        """A sound answer, held back for --delay seconds unless it is one of the first two
        requests, its body paced and counted as it goes out."""
        if st.next_request() > 2:
            time.sleep(st.args.delay)
        size = len(st.data)
        if start is None:
            status, first, last = "200 OK", 0, size - 1
        else:
            status, first = "206 Partial Content", start
            last = size - 1 if end is None or end >= size else end
        body = st.data[first:last + 1]
        h = self.base_headers(st) + [("Content-Length", str(len(body)))]
        if start is not None:
            h.append(("Content-Range", "bytes %d-%d/%d" % (first, last, size)))
        self.send(conn, status, h)
        step = 16384
        for at in range(0, len(body), step):
            piece = body[at:at + step]
            # Counted before it goes out: once sendall starts, the client may hold these
            # bytes before this thread runs again, and "sent" must never trail what it holds.
            st.count_sent(len(piece))
            conn.sendall(piece)
            time.sleep(len(piece) / st.args.rate)
        return None

    def stream(self, conn, data, offset):
        """The data repeated from offset, until the client hangs up (or the lifetime ends)."""
        step = 65536
        ring = data * (1 + step // max(len(data), 1) + 1)
        at = offset % len(data)
        while True:
            conn.sendall(ring[at:at + step])
            at = (at + step) % len(data)

    def huge(self, st, conn, start, end):
        size = st.args.claim
        if start is None:
            start, end = 0, size - 1
        last = size - 1 if end is None or end >= size else end
        h = self.base_headers(st) + [("Content-Length", str(last - start + 1)),
                                      ("Content-Range", "bytes %d-%d/%d" % (start, last, size))]
        self.send(conn, "206 Partial Content", h)
        n = min(st.args.drop, last - start + 1)
        ring = st.data * (2 + n // len(st.data))
        at = start % len(st.data)
        conn.sendall(ring[at:at + n])
        return hold(conn, st.args.lifetime)

    def answer(self, st, conn, mode, name, path, rng, cookie):
        m = re.match(r"bytes=(\d+)-(\d*)$", rng)
        start = int(m.group(1)) if m else None
        end = int(m.group(2)) if m and m.group(2) else None
        if mode == "status":
            text = "swapped=%d\n" % (1 if st.swapped else 0)
            return self.send(conn, "200 OK", [("Content-Length", str(len(text))),
                                              ("Connection", "close")], text.encode())
        if mode == "swap":
            return self.swap(st, conn, start, end)
        if mode == "latestart":
            return self.late_start(st, conn, start, end)
        if mode == "mixed":
            return self.mixed(st, conn, start, end)
        if mode == "huge":
            return self.huge(st, conn, start, end)
        if mode == "openended" and start is not None:
            last = start + (1 << 40)
            self.send(conn, "206 Partial Content", self.base_headers(st) + [
                ("Content-Range", "bytes %d-%d/%d" % (start, last, last + 1))])
            return self.stream(conn, st.data, start)
        if mode == "silent" or (mode == "silentonce" and st.first_time(("silentonce",))):
            return hold(conn, st.args.lifetime)
        if mode == "slowbody":
            h = self.base_headers(st) + [("Content-Length", str(len(st.data)))]
            self.send(conn, "200 OK", h)
            time.sleep(0.05)
            conn.sendall(st.data)
            return None
        if mode == "redir-abs":
            return self.send(conn, "302 Found", [("Location", "/ok/moved.bin")])
        if mode == "redir-rel":
            return self.send(conn, "302 Found", [("Location", "../ok/" + name)])
        if mode == "redir-port":
            url = "http://127.0.0.1:%d/ok/%s" % (st.second_port, name)
            return self.send(conn, "302 Found", [("Location", url)])
        if mode == "loop":
            return self.send(conn, "302 Found", [("Location", path)])
        if mode == "redir-crlf":
            return self.send(conn, "302 Found",
                             [("Location", "/ok/" + name + "\nX-Injected: yes")])
        if mode == "cookie404" and FALLBACK_COOKIE not in cookie:
            return self.send(conn, "404 Not Found", [("Content-Length", "0")])
        if mode == "norange" or start is None:
            return self.whole(st, conn)
        if mode == "nolength":
            return self.whole(st, conn, length=False)
        if start >= len(st.data):
            return self.send(conn, "416 Range Not Satisfiable", [("Content-Length", "0")])
        if mode == "drop" and st.first_time(("drop", end)):
            return self.ranged(st, conn, start, end, limit=st.args.drop)
        if mode == "stall" or (mode == "stallonce" and end is not None
                               and st.first_time(("stallonce", end))):
            self.ranged(st, conn, start, end, limit=st.args.drop)
            return hold(conn, st.args.lifetime)
        if mode == "headonce" and end is not None and st.first_time(("headonce", end)):
            conn.sendall(b"HTTP/1.1 206 Partial Content\r\nContent-Length: 10\r\n")
            return hold(conn, st.args.lifetime)
        if mode == "range200" and start != 0 and st.first_time(("range200", start, end)):
            return self.whole(st, conn)
        if mode == "badrange" and start != 0 and st.first_time(("badrange", start, end)):
            return self.ranged(st, conn, start, end, claimed=min(start + 1000, len(st.data) - 1))
        if mode == "slowrest" and start != 0:
            return self.ranged(st, conn, start, end, rate=st.args.rate)
        if mode == "endless":
            self.ranged(st, conn, start, end)
            return self.stream(conn, st.data, 0)
        if mode == "longrange":
            return self.ranged(st, conn, start, None)
        if mode == "badtotal":
            return self.ranged(st, conn, start, end, total=len(st.data) + 1000)
        return self.ranged(st, conn, start, end, split=(mode == "split"))


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--data", required=True)
    p.add_argument("--log", default="")
    p.add_argument("--drop", type=int, default=100000)
    p.add_argument("--faults", type=int, default=1000)
    p.add_argument("--rate", type=float, default=524288.0)
    p.add_argument("--etag", default='"v1"')
    p.add_argument("--last-modified", default="Wed, 21 Oct 2015 07:28:00 GMT")
    p.add_argument("--data2", default="", help="swap: the file that replaces --data")
    p.add_argument("--etag2", default='"v2"')
    p.add_argument("--last-modified2", default="Thu, 22 Oct 2015 08:00:00 GMT")
    p.add_argument("--claim", type=int, default=0, help="huge: the size the server claims")
    p.add_argument("--lifetime", type=float, default=120.0)
    p.add_argument("--seed", type=int, default=1, help="mixed: the faults' random sequence")
    p.add_argument("--fault-rate", type=float, default=0.2,
                   help="mixed: the share of answers with a fault")
    p.add_argument("--delay", type=float, default=1.0,
                   help="latestart: how late the later requests are answered, in seconds")
    p.add_argument("--sent-file", default="", help="latestart: where the sent total is written")
    args = p.parse_args()
    with open(args.data, "rb") as f:
        data = f.read()
    data2 = None
    if args.data2:
        with open(args.data2, "rb") as f:
            data2 = f.read()
    st = State(data, args, data2)
    servers = []
    for _ in range(2):
        s = Server(("127.0.0.1", 0), Handler)
        s.state = st
        servers.append(s)
        threading.Thread(target=s.serve_forever, daemon=True).start()
    st.second_port = servers[1].server_address[1]
    sys.stdout.write("%d %d\n" % (servers[0].server_address[1], st.second_port))
    sys.stdout.flush()

    def watch_stdin():
        try:
            while sys.stdin.buffer.read(1):
                pass
        finally:
            os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    time.sleep(args.lifetime)
    os._exit(0)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""A small HTTP/1.1 server for the download engine's tests, with faults on request.

It serves the bytes of one data file under any path. The folder right before the file name
picks the behaviour (see MODES). It listens on two loopback ports (the second one only for
redirects to another port), prints "PORT1 PORT2" on stdout, logs every request to the log
file, and ends by itself when its standard input closes or its lifetime runs out.
"""
import argparse
import os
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
}


class State:
    def __init__(self, data, args):
        self.data = data
        self.args = args
        self.lock = threading.Lock()
        self.seen = set()
        self.log = open(args.log, "a", buffering=1) if args.log else None
        self.second_port = 0

    def first_time(self, key):
        """True once per key, and for at most --faults keys in all."""
        with self.lock:
            if key in self.seen or len(self.seen) >= self.args.faults:
                return False
            self.seen.add(key)
            return True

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

    def ranged(self, st, conn, start, end, claimed=None, split=False, limit=None, rate=None):
        size = len(st.data)
        if end is None or end >= size:
            end = size - 1
        first = start if claimed is None else claimed
        body = st.data[first:end + 1]
        h = self.base_headers(st) + [
            ("Content-Length", str(len(body))),
            ("Content-Range", "bytes %d-%d/%d" % (first, end, size))]
        if limit is not None:
            self.send(conn, "206 Partial Content", h, body[:limit])
        elif rate is not None:
            self.paced(conn, "206 Partial Content", h, body, rate)
        else:
            self.send(conn, "206 Partial Content", h, body, split=split)

    def answer(self, st, conn, mode, name, path, rng, cookie):
        m = re.match(r"bytes=(\d+)-(\d*)$", rng)
        start = int(m.group(1)) if m else None
        end = int(m.group(2)) if m and m.group(2) else None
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
    p.add_argument("--lifetime", type=float, default=120.0)
    args = p.parse_args()
    with open(args.data, "rb") as f:
        data = f.read()
    st = State(data, args)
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

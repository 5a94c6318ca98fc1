#!/usr/bin/python3
"""Writes the seed corpora of fuzz/corpus/ (run from anywhere; replaces the seeds it makes,
leaves inputs added by hand, such as crashes found, alone). Zips are made by the zip tool."""
import os
import shutil
import struct
import subprocess
import tempfile
import zipfile

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def put(harness, name, data):
    folder = os.path.join(ROOT, harness)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("latin-1")
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data)


# Eight bytes that choose where receives cut the text (see the harnesses), then the text.
SPLIT = b"\x10\x03\x07\x01\x20\x05\x02\x09"


def urls():
    for i, u in enumerate([
        "http://127.0.0.1/patch/1.0001/a.zip",
        "http://127.0.0.1:8080/a/b/c.zip",
        "ftp://127.0.0.1:2121/pub/a.zip",
        "127.0.0.1/a.zip",
        "HTTP://Host.Example:65535\\dir\\file.dat",
        "http://h:99999/x",
        "http://h/\xb0\xa1\xb0\xa2.zip",
    ]):
        put("url", str(i), u)


def http_answers():
    answers = [
        "HTTP/1.1 200 OK\r\nContent-Length: 1234\r\nLast-Modified: Tue, 15 Nov 1994 08:12:31 GMT\r\n"
        "ETag: \"5e-1a2b\"\r\n\r\nbody",
        "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 100-199/1000\r\nContent-Length: 100\r\n\r\n",
        "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:81/b/c.zip\r\n\r\n",
        "HTTP/1.1 301 Moved\r\nLocation: ../../x/y.zip\r\n\r\n",
        "HTTP/1.1 307 Temporary\r\nLocation: /root.zip\r\n\r\n",
        "HTTP/1.0 404 Not Found\r\n\r\n",
        "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n",
    ]
    for i, a in enumerate(answers):
        put("http_answer", str(i), SPLIT + a.encode("latin-1"))


def http_values():
    # One value (the harness takes up to 256 bytes of it, length-prefixed by libFuzzer's own
    # helper, so plain text works as a start), then a header.
    header = ("HTTP/1.1 206 Partial\r\nContent-Range: bytes 0-9/10\r\nContent-Length: 10\r\n"
              "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\nETag: \"x\"\r\n\r\n")
    for i, v in enumerate([
        "bytes 0-99/1000",
        "bytes 5-5/*",
        "1234",
        "Sun, 06 Nov 1994 08:49:37 GMT",
        "HTTP/1.1 200 OK",
        "bytes 999999999999999999-999999999999999999/9999999999999999999",
    ]):
        put("http_values", str(i), v + "\\\n" + header)


def ftp_replies():
    replies = [
        "220 Welcome\r\n331 Password\r\n230 Logged in\r\n",
        "227 Entering Passive Mode (127,0,0,1,195,80).\r\n",
        "227 Entering Passive Mode (10,1,2,3,4,5)\r\n",
        "150 Opening BINARY mode data connection for a.zip (123456 bytes).\r\n226 Done\r\n",
        "350 Restarting at 1.\r\n200 Type set\r\n",
        "230-Welcome\r\n230-more\r\n230 end\r\n",
    ]
    for i, r in enumerate(replies):
        put("ftp_reply", str(i), SPLIT + r.encode("latin-1"))


def ftp_listings():
    listings = [
        "-rw-r--r--    1 1000     1000      1048576 Mar 14 12:30 a.zip\r\n",
        "-rw-r--r--    1 ftp      ftp          1234 Dec 31  2019 name with spaces.zip\n",
        "-rw-r--r-- 1 u g 99999999999 Jan  1 00:00 big.zip\r\n",
        "total 4\r\ndrwxr-xr-x 2 u g 4096 Feb 29 23:59 dir\r\n",
    ]
    for i, l in enumerate(listings):
        put("ftp_listing", str(i), "\x01" + l)
        put("ftp_listing", str(i) + "w", "\x00" + l)


def manifests():
    body = ("[1.0002]\r\n2-patch/1.0002/a.zip\r\n1-patch/1.0002/b.zip\r\n"
            "[1.0003]\r\n4-patch/1.0003/c.zip\r\n"
            "DispInfo>New: faster downloads\r\nDownIp>http://127.0.0.1:8080/\r\n"
            "DownIp>ftp://127.0.0.1:2121/\r\n")
    put("manifest", "0", "1.0001\\\n" + body)
    put("manifest", "1", "0\\\n[99999999]\r\n1-x.zip\r\n[ 2.5]\r\n1-../../etc/x.zip\r\n")
    put("manifest", "2", "1.0001\\\n[1.0002]\r\n1-\\abs\\path.zip\r\n8-patch/\xb0\xa1.zip\r\n")


def pack(entries, count=None, magic=b"Kesta.VemraPack", version=2008, spare=1):
    """A pack image with the given (id, data) entries, blocks after the table (and spare
    slots)."""
    n = len(entries)
    table_end = 40 + 12 * (n + spare)
    header = magic.ljust(32, b"\0") + struct.pack("<iI", version, n if count is None else count)
    table = b""
    blocks = b""
    offset = table_end
    for ident, data in entries:
        table += struct.pack("<III", ident, len(data), offset)
        blocks += data
        offset += len(data)
    return header + table + b"\0" * (12 * spare) + blocks


def packs():
    a = pack([(1, b"one"), (2, b"two two"), (7, b"")])
    b = pack([(2, b"replaced two"), (9, b"new")], spare=0)
    put("pack", "0", a)
    put("pack", "1", b)
    put("pack", "2", pack([(1, b"x")], count=3))
    put("pack", "3", pack([(1, b"x")], version=2007))
    # pack_merge: a flag byte (installed pack present), the installed pack (length-prefixed by
    # the harness's reader, so a plain seed is a start), then the patch pack.
    put("pack_merge", "0", b"\x01" + a + b"\\\n" + b)
    put("pack_merge", "1", b"\x00" + b"\\\n" + b)
    put("pack_merge", "2", b"\x01" + pack([(2, b"long old block" * 4), (3, b"z")]) + b"\\\n" + b)


def streamed_zip():
    """An archive written as to a pipe: data descriptors after the data, a GBK name."""
    class Pipe:
        def __init__(self):
            self.data = bytearray()

        def write(self, b):
            self.data += b
            return len(b)

        def flush(self):
            pass

    pipe = Pipe()
    with zipfile.ZipFile(pipe, "w") as zf:
        zf.writestr("d/deflated.txt", b"deflated text " * 20, zipfile.ZIP_DEFLATED)
        zf.writestr(zipfile.ZipInfo("\u4e2d.txt"), b"stored", zipfile.ZIP_STORED)
    return bytes(pipe.data)


def zips():
    work = tempfile.mkdtemp()
    try:
        tree = os.path.join(work, "tree")
        os.makedirs(os.path.join(tree, "data", "sub"))
        with open(os.path.join(tree, "data", "sub", "file.txt"), "w") as f:
            f.write("a file of the game\n")
        with open(os.path.join(tree, "KestaGame.exe"), "wb") as f:
            f.write(b"MZ" + b"\0" * 62)
        with open(os.path.join(tree, "data", "res.dat"), "wb") as f:
            f.write(pack([(5, b"pack data")], spare=0))
        with open(os.path.join(tree, "Kesta.exe"), "wb") as f:
            f.write(b"MZ updater")
        os.makedirs(os.path.join(tree, "emptydir"))
        out = os.path.join(work, "out")
        os.makedirs(out)
        cases = {
            "plain": ["data/sub/file.txt", "emptydir"],
            "exe": ["KestaGame.exe", "Kesta.exe"],
            "pack": ["data/res.dat"],
            "stored": ["-0", "data/sub/file.txt", "data/res.dat"],
        }
        for name, members in cases.items():
            args = ["zip", "-q", "-X"]
            if members[0] == "-0":
                args.append("-0")
                members = members[1:]
            subprocess.run(args + [os.path.join(out, name + ".zip")] + members, cwd=tree,
                           check=True)
            with open(os.path.join(out, name + ".zip"), "rb") as f:
                data = f.read()
            put("zip_install", name, data)
            put("zip_reader", name, data)
        put("zip_reader", "streamed", streamed_zip())
    finally:
        shutil.rmtree(work)


def configs():
    def scramble(text):
        # The configuration's own tables (data/config_scrambler.h).
        a, x = [], 0x9E
        for _ in range(256):
            a.append(x)
            x = (141 * x + 59) % 256
        b, y = [], 0xC5
        for _ in range(256):
            b.append(y)
            y = (y >> 1) ^ (0xB8 if y & 1 else 0)
        return bytes(c ^ a[i % 256] ^ b[(i // 256) % 256] for i, c in enumerate(text))

    texts = [
        b"Ver=1.0001\nDownIp0=http://127.0.0.1:8080/update.txt\nMainWeb=http://127.0.0.1/\n",
        b"XVer=7\r\nVer=1.0023\r\n\xcd\xbc\xc6\xac0=http://127.0.0.1/a?x=1\r\nDownIp1=x",
        b"Ver=\nDownIp0=a\n" + b"y" * 1100 + b"Ver=2\n",
    ]
    for i, t in enumerate(texts):
        put("config", str(i), b"Ver\\\n1.0002\\\n" + scramble(t))


def dates():
    for i, d in enumerate(["2024-03-14 12:30:00", "1994-11-06 08:49:37", "2019/12/31",
                           "23:59:59", "2038-01-19 03:14:08", "0000-00-00 99:99:99"]):
        put("date_text", str(i), d)


def paths():
    for i, p in enumerate(["\x20\x20patch/1.0002/a.zip", "\x10\x40C:\\Games\\Kesta\\data.dat",
                           "\x05\x05\xb0\\\xb0\\name.ext", "\x80\x80dir.d/file", "\x01\x01a?b*c:d"]):
        put("path", str(i), p)


def download_infos():
    def info(size, tasks):
        body = b"\0" * size
        for t in tasks:
            body += struct.pack("<iii", *t)
        return body + struct.pack("<i", len(tasks))

    put("download_info", "0", info(100, [(0, 50, 10), (50, 50, 50)]))
    put("download_info", "1", info(64, [(0, 64, 0)]))
    put("download_info", "2", info(10, [(0, 5, 6), (5, 5, 0), (-1, 3, 0)]))


if __name__ == "__main__":
    for make in (urls, http_answers, http_values, ftp_replies, ftp_listings, manifests, packs,
                 zips, configs, dates, paths, download_infos):
        make()

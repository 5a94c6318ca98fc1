#!/usr/bin/python3
"""Writes a zip archive with Python's zipfile from a JSON description.

usage: make_zip.py OUT.zip SPEC.json [--stream]

SPEC is a list of members: {"name": hex of the stored name bytes, "data": hex of the data,
"method": "stored" | "deflated" | "bzip2" | "dir", "claim": optional uncompressed size to
write into both headers instead of the true one (a damaged member)}. Names are stored as the
given bytes (GBK from the operator's tools), never re-encoded. With --stream the archive is
written as to a pipe: every member's sizes and CRC follow its data in a data descriptor.
"""
import json
import struct
import sys
import zipfile

METHODS = {"stored": zipfile.ZIP_STORED, "deflated": zipfile.ZIP_DEFLATED,
           "bzip2": zipfile.ZIP_BZIP2, "dir": zipfile.ZIP_STORED}


class Unseekable:
    """A file that can only be written, as a pipe."""

    def __init__(self, f):
        self.f = f

    def write(self, b):
        return self.f.write(b)

    def flush(self):
        self.f.flush()


class RawNameInfo(zipfile.ZipInfo):
    __slots__ = ("raw",)

    def _encodeFilenameFlags(self):
        return self.raw, self.flag_bits


def main():
    out, spec_path = sys.argv[1], sys.argv[2]
    with open(spec_path) as f:
        spec = json.load(f)
    claims = []
    streamed = "--stream" in sys.argv[3:]
    with open(out, "wb") as raw_out, \
            zipfile.ZipFile(Unseekable(raw_out) if streamed else raw_out, "w") as zf:
        for m in spec:
            raw = bytes.fromhex(m["name"])
            info = RawNameInfo(raw.decode("latin-1"), date_time=(2024, 5, 17, 12, 0, 0))
            info.raw = raw
            info.compress_type = METHODS[m["method"]]
            if m["method"] == "dir":
                info.external_attr = (0o40755 << 16) | 0x10
            zf.writestr(info, bytes.fromhex(m.get("data", "")))
            if "claim" in m:
                claims.append((raw, m["claim"]))
    if claims:
        patch_sizes(out, claims)


def patch_sizes(path, claims):
    """Overwrites the uncompressed size of the named members in local and central headers."""
    data = bytearray(open(path, "rb").read())
    for raw, size in claims:
        for sig, size_at, name_len_at, name_at in ((b"PK\x03\x04", 22, 26, 30),
                                                   (b"PK\x01\x02", 24, 28, 46)):
            pos = data.find(sig)
            while pos >= 0:
                (n,) = struct.unpack_from("<H", data, pos + name_len_at)
                if bytes(data[pos + name_at:pos + name_at + n]) == raw:
                    struct.pack_into("<I", data, pos + size_at, size)
                pos = data.find(sig, pos + 4)
    open(path, "wb").write(bytes(data))


if __name__ == "__main__":
    main()

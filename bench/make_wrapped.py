#!/usr/bin/env python3
"""Builds a Catenix-wrapped album for bench/wrap.sh, laid out as such files usually are: an ID3v2
tag, the index (version 1 with the CRC-32 of everything after it but the closing tag, names with
'\\' between the parts), the members end to end, and an ID3v1 tag.

  make_wrapped.py OUT MEMBER...    members are stored as disc\\NN.mp3
"""
import os
import struct
import sys
import zlib

BLOCK = 1 << 20


def main():
    out_path, members = sys.argv[1], sys.argv[2:]
    names = [("disc\\%02d.mp3" % (i + 1)).encode() for i in range(len(members))]
    sizes = [os.path.getsize(m) for m in members]

    body = b"TIT2" + struct.pack(">I", 14) + b"\0\0" + b"\0Bench album.."
    body = body.ljust(990, b"\0")
    id3v2 = b"ID3\x03\0\0" + bytes([(len(body) >> s) & 0x7F for s in (21, 14, 7, 0)]) + body

    header = b"WRAP21" + bytes([1, len(members)])
    index_size = len(header) + 4 + 4 + sum(len(n) + 1 + 4 for n in names)
    entries = struct.pack(">I", index_size)
    end = index_size
    for name, size in zip(names, sizes):
        end += size
        entries += name + b"\0" + struct.pack(">I", end)

    crc = zlib.crc32(entries)
    for member in members:
        with open(member, "rb") as f:
            while block := f.read(BLOCK):
                crc = zlib.crc32(block, crc)

    with open(out_path, "wb") as out:
        out.write(id3v2 + header + struct.pack(">I", crc) + entries)
        for member in members:
            with open(member, "rb") as f:
                while block := f.read(BLOCK):
                    out.write(block)
        out.write(b"TAG" + b"Bench album".ljust(124, b"\0") + bytes([12]))


if __name__ == "__main__":
    main()

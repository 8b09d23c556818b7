#!/usr/bin/env python3
"""Runs two segmora binaries over the same table of cases and shows where they differ.

Every case runs in a fresh directory holding copies of its inputs under fixed relative names, with
a fixed environment, a given standard input and a timeout. What a run leaves is its record: the
exit status (or signal, or timeout), standard output, standard error, and every file present
afterwards (inputs included) by name, type, mode, size and sha256. Two binaries agree on a case
when the records are equal; the run ends with status 0 only when every case agrees.

  compare_runs.py --before BIN1 --after BIN2 [--suite runs|exact|all] [--jobs N] [--filter RE]
  compare_runs.py --record FILE --after BIN [--suite ...]      write BIN's records (JSON)
  compare_runs.py --against FILE --after BIN [--suite ...]     compare BIN with those records
  compare_runs.py --list [--suite ...] [--filter RE]           the case names, one a line

The cases are in cases_runs() and cases_exact() below; see tests/tools/README.md.
"""
import argparse
import concurrent.futures
import difflib
import hashlib
import json
import os
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib
from dataclasses import dataclass, field

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
FIXTURES = os.path.join(ROOT, "tests", "fixtures")
RECORD_VERSION = 1
TEXT_LIMIT = 256 * 1024
FIXED_MTIME = 1600000000  # every input gets this mtime, so that runs do not depend on when
DEFAULT_TIMEOUT = 30.0

# The environment of every run; a case adds to it. HOME and XDG_CONFIG_HOME point into the
# case's own directory (see run_case), so no settings of the machine's user are read.
BASE_ENV = {
    "LC_ALL": "C",
    "LANG": "C",
    "TZ": "UTC",
    "PATH": "/usr/local/bin:/usr/bin:/bin",
    "SEGMORA_THREADS": "4",
    # A query must fail at once and the same way on any machine: nothing listens on port 9 of
    # the loopback address.
    "SEGMORA_DATABASE_HOST": "127.0.0.1",
    "SEGMORA_WEB_HOST": "127.0.0.1",
    "SEGMORA_HTTP_PORT": "9",
    "SEGMORA_CDDB_PORT": "9",
    "SEGMORA_NET_TIMEOUT": "2",
}


# ---------------------------------------------------------------------------------------------
# Materials: the bytes of the inputs, by key. A fixture is "name.mp3" (from tests/fixtures/) or
# "samples/sample.mp3"; everything else is made here, deterministically.

_materials = {}
_materials_lock = threading.RLock()
MAKERS = {}


def maker(prefix):
    def register(function):
        MAKERS[prefix] = function
        return function
    return register


def material(key):
    with _materials_lock:
        if key not in _materials:
            _materials[key] = make_material(key)
        return _materials[key]


def make_material(key):
    if ":" in key:
        prefix, argument = key.split(":", 1)
        return MAKERS[prefix](argument)
    path = os.path.join(ROOT, key) if key.startswith("samples/") else os.path.join(FIXTURES, key)
    with open(path, "rb") as f:
        return f.read()


class M:
    """A material named by key, where a case takes bytes (an input file or standard input)."""

    def __init__(self, key):
        self.key = key

    def bytes(self):
        return material(self.key)


def resolve(data):
    if isinstance(data, M):
        return data.bytes()
    if isinstance(data, str):
        return data.encode()
    return data


# --- MPEG frames, enough to find where frames begin and which is the Xing frame ---------------

BITRATES = {  # (version is MPEG-1, layer) -> kbit/s by index
    (True, 1): [0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
    (True, 2): [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
    (True, 3): [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
    (False, 1): [0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256],
    (False, 2): [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
}
BITRATES[(False, 3)] = BITRATES[(False, 2)]
RATES = {3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000]}


def frame_length(data, at):
    """The length of the frame whose header is at `at`, or 0 where there is none."""
    if at + 4 > len(data) or data[at] != 0xFF or (data[at + 1] & 0xE0) != 0xE0:
        return 0
    version = (data[at + 1] >> 3) & 3
    layer = 4 - ((data[at + 1] >> 1) & 3)
    index = data[at + 2] >> 4
    rate_index = (data[at + 2] >> 2) & 3
    padding = (data[at + 2] >> 1) & 1
    if version == 1 or layer == 4 or index in (0, 15) or rate_index == 3:
        return 0
    mpeg1 = version == 3
    bitrate = BITRATES[(mpeg1, layer)][index] * 1000
    rate = RATES[version][rate_index]
    if layer == 1:
        return (12 * bitrate // rate + padding) * 4
    if layer == 3 and not mpeg1:
        return 72 * bitrate // rate + padding
    return 144 * bitrate // rate + padding


def audio_start(data):
    if data[:3] == b"ID3" and len(data) >= 10:
        size = 0
        for b in data[6:10]:
            size = (size << 7) | (b & 0x7F)
        return 10 + size + (10 if data[5] & 0x10 else 0)
    return 0


def frames_of(data):
    """(offset, length) of the chain of frames from the first one confirmed by the next."""
    start = audio_start(data)
    at = start
    while at + 4 <= len(data):
        length = frame_length(data, at)
        if length and frame_length(data, at + length):
            break
        at += 1
    frames = []
    while at + 4 <= len(data):
        length = frame_length(data, at)
        if not length:
            break
        frames.append((at, length))
        at += length
    return frames


def xing_offset(data):
    """Where "Xing" or "Info" stands in the first frame, or -1."""
    frames = frames_of(data)
    if not frames:
        return -1
    at, length = frames[0]
    for tag in (b"Xing", b"Info"):
        found = data.find(tag, at, at + min(length, 64))
        if found >= 0:
            return found
    return -1


def flip(data, at, mask=0xFF):
    out = bytearray(data)
    out[at] ^= mask
    return bytes(out)


# --- damaged variants of an MP3 file: "damage:KIND:FIXTURE" ---------------------------------------

def damage(kind, data):
    """The variant, or None where this damage does not apply to the file."""
    frames = frames_of(data)
    if not frames:
        return None
    middle = frames[len(frames) // 2]  # the first one of a file of one frame
    if kind == "truncated":  # ends in the middle of a frame
        return data[: middle[0] + middle[1] // 2]
    if kind == "header_flipped":  # the bitrate and rate bits of a header in the middle
        return flip(data, middle[0] + 2, 0xF0)
    if kind == "sync_flipped":  # a header that no longer syncs
        return flip(data, middle[0] + 1, 0xE0)
    if kind == "garbage":  # bytes between two frames
        cut = middle[0]
        return data[:cut] + bytes((i * 37 + 11) & 0xFF for i in range(300)) + data[cut:]
    xing = xing_offset(data)
    if xing < 0:
        return None
    if kind == "xing":  # the frame count of the Xing frame far beyond the file
        return data[: xing + 8] + struct.pack(">I", 0x00FFFFFF) + data[xing + 12:]
    if kind == "xing_tag":  # no longer a Xing or Info frame: a frame like the others
        return flip(data, xing + 3, 0x01)
    if kind == "xing_bytes":  # a byte count smaller than the file
        return data[: xing + 12] + struct.pack(">I", 1000) + data[xing + 16:] if data[xing + 7] & 2 else None
    if kind == "xing_flags":  # a flags word announcing everything and more
        return data[: xing + 4] + b"\x00\x00\x00\xff" + data[xing + 8:]
    if kind == "lame_crc":
        lame = data.find(b"LAME", xing, xing + 200)
        if lame < 0:
            lame = data.find(b"Lavc", xing, xing + 200)
        if lame < 0:
            lame = data.find(b"Lavf", xing, xing + 200)
        if lame < 0:
            return None
        return flip(data, lame + 35, 0x5A)
    raise ValueError(kind)


DAMAGES = ["truncated", "header_flipped", "sync_flipped", "garbage", "xing", "xing_tag", "xing_bytes", "xing_flags",
           "lame_crc"]


@maker("damage")
def make_damaged(argument):
    kind, key = argument.split(":", 1)
    out = damage(kind, material(key))
    if out is None:
        raise ValueError("damage %s does not apply to %s" % (kind, key))
    return out


def damage_applies(kind, key):
    return damage(kind, material(key)) is not None


# --- wrapped albums: "catenix:VARIANT", "albumwrap:VARIANT" ----------------------------------------

def syncsafe(size):
    return bytes((size >> s) & 0x7F for s in (21, 14, 7, 0))


def id3_frame(ident, payload):
    return ident + struct.pack(">I", len(payload)) + b"\0\0" + payload


def leading_tag():
    body = id3_frame(b"TIT2", b"\0Wrapped album").ljust(200, b"\0")
    return b"ID3\x03\0\0" + syncsafe(len(body)) + body


def trailing_tag():
    return (b"TAG" + b"Wrapped album".ljust(30, b"\0") + b"Segmora tests".ljust(30, b"\0")
            + b"Album".ljust(30, b"\0") + b"2004" + b"".ljust(30, b"\0") + bytes([12]))


WRAP_MEMBERS = [("music\\disc1\\01.mp3", "cbr128_tags.mp3"), ("music\\disc1\\02.mp3", "vbr_xing.mp3"),
                ("music\\03 mono.mp3", "mpeg2_mono.mp3")]


def catenix(members, version=1, count=None, crc=None, cut_index=None, end_shift=0):
    index = b"WRAP21" + bytes([version, (len(members) if count is None else count) & 0xFF])
    with_crc = version == 1
    index_size = len(index) + (4 if with_crc else 0) + 4 + sum(len(n) + 1 + 4 for n, _ in members)
    entries = struct.pack(">I", index_size)
    offset = index_size
    data = b""
    for i, (name, payload) in enumerate(members):
        offset += len(payload)
        last = i == len(members) - 1
        entries += name + b"\0" + struct.pack(">I", offset + (end_shift if last else 0))
        data += payload
    covered = entries + data
    if with_crc:
        right = zlib.crc32(covered)
        index += struct.pack(">I", right if crc is None else crc)
    if cut_index is not None:
        return leading_tag() + index + entries[:cut_index]
    return leading_tag() + index + covered + trailing_tag()


def albumwrap_size(n):
    return b"%d.%04d" % (n // 10000, n % 10000)


def albumwrap(members, count=None):
    first_entry, entry_size = 1337, 501
    needed = first_entry + entry_size * len(members)
    size = (0x0A << 7) | 0x23
    while 10 + size < needed:
        size += 1 << 14
    tag_size = 10 + size
    tag = bytearray(b"ID3\x03\0\0" + syncsafe(size))
    tag += id3_frame(b"TIT2", b"\0AlbumWrap" + b" " * 6)
    comment_start = len(tag) + 10
    tag += id3_frame(b"TXXX", b" " * (tag_size - comment_start))
    tag[comment_start] = 0

    def place(at, text):
        if at + len(text) > len(tag):
            tag.extend(b" " * (at + len(text) - len(tag)))
        tag[at:at + len(text)] = text

    place(1325, (b"%d" % len(members) if count is None else count) + b" ")
    start = tag_size
    for i, (name, payload) in enumerate(members):
        text = albumwrap_size(len(payload)) + b"[MB]" + albumwrap_size(start) + b"[MB]" + name.ljust(401, b" ")
        place(first_entry + entry_size * i, text.ljust(entry_size, b" "))
        start += len(payload)
    return bytes(tag) + b"".join(p for _, p in members)


def wrap_members(names=None):
    pairs = WRAP_MEMBERS if names is None else names
    return [(n.encode() if isinstance(n, str) else n, material(k)) for n, k in pairs]


CATENIX_VARIANTS = {
    "good": lambda: catenix(wrap_members()),
    "bad_crc": lambda: catenix(wrap_members(), crc=0x12345678),
    "no_crc": lambda: catenix(wrap_members(), version=0),
    "newer_version": lambda: catenix(wrap_members(), version=2),
    "count_0": lambda: catenix(wrap_members(), count=0),
    "dotdot": lambda: catenix(wrap_members([("music\\..\\escape.mp3", "one_frame.mp3"),
                                            ("b.mp3", "two_frames.mp3")])),
    "leading_slash": lambda: catenix(wrap_members([("\\\\abs\\01.mp3", "one_frame.mp3"),
                                                   ("\\02.mp3", "two_frames.mp3")])),
    "same_names": lambda: catenix(wrap_members([("a.mp3", "one_frame.mp3"), ("a.mp3", "two_frames.mp3")])),
    "empty_name": lambda: catenix(wrap_members([("", "one_frame.mp3")])),
    "dir_name": lambda: catenix(wrap_members([("music\\", "one_frame.mp3")])),
    "long_name": lambda: catenix(wrap_members([("d\\" + "n" * 600 + ".mp3", "one_frame.mp3")])),
    "control_name": lambda: catenix(wrap_members([("ctl\x1b[31m.mp3", "one_frame.mp3")])),
    # Its second folder stands past the place up to which folders are made: its file cannot be made.
    "deep_name": lambda: catenix(wrap_members([("a.mp3", "one_frame.mp3"),
                                               ("a" * 200 + "\\" + "b" * 200 + "\\x.mp3", "two_frames.mp3")])),
    "member_outside": lambda: catenix(wrap_members([("a.mp3", "one_frame.mp3"), ("b.mp3", "two_frames.mp3")]),
                                      end_shift=100000),
    "index_cut": lambda: catenix(wrap_members(), cut_index=30),
    "count_more": lambda: catenix(wrap_members(), count=5),
}
ALBUMWRAP_VARIANTS = {
    "good": lambda: albumwrap(wrap_members()),
    "count_0": lambda: albumwrap(wrap_members(), count=b"0"),
    "count_negative": lambda: albumwrap(wrap_members(), count=b"-3"),
    "count_huge": lambda: albumwrap(wrap_members(), count=b"9" * 40),
}


@maker("catenix")
def make_catenix(variant):
    return CATENIX_VARIANTS[variant]()


@maker("albumwrap")
def make_albumwrap(variant):
    return ALBUMWRAP_VARIANTS[variant]()


@maker("benchwrap")
def make_bench_wrapped(_):
    """An album made by bench/make_wrapped.py, as the README shows it."""
    with tempfile.TemporaryDirectory() as work:
        names = []
        for i, key in enumerate(["cbr128_plain.mp3", "silences.mp3", "mpeg2_mono.mp3"]):
            names.append(os.path.join(work, "m%d.mp3" % i))
            with open(names[-1], "wb") as f:
                f.write(material(key))
        out = os.path.join(work, "album.mp3")
        subprocess.run([sys.executable, os.path.join(ROOT, "bench", "make_wrapped.py"), out] + names, check=True)
        with open(out, "rb") as f:
            return f.read()


# --- other inputs ----------------------------------------------------------------------------

@maker("make")
def make_other(what):
    if what == "empty":
        return b""
    if what == "ogg":
        return b"OggS\0\x02" + bytes(200)
    if what == "zeros":
        return bytes(70000)
    if what == "joined3":  # three files end to end, as the README's -e example
        return material("cbr128_tags.mp3") + material("mpeg2_mono.mp3") + material("vbr_xing.mp3")
    if what == "joined_all":  # the four files made for joining, each tagged its own way
        return b"".join(material(k) for k in ("joined_128_tags.mp3", "joined_192_info.mp3", "joined_vbr_id3v2.mp3",
                                              "joined_48k_id3v1.mp3"))
    if what == "joined_id3v2_gap":  # only an ID3v2 tag between two streams
        return b"".join(material(k) for k in ("joined_vbr_id3v2.mp3", "joined_128_tags.mp3", "joined_vbr_id3v2.mp3"))
    if what == "joined_mpeg25":  # another MPEG version between tagged files
        return b"".join(material(k) for k in ("cbr128_tags.mp3", "mpeg25.mp3", "joined_128_tags.mp3"))
    if what == "many_breaks":  # more breaks than files joined end to end ever have
        frame = material("two_frames.mp3")
        return b"".join(frame + b"\x00" for _ in range(1100))
    if what == "id3_only":
        return leading_tag()
    if what.startswith("tag_"):
        return tagged(what[4:])
    if what.startswith("chapters_"):
        return chaptered(what[len("chapters_"):])
    if what == "free_format":  # every header's bitrate index 0, as lame --freeformat writes them
        out = bytearray(material("cbr128_plain.mp3"))
        for at, _ in frames_of(bytes(out)):
            out[at + 2] &= 0x0F
        return bytes(out)
    if what == "sync_errors":  # a stream broken in many places, for frame mode's count
        data = material("cbr128_plain.mp3")
        frames = frames_of(data)
        out = bytearray()
        for i, (at, length) in enumerate(frames):
            out += data[at:at + length]
            if i % 7 == 3:
                out += b"\x00\x11\x22"
        return bytes(out)
    raise ValueError(what)


def id3v2(frames, size=None, version=3):
    body = b"".join(frames)
    return b"ID3" + bytes([version, 0, 0]) + syncsafe(len(body) if size is None else size) + body


def ape_tag():
    items = b"".join(struct.pack("<II", len(v), 0) + k + b"\0" + v for k, v in ((b"Title", b"Ape"), (b"Artist", b"A")))
    return b"APETAGEX" + struct.pack("<IIII", 2000, len(items) + 32, 2, 0x80000000 | 0x20000000) + bytes(8) + items + \
        b"APETAGEX" + struct.pack("<IIII", 2000, len(items) + 32, 2, 0x80000000) + bytes(8)


def tagged(kind):
    """MP3 streams whose tags are odd, for the analysis, -2 and -e."""
    audio = material("cbr128_plain.mp3")
    cover = id3_frame(b"APIC", b"\0image/png\0\x03\0" + bytes(range(256)) * 4)
    album = [id3_frame(b"TALB", b"\0An album"), id3_frame(b"TPE2", b"\0Album artist"), id3_frame(b"TYER", b"\x002004"),
             id3_frame(b"TCON", b"\0(17)"), cover, id3_frame(b"TLEN", b"\x0012345"), id3_frame(b"PRIV", b"x\0data")]
    if kind == "full":  # the frames -2 carries over, and some it leaves out
        return id3v2(album) + audio
    if kind == "utf8":
        return id3v2([id3_frame(b"TALB", b"\x03Caf\xc3\xa9 \xe2\x82\xac")], version=4) + audio
    if kind == "v22":
        return b"ID3\x02\0\0" + syncsafe(16) + b"TAL\0\0\x0a\0An album" + bytes(1) + audio
    if kind == "past_end":  # a size running past the end of the file
        return id3v2(album, size=10 ** 7) + audio
    if kind == "bad_frames":  # frame sizes that do not add up
        return id3v2([b"TALB" + struct.pack(">I", 5000) + b"\0\0\0An album"], size=200).ljust(210, b"\0") + audio
    if kind == "frames_inside":  # MPEG frames inside a private frame of the tag
        return id3v2([id3_frame(b"PRIV", b"owner\0" + material("two_frames.mp3"))]) + audio
    if kind == "ape_between":  # an APE tag ends the first of two joined files
        return audio + ape_tag() + material("mpeg2_mono.mp3")
    if kind == "ape_and_id3v1":
        return audio + ape_tag() + trailing_tag() + material("mpeg2_mono.mp3")
    if kind == "id3v1_inside":  # a TAG block in the middle of the stream
        frames = frames_of(audio)
        cut = frames[len(frames) // 2][0]
        return audio[:cut] + trailing_tag() + audio[cut:]
    raise ValueError(kind)


TAG_KINDS = ["full", "utf8", "v22", "past_end", "bad_frames", "frames_inside", "ape_between", "ape_and_id3v1",
             "id3v1_inside"]


def chapter_tag(chapters):
    """An ID3v2.3 tag with a table of contents and a CHAP frame (start and end in ms) for each."""
    toc = id3_frame(b"CTOC", b"toc\0" + bytes([0x03, len(chapters)]) + b"".join(b"c%d\0" % i for i in
                                                                                range(len(chapters))))
    chaps = [id3_frame(b"CHAP", b"c%d\0" % i + struct.pack(">IIII", start, end, 0xFFFFFFFF, 0xFFFFFFFF) +
                       id3_frame(b"TIT2", b"\0Part %d" % i)) for i, (start, end) in enumerate(chapters)]
    return id3v2([toc] + chaps)


def chaptered(kind):
    """Inputs whose own tag names chapters: the cut counts their frames by their headers first."""
    chapters = {"sample": [(0, 6000), (6000, 13000), (13000, 25000)], "plain": [(0, 1000), (1000, 2500), (2500, 9000)],
                "two_frames": [(0, 20), (20, 40), (40, 100)], "xing": [(0, 2000), (2000, 60000)]}
    audio = {"sample": "samples/sample.mp3", "plain": "cbr128_plain.mp3", "two_frames": "two_frames.mp3",
             "xing": "vbr_xing.mp3"}
    name, _, closing = kind.partition("+")
    return chapter_tag(chapters[name]) + material(audio[name]) + (trailing_tag() if closing == "id3v1" else b"")


CHAPTER_KINDS = ["sample", "sample+id3v1", "plain+id3v1", "two_frames", "two_frames+id3v1", "xing", "xing+id3v1"]


# ---------------------------------------------------------------------------------------------
# Cases

@dataclass
class Case:
    name: str
    args: list
    files: dict = field(default_factory=dict)  # relative name -> M, bytes or str
    stdin: object = None  # None: /dev/null; else M, bytes or str
    env: dict = field(default_factory=dict)
    dirs: list = field(default_factory=list)  # folders made before the run
    mtimes: dict = field(default_factory=dict)  # relative name -> mtime, instead of FIXED_MTIME
    links: dict = field(default_factory=dict)  # relative name -> where the symbolic link points
    fifos: dict = field(default_factory=dict)  # relative name -> M or bytes written into that FIFO
    stdout: str = "pipe"  # or "file": a regular file; "append": a file opened for appending (>>)
    timeout: float = DEFAULT_TIMEOUT


FIXTURE_MP3 = ["cbr128_plain.mp3", "cbr128_tags.mp3", "cbr_info.mp3", "joined_128_tags.mp3",
               "joined_192_info.mp3", "joined_48k_id3v1.mp3", "joined_vbr_id3v2.mp3", "lowrate_silences.mp3",
               "mpeg25.mp3", "mpeg2_mono.mp3", "one_frame.mp3", "silence_gap.mp3", "silences.mp3",
               "two_frames.mp3", "unconfirmed_first_frame.mp3", "vbr_xing.mp3", "samples/sample.mp3"]
FIXTURE_OTHER = ["layer2.mp2", "not_mp3.bin", "scan_chunk_unreachable.bin"]
ALL_FIXTURES = FIXTURE_MP3 + FIXTURE_OTHER


def base(key):
    return os.path.basename(key)


def label(words):
    return "_".join(words) if words else "(none)"


def cd_sources():
    folder = os.path.join(FIXTURES, "cd")
    return sorted(f for f in os.listdir(folder) if f.endswith((".cue", ".cddb")))


class Table:
    def __init__(self):
        self.cases = []
        self.names = set()

    def add(self, name, args, files=None, **rest):
        if name in self.names:
            raise ValueError("two cases are named " + name)
        self.names.add(name)
        files = {} if files is None else files
        self.cases.append(Case(name, [str(a) for a in args], files, **rest))

    def one(self, group, key, args, stdin_input=False, extra_files=None, tag="", **rest):
        """A run over one fixture copied in under its own name (or fed on standard input)."""
        files = dict(extra_files or {})
        if stdin_input:
            rest.setdefault("stdin", M(key))
        else:
            files[base(key)] = M(key)
        self.add("%s/%s/%s" % (group, base(key), tag or label(args)), args, files, **rest)


STD_TIMES = [
    ["0.00", "0.02", "EOF"],
    ["0.01.50", "0.03", "0.05.25"],
    ["0:01", "0:02.5", "0:00:04.125", "EOF"],
    ["0.00", "10.00"],  # the end past the input's end
    ["5.00", "EOF"],  # the begin past the input's end
    ["0.03", "0.01"],  # times that go backwards
]
STD_OPTIONS = [[], ["-f"], ["-n"], ["-2"], ["-k"], ["-P"]]
BAD_TIMES = [
    ["abc"], ["EOF"], ["0.00"], ["0.00", "0.61", "EOF"], ["0.00", "x", "EOF"], ["0.00", "1.5.5", "EOF"],
    ["0.00", "0:60", "EOF"], ["0.00", "-0.01", "EOF"], ["0.00", "99999999999.00"], ["0.00", "0:01.", "EOF"],
    ["0.00", "0.02", "EOF", "0.04"], ["0.00", "0.00"], ["1.2.3.4"], ["0.00", "+0.02"], ["abc", "def"],
    ["abc", "EOF"], ["EOF", "EOF"], ["0.02", "EOF", "abc"],
]
PATTERNS_STD = ["@n", "part_@n", "@n_@t", "@a_@b_@n", "+@n+", "a/b\\c@n", "@n:?*\"<>|", "x", "@z@n", "@n@",
                "@f_@n", "@p@n", "-", "." + "@n", "d@n/" + "e", "n" * 600 + "@n", "@N"]
PATTERNS_CD = ["@a-@b-@t-@n-@p", "@n_@t", "@a", "@t", "@n", "+@n+@t+", "@b/@n", "@x@n", "-", "@p - @t",
               "..@t", "@n" + "t" * 300]
SILENCE_PARAMS = [None, "th=-30", "th=-60", "nt=2", "nt=10", "off=0", "off=1", "off=-0.5", "min=0.5", "min=3", "rm",
                  "th=-30,nt=3,off=0,min=0.2,rm", "gap=5", "th=5", "th=-97", "off=2", "off=-1.5", "min=-1", "foo",
                  "th=abc", "nt=-1", "th=-40,rm,bogus", ""]
SILENCE_INPUTS = ["silences.mp3", "silence_gap.mp3", "lowrate_silences.mp3", "samples/sample.mp3",
                  "cbr128_plain.mp3", "scan_chunk_unreachable.bin", "vbr_xing.mp3", "mpeg25.mp3"]


def cases_standard(t):
    for key in ALL_FIXTURES:
        for times in STD_TIMES:
            for options in STD_OPTIONS:
                t.one("std", key, options + [base(key)] + times, tag=label(options + times))
        # from standard input, and with the frame count of frame mode
        for times in STD_TIMES[:3]:
            for options in ([], ["-f"], ["-n"]):
                t.one("stdin", key, options + ["-"] + times, stdin_input=True, tag=label(options + times))
    for key in ["cbr128_plain.mp3", "vbr_xing.mp3", "mpeg2_mono.mp3"]:
        for times in BAD_TIMES:
            t.one("badtime", key, [base(key)] + times)
        t.one("badtime", key, ["-f", base(key), "0.00", "abc", "EOF"])
    # sync errors in frame mode, with and without an answer to the question
    for answer in [None, "y\n", "n\n"]:
        for options in (["-f"], ["-f", "-q"], []):
            t.add("std/sync_errors/%s/%s" % (label(options), repr(answer)), options + ["broken.mp3", "0.00", "EOF"],
                  {"broken.mp3": M("make:sync_errors")}, stdin=answer)


def cases_names(t):
    for pattern in PATTERNS_STD:
        t.one("pattern", "cbr128_tags.mp3", ["-o", pattern, "cbr128_tags.mp3", "0.00", "0.02", "EOF"],
              tag=repr(pattern)[:60])
        t.one("pattern1", "cbr128_tags.mp3", ["-o", pattern, "cbr128_tags.mp3", "0.01", "0.02"],
              tag=repr(pattern)[:60])
    for pattern in ["@n", "-", "x_@n"]:
        for options in (["-t", "0.02"], ["-s"], ["-e"]):
            key = "joined_128_tags.mp3" if "-e" in options else "silences.mp3"
            t.one("pattern_mode", key, options + ["-q", "-o", pattern, base(key)], tag=label(options) + repr(pattern))
    for folder in ["out", "a/b/c", ".", "exists", "file.mp3", "out/"]:
        t.one("dir", "cbr128_tags.mp3", ["-d", folder, "cbr128_tags.mp3", "0.00", "0.02", "EOF"],
              extra_files={"file.mp3": b"not a folder"}, dirs=["exists"], tag=folder)
        t.one("dir_cd", "cbr128_tags.mp3", ["-d", folder, "-c", "good.001.freedb_entry.cddb", "cbr128_tags.mp3"],
              extra_files={"file.mp3": b"not a folder",
                           "good.001.freedb_entry.cddb": M("cd/good.001.freedb_entry.cddb")},
              dirs=["exists"], tag=folder)
    # a piece that would be the input itself
    t.add("same/std", ["-o", "p_@n", "p_001.mp3", "0.00", "0.02"], {"p_001.mp3": M("cbr128_plain.mp3")})
    t.add("same/std_f", ["-f", "-o", "p_@n", "p_001.mp3", "0.00", "0.02"], {"p_001.mp3": M("cbr128_plain.mp3")})
    t.add("same/default_name", ["a_0.00_EOF.mp3", "0.00", "EOF", "-o", "a_0.00_EOF"],
          {"a_0.00_EOF.mp3": M("cbr128_plain.mp3")})
    t.add("same/silence", ["-s", "Track 01.mp3"], {"Track 01.mp3": M("silences.mp3")})
    t.add("same/sync", ["-e", "-q", "Track 01.mp3"], {"Track 01.mp3": M("make:joined_all")})
    t.add("same/sync_o", ["-e", "-q", "-o", "in@n", "in001.mp3"], {"in001.mp3": M("make:joined_all")})
    t.add("same/cd", ["-c", "c.cddb", "-o", "x@n", "x1.mp3"],
          {"x1.mp3": M("cbr128_plain.mp3"), "c.cddb": M("cd/good.001.freedb_entry.cddb")})
    t.add("same/log", ["-s", "segmora.log"], {"segmora.log": M("silences.mp3")})
    # names two inputs of one run would share, and two pieces of one input
    t.add("clash/inputs", ["a.mp3", "sub/a.mp3", "0.00", "EOF"],
          {"a.mp3": M("cbr128_plain.mp3"), "sub/a.mp3": M("cbr128_tags.mp3")})
    t.add("clash/inputs_d", ["-d", "o", "a.mp3", "sub/a.mp3", "0.00", "0.02"],
          {"a.mp3": M("cbr128_plain.mp3"), "sub/a.mp3": M("cbr128_tags.mp3")})
    t.add("clash/pieces", ["-o", "x", "a.mp3", "0.00", "0.01", "0.02"], {"a.mp3": M("cbr128_plain.mp3")})
    t.add("clash/same_time", ["a.mp3", "0.01", "0:01", "0.02"], {"a.mp3": M("cbr128_plain.mp3")})


def cases_several_inputs(t):
    sets = [
        ["a.mp3", "b.mp3"],
        ["a.mp3", "missing.mp3", "b.mp3"],
        ["a.mp3", "notmp3.bin", "b.mp3"],
        ["missing.mp3"],
        ["a.mp3", "a.mp3"],
        ["empty.mp3"],
        ["zeros.mp3"],
        ["id3only.mp3"],
        ["folder.mp3"],
        ["song.ogg"],
        ["a.mp3", "song.ogg"],
        ["a.mp3", "-"],
    ]
    files = {"a.mp3": M("cbr128_plain.mp3"), "b.mp3": M("vbr_xing.mp3"), "notmp3.bin": M("not_mp3.bin"),
             "empty.mp3": M("make:empty"), "zeros.mp3": M("make:zeros"), "id3only.mp3": M("make:id3_only"),
             "song.ogg": M("make:ogg")}
    for inputs in sets:
        for options in ([], ["-f"], ["-t", "0.02"], ["-P"], ["-e", "-q"], ["-s"], ["-w"], ["-c", "c.cue"], ["-x"]):
            t.add("inputs/%s/%s" % (label(options), "+".join(inputs)), options + inputs + ["0.00", "0.02", "EOF"],
                  dict(files, **{"c.cue": M("cd/good.003.data_track_first.cue")}), dirs=["folder.mp3"],
                  stdin=M("mpeg2_mono.mp3"))
    t.add("inputs/o-", ["o-", "0.00", "EOF"], stdin=M("make:ogg"))
    t.add("inputs/o-_e", ["-e", "o-"], stdin=M("make:ogg"))
    t.add("inputs/ogg_e", ["-e", "song.ogg"], {"song.ogg": M("make:ogg")})


def cases_fixed_time(t):
    lengths = ["0.02", "0:01.5", "1.00", "0.00.50", "0", "0.00", "abc", "-1", "0:99", "0.01.999"]
    for key in ALL_FIXTURES:
        for length in lengths[:4]:
            for options in ([], ["-f"], ["-n", "-2"], ["-P"], ["-o", "t@n"]):
                t.one("fixed", key, ["-t", length] + options + [base(key)], tag=label(options + [length]))
        t.one("fixed_stdin", key, ["-t", "0.02", "-"], stdin_input=True)
        t.one("fixed_stdin", key, ["-t", "0.02", "-f", "-"], stdin_input=True)
        t.one("fixed_k", key, ["-t", "0.02", "-k", base(key)])
    for length in lengths[4:]:
        t.one("fixed_bad", "cbr128_plain.mp3", ["-t", length, "cbr128_plain.mp3"])
    t.one("fixed", "cbr128_plain.mp3", ["-t", "0.02", "cbr128_plain.mp3", "0.00", "0.01"], tag="with_times")
    t.one("fixed", "silences.mp3", ["-t", "0.02", "-s", "silences.mp3"], tag="with_s")


def cases_cd(t):
    inputs = ["cbr128_tags.mp3", "vbr_xing.mp3", "samples/sample.mp3", "mpeg2_mono.mp3"]
    for source in cd_sources():
        for key in inputs:
            for options in ([], ["-f"], ["-x"], ["-n", "-2"], ["-q"], ["-P"], ["-a", "-p", "gap=1"]):
                t.one("cd", key, options + ["-c", source, base(key)], extra_files={source: M("cd/" + source)},
                      tag="%s/%s" % (source, label(options)))
        t.one("cd_stdin", "cbr128_tags.mp3", ["-c", source, "-"], stdin_input=True,
              extra_files={source: M("cd/" + source)}, tag=source)
        t.one("cd_k", "cbr128_tags.mp3", ["-k", "-x", "-c", source, "cbr128_tags.mp3"],
              extra_files={source: M("cd/" + source)}, tag=source)
    for pattern in PATTERNS_CD:
        for source in ["good.001.eac_crlf_no_final_newline.cue", "good.001.freedb_entry.cddb"]:
            t.one("cd_pattern", "samples/sample.mp3", ["-o", pattern, "-c", source, "sample.mp3"],
                  extra_files={source: M("cd/" + source)}, tag="%s/%s" % (source, repr(pattern)[:50]))
    sheets = {"missing.cue": None, "missing.cddb": None, "empty.cue": b"", "empty.cddb": b"",
              "binary.cue": material("one_frame.mp3"),
              "two_files.cue": b'FILE "a.wav" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n'
                               b'FILE "b.wav" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n',
              "backwards.cddb": b"# xmcd\n# Track frame offsets:\n#       150\n#       400\n#       300\n"
                                b"# Disc length: 8 seconds\nDTITLE=A / B\nTTITLE0=a\nTTITLE1=b\nTTITLE2=c\n",
              "control.cue": b'PERFORMER "Evil\x1b[2J"\nTITLE "T\x07"\nFILE "x" WAVE\n  TRACK 01 AUDIO\n'
                             b'    TITLE ".hidden\x01"\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n'
                             b'    TITLE "..."\n    INDEX 01 00:02:00\n',
              "late.cue": b'FILE "x" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n'
                          b'    INDEX 01 09:00:00\n'}
    for name, content in sheets.items():
        extra = {} if content is None else {name: content}
        for options in ([], ["-x"], ["-P"]):
            t.one("cd_sheet", "cbr128_tags.mp3", options + ["-c", name, "cbr128_tags.mp3"], extra_files=extra,
                  tag="%s/%s" % (name, label(options)))
    # the query fails at once: nothing answers at the database's address (see BASE_ENV)
    # (the first answer is to the proxy question)
    for answers in [None, "pink floyd wall\n", "\n", "n\n", "y\n127.0.0.1\n80\nn\n", "n\npink floyd wall\n",
                    "n\n\n", "n\n!!\n", "y\n127.0.0.1\n9\nn\npink floyd\n"]:
        for options in ([], ["-P"]):
            t.one("cd_query", "cbr128_tags.mp3", options + ["-c", "query", "cbr128_tags.mp3"], stdin=answers,
                  tag="%s/%s" % (repr(answers), label(options)), timeout=20)
    t.one("cd_query", "cbr128_tags.mp3", ["-c", "query", "cbr128_tags.mp3"], stdin="a\n",
          extra_files={"query.cddb": M("cd/good.001.freedb_entry.cddb")}, tag="keeps_query.cddb", timeout=20)
    for name, ini in (("proxy_empty", b"PROXYADDR=\nPROXYPORT=0\n"), ("no_proxy", b""),
                      ("proxy_loopback", b"PROXYADDR=127.0.0.1\nPROXYPORT=9\n")):
        t.add("cd_query/ini_" + name, ["-c", "query", "a.mp3"], {"a.mp3": M("cbr128_tags.mp3"),
              "../home/.config/segmora/segmora.ini": ini}, stdin="pink floyd\n", timeout=20)


def silence_log(name, th="-48.00", minimum="0.00", lines=None):
    lines = lines if lines is not None else ["1.500000\t2.500000\t38", "3.000000\t3.300000\t12"]
    return ("%s\n%s\t%s\n" % (name, th, minimum) + "".join(l + "\n" for l in lines)).encode()


def cases_silence(t):
    for key in SILENCE_INPUTS:
        for params in SILENCE_PARAMS:
            options = ["-s"] + ([] if params is None else ["-p", params])
            t.one("silence", key, options + [base(key)], tag=label(options))
        for options in (["-s", "-P"], ["-s", "-q"], ["-s", "-x"], ["-s", "-d", "out", "-o", "s@n"], ["-s", "-n"],
                        ["-s", "-2"], ["-s", "-f"]):
            t.one("silence_opt", key, options + [base(key)], tag=label(options))
        # the log: another input's, this one's, with other settings, older than the input, past the end
        name = base(key)
        logs = {
            "own": silence_log(name),
            "other_input": silence_log("other.mp3"),
            "other_th": silence_log(name, th="-30.00"),
            "garbage_lines": silence_log(name, lines=["x y z", "nan\tinf\t3", "5.0\t1.0\t3", "1.0\t2.0\t25"]),
            "past_end": silence_log(name, lines=["1000.000000\t1001.000000\t40"]),
            "empty_list": silence_log(name, lines=[]),
        }
        for which, content in logs.items():
            t.one("silence_log", key, ["-s", name], extra_files={"segmora.log": content}, tag=which)
        t.one("silence_log", key, ["-s", name], extra_files={"segmora.log": logs["own"]}, tag="older",
              mtimes={"segmora.log": FIXED_MTIME - 100})
        t.one("silence_log", key, ["-s", "-P", name], extra_files={"segmora.log": logs["own"]}, tag="own_P")
    for env in ({"SEGMORA_THREADS": "1"}, {"SEGMORA_THREADS": "0"}, {"SEGMORA_THREADS": "1025"},
                {"SEGMORA_THREADS": "x"}, {"SEGMORA_THREADS": ""}, {"SEGMORA_SCAN_CHUNK_FRAMES": "7"},
                {"SEGMORA_SCAN_CHUNK_FRAMES": "0"}, {"SEGMORA_SCAN_CHUNK_FRAMES": "1000001"}):
        tag = ",".join("%s=%s" % kv for kv in env.items())
        t.one("silence_env", "silence_gap.mp3", ["-s", "silence_gap.mp3"], env=env, tag=tag)
        t.one("silence_env", "silence_gap.mp3", ["-a", "silence_gap.mp3", "0.00", "0.04", "EOF"], env=env,
              tag="a/" + tag)
        t.one("silence_env", "silence_gap.mp3", ["silence_gap.mp3", "0.00", "0.04", "EOF"], env=env,
              tag="std/" + tag)
    t.one("silence", "silences.mp3", ["-s", "-"], stdin_input=True, tag="stdin")
    t.one("silence", "silences.mp3", ["-s", "-k", "silences.mp3"], tag="k")
    t.add("silence/two_inputs", ["-s", "a.mp3", "b.mp3"], {"a.mp3": M("silences.mp3"), "b.mp3": M("cbr128_plain.mp3")})
    t.add("silence/two_inputs_rev", ["-s", "b.mp3", "a.mp3"],
          {"a.mp3": M("silences.mp3"), "b.mp3": M("cbr128_plain.mp3")})


def cases_adjust(t):
    for key in ["silences.mp3", "silence_gap.mp3", "samples/sample.mp3", "vbr_xing.mp3", "cbr128_plain.mp3"]:
        for params in [None, "gap=1", "gap=3", "gap=0", "gap=-1", "gap=1,off=0", "th=-30,gap=2", "gap=abc"]:
            options = ["-a"] + ([] if params is None else ["-p", params])
            for times in (["0.00", "0.02", "0.04", "EOF"], ["0.01", "0.03"]):
                t.one("adjust", key, options + [base(key)] + times, tag=label(options + times))
        t.one("adjust", key, ["-a", "-x", "-p", "gap=2", base(key), "0.00", "0.03", "EOF"], tag="x")
        t.one("adjust", key, ["-a", "-t", "0.02", "-p", "gap=1", base(key)], tag="t")
        t.one("adjust", key, ["-a", "-P", "-p", "gap=1", base(key), "0.00", "0.03", "EOF"], tag="P")
    t.one("adjust", "silences.mp3", ["-a", "-", "0.00", "EOF"], stdin_input=True, tag="stdin")
    t.one("adjust", "silences.mp3", ["-a", "-k", "silences.mp3", "0.00", "EOF"], tag="k")


def cases_sync(t):
    inputs = ["joined_128_tags.mp3", "joined_192_info.mp3", "joined_48k_id3v1.mp3", "joined_vbr_id3v2.mp3",
              "make:joined3", "make:joined_all", "make:joined_id3v2_gap", "make:joined_mpeg25", "cbr128_plain.mp3", "vbr_xing.mp3", "not_mp3.bin", "make:many_breaks",
              "make:sync_errors", "one_frame.mp3", "mpeg25.mp3"]
    for key in inputs:
        name = key.split(":")[-1] + (".mp3" if key.startswith("make:") else "")
        for options, answer in (([], None), ([], "y\n"), ([], "n\n"), ([], "N\n"), ([], "\n"), (["-q"], None),
                                (["-P"], "y\n"), (["-o", "@n_part"], "y\n"), (["-d", "out"], "y\n"),
                                (["-x", "-q"], None), (["-n", "-2", "-q"], None)):
            t.add("sync/%s/%s/%s" % (name, label(options), repr(answer)), ["-e"] + options + [name],
                  {name: M(key)}, stdin=answer)
    t.add("sync/stdin", ["-e", "-"], stdin=M("make:joined_all"))
    t.add("sync/k", ["-e", "-k", "in.mp3"], {"in.mp3": M("make:joined_all")})


def cases_wrap(t):
    albums = {"catenix_%s.wrap" % v: "catenix:" + v for v in CATENIX_VARIANTS}
    albums.update({"albumwrap_%s.wrap" % v: "albumwrap:" + v for v in ALBUMWRAP_VARIANTS})
    albums["bench.wrap"] = "benchwrap:"
    albums["plain.mp3"] = "cbr128_plain.mp3"
    for name, key in albums.items():
        for options, answer in (([], None), ([], "y\n"), ([], "n\n"), (["-q"], None), (["-d", "out"], "y\n"),
                                (["-P"], "y\n")):
            for mode in ("-w", "-l"):
                t.add("wrap/%s/%s/%s/%s" % (name, mode, label(options), repr(answer)), [mode] + options + [name],
                      {name: M(key)}, stdin=answer)
    for name in ["MyCatenixAlbum.mp3", "live.albw.mp3", "x.ALBW.mp3"]:
        for key in ["catenix:good", "cbr128_plain.mp3"]:
            for options in ([], ["-q"]):
                t.add("wrap_name/%s/%s/%s" % (name, key, label(options)), options + [name, "0.00", "EOF"],
                      {name: M(key)})
    t.add("wrap/two", ["-q", "-w", "a.wrap", "b.wrap"], {"a.wrap": M("catenix:good"), "b.wrap": M("albumwrap:good")})
    t.add("wrap/stdin", ["-w", "-"], stdin=M("catenix:good"))
    t.add("wrap/k", ["-w", "-k", "a.wrap"], {"a.wrap": M("catenix:good")})
    t.add("wrap/link_in_way", ["-q", "-w", "a.wrap"], {"a.wrap": M("catenix:good"), "target/x": b"x"},
          dirs=["music"], links={"music/disc1": "../target"})
    t.add("wrap/member_exists", ["-q", "-w", "a.wrap"], {"a.wrap": M("catenix:good"), "music/disc1/01.mp3": b"old"})
    # A member's folder or file that cannot be made: a file where a folder goes, a folder at the
    # member's name.
    for where, extra in (("folder_is_file", {"music": b"x"}), ("subfolder_is_file", {"music/disc1": b"x"}),
                         ("out_folder_is_file", {"out/music/disc1": b"x"})):
        for options in (["-w"], ["-l"], ["-q", "-w"], ["-d", "out", "-w"], ["-d", "out", "-l"], ["-P", "-w"]):
            t.add("wrap/%s/%s" % (where, label(options)), options + ["a.wrap"], dict(extra, **{"a.wrap": M("catenix:good")}),
                  dirs=["out"])
    for options in (["-w"], ["-q", "-w"], ["-d", "out", "-w"]):
        t.add("wrap/folder_at_member/%s" % label(options), options + ["a.wrap"], {"a.wrap": M("catenix:good")},
              dirs=["music/disc1/02.mp3", "out/music/03 mono.mp3"])


def cases_usage(t):
    argument_sets = [
        [], ["--help"], ["--version"], ["-h"], ["-V"], ["-Z"], ["-o"], ["-d"], ["-t"], ["-c"], ["-p"],
        ["-t", "0.02"], ["-s"], ["--", "-f"], ["--bogus"], ["-f", "-f", "a.mp3", "0.00", "EOF"],
        ["a.mp3"], ["a.mp3", "0.00"], ["a.mp3", "0.00", "EOF", "-f"], ["-c", "c.cue", "-t", "0.02", "a.mp3"],
        ["-s", "-e", "a.mp3"], ["-w", "-l", "a.mp3"], ["-e", "-s", "a.mp3"], ["-c", "c.cue", "a.mp3", "0.00", "EOF"],
        ["-p", "th=-30", "a.mp3", "0.00", "EOF"], ["-o", "-", "-d", "out", "a.mp3", "0.00", "EOF"],
        # An empty -d is a dry run here: a binary from before empty names meant no folder wrote into /.
        ["-o", "", "a.mp3", "0.00", "EOF"], ["-P", "-d", "", "a.mp3", "0.00", "EOF"], ["-fnq2", "a.mp3", "0.00", "EOF"],
        ["-oX@n", "a.mp3", "0.00", "0.02", "EOF"], ["-P", "-P", "a.mp3", "0.00", "EOF"], ["-x", "-e", "-q", "a.mp3"],
        ["-x", "-w", "a.mp3"], ["-x", "-k", "a.mp3", "0.00", "EOF"], ["-", "0.00", "EOF", "-"],
        ["a.mp3", "--", "0.00", "EOF"], ["a.mp3", "0.00", "EOF", "--version"],
    ]
    for args in argument_sets:
        t.add("usage/%s" % (label(args)[:80] or "(none)"), args,
              {"a.mp3": M("cbr128_plain.mp3"), "c.cue": M("cd/good.003.data_track_first.cue")})
        t.add("usage_posix/%s" % (label(args)[:80] or "(none)"), args,
              {"a.mp3": M("cbr128_plain.mp3"), "c.cue": M("cd/good.003.data_track_first.cue")},
              env={"POSIXLY_CORRECT": "1"})


def cases_stdout(t):
    for key in ["cbr128_tags.mp3", "vbr_xing.mp3", "mpeg2_mono.mp3", "cbr_info.mp3"]:
        for options in ([], ["-n"], ["-f"], ["-2"], ["-x"]):
            t.one("stdout", key, options + ["-o", "-", base(key), "0.01", "0.03"], tag=label(options))
            t.one("stdout", key, options + ["-o", "-", base(key), "0.00", "0.02", "EOF"], tag=label(options) + "/3")
            t.one("stdout_stdin", key, options + ["-o", "-", "-", "0.01", "0.03"], stdin_input=True,
                  tag=label(options))


def cases_stdout_kinds(t):
    for kind in ("file", "append"):
        for key in ["cbr128_tags.mp3", "vbr_xing.mp3", "cbr_info.mp3"]:
            for options in ([], ["-f"], ["-k"], ["-2"]):
                t.one("stdout_" + kind, key, options + ["-o", "-", base(key), "0.01", "0.03"], stdout=kind,
                      tag=label(options))
                t.one("stdout_%s_stdin" % kind, key, options + ["-o", "-", "-", "0.00", "0.02", "EOF"],
                      stdin_input=True, stdout=kind, tag=label(options))
        t.one("stdout_" + kind, "samples/sample.mp3", ["-o", "-", "-t", "0.05", "sample.mp3"], stdout=kind, tag="t")
        t.one("stdout_" + kind, "samples/sample.mp3", ["-l", "x.wrap"], extra_files={"x.wrap": M("catenix:good")},
              stdout=kind, tag="l")


def cases_fifo(t):
    for key in ["cbr128_tags.mp3", "vbr_xing.mp3", "mpeg2_mono.mp3", "not_mp3.bin", "make:joined_all"]:
        for options in ([], ["-f"], ["-n"], ["-t", "0.02"], ["-c", "c.cddb"], ["-s"], ["-a"], ["-e"], ["-w"], ["-P"],
                        ["-o", "-"]):
            times = [] if {"-t", "-c", "-s", "-e", "-w"} & set(options) else ["0.00", "0.02", "EOF"]
            t.add("fifo/%s/%s" % (key, label(options)), options + ["in.mp3"] + times,
                  {"c.cddb": M("cd/good.001.freedb_entry.cddb")}, fifos={"in.mp3": M(key)})


def cases_tags(t):
    for kind in TAG_KINDS + ["free_format"]:
        key = ("make:tag_" + kind) if kind in TAG_KINDS else "make:" + kind
        for options in ([], ["-2"], ["-f", "-2"], ["-x", "-2"], ["-n", "-2"], ["-P"]):
            t.add("tags/%s/%s" % (kind, label(options)), options + ["in.mp3", "0.00", "0.02", "EOF"],
                  {"in.mp3": M(key)})
        for options in (["-2"], ["-f", "-2"], ["-x"]):
            t.add("tags/%s/stdin/%s" % (kind, label(options)), options + ["-", "0.00", "0.02", "EOF"], stdin=M(key))
        for options in (["-e", "-q"], ["-e", "-q", "-P"], ["-s"], ["-t", "0.02", "-2"], ["-c", "c.cue", "-2"],
                        ["-a", "-p", "gap=1"]):
            t.add("tags/%s/%s" % (kind, label(options)), options + ["in.mp3"] + (["0.00", "EOF"] if "-a" in options
                                                                                 else []),
                  {"in.mp3": M(key), "c.cue": M("cd/good.001.eac_crlf_no_final_newline.cue")})


def cases_chapters(t):
    for kind in CHAPTER_KINDS:
        for options in ([], ["-k"], ["-f"], ["-k", "-f"], ["-x"], ["-k", "-x"], ["-P"], ["-P", "-k"],
                        ["-P", "-k", "-x"], ["-2", "-x"], ["-a", "-p", "gap=1"], ["-x", "-a", "-p", "gap=1"]):
            t.add("chapters/%s/%s" % (kind, label(options)), options + ["-c", "chapters", "in.mp3"],
                  {"in.mp3": M("make:chapters_" + kind)})
        for options in ([], ["-x"]):
            t.add("chapters/%s/stdin/%s" % (kind, label(options)), options + ["-c", "chapters", "-"],
                  stdin=M("make:chapters_" + kind))
        for options in (["-P", "-k"], ["-k", "-x"]):  # the dry run's end of a tagged input, read forward
            t.add("chapters/%s/times/%s" % (kind, label(options)), options + ["in.mp3", "0.00", "0.01", "EOF"],
                  {"in.mp3": M("make:chapters_" + kind)})


def cases_runs():
    t = Table()
    for make in (cases_standard, cases_names, cases_several_inputs, cases_fixed_time, cases_cd, cases_silence,
                 cases_adjust, cases_sync, cases_wrap, cases_usage, cases_stdout, cases_stdout_kinds, cases_fifo,
                 cases_tags, cases_chapters):
        make(t)
    return t.cases


EXACT_INPUTS = FIXTURE_MP3 + FIXTURE_OTHER
EXACT_CUTS = [
    ["0.00", "EOF"],
    ["0.00", "0.01.50", "0.03", "EOF"],
    ["0.00.50", "0.02.37"],
    ["0:00.013", "0:01.987", "0:03.5", "EOF"],
    ["0.01", "10.00"],
]
EXACT_WAYS = {  # name -> (options before the input, where the input comes from, where stdout goes)
    "file": ([], "file", "pipe"),
    "pipe": ([], "stdin", "pipe"),
    "k": (["-k"], "file", "pipe"),
    "fifo": ([], "fifo", "pipe"),
    "file_n": (["-n"], "file", "pipe"),
    "file_stdout": (["-o", "-"], "file", "pipe"),
    "pipe_stdout": (["-o", "-"], "stdin", "pipe"),
    "file_stdout_file": (["-o", "-"], "file", "file"),
    "pipe_stdout_file": (["-o", "-"], "stdin", "file"),
    "k_stdout_append": (["-k", "-o", "-"], "file", "append"),
}


def input_from(source, name, data):
    """The input word and the Case fields that give the input `data` from `source`."""
    if source == "stdin":
        return "-", {"stdin": data}
    if source == "fifo":
        return name, {"fifos": {name: data}}
    return name, {"files": {name: data}}


def cases_exact():
    t = Table()
    for key in EXACT_INPUTS:
        variants = [("plain", key)] + [(kind, "damage:%s:%s" % (kind, key)) for kind in DAMAGES
                                       if damage_applies(kind, key)]
        for variant, material_key in variants:
            name = "in.mp3"
            for cuts in EXACT_CUTS:
                for way, (options, source, stdout) in EXACT_WAYS.items():
                    word, fields = input_from(source, name, M(material_key))
                    t.add("x/%s/%s/%s/%s" % (base(key), variant, way, label(cuts)), ["-x"] + options + [word] + cuts,
                          stdout=stdout, **fields)
            t.add("x/%s/%s/t" % (base(key), variant), ["-x", "-t", "0.02", name], {name: M(material_key)})
            t.add("x/%s/%s/t_pipe" % (base(key), variant), ["-x", "-t", "0.02", "-"], stdin=M(material_key))
            t.add("x/%s/%s/P" % (base(key), variant), ["-x", "-P", name, "0.00", "0.02", "EOF"],
                  {name: M(material_key)})
            # Read forward into standard output, a pipe: the Xing frames counted ahead, and their warnings.
            t.add("x/%s/%s/P_k_stdout" % (base(key), variant), ["-x", "-P", "-k", "-o", "-", name] + EXACT_CUTS[1],
                  {name: M(material_key)})
            t.add("x/%s/%s/P_pipe_stdout" % (base(key), variant), ["-x", "-P", "-o", "-", "-"] + EXACT_CUTS[1],
                  stdin=M(material_key))
            t.add("x/%s/%s/cd" % (base(key), variant), ["-x", "-c", "c.cue", name],
                  {name: M(material_key), "c.cue": M("cd/good.001.eac_crlf_no_final_newline.cue")})
            t.add("x/%s/%s/cd_pipe" % (base(key), variant), ["-x", "-c", "c.cue", "-"],
                  {"c.cue": M("cd/good.001.eac_crlf_no_final_newline.cue")}, stdin=M(material_key))
            t.add("x/%s/%s/cd_stdout_file" % (base(key), variant), ["-x", "-o", "-", "-c", "c.cue", name],
                  {name: M(material_key), "c.cue": M("cd/good.001.eac_crlf_no_final_newline.cue")}, stdout="file")
            t.add("x/%s/%s/s" % (base(key), variant), ["-x", "-s", name], {name: M(material_key)})
            t.add("x/%s/%s/a" % (base(key), variant), ["-x", "-a", "-p", "gap=1", name, "0.00", "0.02", "EOF"],
                  {name: M(material_key)})
    # Pieces of one input frame: a few samples at the start, and from where a piece starts without
    # a frame in front.
    for key in ("cbr_info.mp3", "vbr_xing.mp3", "cbr128_plain.mp3", "mpeg2_mono.mp3"):
        for cuts in (["0:00.000", "0:00.001", "0:00.030"], ["0:00.015", "0:00.020", "0:00.100"],
                     ["0:00.024", "0:00.026", "0:00.100"]):
            for way, (options, source, stdout) in EXACT_WAYS.items():
                word, fields = input_from(source, "in.mp3", M(key))
                t.add("x1/%s/%s/%s" % (base(key), way, label(cuts)), ["-x"] + options + [word] + cuts,
                      stdout=stdout, **fields)
    return t.cases


SUITES = {"runs": cases_runs, "exact": cases_exact}


# ---------------------------------------------------------------------------------------------
# Running a case and recording what it left

BLOCK = 1024


def blocks(data):
    """A CRC-32 per KiB, so that a report can say where two binary outputs first differ."""
    return "".join("%08x" % zlib.crc32(data[i:i + BLOCK]) for i in range(0, len(data), BLOCK))


def stream_record(data):
    record = {"size": len(data), "sha256": hashlib.sha256(data).hexdigest()}
    if len(data) <= TEXT_LIMIT and b"\0" not in data:
        record["text"] = data.decode("utf-8", "backslashreplace")
    else:
        record["blocks"] = blocks(data)
    return record


def tree_record(top, prefix):
    entries = {}
    for folder, dirs, files in os.walk(top):
        dirs.sort()
        for name in sorted(dirs) + sorted(files):
            path = os.path.join(folder, name)
            rel = prefix + os.path.relpath(path, top)
            info = os.lstat(path)
            mode = "%03o" % stat.S_IMODE(info.st_mode)
            if stat.S_ISLNK(info.st_mode):
                entries[rel] = {"type": "link", "target": os.readlink(path)}
            elif stat.S_ISFIFO(info.st_mode):
                entries[rel] = {"type": "fifo", "mode": mode}
            elif stat.S_ISDIR(info.st_mode):
                entries[rel] = {"type": "dir", "mode": mode}
            elif stat.S_ISREG(info.st_mode):
                with open(path, "rb") as f:
                    data = f.read()
                entry = {"type": "file", "mode": mode, "size": len(data), "sha256": hashlib.sha256(data).hexdigest()}
                if len(data) <= 16384 and b"\0" not in data and not name.endswith((".mp3", ".mp2", ".bin", ".wrap")):
                    entry["text"] = data.decode("utf-8", "backslashreplace")
                else:
                    entry["blocks"] = blocks(data)
                entries[rel] = entry
            else:
                entries[rel] = {"type": "other", "mode": mode}
    return entries


def prepare(case, work):
    for folder in case.dirs:
        os.makedirs(os.path.join(work, folder), exist_ok=True)
    for rel, data in case.files.items():
        path = os.path.normpath(os.path.join(work, rel))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(resolve(data))
        mtime = case.mtimes.get(rel, FIXED_MTIME)
        os.utime(path, (mtime, mtime))
    for rel, target in case.links.items():
        os.makedirs(os.path.dirname(os.path.join(work, rel)), exist_ok=True)
        os.symlink(target, os.path.join(work, rel))


def feed_fifo(path, data, process):
    """Writes data into the FIFO once the program opens it; gives up when the program ends first
    or closes its end early."""
    while True:
        try:
            fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
            break
        except OSError:  # ENXIO: no reader yet
            if process.poll() is not None:
                return
            time.sleep(0.002)
    os.set_blocking(fd, True)
    try:
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
    except OSError:
        pass
    finally:
        os.close(fd)


def run_case(binary, case, scratch, keep=None):
    """Runs case with binary in a new folder under scratch, or in keep (a path), which is left."""
    if keep:
        top = keep
        os.makedirs(top)
    else:
        top = tempfile.mkdtemp(dir=scratch)
    try:
        work = os.path.join(top, "work")
        home = os.path.join(top, "home")
        os.makedirs(work)
        os.makedirs(home)
        prepare(case, work)
        env = dict(BASE_ENV, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
        env.update(case.env)
        stdin_data = None if case.stdin is None else resolve(case.stdin)
        for rel in case.fifos:
            os.mkfifo(os.path.join(work, rel))
        out_path = os.path.join(top, "stdout")
        if case.stdout == "pipe":
            out_file = subprocess.PIPE
        else:
            out_file = open(out_path, "ab" if case.stdout == "append" else "wb")
        # A session of its own: no controlling terminal, so questions asked on /dev/tty find none,
        # and a timeout ends every process the run started.
        try:
            process = subprocess.Popen(["segmora"] + case.args, executable=binary, cwd=work, env=env,
                                       stdin=subprocess.DEVNULL if stdin_data is None else subprocess.PIPE,
                                       stdout=out_file, stderr=subprocess.PIPE, start_new_session=True)
        finally:
            if out_file is not subprocess.PIPE:
                out_file.close()
        feeders = [threading.Thread(target=feed_fifo, args=(os.path.join(work, rel), resolve(data), process))
                   for rel, data in case.fifos.items()]
        for feeder in feeders:
            feeder.start()
        try:
            out, err = process.communicate(stdin_data, timeout=case.timeout)
            status = ("exit %d" % process.returncode if process.returncode >= 0
                      else "signal %s" % signal.Signals(-process.returncode).name)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            out, err = process.communicate()
            status = "timeout"
        for feeder in feeders:
            feeder.join()
        if case.stdout != "pipe":
            with open(out_path, "rb") as f:
                out = f.read()
        elif keep:
            with open(out_path, "wb") as f:
                f.write(out)
        if keep:
            with open(os.path.join(top, "stderr"), "wb") as f:
                f.write(err)
        files = tree_record(work, "")
        files.update(tree_record(home, "~/"))
        return {"status": status, "stdout": stream_record(out), "stderr": stream_record(err), "files": files}
    finally:
        if not keep:
            shutil.rmtree(top, ignore_errors=True)


# ---------------------------------------------------------------------------------------------
# Comparing records

def printable(text):
    """The lines of text with control bytes, and the blanks that end a line, shown escaped."""
    lines = []
    for line in text.split("\n"):
        body = line.rstrip(" \t")
        shown = "".join(c if c == "\t" or 32 <= ord(c) != 127 else "\\x%02x" % ord(c) for c in body)
        lines.append(shown + "".join("\\x%02x" % ord(c) for c in line[len(body):]))
    return lines


def stream_diff(what, before, after):
    if before == after:
        return []
    lines = ["  %s differs (%d bytes, sha256 %s.. before; %d bytes, sha256 %s.. after)" %
             (what, before["size"], before["sha256"][:12], after["size"], after["sha256"][:12])]
    if "text" in before and "text" in after:
        diff = difflib.unified_diff(printable(before["text"]), printable(after["text"]), "before", "after",
                                    lineterm="", n=2)
        lines += ["    " + line for line in list(diff)[:60]]
    else:
        lines.append("    " + where_differs(before, after))
    return lines


def where_differs(before, after):
    a, b = before.get("blocks"), after.get("blocks")
    if a is None or b is None:
        return "(binary)"
    for i in range(0, min(len(a), len(b)), 8):
        if a[i:i + 8] != b[i:i + 8]:
            at = i // 8 * BLOCK
            return "(binary) first difference within bytes %d to %d" % (at, at + BLOCK - 1)
    return "(binary) equal over the shorter one's %d bytes" % min(before["size"], after["size"])


def record_diff(before, after):
    lines = []
    if before["status"] != after["status"]:
        lines.append("  status: %s before, %s after" % (before["status"], after["status"]))
    lines += stream_diff("stdout", before["stdout"], after["stdout"])
    lines += stream_diff("stderr", before["stderr"], after["stderr"])
    fb, fa = before["files"], after["files"]
    for name in sorted(set(fb) | set(fa)):
        if name not in fa:
            lines.append("  file %r only before: %s" % (name, describe(fb[name])))
        elif name not in fb:
            lines.append("  file %r only after: %s" % (name, describe(fa[name])))
        elif fb[name] != fa[name]:
            lines.append("  file %r: %s before, %s after" % (name, describe(fb[name]), describe(fa[name])))
            if fb[name].get("type") == fa[name].get("type") == "file":
                lines += ["  " + line for line in stream_diff("", fb[name], fa[name])[1:]]
    return lines


def describe(entry):
    if entry["type"] == "file":
        return "%d bytes, mode %s, sha256 %s.." % (entry["size"], entry["mode"], entry["sha256"][:12])
    if entry["type"] == "link":
        return "link to %s" % entry["target"]
    return "%s mode %s" % (entry["type"], entry.get("mode"))


def shell_line(case):
    def quote(word):
        return word if re.fullmatch(r"[\w@%+=:,./-]+", word) else "'" + word.replace("'", "'\\''") + "'"
    env = " ".join("%s=%s" % (k, quote(v)) for k, v in case.env.items())
    stdin = "" if case.stdin is None else (" < %s" % case.stdin.key if isinstance(case.stdin, M) else " <<< %r" %
                                           resolve(case.stdin).decode("latin-1"))
    stdout = {"pipe": "", "file": " > out", "append": " >> out"}[case.stdout]
    fifos = "".join("mkfifo %s; cat %s > %s & " % (quote(rel), data.key if isinstance(data, M) else "DATA", quote(rel))
                    for rel, data in case.fifos.items())
    return fifos + (env + " " if env else "") + "segmora " + " ".join(quote(a) for a in case.args) + stdin + stdout


# ---------------------------------------------------------------------------------------------

def harness_digest():
    """Names this script and the fixtures it reads, so that a record made with others is told."""
    digest = hashlib.sha256()
    paths = [__file__, os.path.join(ROOT, "bench", "make_wrapped.py"), os.path.join(ROOT, "samples", "sample.mp3")]
    for folder, dirs, files in os.walk(FIXTURES):
        dirs.sort()
        paths += [os.path.join(folder, f) for f in sorted(files)]
    for path in paths:
        with open(path, "rb") as f:
            digest.update(os.path.relpath(path, ROOT).encode() + b"\0" + hashlib.sha256(f.read()).digest())
    return digest.hexdigest()


def select_cases(suite, pattern):
    names = ["runs", "exact"] if suite == "all" else [suite]
    chosen = []
    for name in names:
        regex = re.compile(pattern) if pattern else None
        chosen += [(name, c) for c in SUITES[name]() if regex is None or regex.search(c.name)]
    return chosen


def check_binary(path):
    if not (os.path.isfile(path) and os.access(path, os.X_OK)):
        sys.exit("compare_runs: %s is not an executable file" % path)
    return os.path.abspath(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--before", help="the binary to compare against")
    parser.add_argument("--after", help="the binary under test")
    parser.add_argument("--record", metavar="FILE", help="run --after only and write its records to FILE")
    parser.add_argument("--against", metavar="FILE", help="compare --after with the records in FILE")
    parser.add_argument("--suite", choices=["runs", "exact", "all"], default="all")
    parser.add_argument("--jobs", type=int, default=6)
    parser.add_argument("--filter", metavar="REGEX", help="only the cases whose name matches")
    parser.add_argument("--list", action="store_true", help="print the case names and commands, run nothing")
    parser.add_argument("--show", type=int, default=20, metavar="N", help="show at most N differing cases (20)")
    parser.add_argument("--scratch", help="folder for the cases' directories (default: the system's)")
    parser.add_argument("--keep", metavar="DIR", help="leave every run's folder (work/, home/, stdout, stderr) in "
                        "DIR/CASE/before and DIR/CASE/after; best with --filter")
    options = parser.parse_args()

    chosen = select_cases(options.suite, options.filter)
    if options.list:
        for suite, case in chosen:
            print("%s\t%s\t%s" % (suite, case.name, shell_line(case)))
        return 0
    if not options.after:
        parser.error("--after is needed")
    after = check_binary(options.after)
    before = None
    recorded = None
    if options.record:
        if options.before or options.against:
            parser.error("--record takes --after only")
    elif options.against:
        if options.before:
            parser.error("--against takes --after only")
        with open(options.against) as f:
            recorded = json.load(f)
        if recorded.get("version") != RECORD_VERSION:
            sys.exit("compare_runs: %s is not a record of this version" % options.against)
        if recorded.get("harness") != harness_digest():
            print("note: %s was recorded by another version of this harness or its fixtures; cases whose inputs "
                  "changed will differ" % options.against)
    else:
        if not options.before:
            parser.error("--before BIN, --record FILE or --against FILE is needed")
        before = check_binary(options.before)

    os.umask(0o022)
    scratch = tempfile.mkdtemp(prefix="compare_runs.", dir=options.scratch)
    started = time.monotonic()
    results = {}
    missing = []

    if options.keep:
        os.makedirs(options.keep, exist_ok=True)

    def kept(case, side):
        if not options.keep:
            return None
        return os.path.join(options.keep, re.sub(r"[^\w@%+=:,.-]", "_", case.name), side)

    def work(item):
        suite, case = item
        mine = run_case(after, case, scratch, kept(case, "after"))
        if before is not None:
            theirs = run_case(before, case, scratch, kept(case, "before"))
        elif recorded is not None:
            theirs = recorded["cases"].get(case.name)
        else:
            theirs = mine
        return suite, case, theirs, mine

    counts = {}
    differing = []
    pool = concurrent.futures.ThreadPoolExecutor(max(1, options.jobs))
    try:
        with pool:
            for done, (suite, case, theirs, mine) in enumerate(pool.map(work, chosen), 1):
                counts.setdefault(suite, [0, 0])
                counts[suite][0] += 1
                results[case.name] = mine
                if theirs is None:
                    missing.append(case.name)
                elif theirs != mine:
                    counts[suite][1] += 1
                    differing.append((case, theirs, mine))
                if sys.stderr.isatty() and done % 50 == 0:
                    sys.stderr.write("\r%d/%d cases" % (done, len(chosen)))
        if sys.stderr.isatty():
            sys.stderr.write("\r")
    except KeyboardInterrupt:
        pool.shutdown(wait=True, cancel_futures=True)
        raise
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    if options.record:
        with open(options.record, "w") as f:
            json.dump({"version": RECORD_VERSION, "binary": after, "suite": options.suite, "harness": harness_digest(),
                       "cases": results}, f, indent=0, sort_keys=True)
        for suite, (n, _) in sorted(counts.items()):
            print("%s: %d runs recorded" % (suite, n))
        print("recorded %d cases into %s in %.0f s" % (len(results), options.record, time.monotonic() - started))
        return 0

    for case, theirs, mine in differing[:options.show]:
        print("DIFFERS %s\n  $ %s" % (case.name, shell_line(case)))
        print("\n".join(record_diff(theirs, mine)))
        print()
    if len(differing) > options.show:
        print("... and %d more differing cases (--show N to see more):" % (len(differing) - options.show))
        for case, _, _ in differing[options.show:]:
            print("  " + case.name)
    for name in missing:
        print("NOT RECORDED %s" % name)
    runs_per_case = 2 if before is not None else 1
    for suite, (n, bad) in sorted(counts.items()):
        print("%s: %d cases (%d runs), %d differ" % (suite, n, n * runs_per_case, bad))
    total = sum(n for n, _ in counts.values())
    print("%s: %d cases, %d differ, %d not recorded, %.0f s" %
          ("AGREE" if not differing and not missing else "DIFFER", total, len(differing), len(missing),
           time.monotonic() - started))
    return 0 if not differing and not missing else 1


if __name__ == "__main__":
    sys.exit(main())

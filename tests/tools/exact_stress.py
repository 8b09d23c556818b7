#!/usr/bin/env python3
"""Stress exact cuts (-x): every piece decodes to the very samples asked, on every input.

Makes many inputs with sox and lame (MPEG-1, 2 and 2.5, 8 to 48 kHz, mono, stereo, joint and
dual channel, CBR at the lowest and highest bitrates and between, VBR -V0..-V9, ABR, -q 0..9,
with and without a Xing frame, with and without CRCs, ID3v1 and ID3v2 tags, inputs of 1 to 3
frames, runs of digital silence), picks random cut lists from a fixed seed (times typed in
minutes.seconds.hundredths, m:ss.fff and seconds; EOF; times at 0, at the gapless end, in the
padding, past the end) and runs segmora -x on each list several ways:

  file      from a file into files (read forward, the Xing frame put back)
  pipe      from standard input into files
  kept      with -k into files
  stdout    from a file into standard output, a pipe (the frames found in an index of the file)
  outfile   from a file into standard output redirected to a file (read forward)   [--ways all]
  pipeout   from standard input into standard output, a pipe                      [--ways all]
  keptout   with -k into standard output, a pipe                                  [--ways all]
  redirect  from standard input redirected from the file (no pipe) into files     [--ways all]
  append    from standard input into standard output appended to a file (>>)     [--ways all]
  fifo      from a named FIFO into files                                         [--ways all]

Each piece is judged against the slice [floor(t0 x rate), floor(t1 x rate)) of the whole
input's decode: by mpg123 on its sample count exactly and on its samples within 1 LSB (its
synthesis depends on a frame's place in the file), by ffmpeg bit for bit (trimmed by ffmpeg
itself where it honours the piece's extension, by the extension's delay and padding here where
it does not; a piece within one frame, which ffmpeg mis-trims, is left to mpg123). Pieces the
man page says hold no sample must be reported EMPTY and make no file; a begin past the input's
last frame must end with status 132. Every frame of a piece after its Xing frame and its frame
without audio must be the input's, byte for byte.

A third of the inputs also give a piece (cut from a file, -n) that is cut again at two lists
every way, on the timeline its own extension gives it.

Every failing case is printed with a one-line command that reproduces it (this tool with
--seed, --input, --list and --way), and the commands that make its input and cut it.
Standard library only; needs sox, lame, mpg123 and ffmpeg on PATH.
"""

import argparse
import array
import concurrent.futures
import json
import os
import random
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_BINARY = os.path.normpath(os.path.join(HERE, "..", "..", "build", "release", "segmora"))

BITRATES = {
    1: [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
    2: [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
}
RATES = {3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000]}
ALL_RATES = [8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000]
MODES = {"m": "mono", "s": "stereo", "j": "joint", "d": "dual"}
WAYS = ["file", "pipe", "kept", "stdout"]
EXTRA_WAYS = ["outfile", "pipeout", "keptout", "redirect", "append", "fifo"]
TO_OUTPUT = ("stdout", "outfile", "pipeout", "keptout", "append")
PIPED = ("pipe", "pipeout", "redirect", "append")
HONOURED = (b"LAME", b"Lavf", b"Lavc")
TIMEOUT = 120


def version_of(rate):
    return 1 if rate >= 32000 else 2  # 2 stands for MPEG-2 and 2.5 alike (one granule a frame)


def samples_per_frame(rate):
    return 1152 if rate >= 32000 else 576


def khz(rate):
    text = "%g" % (rate / 1000)
    return text


# ---------------------------------------------------------------------------------------------
# The frames of an MP3 stream, as a walk of headers finds them.

def header_of(data, at):
    """(frame size, rate, mpeg1, mono, crc) of the header at `at`, or None."""
    if at + 4 > len(data) or data[at] != 0xFF or (data[at + 1] & 0xE0) != 0xE0:
        return None
    b1, b2, b3 = data[at + 1], data[at + 2], data[at + 3]
    version = (b1 >> 3) & 3
    layer = (b1 >> 1) & 3
    index = b2 >> 4
    rate_index = (b2 >> 2) & 3
    if version == 1 or layer != 1 or index in (0, 15) or rate_index == 3:
        return None
    rate = RATES[version][rate_index]
    mpeg1 = version == 3
    kbps = BITRATES[1 if mpeg1 else 2][index]
    pad = (b2 >> 1) & 1
    size = (144 if mpeg1 else 72) * kbps * 1000 // rate + pad
    return size, rate, mpeg1, (b3 >> 6) == 3, (b1 & 1) == 0


def audio_start(data):
    """Past a leading ID3v2 tag."""
    if len(data) >= 10 and data[:3] == b"ID3":
        size = ((data[6] & 0x7F) << 21) | ((data[7] & 0x7F) << 14) | ((data[8] & 0x7F) << 7) | (data[9] & 0x7F)
        size += 10 + (10 if data[5] & 0x10 else 0)
        if header_of(data, size):
            return size
    return 0


def walk(data, start=0, end=None):
    """The starts of the frames that follow one another from `start`, and where the last ends."""
    if end is None:
        end = len(data)
        if end >= 128 and data[end - 128:end - 125] == b"TAG":
            end -= 128
    starts = []
    at = start
    while at < end:
        h = header_of(data, at)
        if h is None or h[0] <= 0:
            break
        starts.append(at)
        at += h[0]
    return starts, min(at, end)


def xing_fields(frame):
    """(tag, flags, frames, extension bytes or None) of a Xing/Info frame, or None."""
    h = header_of(frame, 0)
    if h is None:
        return None
    _, _, mpeg1, mono, crc = h
    side = (17 if mono else 32) if mpeg1 else (9 if mono else 17)
    for at in (4 + side, 6 + side):
        tag = frame[at:at + 4]
        if tag in (b"Xing", b"Info") and at + 8 <= len(frame):
            flags = int.from_bytes(frame[at + 4:at + 8], "big")
            field = at + 8
            frames = None
            if flags & 1:
                frames = int.from_bytes(frame[field:field + 4], "big")
                field += 4
            if flags & 2:
                field += 4
            if flags & 4:
                field += 100
            if flags & 8:
                field += 4
            extension = frame[field:field + 36] if field + 36 <= len(frame) else None
            return tag, flags, frames, extension
    return None


def gap_of(extension):
    bits = int.from_bytes(extension[21:24], "big")
    return bits >> 12, bits & 0xFFF


class Stream:
    """What an input (or a piece) is, as exact cuts see it."""

    def __init__(self, data):
        self.data = data
        start = audio_start(data)
        self.starts, self.end = walk(data, start)
        self.ok = bool(self.starts)
        if not self.ok:
            return
        h = header_of(data, self.starts[0])
        self.rate, self.mpeg1, self.mono = h[1], h[2], h[3]
        self.spf = 1152 if self.mpeg1 else 576
        first = data[self.starts[0]:self.starts[0] + h[0]]
        self.xing = xing_fields(first)
        self.audio = self.starts[1:] if self.xing else self.starts
        self.frames = len(self.audio)
        self.lead = 0
        self.encoder = b""
        raw = self.frames * self.spf
        self.gapless_end = raw
        if self.xing and self.xing[3] is not None:
            self.encoder = bytes(self.xing[3][:9])
            if self.encoder[:4] in HONOURED or self.encoder[:7] == b"Segmora":
                delay, padding = gap_of(self.xing[3])
                self.lead = delay + 529
                self.gapless_end = max(raw - self.lead - (padding - 529), 0)
        self.frames_end = raw - self.lead


# ---------------------------------------------------------------------------------------------
# Inputs.

def pick_encoding(rng, art_rng, index, long_share=0.05, rate=None, channels=None):
    drawn_rate = rng.choice(ALL_RATES)
    mode = rng.choice("msjd")
    rate = rate or drawn_rate
    if channels is not None:
        mode = "m" if channels == 1 else "s"
    v = version_of(rate)
    low, high = (32, 320) if v == 1 else (8, 160)
    kind = rng.choice(["cbr_low", "cbr_high", "cbr", "vbr", "vbr", "vbr", "abr"])
    if kind == "cbr_low":
        enc = ["-b", str(low)]
    elif kind == "cbr_high":
        enc = ["-b", str(high)]
    elif kind == "cbr":
        enc = ["-b", str(rng.choice(BITRATES[v][1:]))]
    elif kind == "vbr":
        enc = ["-V", str(rng.randint(0, 9))]
    else:
        enc = ["--abr", str(rng.choice([b for b in BITRATES[v][1:] if b >= (8 if v == 2 else 32)]))]
    options = ["-m", mode, "--resample", khz(rate)] + enc
    if rng.random() < 0.35:
        options += ["-q", str(rng.randint(0, 9))]
    if rng.random() < 0.25:
        options.append("-t")  # no Xing frame (nor LAME extension)
    if rng.random() < 0.12:
        options.append("-p")  # CRC-protected frames
    tags = rng.choice(["none", "none", "v1", "v2", "both"])
    art = None
    if tags != "v1" and art_rng.random() < 0.15:
        # A cover picture of random bytes behind a PNG signature: a large tag whose bytes hold
        # what looks like frame headers. (Drawn apart, so that the other choices stay.)
        art = (art_rng.randint(0, 1 << 30), art_rng.choice([1000, 20000, 150000, 400000]))
        options += ["--ti", "art.png"]
    if tags == "v1":
        options += ["--id3v1-only", "--tt", "Title %d" % index, "--ta", "Artist"]
    elif tags == "v2":
        options += ["--id3v2-only", "--tt", "Title %d" % index, "--tc", "x" * rng.randint(0, 300)]
    elif tags == "both":
        options += ["--add-id3v2", "--tt", "Title %d" % index, "--ta", "Artist"]

    channels = 1 if mode == "m" else 2
    spf = samples_per_frame(rate)
    segments = []
    shape = rng.random()
    if shape < 0.15:
        # A very short input: a few frames.
        segments.append((rng.choice(["sine", "noise", "mix"]), rng.randint(1, 3 * spf)))
    elif shape > 1 - long_share:
        # A long one: pieces of thousands of frames, whose music is summed on a thread of its own
        # and whose runs fill the forward buffer.
        segments.append((rng.choice(["noise", "mix", "sweep"]), rng.randint(55 * rate, 130 * rate)))
        if rng.random() < 0.5:
            segments.append(("silence", rng.randint(int(0.5 * rate), 20 * rate)))
            segments.append(("mix", rng.randint(rate, 10 * rate)))
    else:
        total = rng.randint(int(0.3 * rate), int(7 * rate))
        silent = shape < 0.55  # runs of digital silence between stretches of sound
        left = total
        while left > 0:
            n = min(left, rng.randint(int(0.1 * rate), int(2.5 * rate)))
            if silent and segments and segments[-1][0] != "silence" and rng.random() < 0.6:
                segments.append(("silence", n))
            else:
                segments.append((rng.choice(["sine", "noise", "mix", "sweep", "pluck"]), n))
            left -= n
        if silent and all(s[0] != "silence" for s in segments):
            segments.insert(rng.randint(0, len(segments)), ("silence", rng.randint(int(0.5 * rate), int(3 * rate))))
    sound = []
    for kind_, n in segments:
        f = rng.choice([f for f in (110, 220, 440, 660, 1000, 3000, 7000) if 3 * f < rate // 2] or [110])
        vol = rng.choice(["0.1", "0.3", "0.6", "0.9"])
        if kind_ == "silence":
            effect = "trim 0 %ds" % n
        elif kind_ == "sine":
            effect = "synth %ds sine %d vol %s" % (n, f, vol)
        elif kind_ == "noise":
            effect = "synth %ds whitenoise vol %s" % (n, vol)
        elif kind_ == "mix":
            effect = "synth %ds whitenoise vol 0.3 synth %ds sine mix %d" % (n, n, f)
        elif kind_ == "sweep":
            effect = "synth %ds sine %d-%d vol %s" % (n, f, f * 3, vol)
        else:
            effect = "synth %ds pluck %d" % (n, min(f, 3000))  # sox plucks no higher
        sound.append(effect)
    return {"rate": rate, "channels": channels, "lame": options, "sound": sound, "art": art}


def make_commands(encoding):
    """The shell commands that make in.mp3 in the current folder."""
    rate, channels = encoding["rate"], encoding["channels"]
    lines = []
    names = []
    for k, effect in enumerate(encoding["sound"]):
        name = "s%d.wav" % k
        names.append(name)
        lines.append("sox -R -n -r %d -c %d -b 16 %s %s" % (rate, channels, name, effect))
    if len(names) == 1:
        lines.append("mv s0.wav in.wav")
    else:
        lines.append("sox -R " + " ".join(names) + " in.wav")
    if encoding.get("art"):
        seed, size = encoding["art"]
        lines.append("python3 -c 'import random; open(\"art.png\", \"wb\").write(b\"\\x89PNG\\r\\n\\x1a\\n\" + "
                     "random.Random(%d).randbytes(%d))'" % (seed, size))
    lines.append("lame --quiet " + " ".join(shlex.quote(o) for o in encoding["lame"]) + " in.wav in.mp3")
    return " && ".join(lines)


def decode(tool, path, forced=False, complaints=None):
    if tool == "mpg123":
        command = ["mpg123", "-q", "-s", "-e", "s16", path]
    else:
        command = ["ffmpeg", "-v", "warning"] + (["-f", "mp3"] if forced else []) + ["-i", path, "-f", "s16le", "-"]
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)
    if complaints is not None:
        complaints.append(result.stderr.decode("utf-8", "replace"))
    if result.returncode != 0:
        return None
    samples = array.array("h")
    samples.frombytes(result.stdout[: len(result.stdout) // 2 * 2])
    if sys.byteorder != "little":
        samples.byteswap()
    return samples


# ---------------------------------------------------------------------------------------------
# Cut lists.

def time_text(rng, ms, form=None):
    """A typed time for ms milliseconds, in one of the forms users type; (word, ms it means). A
    form that cannot say ms exactly says the time it can (hundredths), or ms in m:ss.fff."""
    form = form or rng.choice(["hund", "hund", "milli", "milli", "secs", "tenths", "hours", "whole"])
    minutes, seconds, fraction = ms // 60000, ms // 1000 % 60, ms % 1000
    if form == "hund":
        h = ms // 10
        return "%d.%02d.%02d" % (h // 6000, h // 100 % 60, h % 100), h * 10
    if form == "tenths" and fraction % 100 == 0:
        # One digit after the last dot counts tens of hundredths: 1.30.5 is 1:30.50.
        return rng.choice(["%d.%02d.%d", "%d:%02d.%d"]) % (minutes, seconds, fraction // 100), ms
    if form == "tenths" and fraction % 10 == 0:
        return "%d:%02d.%02d" % (minutes, seconds, fraction // 10), ms
    if form == "hours":
        return "%d:%02d:%02d.%03d" % (minutes // 60, minutes % 60, seconds, fraction), ms
    if form == "whole":
        whole = ms // 1000
        if rng.random() < 0.5:
            return "%ds" % whole, whole * 1000
        return "%d.%02d" % (whole // 60, whole % 60), whole * 1000
    if form == "secs":
        return "%d.%03ds" % (ms // 1000, fraction), ms
    return "%d:%02d.%03d" % (minutes, seconds, fraction), ms


def pick_cuts(rng, stream):
    """A cut list: [(typed word, ms or None for EOF)]."""
    rate = stream.rate
    g_ms = stream.gapless_end * 1000 // rate
    f_ms = stream.frames_end * 1000 // rate
    spf_ms = stream.spf * 1000 // rate
    special = [0, g_ms, g_ms + 1, max(g_ms - 1, 0), (g_ms + f_ms) // 2, f_ms, f_ms + 1, f_ms + 20]
    # Frame boundaries and a little around them.
    for _ in range(3):
        k = rng.randint(0, max(stream.frames, 1))
        special.append(max(0, (k * stream.spf - stream.lead) * 1000 // rate + rng.randint(-2, 2)))
    count = rng.randint(1, 6)
    chosen = set()
    if rng.random() < 0.6:
        chosen.add(0)
    while len(chosen) < count + 1:
        if rng.random() < 0.3:
            chosen.add(max(0, rng.choice(special)))
        else:
            chosen.add(rng.randint(0, max(g_ms + spf_ms, 1)))
    times = sorted(chosen)
    words = []
    for ms in times:
        word, real = time_text(rng, ms)
        if words and real <= words[-1][1]:
            word, real = time_text(rng, ms, "milli")
            if real <= words[-1][1]:
                continue
        words.append((word, real))
    if rng.random() < 0.5 or len(words) < 2:
        words.append(("EOF", None))
    return words


def pick_dense_cuts(rng, stream):
    """Many cuts close together: pieces of a few milliseconds to a few frames, which share their
    priming frames and frames without audio, somewhere in the input or at its end."""
    rate = stream.rate
    g_ms = stream.gapless_end * 1000 // rate
    span = rng.choice([20, 60, 200, 1000])
    start = rng.choice([0, rng.randint(0, max(g_ms - span, 0)), max(g_ms - span, 0)])
    count = rng.randint(8, 40)
    times = sorted(set(start + rng.randint(0, span) for _ in range(count)))
    words = [time_text(rng, ms, "milli") if rng.random() < 0.7 else time_text(rng, ms) for ms in times]
    kept = []
    for word, real in words:
        if not kept or real > kept[-1][1]:
            kept.append((word, real))
    if rng.random() < 0.5 or len(kept) < 2:
        kept.append(("EOF", None))
    return kept


def expected_pieces(stream, cuts):
    """What the man page says the run gives: ([(number, s0, s1)], empty numbers, status)."""
    pieces, empty = [], []
    for k in range(len(cuts) - 1):
        s0 = cuts[k][1] * stream.rate // 1000
        end = cuts[k + 1][1]
        s1 = None if end is None else end * stream.rate // 1000
        reaches = s1 is None or s1 >= stream.frames_end
        if s0 >= stream.frames_end:
            return pieces, empty, 132
        if s0 >= stream.gapless_end:
            empty.append(k + 1)
        else:
            pieces.append((k + 1, s0, stream.gapless_end if s1 is None else min(s1, stream.gapless_end)))
        if reaches:
            break
    return pieces, empty, 0


# ---------------------------------------------------------------------------------------------
# Running and judging.

def segmora_words(way, words, tags="-n"):
    to_output = way in TO_OUTPUT
    # Into standard output the pieces are parted at their Xing frames: no tags there.
    args = ["-x", "-q"] + ([] if tags == "v1" and not to_output else ["-2"] if tags == "-2" and not to_output
                           else ["-n"])
    if way in ("kept", "keptout"):
        args.append("-k")
    piped = way in PIPED
    args += ["-o", "-" if to_output else "p@n", "-" if piped else "in.fifo" if way == "fifo" else "in.mp3"]
    return args + [w for w, _ in words]


def shell_line(binary, way, words, tags):
    args = " ".join(shlex.quote(a) for a in segmora_words(way, words, tags))
    line = binary + " " + args
    if way in ("pipe", "pipeout", "append"):
        line = "cat in.mp3 | " + line
    if way == "fifo":
        line = "mkfifo in.fifo && (cat in.mp3 > in.fifo &) && " + line
    if way == "redirect":
        line += " < in.mp3"
    if way in ("stdout", "pipeout", "keptout"):
        line += " | cat > out.mp3"
    elif way == "outfile":
        line += " > out.mp3"
    elif way == "append":
        line += " >> out.mp3"
    return line


def pieces_of_output(out):
    """The pieces one after another on standard output, parted at each Xing/Info frame."""
    starts, end = walk(out, 0, len(out))
    pieces = []
    for k, at in enumerate(starts):
        stop = starts[k + 1] if k + 1 < len(starts) else end
        frame = out[at:stop]
        if xing_fields(frame) is not None or not pieces:
            pieces.append(bytearray())
        pieces[-1] += frame
    if end < len(out) and pieces:
        pieces[-1] += out[end:]
    return [bytes(p) for p in pieces]


def compare(got, want, tolerance):
    """None when equal within tolerance and of one length; else a short text."""
    if got == want:
        return None
    n = min(len(got), len(want))
    first = None
    worst = 0
    for i in range(n):
        d = abs(got[i] - want[i])
        if d > tolerance:
            if first is None:
                first = i
            worst = max(worst, d)
    if first is None and len(got) == len(want):
        return None
    parts = []
    if len(got) != len(want):
        parts.append("length %+d" % (len(got) - len(want)))
    if first is not None:
        parts.append("differs from value %d by up to %d" % (first, worst))
    return ", ".join(parts)


def trimmed_by_hand(samples, piece_stream, channels):
    """ffmpeg's decode of a piece whose extension ffmpeg does not honour, trimmed as it says."""
    delay, padding = gap_of(piece_stream.xing[3])
    front = (delay + 529) * channels
    back = max(padding - 529, 0) * channels
    if front + back > len(samples):
        return array.array("h")
    return samples[front:len(samples) - back]


def crc16(data, crc=0):
    """CRC-16/ARC, as the LAME extension sums the music and itself."""
    table = CRC_TABLE
    for byte in data:
        crc = (crc >> 8) ^ table[(crc ^ byte) & 0xFF]
    return crc


def crc_table():
    table = []
    for n in range(256):
        crc = n
        for _ in range(8):
            crc = (crc >> 1) ^ (0xA001 if crc & 1 else 0)
        table.append(crc)
    return table


CRC_TABLE = crc_table()


def xing_faults(piece, piece_stream):
    """What the piece's Xing frame says that is not so of the piece: its frame count, and where
    it has a byte count (a piece whose Xing frame was made once its frames were read), the byte
    count, the extension's music length, music CRC and own CRC. A Xing frame written ahead of the
    frames (into a pipe) announces no byte count and holds 0 for the music length and CRC."""
    faults = []
    first = piece_stream.starts[0]
    xing_size = header_of(piece, first)[0]
    frame = piece[first:first + xing_size]
    tag, flags, frames, extension = piece_stream.xing
    at = frame.find(tag)
    fields_end = at + 8 + 4 * bool(flags & 1) + 4 * bool(flags & 2) + 100 * bool(flags & 4) + 4 * bool(flags & 8)
    if frames is not None and frames != piece_stream.frames:
        faults.append("Xing frame counts %d frames where it holds %d" % (frames, piece_stream.frames))
    music = piece[first + xing_size:piece_stream.end]
    length = int.from_bytes(extension[28:32], "big")
    music_crc = int.from_bytes(extension[32:34], "big")
    if flags & 2:
        count_at = at + 8 + 4 * bool(flags & 1)
        declared = int.from_bytes(frame[count_at:count_at + 4], "big")
        if declared != piece_stream.end - first:
            faults.append("Xing byte count %d where the frames take %d" % (declared, piece_stream.end - first))
        if length != piece_stream.end - first:
            faults.append("music length %d where the frames take %d" % (length, piece_stream.end - first))
        if music_crc != crc16(music):
            faults.append("music CRC %04x where the music sums to %04x" % (music_crc, crc16(music)))
    elif length != 0 or music_crc != 0:
        faults.append("a Xing frame without byte count whose music length (%d) or CRC (%04x) is not 0"
                      % (length, music_crc))
    tag_crc = int.from_bytes(frame[fields_end + 34:fields_end + 36], "big")
    if tag_crc != crc16(frame[:fields_end + 34]):
        faults.append("extension CRC %04x where its bytes sum to %04x" % (tag_crc, crc16(frame[:fields_end + 34])))
    return faults


def judge_piece(piece, stream, whole, s0, s1, folder, channels, notes):
    """A list of fault texts for one piece; what is worth knowing but no fault goes to notes."""
    faults = []
    piece_stream = Stream(piece)
    if not piece_stream.ok or piece_stream.xing is None or piece_stream.xing[3] is None:
        return ["no Xing frame with an extension"]
    # After the Xing frame and the frame without audio, one run of the input's frames; a piece of
    # one frame of the input has the frame without audio behind it instead.
    audio_end = len(piece) - (128 if piece[-128:-125] == b"TAG" else 0)
    if piece_stream.end != audio_end:
        faults.append("%d bytes that are no frame" % (audio_end - piece_stream.end))
    faults += xing_faults(piece, piece_stream)
    run_end = piece_stream.end
    if len(piece_stream.starts) == 3 and not any(piece[piece_stream.starts[2] + 4:run_end]) and \
            stream.data.find(piece[piece_stream.starts[1]:piece_stream.starts[2]]) >= 0:
        run_end = piece_stream.starts[2]
    run_from = piece_stream.starts[1] if len(piece_stream.starts) > 1 else len(piece)
    if stream.data.find(piece[run_from:run_end]) < 0:
        run_from = piece_stream.starts[2] if len(piece_stream.starts) > 2 else len(piece)
        if stream.data.find(piece[run_from:piece_stream.end]) < 0:
            faults.append("frames that are not the input's")
    if len(piece_stream.starts) < 3:
        # A demuxer that takes a stream for MP3 by two frames in a row cannot open it.
        faults.append("one frame behind its Xing frame")
    path = os.path.join(folder, "judged.mp3")
    with open(path, "wb") as f:
        f.write(piece)
    asked = whole["mpg123"][s0 * channels:s1 * channels]
    got = decode("mpg123", path)
    if got is None:
        faults.append("mpg123 cannot decode it")
    else:
        diff = compare(got, asked, 1)
        if diff:
            faults.append("mpg123: %s (%d samples, asked %d)" % (diff, len(got) // channels, s1 - s0))
    if whole.get("ffmpeg") is not None:
        honoured = piece_stream.encoder[:4] in HONOURED
        one_frame = (stream.lead + s1 - 1) // stream.spf <= (stream.lead + s0) // stream.spf + 1
        # ffmpeg's skip of a start past the piece's first frame stops at the next frame's trim of
        # the end: a short piece that starts behind a frame in front of it is not judged by it.
        skips_a_frame = piece_stream.lead >= piece_stream.spf
        if not (honoured and one_frame and skips_a_frame):
            complaints = []
            got = decode("ffmpeg", path, complaints=complaints)
            if got is not None and "invalid concatenated file detected" in complaints[0]:
                # ffmpeg takes a file whose size passes its Xing frame's byte count by a 16th for
                # two files joined, and then trims nothing at the end: tags of 128 bytes and more
                # do that to a short piece, as to lame's own short files. Judged without them.
                notes.append("ffmpeg ignores the Xing frame of the piece with its tags (%d bytes)" % len(piece))
                with open(path, "wb") as f:
                    f.write(piece[audio_start(piece):audio_end])
                got = decode("ffmpeg", path)
            if got is None:
                # ffmpeg's probe may not take a short piece for MP3: its Xing frame and frame
                # without audio, at the highest bitrate, outweigh its few small frames.
                got = decode("ffmpeg", path, forced=True)
                notes.append("ffmpeg takes it for MP3 only with -f mp3 (%d bytes)" % len(piece))
            if got is None:
                faults.append("ffmpeg cannot decode it")
            else:
                if not honoured:
                    got = trimmed_by_hand(got, piece_stream, channels)
                asked = whole["ffmpeg"][s0 * channels:s1 * channels]
                diff = compare(got, asked, 0)
                if diff:
                    faults.append("ffmpeg: %s (%d samples, asked %d)" % (diff, len(got) // channels, s1 - s0))
    return faults


def run_way(binary, way, words, stream, whole, channels, folder, tags, notes):
    """Runs one way of one cut list; its fault texts and the number of pieces judged."""
    work = os.path.join(folder, way)
    os.mkdir(work)
    with open(os.path.join(work, "in.mp3"), "wb") as f:
        f.write(stream.data)
    args = [binary] + segmora_words(way, words, tags)
    stdin_data = stream.data if way in ("pipe", "pipeout", "append") else None
    out_file = None
    writer = None
    if way == "fifo":
        fifo = os.path.join(work, "in.fifo")
        os.mkfifo(fifo)

        def feed():
            try:
                with open(fifo, "wb") as sink:
                    sink.write(stream.data)
            except OSError:
                pass  # the program stopped reading
        writer = threading.Thread(target=feed, daemon=True)
        writer.start()
    try:
        if way == "redirect":
            with open(os.path.join(work, "in.mp3"), "rb") as source:
                result = subprocess.run(args, cwd=work, stdin=source, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        timeout=TIMEOUT)
            out = result.stdout
        elif way in ("outfile", "append"):
            out_file = open(os.path.join(work, "out.bin"), "a+b" if way == "append" else "w+b")
            result = subprocess.run(args, cwd=work, input=stdin_data, stdout=out_file, stderr=subprocess.PIPE,
                                    timeout=TIMEOUT)
            out_file.seek(0)
            out = out_file.read()
        else:
            result = subprocess.run(args, cwd=work, input=stdin_data,
                                    stdin=None if stdin_data is not None else subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)
            out = result.stdout
    except subprocess.TimeoutExpired:
        return ["no end within %d s" % TIMEOUT], 0
    finally:
        if out_file:
            out_file.close()
        if writer is not None:
            # A writer the program never read from is let go by opening the FIFO for reading.
            if writer.is_alive():
                try:
                    os.close(os.open(os.path.join(work, "in.fifo"), os.O_RDONLY | os.O_NONBLOCK))
                except OSError:
                    pass
            writer.join(5)
    err = result.stderr.decode("utf-8", "replace")
    pieces, empty, status = expected_pieces(stream, words)
    faults = []
    if result.returncode != status:
        faults.append("status %d, expected %d: %s" % (result.returncode, status, err.strip().splitlines()[-1:] or ""))
    if result.returncode < 0:
        faults.append("killed by signal %d" % -result.returncode)
    for line in err.splitlines():
        if "Warning" in line and "is supposed to be mp3 stream" not in line:
            faults.append("warning: " + line.strip())
    n_empty = err.count("EMPTY (holds no frame)")
    if n_empty != len(empty):
        faults.append("%d pieces reported EMPTY, expected %d %s" % (n_empty, len(empty), empty))
    to_output = way in TO_OUTPUT
    if to_output:
        got_pieces = pieces_of_output(out)
        if len(got_pieces) != len(pieces):
            faults.append("%d pieces on standard output, expected %d" % (len(got_pieces), len(pieces)))
        by_number = {number: got_pieces[i] for i, (number, _, _) in enumerate(pieces) if i < len(got_pieces)}
    else:
        by_number = {}
        for name in os.listdir(work):
            m = re.fullmatch(r"p0*(\d+)\.mp3", name)
            if m:
                with open(os.path.join(work, name), "rb") as f:
                    by_number[int(m.group(1))] = f.read()
        wanted = {number for number, _, _ in pieces}
        extra = sorted(set(by_number) - wanted)
        if extra:
            faults.append("files for pieces %s, which hold no sample" % extra)
    judged = 0
    for number, s0, s1 in pieces:
        piece = by_number.get(number)
        if piece is None:
            faults.append("piece %d (%d..%d): missing" % (number, s0, s1))
            continue
        judged += 1
        for fault in judge_piece(piece, stream, whole, s0, s1, work, channels, notes):
            faults.append("piece %d (%d..%d): %s" % (number, s0, s1, fault))
    shutil.rmtree(work, ignore_errors=True)
    counted = stream.xing is not None and stream.xing[2] is not None
    if way in ("pipeout", "keptout", "append") and not counted and any("the input ended before the piece's end time" in f for f in faults):
        # Into a pipe the Xing frame goes out before the piece is read, and an input without a
        # frame count cannot say ahead that it ends before the piece's end time: the man page
        # says so, and a warning does. The piece's padding then counts frames it never gets.
        faults = ["documented: " + f for f in faults]
    return faults, judged


def cut_stream(report, stream, whole, channels, folder, keys, key, ways, binary, only_list, prefix):
    """Cuts the stream (in.mp3 of each way's folder) at one list for each key, every way."""
    for list_key in keys:
        list_rng = random.Random("%s:%s" % (key, list_key.lstrip("r")))
        dense_rng = random.Random("%s:%s:dense" % (key, list_key.lstrip("r")))
        if dense_rng.random() < 0.15:
            words = pick_dense_cuts(dense_rng, stream)
        else:
            words = pick_cuts(list_rng, stream)
        tags = list_rng.choice(["-n", "-n", "v1", "-2"])
        if only_list is not None and list_key != only_list:
            continue
        for way in ways:
            notes = []
            faults, judged = run_way(binary, way, words, stream, whole, channels, folder, tags, notes)
            for note in notes:
                report["notes"].append({"list": list_key, "way": way, "note": note})
            report["runs"] += 1
            report["pieces"] += judged
            if faults:
                report["failures"].append({"list": list_key, "way": way, "words": [w for w, _ in words],
                                           "faults": faults, "cut": prefix + shell_line(binary, way, words, tags)})


def run_input(task):
    """Makes one input, cuts it at its lists every way. Returns a report dict."""
    seed, index, lists, ways, binary, only_list, long_share, forced = task
    rng = random.Random("%d:%d" % (seed, index))
    encoding = pick_encoding(rng, random.Random("%d:%d:art" % (seed, index)), index, long_share)
    if forced:
        # lame's options typed: the rate and channels follow from them, the sound stays drawn.
        lame = shlex.split(forced)
        rate = round(float(lame[lame.index("--resample") + 1]) * 1000) if "--resample" in lame else 44100
        channels = 1 if "-m" in lame and lame[lame.index("-m") + 1] == "m" else 2
        again = pick_encoding(random.Random("%d:%d" % (seed, index)), random.Random("%d:%d:art" % (seed, index)),
                              index, long_share, rate, channels)
        encoding = dict(again, lame=lame)
    commands = make_commands(encoding)
    report = {"index": index, "encoding": encoding, "made": commands, "runs": 0, "pieces": 0, "failures": [],
              "notes": [], "skipped": None}
    with tempfile.TemporaryDirectory(prefix="exact_stress.") as folder:
        made = subprocess.run(commands, shell=True, cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        path = os.path.join(folder, "in.mp3")
        if made.returncode != 0 or not os.path.exists(path):
            report["skipped"] = "sox or lame failed: " + made.stderr.decode("utf-8", "replace").strip()[-200:]
            return report
        with open(path, "rb") as f:
            stream = Stream(f.read())
        if not stream.ok or stream.rate != encoding["rate"]:
            report["skipped"] = "lame made another stream than asked"
            return report
        channels = encoding["channels"]
        whole = {"mpg123": decode("mpg123", path), "ffmpeg": decode("ffmpeg", path)}
        if whole["mpg123"] is None:
            report["skipped"] = "mpg123 cannot decode the input"
            return report
        report["frames"] = stream.frames
        report["gapless_end"] = stream.gapless_end
        if len(whole["mpg123"]) != stream.gapless_end * channels:
            report["failures"].append({"list": None, "way": None, "words": [],
                                       "faults": ["judge: mpg123 decodes the input to %d samples, its extension says %d"
                                                  % (len(whole["mpg123"]) // channels, stream.gapless_end)]})
            return report
        if whole["ffmpeg"] is not None and len(whole["ffmpeg"]) != len(whole["mpg123"]):
            whole["ffmpeg"] = None  # the decoders disagree on the input: mpg123 alone judges
            report["ffmpeg_disagrees"] = True
        keys = ["%d" % k for k in range(lists)]
        cut_stream(report, stream, whole, channels, folder, keys, "%d:%d" % (seed, index), ways, binary, only_list, "")
        # A piece cut again: its timeline is the one its own extension gives (this program's own
        # where the input had none), and its frames start with a Xing frame and a frame without
        # audio at the highest bitrate.
        recut_rng = random.Random("%d:%d:recut" % (seed, index))
        if recut_rng.random() < 0.35 and (only_list is None or only_list.startswith("r")):
            g_ms = stream.gapless_end * 1000 // stream.rate
            if g_ms >= 4:
                a = recut_rng.randint(0, g_ms - 2)
                b = recut_rng.randint(a + 1, g_ms)
                first = ["%d:%02d.%03d" % (a // 60000, a // 1000 % 60, a % 1000),
                         "%d:%02d.%03d" % (b // 60000, b // 1000 % 60, b % 1000) if recut_rng.random() < 0.7 else "EOF"]
                made = subprocess.run([binary, "-x", "-q", "-n", "-o", "piece", "in.mp3"] + first, cwd=folder,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=TIMEOUT)
                piece_path = os.path.join(folder, "piece.mp3")
                if made.returncode == 0 and os.path.exists(piece_path):
                    with open(piece_path, "rb") as f:
                        piece = Stream(f.read())
                    again = {"mpg123": decode("mpg123", piece_path), "ffmpeg": decode("ffmpeg", piece_path)}
                    if piece.ok and piece.encoder[:4] not in HONOURED and again["ffmpeg"] is not None:
                        again["ffmpeg"] = trimmed_by_hand(again["ffmpeg"], piece, channels)
                    if again["mpg123"] is not None and len(again["mpg123"]) == piece.gapless_end * channels:
                        if again["ffmpeg"] is not None and len(again["ffmpeg"]) != len(again["mpg123"]):
                            again["ffmpeg"] = None
                        prefix = "%s -x -q -n -o piece in.mp3 %s && mv piece.mp3 in.mp3 && " % (binary, " ".join(first))
                        cut_stream(report, piece, again, channels, folder, ["r%d" % k for k in range(2)],
                                   "%d:%d:recut" % (seed, index), ways, binary, only_list, prefix)
                    else:
                        report["failures"].append({"list": "r", "way": "file", "words": first, "cut": "",
                                                   "faults": ["the piece cut at %s decodes by mpg123 to %s samples, its "
                                                              "extension says %d" % (" ".join(first),
                                                              None if again["mpg123"] is None else
                                                              len(again["mpg123"]) // channels, piece.gapless_end)]})
    return report


def describe(encoding):
    return "%d Hz, %s, lame %s" % (encoding["rate"], "mono" if encoding["channels"] == 1 else "2 channels",
                                   " ".join(encoding["lame"]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", default=DEFAULT_BINARY, help="segmora to run (default: the tree's Release build)")
    parser.add_argument("--seed", type=int, default=30)
    parser.add_argument("--inputs", type=int, default=200, help="inputs to make (numbered from --first)")
    parser.add_argument("--first", type=int, default=0)
    parser.add_argument("--input", type=int, help="only this input (a failure's reproduction)")
    parser.add_argument("--lists", type=int, default=3, help="cut lists for each input")
    parser.add_argument("--list", help="only this cut list of the input (r0, r1: of a piece of it, cut again)")
    parser.add_argument("--way", action="append", help="only these ways (%s)" % ", ".join(WAYS + EXTRA_WAYS))
    parser.add_argument("--ways", choices=["four", "all"], default="four")
    parser.add_argument("--long-share", type=float, default=0.05,
                        help="share of inputs of one to two minutes (default 0.05)")
    parser.add_argument("--lame", help='these lame options for every input, as --lame="-m s --resample 24 -b 8" (the rate '
                        'from --resample)')
    parser.add_argument("-j", "--jobs", type=int, default=4)
    parser.add_argument("--log", help="write every report as a JSON line here")
    options = parser.parse_args()
    for tool in ("sox", "lame", "mpg123", "ffmpeg"):
        if shutil.which(tool) is None:
            sys.exit("exact_stress: %s is not on PATH" % tool)
    binary = os.path.abspath(options.binary)
    if not os.access(binary, os.X_OK):
        sys.exit("exact_stress: no segmora at %s (build it: cmake -S . -B build/release -G Ninja "
                 "-DCMAKE_BUILD_TYPE=Release && cmake --build build/release -j4)" % binary)
    ways = options.way or (WAYS + EXTRA_WAYS if options.ways == "all" else WAYS)
    indexes = [options.input] if options.input is not None else range(options.first, options.first + options.inputs)
    tasks = [(options.seed, i, options.lists, ways, binary, options.list, options.long_share,
              options.lame) for i in indexes]
    log = open(options.log, "a") if options.log else None
    totals = {"inputs": 0, "skipped": 0, "runs": 0, "pieces": 0, "failed_runs": 0, "known_runs": 0, "notes": 0}
    here = os.path.relpath(os.path.abspath(__file__))
    with concurrent.futures.ProcessPoolExecutor(max_workers=options.jobs) as pool:
        for report in pool.map(run_input, tasks):
            if log:
                log.write(json.dumps(report) + "\n")
                log.flush()
            if report["skipped"]:
                totals["skipped"] += 1
                continue
            totals["inputs"] += 1
            totals["runs"] += report["runs"]
            totals["pieces"] += report["pieces"]
            totals["notes"] += len(report["notes"])
            for failure in report["failures"]:
                known = all(f.startswith("documented: ") for f in failure["faults"])
                totals["known_runs" if known else "failed_runs"] += 1
                print("%s input %d (%s), list %s, way %s: %s" % ("KNOWN" if known else "FAIL",
                    report["index"], describe(report["encoding"]), failure["list"], failure["way"],
                    " ".join(failure["words"])))
                for fault in failure["faults"][:8]:
                    print("    " + fault)
                if len(failure["faults"]) > 8:
                    print("    ... %d more" % (len(failure["faults"]) - 8))
                repro = "python3 %s --seed %d --input %d" % (here, options.seed, report["index"])
                if options.lame:
                    repro += " --lame=%s" % shlex.quote(options.lame)
                if options.long_share != 0.05:
                    repro += " --long-share %g" % options.long_share
                if failure["list"] is not None:
                    repro += " --list %s --way %s" % (failure["list"], failure["way"])
                print("    reproduce: " + repro)
                print("    by hand:   cd $(mktemp -d) && %s && %s" % (report["made"], failure.get("cut", "")))
            sys.stdout.flush()
    print("exact_stress: %(inputs)d inputs (%(skipped)d not made), %(runs)d runs, %(pieces)d pieces judged, "
          "%(failed_runs)d runs failed, %(known_runs)d as documented, %(notes)d notes (in the log)" % totals)
    return 1 if totals["failed_runs"] else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Helpers for bench/run.sh.

  bench_tool.py cuts FILE PIECES   prints PIECES+1 cut times (min.sec.hh ... EOF) that cut FILE
                                   into PIECES pieces of equal duration
  bench_tool.py joined TAGGED FRAMES TRACKS OUT
                                   writes OUT: TRACKS copies of FRAMES (a bare frame stream), each
                                   between the ID3v2 and the ID3v1 tag of TAGGED, as files that
                                   users join end to end
  bench_tool.py report JSON...     prints the medians of hyperfine exports and their ratio to the
                                   copy limit of each group (its fastest cp or cat command)
  bench_tool.py versus JSON        prints the medians of one hyperfine export and their ratio to its
                                   first command (the reference the benchmark is about)
  bench_tool.py tag FILE           writes an ID3v2.3 tag as a ripper leaves it on an album file:
                                   album, album artist, year, genre, a comment and a 200 KB cover
"""
import json
import mmap
import statistics
import sys

# MPEG-1 Layer III bitrates in kbit/s and sample rates in Hz: the benchmark data is made by lame
# at 44.1 kHz, but the walk reads whatever the header says.
BITRATES = {
    3: [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],  # MPEG-1
    2: [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],  # MPEG-2
    0: [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],  # MPEG-2.5
}
SAMPLE_RATES = {3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000]}


def duration_seconds(path):
    """Walks the Layer III frame headers of path and returns the playing time in seconds."""
    with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as data:
        pos, samples, size = 0, 0, len(data)
        while pos + 4 <= size:
            b1, b2 = data[pos + 1], data[pos + 2]
            version = (b1 >> 3) & 3
            if data[pos] != 0xFF or (b1 & 0xE0) != 0xE0 or version == 1 or ((b1 >> 1) & 3) != 1:
                pos += 1  # not a Layer III header: resynchronise byte by byte
                continue
            bitrate_index, rate_index = b2 >> 4, (b2 >> 2) & 3
            if bitrate_index in (0, 15) or rate_index == 3:
                pos += 1
                continue
            rate = SAMPLE_RATES[version][rate_index]
            per_frame = 1152 if version == 3 else 576
            length = per_frame // 8 * BITRATES[version][bitrate_index] * 1000 // rate + ((b2 >> 1) & 1)
            samples += per_frame
            pos += length
        return samples / rate


def time_label(seconds):
    hundredths = int(seconds * 100)
    minutes, rest = divmod(hundredths, 6000)
    return f"{minutes}.{rest // 100:02d}.{rest % 100:02d}"


def cuts(path, pieces):
    total = duration_seconds(path)
    labels = [time_label(total * k / pieces) for k in range(pieces)]
    print(" ".join(labels + ["EOF"]))


def tags_of(path):
    """Returns the ID3v2 tag in front of path's frames and the ID3v1 tag behind them."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:3] != b"ID3" or data[-128:-125] != b"TAG":
        sys.exit(f"{path}: needs an ID3v2 tag in front and an ID3v1 tag behind")
    size = 0
    for byte in data[6:10]:
        size = size * 128 + (byte & 0x7F)
    return data[:10 + size], data[-128:]


def joined(tagged, frames, tracks, out):
    front, back = tags_of(tagged)
    with open(frames, "rb") as f:
        body = f.read()
    with open(out, "wb") as f:
        for _ in range(tracks):
            f.write(front)
            f.write(body)
            f.write(back)


def report(paths):
    for path in paths:
        with open(path) as f:
            results = json.load(f)["results"]
        # The copy limit is the fastest plain copy of the group: cp or cat of the same bytes.
        copies = [r for r in results if r["command"].split()[0] in ("cp", "cat") and "segmora" not in r["command"]]
        limit = min(copies or results[:1], key=lambda r: r["median"])
        print(f"{path}: copy limit = {limit['command']} (median {limit['median']:.3f} s)")
        print(f"  {'command':<70} {'median s':>9} {'stddev':>7} {'ratio':>6}")
        for r in results:
            ratio = r["median"] / limit["median"]
            command = r["command"] if len(r["command"]) <= 70 else r["command"][:67] + "..."
            print(f"  {command:<70} {r['median']:9.3f} {r['stddev']:7.3f} {ratio:6.2f}")


def id3v2_tag(path):
    def frame(frame_id, body):
        return frame_id.encode() + len(body).to_bytes(4, "big") + b"\0\0" + body

    def text(frame_id, value):
        return frame("%s" % frame_id, b"\0" + value.encode("latin-1"))

    # Noise without an MPEG sync word, so that no frame is seen inside the picture.
    cover, state = bytearray(), 12345
    for _ in range(200 * 1024):
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        byte = state >> 24
        if cover and cover[-1] == 0xFF and byte >= 0xE0:
            byte &= 0x7F
        cover.append(byte)
    frames = b"".join([
        text("TALB", "Benchmark Album"), text("TPE2", "Benchmark Band"), text("TYER", "2004"),
        text("TCON", "Jazz"), frame("COMM", b"\0eng\0ripped for the benchmark"),
        frame("APIC", b"\0image/jpeg\0\x03cover\0" + bytes(cover)),
    ])
    size = len(frames)
    syncsafe = bytes((size >> shift) & 0x7F for shift in (21, 14, 7, 0))
    with open(path, "wb") as f:
        f.write(b"ID3\x03\x00\x00" + syncsafe + frames)


def versus(path):
    results = json.load(open(path))["results"]
    reference = statistics.median(results[0]["times"])
    for r in results:
        median = statistics.median(r["times"])
        print(f"{median * 1000:9.0f} ms  {median / reference:5.2f}x  {r['command']}")


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "cuts":
        cuts(sys.argv[2], int(sys.argv[3]))
    elif len(sys.argv) == 3 and sys.argv[1] == "tag":
        id3v2_tag(sys.argv[2])
    elif len(sys.argv) == 6 and sys.argv[1] == "joined":
        joined(sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5])
    elif len(sys.argv) == 3 and sys.argv[1] == "versus":
        versus(sys.argv[2])
    elif len(sys.argv) >= 3 and sys.argv[1] == "report":
        report(sys.argv[2:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()

#!/bin/sh
# Times the silence split (-s) of a one-hour file against the limit of any sequential scan (a bare
# libmad decode and synthesis of the same file), with ffmpeg's silencedetect beside it as a
# reference, in one run.
#
#   bench/silence.sh [MINUTES [RUNS]]      defaults: 60 5
#
# Environment: SEGMORA (the binary, default build/segmora), DATA (scratch folder, default
# bench/data; it holds the generated input and the pieces and is never committed).
# Needs sox, lame, hyperfine, python3, pkg-config, a C++ compiler and /usr/bin/time; ffmpeg is
# timed beside it when present.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
minutes=${1:-60}
runs=${2:-5}
segmora=$(realpath "${SEGMORA:-$root/build/segmora}")
data=${DATA:-$here/data}

for program in sox lame hyperfine python3 pkg-config c++ /usr/bin/time; do
    command -v "$program" >/dev/null || { echo "missing: $program" >&2; exit 1; }
done
[ -x "$segmora" ] || { echo "no binary at $segmora (build it first)" >&2; exit 1; }
mkdir -p "$data"
cd "$data"

sh "$here/silence_input.sh" "$minutes" 10
# The one-thread scan against the one-thread limit; bench/parallel_silence.sh times all cores.
export SEGMORA_THREADS="${SEGMORA_THREADS:-1}"
input=silence_${minutes}min.mp3

echo "== machine"
echo "date:   $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "cpu:    $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(nproc) threads"
echo "memory: $(free -h | awk '/^Mem:/ {print $2}')"
echo "libmad: $(pkg-config --modversion mad)"
echo "binary: $segmora"
ls -l "$input"

# Every run starts without a segmora.log (or it would time the log reader) and without pieces.
prepare='rm -rf out; mkdir out; rm -f segmora.log'
# ffmpeg's detector with the same threshold and about the shortest silence -s counts (11 frames).
silencedetect=
if command -v ffmpeg >/dev/null; then
    silencedetect="ffmpeg -loglevel info -nostats -i $input -af silencedetect=n=-48dB:d=0.29 -f null -"
fi

echo
echo "== $minutes minutes, -s with the default threshold (-48 dB)"
hyperfine --style basic --warmup 1 --runs "$runs" --prepare "$prepare" --export-json silence.json \
    "./mad_decode $input" \
    "$segmora -q -s -d out $input" \
    ${silencedetect:+"$silencedetect"}

echo
echo "== medians and ratios to the bare decode"
python3 "$here/bench_tool.py" versus silence.json

# On a shared machine the load moves between hyperfine's groups of runs; runs taken in turns,
# each -s run right after a bare decode, give a ratio that the load moves far less.
echo
echo "== in turns: $runs rounds of bare decode, then -s (wall and user seconds, ratio per round)"
python3 - "$runs" "./mad_decode $input" "$segmora -q -s -d out $input" "$prepare" <<'PY'
import os, statistics, subprocess, sys, time
rounds, limit_cmd, scan_cmd, prepare = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
def timed(command):
    before = os.times()
    start = time.monotonic()
    subprocess.run(command, shell=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    wall = time.monotonic() - start
    after = os.times()
    return wall, after.children_user - before.children_user
walls, users = [], []
for _ in range(rounds):
    subprocess.run(prepare, shell=True, check=True)
    limit_wall, limit_user = timed(limit_cmd)
    subprocess.run(prepare, shell=True, check=True)
    scan_wall, scan_user = timed(scan_cmd)
    walls.append(scan_wall / limit_wall)
    users.append(scan_user / limit_user)
    print(f"  decode {limit_wall:6.2f} s ({limit_user:6.2f} user)   -s {scan_wall:6.2f} s ({scan_user:6.2f} user)"
          f"   ratio {scan_wall / limit_wall:4.2f} ({scan_user / limit_user:4.2f} user)")
print(f"median ratio: {statistics.median(walls):.3f} wall, {statistics.median(users):.3f} user")
PY

# Peak memory of one run: the regions are kept, never the samples, so a ten-minute and a long
# input need about the same.
. "$here/peak_memory.sh"
short=silence_10min.mp3
echo
echo "== peak RSS (KiB): 10 minutes, $minutes minutes"
echo "$(peak_kb "$segmora -q -s -d out $short")  $(peak_kb "$segmora -q -s -d out $input")"
segmora_regions=$(sed -n '3,$p' segmora.log | wc -l)
echo "silences found in $minutes minutes: $segmora_regions"
rm -rf out rss.txt segmora.log

#!/bin/sh
# Times the silence split (-s) of a one-hour file on every core against ffmpeg's silencedetect
# with the same threshold, side by side in one run, with the one-thread scan and the bare libmad
# decode (the limit of any one-thread scan) beside them; then the scaling from 1 thread to all.
#
#   bench/parallel_silence.sh [MINUTES [RUNS]]      defaults: 60 5
#
# Environment: SEGMORA (the binary, default build/segmora), DATA (scratch folder, default
# bench/data; shared with bench/silence.sh, never committed), THREAD_COUNTS (the scaling table's
# thread counts, default "1 2 4 8 12" and the online CPUs).
# Needs sox, lame, ffmpeg, hyperfine, python3, pkg-config and a C++ compiler.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
minutes=${1:-60}
runs=${2:-5}
segmora=$(realpath "${SEGMORA:-$root/build/segmora}")
data=${DATA:-$here/data}
cpus=$(nproc)
thread_counts=${THREAD_COUNTS:-"1 2 4 8 12 $cpus"}

for program in sox lame ffmpeg hyperfine python3 pkg-config c++; do
    command -v "$program" >/dev/null || { echo "missing: $program" >&2; exit 1; }
done
[ -x "$segmora" ] || { echo "no binary at $segmora (build it first)" >&2; exit 1; }
mkdir -p "$data"
cd "$data"

sh "$here/silence_input.sh" "$minutes"
input=silence_${minutes}min.mp3

echo "== machine"
echo "date:   $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "cpu:    $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $cpus online"
echo "load:   $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min)"
echo "libmad: $(pkg-config --modversion mad); $(ffmpeg -version | head -1 | cut -d' ' -f1-3)"
echo "binary: $segmora"
ls -l "$input"

# Every run starts without a segmora.log (or it would time the log reader) and without pieces.
prepare='rm -rf out; mkdir out; rm -f segmora.log'
# d=0.29: about the 11 frames a silence needs in Segmora (as bench/silence.sh).
silencedetect="ffmpeg -loglevel info -nostats -i $input -af silencedetect=n=-48dB:d=0.29 -f null -"

echo
echo "== $minutes minutes, -s with the default threshold (-48 dB)"
hyperfine --style basic --warmup 1 --runs "$runs" --prepare "$prepare" --export-json parallel.json \
    "$silencedetect" \
    "env SEGMORA_THREADS=$cpus $segmora -q -s -d out $input" \
    "env SEGMORA_THREADS=1 $segmora -q -s -d out $input" \
    "./mad_decode $input"

echo
echo "== medians and ratios to ffmpeg's silencedetect"
python3 "$here/bench_tool.py" versus parallel.json

# The same regions, log and pieces on all cores as on one.
rm -rf out one all && mkdir out
SEGMORA_THREADS=1 "$segmora" -q -s -d out "$input" 2>one.err && mv out one && cp segmora.log one/
mkdir out && rm -f segmora.log
SEGMORA_THREADS=$cpus "$segmora" -q -s -d out "$input" 2>all.err && mv out all && cp segmora.log all/
if cmp -s one.err all.err && diff -r one all >/dev/null; then
    echo "one thread and $cpus threads: the same messages, segmora.log and pieces"
else
    echo "one thread and $cpus threads DIFFER" >&2
    exit 1
fi
rm -rf one all one.err all.err segmora.log

echo
echo "== scaling"
set --
for n in $thread_counts; do
    set -- "$@" "env SEGMORA_THREADS=$n $segmora -q -s -d out $input"
done
hyperfine --style basic --warmup 1 --runs "$runs" --prepare "$prepare" --export-json scaling.json "$@" >/dev/null
python3 - scaling.json <<'PY'
import json, statistics, sys
results = json.load(open(sys.argv[1]))["results"]
one = statistics.median(results[0]["times"])
print("| threads | median | speed-up over 1 thread |")
print("|---|---|---|")
for r in results:
    threads = r["command"].split("SEGMORA_THREADS=")[1].split()[0]
    median = statistics.median(r["times"])
    print(f"| {threads} | {median * 1000:.0f} ms | {one / median:.2f}x |")
PY
rm -rf out segmora.log

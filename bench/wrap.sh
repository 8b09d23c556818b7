#!/bin/sh
# Times the extraction of a wrapped album (CRC check, then every member copied into its file)
# against the copy limit (cp and cat of the same file), in one run.
#
#   bench/wrap.sh [MB [MEMBERS [RUNS]]]      defaults: 300 10 10
#
# Environment: SEGMORA (the binary, default build/segmora), DATA (scratch folder, default
# bench/data). Needs sox, lame, hyperfine, python3 and /usr/bin/time.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
total_mb=${1:-300}
members=${2:-10}
runs=${3:-10}
segmora=$(realpath "${SEGMORA:-$root/build/segmora}")
data=${DATA:-$here/data}

for program in sox lame hyperfine python3 /usr/bin/time; do
    command -v "$program" >/dev/null || { echo "missing: $program" >&2; exit 1; }
done
[ -x "$segmora" ] || { echo "no binary at $segmora (build it first)" >&2; exit 1; }
mkdir -p "$data"
cd "$data"

# The same ten seconds of sweep and noise as bench/run.sh, as a frame stream without an Info frame.
[ -f tone.wav ] || sox -n -r 44100 -c 2 -b 16 tone.wav synth 10 sine 220:1760 pinknoise vol 0.5 tremolo 0.3 90
[ -f unit_cbr.mp3 ] || lame -S -t -b 128 --cbr tone.wav unit_cbr.mp3

# Each member: copies of the unit stream up to its share of the album.
album=album_${total_mb}mb.mp3
if [ ! -f "$album" ]; then
    want=$((total_mb * 1000000 / members))
    unit_size=$(stat -c %s unit_cbr.mp3)
    copies=$(((want + unit_size - 1) / unit_size))
    : >member.mp3
    i=0
    while [ "$i" -lt "$copies" ]; do cat unit_cbr.mp3 >>member.mp3; i=$((i + 1)); done
    list=
    i=1
    while [ "$i" -le "$members" ]; do list="$list member.mp3"; i=$((i + 1)); done
    # shellcheck disable=SC2086
    python3 "$here/make_wrapped.py" "$album" $list
    rm -f member.mp3
fi

echo "== machine"
echo "date:   $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "cpu:    $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(nproc) threads"
echo "memory: $(free -h | awk '/^Mem:/ {print $2}')"
echo "binary: $segmora"
ls -l "$album"

# Every timed command writes into out/, emptied before each run; a warmup run puts the album in
# the page cache, so the comparison is the CPU and copy cost. The CRC is right, so nothing asks.
echo
echo "== wrap extraction: $members members of $album"
hyperfine --style basic --warmup 1 --runs "$runs" --prepare 'rm -rf out; mkdir out' --export-json wrap.json \
    "cp $album out/copy" \
    "cat $album > out/copy" \
    "$segmora -d out -w $album" \
    "$segmora -q -d out -w $album"

# Every member must have come out whole: their sizes add up to the album less the index and tags.
written=$(du -cb out/disc/*.mp3 | tail -1 | cut -f1)
echo "members written: $written bytes"

echo
echo "== medians and ratios to the copy limit"
python3 "$here/bench_tool.py" report wrap.json

# Peak memory of one run: the blocks are fixed, so the album's size should not show.
. "$here/peak_memory.sh"
echo
echo "== peak RSS (max resident set, KiB)"
echo "cp: $(peak_kb "cp $album out/copy")  -w: $(peak_kb "$segmora -d out -w $album")  -q -w: $(peak_kb "$segmora -q -d out -w $album")"
rm -rf out rss.txt

#!/bin/sh
# Times Segmora's splitters against the copy limit (cp and cat of the same bytes), in one run.
#
#   bench/run.sh [CBR_MB [VBR_MB [SMALL_MB [RUNS]]]]      defaults: 300 100 10 10
#
# Environment: SEGMORA (the binary, default build/segmora), DATA (scratch folder, default
# bench/data; it holds the generated inputs and the pieces and is never committed).
# Needs sox, lame, hyperfine, python3 and /usr/bin/time; ffmpeg is timed beside it when present.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
cbr_mb=${1:-300}
vbr_mb=${2:-100}
small_mb=${3:-10}
runs=${4:-10}
segmora=$(realpath "${SEGMORA:-$root/build/segmora}")
data=${DATA:-$here/data}
tool="python3 $here/bench_tool.py"
pieces=10

for program in sox lame hyperfine python3 /usr/bin/time; do
    command -v "$program" >/dev/null || { echo "missing: $program" >&2; exit 1; }
done
[ -x "$segmora" ] || { echo "no binary at $segmora (build it first)" >&2; exit 1; }
mkdir -p "$data"
cd "$data"

# Ten seconds of a sweep against pink noise under a slow tremolo, so that a VBR encoder has
# loud and quiet stretches to vary its frame sizes over.
if [ ! -f tone.wav ]; then
    sox -n -r 44100 -c 2 -b 16 tone.wav synth 10 sine 220:1760 pinknoise vol 0.5 tremolo 0.3 90
fi
# -t: no Info/Xing frame, so copies of the stream concatenate into one valid frame stream.
[ -f unit_cbr.mp3 ] || lame -S -t -b 128 --cbr tone.wav unit_cbr.mp3
[ -f unit_vbr.mp3 ] || lame -S -t -V 2 tone.wav unit_vbr.mp3

# repeat UNIT MB OUT: concatenates copies of UNIT until OUT holds at least MB megabytes.
repeat() {
    unit=$1 want=$(($2 * 1000000)) out=$3
    if [ -f "$out" ] && [ "$(stat -c %s "$out")" -ge "$want" ]; then
        return
    fi
    unit_size=$(stat -c %s "$unit")
    copies=$(((want + unit_size - 1) / unit_size))
    block=$out.block
    : >"$block"
    for _ in 1 2 3 4 5 6 7 8 9 10; do cat "$unit" >>"$block"; done
    : >"$out"
    while [ "$copies" -gt 0 ]; do
        if [ "$copies" -ge 10 ]; then
            cat "$block" >>"$out"
            copies=$((copies - 10))
        else
            cat "$unit" >>"$out"
            copies=$((copies - 1))
        fi
    done
    rm -f "$block"
}

repeat unit_cbr.mp3 "$cbr_mb" big_cbr.mp3
repeat unit_cbr.mp3 "$small_mb" small_cbr.mp3
repeat unit_vbr.mp3 "$vbr_mb" big_vbr.mp3
repeat unit_vbr.mp3 "$small_mb" small_vbr.mp3

# encode MB OUT: one lame -V 2 encoding of the sweep played over and over, about MB megabytes or a
# little more. Unlike the copies above it starts with lame's Xing frame and LAME extension, so the
# piece that starts it gets the CRC of its music computed; the copies stay as they were, to keep
# their rows comparable with earlier runs.
encode() {
    want=$(($1 * 1000000)) out=$2
    if [ -f "$out" ] && [ "$(stat -c %s "$out")" -ge "$want" ]; then
        return
    fi
    # One encoding comes out a little smaller than as many copies of the unit: 2 % more makes up.
    unit_size=$(stat -c %s unit_vbr.mp3)
    copies=$((want / unit_size + want / unit_size / 50 + 1))
    sox -V1 tone.wav -t wav - repeat $((copies - 1)) | lame -S -V 2 - "$out.lame"
    # lame writes in small pieces and seeks back for the Xing frame; the page cache then holds the
    # file in small pages, which the copies above (written by cat) do not, and reading them costs
    # cp and the splitter a fifth more. Written again by cat, it reads like the others.
    cat "$out.lame" >"$out"
    rm -f "$out.lame"
}

encode "$vbr_mb" big_vbr_xing.mp3
encode "$small_mb" small_vbr_xing.mp3

# The same streams behind an album's ID3v2 tag with a cover, for -2 (which copies the album
# frames into every piece's own tag).
[ -f album_tag.bin ] || $tool tag album_tag.bin
for input in big_cbr small_cbr big_vbr; do
    if [ ! -f ${input}_tagged.mp3 ] || [ ${input}_tagged.mp3 -ot $input.mp3 ]; then
        cat album_tag.bin $input.mp3 >${input}_tagged.mp3
    fi
done

# -e: copies of the small CBR stream, each between lame's own ID3v2 and ID3v1 tags, joined end
# to end into about CBR_MB megabytes (two of them for the memory check): one break per file, as
# when users join their files.
[ -f tagged.mp3 ] || lame -S -t -b 128 --cbr --add-id3v2 --tt "Joined track" --ta "Benchmark" tone.wav tagged.mp3
joined_tracks=$(((cbr_mb + small_mb - 1) / small_mb))
small_joined_tracks=2
if [ ! -f big_joined.mp3 ] || [ "$(stat -c %s big_joined.mp3)" -lt "$((cbr_mb * 1000000))" ]; then
    $tool joined tagged.mp3 small_cbr.mp3 "$joined_tracks" big_joined.mp3
fi
[ -f small_joined.mp3 ] || $tool joined tagged.mp3 small_cbr.mp3 "$small_joined_tracks" small_joined.mp3

cuts_big_cbr=$($tool cuts big_cbr.mp3 $pieces)
cuts_small_cbr=$($tool cuts small_cbr.mp3 $pieces)
cuts_big_vbr=$($tool cuts big_vbr.mp3 $pieces)
cuts_small_vbr=$($tool cuts small_vbr.mp3 $pieces)
cuts_big_xing=$($tool cuts big_vbr_xing.mp3 $pieces)
cuts_small_xing=$($tool cuts small_vbr_xing.mp3 $pieces)

echo "== machine"
echo "date:   $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "cpu:    $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(nproc) threads"
echo "memory: $(free -h | awk '/^Mem:/ {print $2}')"
echo "binary: $segmora"
ls -l big_cbr.mp3 small_cbr.mp3 big_vbr.mp3 small_vbr.mp3 big_vbr_xing.mp3 small_vbr_xing.mp3 \
    big_joined.mp3 small_joined.mp3
echo "cuts (byte mode, $(stat -c %s big_cbr.mp3) bytes): $cuts_big_cbr"
echo "cuts (frame mode, $(stat -c %s big_vbr.mp3) bytes): $cuts_big_vbr"
echo "cuts (frame mode, Xing frame, $(stat -c %s big_vbr_xing.mp3) bytes): $cuts_big_xing"

# Every timed command writes into out/, emptied before each run; a warmup run puts the input
# in the page cache, so the comparison is the CPU and copy cost.
prepare='rm -rf out; mkdir out'
bench() {
    json=$1
    shift
    hyperfine --style basic --warmup 1 --runs "$runs" --prepare "$prepare" --export-json "$json" "$@"
}

ffmpeg_cbr=
ffmpeg_vbr=
if command -v ffmpeg >/dev/null; then
    ffmpeg_args="-loglevel error -c copy -f segment -segment_time"
    # The second cut time is the length of one piece.
    seg_cbr=$(echo "$cuts_big_cbr" | awk '{split($2, t, "."); print t[1] * 60 + t[2] + t[3] / 100}')
    seg_vbr=$(echo "$cuts_big_vbr" | awk '{split($2, t, "."); print t[1] * 60 + t[2] + t[3] / 100}')
    ffmpeg_cbr="ffmpeg -i big_cbr.mp3 $ffmpeg_args $seg_cbr out/piece_%02d.mp3"
    ffmpeg_vbr="ffmpeg -i big_vbr.mp3 $ffmpeg_args $seg_vbr out/piece_%02d.mp3"
fi

echo
echo "== byte splitter, seekable: $pieces pieces of big_cbr.mp3"
bench seekable.json \
    'cp big_cbr.mp3 out/copy' \
    'cat big_cbr.mp3 > out/copy' \
    "$segmora -q -n -d out big_cbr.mp3 $cuts_big_cbr" \
    "$segmora -q -2 -d out big_cbr_tagged.mp3 $cuts_big_cbr" \
    ${ffmpeg_cbr:+"$ffmpeg_cbr"}

echo
echo "== byte splitter, stream: $pieces pieces of big_cbr.mp3 from a pipe"
bench stream.json \
    'cat big_cbr.mp3 | cat > out/copy' \
    "cat big_cbr.mp3 | $segmora -q -n -d out - $cuts_big_cbr" \
    "cat big_cbr_tagged.mp3 | $segmora -q -2 -d out - $cuts_big_cbr"

echo
echo "== frame mode, seekable: $pieces pieces of big_vbr.mp3 with -f"
bench frames.json \
    'cp big_vbr.mp3 out/copy' \
    'cat big_vbr.mp3 > out/copy' \
    "$segmora -q -n -f -d out big_vbr.mp3 $cuts_big_vbr" \
    "$segmora -q -2 -f -d out big_vbr_tagged.mp3 $cuts_big_vbr" \
    ${ffmpeg_vbr:+"$ffmpeg_vbr"}

echo
echo "== frame mode, seekable, Xing frame: $pieces pieces of big_vbr_xing.mp3 with -f"
bench frames_xing.json \
    'cp big_vbr_xing.mp3 out/copy' \
    'cat big_vbr_xing.mp3 > out/copy' \
    "$segmora -q -n -f -d out big_vbr_xing.mp3 $cuts_big_xing" \
    "$segmora -q -n -x -d out big_vbr_xing.mp3 $cuts_big_xing"

echo
echo "== exact cuts, stream: $pieces pieces of big_vbr_xing.mp3 with -x from a pipe"
bench exact_stream.json \
    'cat big_vbr_xing.mp3 | cat > out/copy' \
    "cat big_vbr_xing.mp3 | $segmora -q -n -x -d out - $cuts_big_xing"

echo
echo "== frame mode, stream: $pieces pieces of big_vbr.mp3 with -f from a pipe"
bench frames_stream.json \
    'cat big_vbr.mp3 | cat > out/copy' \
    "cat big_vbr.mp3 | $segmora -q -n -f -d out - $cuts_big_vbr" \
    "cat big_vbr_tagged.mp3 | $segmora -q -2 -f -d out - $cuts_big_vbr"

echo
echo "== sync-error split: the $joined_tracks files joined in big_joined.mp3 with -e"
# The walk reads the whole input before the first piece is written, so every byte is read twice;
# answering n to the question times the walk alone.
bench sync.json \
    'cp big_joined.mp3 out/copy' \
    'cat big_joined.mp3 > out/copy' \
    "$segmora -q -e -d out big_joined.mp3" \
    "echo n | $segmora -e -d out big_joined.mp3 2>/dev/null; test \$? -eq 125"

echo
echo "== many pieces: small_cbr.mp3 in pieces of 20 ms (-t 0.00.02), planned (-P) and written"
# Every piece's name is checked against the others' before the first is written: the checks must
# stay linear in the number of pieces (about 31 000 here), as the copy is.
bench many.json \
    'cp small_cbr.mp3 out/copy' \
    "$segmora -q -P -t 0.00.02 small_cbr.mp3 > out/plan" \
    "$segmora -q -n -t 0.00.02 -d out small_cbr.mp3"

echo
echo "== medians and ratios to the copy limit"
$tool report seekable.json stream.json frames.json frames_xing.json exact_stream.json frames_stream.json sync.json \
    many.json

# Peak memory of one run; flat memory means the small and the big input need about the same.
. "$here/peak_memory.sh"
echo
echo "== peak RSS (max resident set, KiB)"
printf '%-40s %10s %10s\n' case "small (${small_mb} MB)" "big"
printf '%-40s %10s %10s\n' 'cp (reference)' \
    "$(peak_kb 'cp small_cbr.mp3 out/copy')" "$(peak_kb 'cp big_cbr.mp3 out/copy')"
printf '%-40s %10s %10s\n' "byte splitter, seekable (${cbr_mb} MB)" \
    "$(peak_kb "$segmora -q -n -d out small_cbr.mp3 $cuts_small_cbr")" \
    "$(peak_kb "$segmora -q -n -d out big_cbr.mp3 $cuts_big_cbr")"
printf '%-40s %10s %10s\n' "byte splitter, seekable, -2 (${cbr_mb} MB)" \
    "$(peak_kb "$segmora -q -2 -d out small_cbr_tagged.mp3 $cuts_small_cbr")" \
    "$(peak_kb "$segmora -q -2 -d out big_cbr_tagged.mp3 $cuts_big_cbr")"
printf '%-40s %10s %10s\n' "byte splitter, stream (${cbr_mb} MB)" \
    "$(peak_kb "$segmora -q -n -d out - $cuts_small_cbr < small_cbr.mp3")" \
    "$(peak_kb "$segmora -q -n -d out - $cuts_big_cbr < big_cbr.mp3")"
printf '%-40s %10s %10s\n' "frame mode, stream (${vbr_mb} MB)" \
    "$(peak_kb "$segmora -q -n -f -d out - $cuts_small_vbr < small_vbr.mp3")" \
    "$(peak_kb "$segmora -q -n -f -d out - $cuts_big_vbr < big_vbr.mp3")"
printf '%-40s %10s %10s\n' "frame mode, seekable (${vbr_mb} MB)" \
    "$(peak_kb "$segmora -q -n -f -d out small_vbr.mp3 $cuts_small_vbr")" \
    "$(peak_kb "$segmora -q -n -f -d out big_vbr.mp3 $cuts_big_vbr")"
printf '%-40s %10s %10s\n' "frame mode, seekable, Xing (${vbr_mb} MB)" \
    "$(peak_kb "$segmora -q -n -f -d out small_vbr_xing.mp3 $cuts_small_xing")" \
    "$(peak_kb "$segmora -q -n -f -d out big_vbr_xing.mp3 $cuts_big_xing")"
printf '%-40s %10s %10s\n' "sync-error split (${cbr_mb} MB)" \
    "$(peak_kb "$segmora -q -e -d out small_joined.mp3")" \
    "$(peak_kb "$segmora -q -e -d out big_joined.mp3")"
rm -rf out rss.txt

#!/bin/sh
# Makes, in the current folder, the inputs of the silence benchmarks: silence_unit.mp3, one minute
# of an album (27 s of a sweep against pink noise under a slow tremolo, 3 s of digital silence,
# 27 s of louder noise with a tone, 3 s of silence), and silence_MINUTESmin.mp3, copies of its
# stream (lame -t: no Info frame, so they join into one valid stream) up to the length asked; and
# mad_decode, the limit of any one-thread scan, built with a release build's optimisation.
# Files already there are kept.
#
#   silence_input.sh MINUTES...
set -eu

here=$(cd "$(dirname "$0")" && pwd)
c++ -O2 -std=c++20 "$here/mad_decode.cpp" -o mad_decode $(pkg-config --cflags --libs mad)

if [ ! -f silence_unit.mp3 ]; then
    sox -R -n -r 44100 -c 2 -b 16 sil_a.wav synth 27 sine 220:1760 pinknoise vol 0.5 tremolo 0.3 90
    sox -R -n -r 44100 -c 2 -b 16 sil_q.wav trim 0 3
    sox -R -n -r 44100 -c 2 -b 16 sil_b.wav synth 27 whitenoise sine 440 vol 0.4
    sox sil_a.wav sil_q.wav sil_b.wav sil_q.wav sil_unit.wav
    lame -S -t -b 128 --cbr sil_unit.wav silence_unit.mp3
    rm -f sil_a.wav sil_q.wav sil_b.wav sil_unit.wav
fi
for minutes in "$@"; do
    input=silence_${minutes}min.mp3
    if [ ! -f "$input" ]; then
        : >"$input"
        i=0
        while [ "$i" -lt "$minutes" ]; do cat silence_unit.mp3 >>"$input"; i=$((i + 1)); done
    fi
done

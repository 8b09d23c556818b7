#!/usr/bin/env bash
# The whole test run: installs what is missing, then the suite in a normal build and in an
# AddressSanitizer + UndefinedBehaviorSanitizer build, clang-tidy's checks, then every fuzz target for a fixed number
# of runs from its seed corpus. Any failure or finding ends it with a non-zero status.
#
# SEGMORA_FUZZ_RUNS overrides the number of fuzz runs of every target.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh

jobs="$(nproc)"
generator=()
if command -v ninja >/dev/null; then
    generator=(-G Ninja)
fi

# Seed 1 gives the same inputs on every machine; the counts keep the targets together at about
# thirty seconds on a small machine. The time cap only guards a machine far slower than that.
# The header search target reads every input twice (stdio and the read window), the splitter
# target makes a file, cuts it four ways and exactly two ways and reads every piece back for every
# input, and the wrap index target pads most inputs past the 16 KiB marker search: they get fewer
# runs. The command-line target runs the whole program in a fresh directory for every input. The
# silence scanner decodes and synthesises every frame it is given, once on one thread and once on three
# (starting the threads costs most), and the ID3v2 target reads and renders whole tags through the
# tag library: they get fewer runs too. The read answer target is a few searches over one buffer:
# it gets more. The time target reads every word twice and the whole list; the output-name target
# builds five names per pattern.
declare -A default_runs=([command_line_fuzz]=10000 [find_header_fuzz]=60000 [open_mp3_input_fuzz]=150000
                         [split_piece_fuzz]=5000 [cue_reader_fuzz]=50000 [cddb_reader_fuzz]=50000
                         [wrap_index_fuzz]=25000 [sync_errors_fuzz]=50000 [detect_params_fuzz]=300000
                         [silence_log_fuzz]=150000 [silence_scan_fuzz]=4000 [list_search_results_fuzz]=500000
                         [read_answer_fuzz]=3000000 [time_expr_fuzz]=100000 [output_format_fuzz]=75000
                         [proxy_config_fuzz]=250000 [id3v2_tag_fuzz]=8000)
fuzz_time_cap=300
# The longest input each target is given; a seed must fit whole, or the fuzzer would only ever
# see its start. The splitter's seeds hold a few seconds of frames; the freedb answers fill the
# client's 8191-byte receive buffer; the ID3v2 seeds hold a picture.
declare -A max_lengths=([split_piece_fuzz]=8192 [list_search_results_fuzz]=8192 [read_answer_fuzz]=8192
                        [id3v2_tag_fuzz]=8192)
default_max_length=4096

# The tests let a missing outside judge (mp3val, ffprobe) fail here, where the install script above
# must have provided it; elsewhere such a test is skipped with a message.
export CI="${CI:-true}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=0:detect_leaks=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

suite() {
    local dir="$1"; shift
    echo "== build $dir"
    cmake -S . -B "$dir" "${generator[@]}" "$@"
    cmake --build "$dir" -j"$jobs"
    echo "== test $dir"
    ctest --test-dir "$dir" --output-on-failure -j"$jobs" </dev/null
}

suite build/normal -DSEGMORA_SANITIZE=OFF
suite build/sanitize -DSEGMORA_SANITIZE=ON

# The program's threads under ThreadSanitizer: only the tests of what runs on them, the silence
# scan's (the chunk pipeline in-process and through the program) and the exact cuts' music CRC
# worker's (in-process, and a long piece cut through the program).
echo "== build build/tsan"
cmake -S . -B build/tsan "${generator[@]}" -DSEGMORA_SANITIZE=OFF -DSEGMORA_TSAN=ON
cmake --build build/tsan -j"$jobs" --target segmora_tests
echo "== test build/tsan (silence scan, CRC worker)"
TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1}" ctest --test-dir build/tsan --output-on-failure -j"$jobs" \
    -R 'ParallelScan|ChunkWarmUp|DamagedInput|ParallelSilenceSplit|ScanSilences|CrcWorker|EveryPieceCarriesTheCrcOfItsMusic' </dev/null

echo "== clang-tidy"
bash scripts/tidy.sh "$jobs"

echo "== build build/fuzz"
cmake -S . -B build/fuzz "${generator[@]}" -DCMAKE_CXX_COMPILER=clang++ -DSEGMORA_FUZZ=ON \
    -DSEGMORA_TESTS=OFF -DSEGMORA_SANITIZE=OFF
targets=()
for source in fuzz/*_fuzz.cpp; do
    targets+=("$(basename "$source" .cpp)")
done
cmake --build build/fuzz -j"$jobs" --target "${targets[@]}"

# The fuzzer adds what it finds to the corpus it is given: it gets a copy, and the committed
# seeds stay as they are.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
for target in "${targets[@]}"; do
    fuzz_runs="${SEGMORA_FUZZ_RUNS:-${default_runs[$target]:-100000}}"
    max_length="${max_lengths[$target]:-$default_max_length}"
    echo "== fuzz $target ($fuzz_runs runs)"
    for seed in fuzz/corpus/"$target"/*; do
        if [ "$(stat -c %s "$seed")" -gt "$max_length" ]; then
            echo "test.sh: $seed is longer than the $max_length bytes $target is given" >&2
            exit 1
        fi
    done
    # The format's markers for every target, and the target's own words where it has them.
    cat fuzz/mp3.dict > "$scratch/$target.dict"
    own_dict="fuzz/${target%_fuzz}.dict"
    if [ -e "$own_dict" ]; then
        cat "$own_dict" >> "$scratch/$target.dict"
    fi
    mkdir -p "$scratch/$target/corpus" "$scratch/$target/findings"
    cp fuzz/corpus/"$target"/* "$scratch/$target/corpus/"
    # libFuzzer reports its progress by the hundred thousand lines: they are kept aside and shown
    # only for a target that fails; a target that passes shows its summary line alone.
    fuzz_log="$scratch/$target/fuzz.log"
    if build/fuzz/fuzz/"$target" -seed=1 -runs="$fuzz_runs" -max_len="$max_length" -timeout=10 \
            -rss_limit_mb=2048 -max_total_time="$fuzz_time_cap" -print_final_stats=1 \
            -dict="$scratch/$target.dict" -artifact_prefix="$scratch/$target/findings/" \
            "$scratch/$target/corpus" </dev/null >"$fuzz_log" 2>&1; then
        grep -E '^Done [0-9]+ runs' "$fuzz_log" || echo "$target: passed, without libFuzzer's summary line"
    else
        cat "$fuzz_log" >&2
        echo "test.sh: $target found a fault; the input that shows it:" >&2
        for finding in "$scratch/$target/findings"/*; do
            [ -e "$finding" ] || continue
            mkdir -p build/fuzz-findings
            cp "$finding" build/fuzz-findings/
            echo "  build/fuzz-findings/$(basename "$finding")" >&2
        done
        exit 1
    fi
done

echo "== all tests passed"

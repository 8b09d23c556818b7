#!/usr/bin/env bash
# clang-tidy's bugprone and performance checks over src/, tests/ and fuzz/ (.clang-tidy says which
# are left out and why). Any finding ends it with a non-zero status.
#
#   scripts/tidy.sh [JOBS]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="${1:-$(nproc)}"

# A configure is enough: clang-tidy reads the compile commands, and no header is generated.
# The fuzz option brings the fuzz targets into the commands too.
cmake -S . -B build/tidy -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    -DSEGMORA_FUZZ=ON -DSEGMORA_TESTS=ON >/dev/null
report="$(mktemp)"
trap 'rm -f "$report"' EXIT
status=0
run-clang-tidy -p build/tidy -j "$jobs" -quiet "$root/src/" "$root/tests/" "$root/fuzz/" >"$report" 2>&1 || status=$?
if grep -qE '(warning|error):' "$report" || [ "$status" -ne 0 ]; then
    grep -E '(warning|error):' "$report" | sed "s|$root/||" | sort -u >&2 || cat "$report" >&2
    echo "tidy: clang-tidy found the above" >&2
    exit 1
fi
echo "tidy: src, tests and fuzz are clean"

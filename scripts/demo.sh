#!/usr/bin/env bash
# Shows the program at work: builds it, cuts the shipped sample into two pieces in a fresh
# directory and lists what it wrote.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh

generator=()
if command -v ninja >/dev/null; then
    generator=(-G Ninja)
fi
cmake -S . -B build/normal "${generator[@]}" >/dev/null
cmake --build build/normal -j"$(nproc)" --target segmora

demo_dir="$(mktemp -d)"
cp samples/sample.mp3 "$demo_dir/"
cd "$demo_dir"
echo
echo "\$ segmora sample.mp3 0.00 0.05 EOF      (in $demo_dir)"
status=0
PATH="$root/build/normal:$PATH" segmora sample.mp3 0.00 0.05 EOF || status=$?
echo
echo "\$ ls -l"
ls -l
echo
echo "segmora ended with status $status; the pieces stay in $demo_dir"
exit "$status"

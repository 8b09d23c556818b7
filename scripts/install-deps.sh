#!/usr/bin/env bash
# Installs the Debian packages that building, testing, fuzzing, benchmarking and remaking the
# fixtures need. Installs only what is missing, so running it again does nothing.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config   # the build
    libmad0-dev                                    # the decoder the program links
    libtag1-dev                                    # reads and writes the pieces' ID3v2 tags
    zlib1g-dev                                     # CRC-32 of wrapped albums
    libgtest-dev googletest libbenchmark-dev       # unit tests and micro-benchmarks
    clang libclang-rt-14-dev                       # the libFuzzer build
    lame sox twolame python3                       # tests/fixtures/make_fixtures.sh
    mp3val ffmpeg mpg123 cuetools python3-mutagen  # judges of what the program writes
    tinyproxy                                      # the HTTP proxy of the network tests
    hyperfine                                      # benchmarks
    man-db groff                                   # the test that renders the man page
    clang-tidy                                     # the static checks (scripts/tidy.sh)
)

missing=()
for package in "${packages[@]}"; do
    status="$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)"
    if [ "$status" != "installed" ]; then
        missing+=("$package")
    fi
done

if [ "${#missing[@]}" -eq 0 ]; then
    echo "install-deps: all ${#packages[@]} packages are installed, nothing is missing"
    exit 0
fi

echo "install-deps: installing ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
    as_root=()
else
    as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update </dev/null
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
    "${missing[@]}" </dev/null
echo "install-deps: done"

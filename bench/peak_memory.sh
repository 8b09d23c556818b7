# Sourced by the benchmark scripts, in their data folder.
# peak_kb COMMAND: runs COMMAND once with an emptied out/ and no silence log, and prints its peak
# resident set in KiB (GNU time's maximum RSS).
peak_kb() {
    rm -rf out segmora.log && mkdir out
    /usr/bin/time -f %M -o rss.txt sh -c "$1" >/dev/null 2>&1
    cat rss.txt
}

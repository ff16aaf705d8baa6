#!/usr/bin/env bash
# Runs the benchmarks of a build made with -DKZ_BENCH=ON: bench/run.sh BUILD_DIR [args...]
# First our explode against StormLib's (in memory) and the archive walk in-process, then the
# `kzarc test` program itself on the same four-volume archive.
set -euo pipefail
BUILD=${1:?usage: bench/run.sh BUILD_DIR}
shift
ARCHIVE=$BUILD/bench-archive
"$BUILD/bench/bench_explode" --archive-dir "$ARCHIVE" \
    --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@"
grep -q '^BM_OurExplode_Binary_MBps=' "$ARCHIVE/figures.txt" || exit 0 # filtered out

KZARC=$BUILD/tools/kzarc/kzarc
[ -x "$KZARC" ] || { echo "bench/run.sh: $KZARC is missing" >&2; exit 1; }
# Best of 5 wall-clock runs, in nanoseconds.
best_of_5() {
    local best= start end t
    for _ in 1 2 3 4 5; do
        start=$(date +%s%N)
        "$@" >/dev/null
        end=$(date +%s%N)
        t=$((end - start))
        if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
    done
    echo "$best"
}
whole=$(best_of_5 "$KZARC" test "$ARCHIVE")
# What starting and ending the process costs, measured the same way, is not expansion.
startup=$(best_of_5 "$KZARC" --version)
awk -v whole="$whole" -v startup="$startup" -F= '
    { f[$1] = $2 }
    END {
        expand = (whole - startup) / 1e9
        bare = f["output_bytes"] / (f["BM_OurExplode_Binary_MBps"] * 1e6)
        printf "kzarc test, 4 volumes     %7.1f MB/s  time %.2fx the bare explode " \
               "(%.1f ms run - %.1f ms start-up, best of 5)\n",
               f["output_bytes"] / expand / 1e6, expand / bare, whole / 1e6, startup / 1e6
    }' "$ARCHIVE/figures.txt"

# The settings signature search: time per byte flat over file sizes (a linear fit, O(N)).
"$BUILD/bench/bench_signature"

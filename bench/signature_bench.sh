#!/usr/bin/env bash
# The settings signature search over growing files: its rate on the largest file against
# the smallest, which stays near 1x while the search is linear in the file's size.
#
#   bench/signature_bench.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
build=$(cd "${1:?usage: signature_bench.sh BUILD_DIR}" && pwd)
out=$("$build/bench/bench_signature") || bench_fail "bench_signature failed"
echo "$out"
echo "$out" | awk '
    /^BM_FindSignature_[A-Za-z]+\/[0-9]+ / {
        split($1, p, "/"); name = substr(p[1], 18); size = p[2]
        match($0, /bytes_per_second=[0-9.]+[kMG]?\/s/)
        v = substr($0, RSTART + 17, RLENGTH - 19); unit = substr(v, length(v))
        rate = v + 0
        if (unit == "G") rate *= 1073.741824; else if (unit == "M") rate *= 1.048576; else if (unit == "k") rate /= 1000
        if (!(name in first)) { first[name] = rate; firstSize[name] = size }
        last[name] = rate; lastSize[name] = size
    }
    END { for (n in first) printf "%s\t%d\t%.0f\t%d\t%.0f\n", n, lastSize[n], last[n], firstSize[n], first[n] }' |
    while IFS=$'\t' read -r name big rate small small_rate; do
        bench_row "Settings signature search, MB/s" "$name, $((big >> 20)) MiB file" "$rate" MB/s \
            "the same at $((small >> 10)) KiB" "$small_rate"
    done

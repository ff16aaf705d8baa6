#!/usr/bin/env bash
# The decoders in memory (bench_explode: our explode against StormLib's, blast, zlib's inflate,
# libdeflate and memcpy, per corpus, literal mode and dictionary size), then `kzarc test` of
# the four-volume archive that bench_explode leaves, against the bare explode of its members;
# what starting and ending the process costs (kzarc --version) is not expansion.
#
#   bench/decode_bench.sh BUILD_DIR [bench_explode args...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
build=$(cd "${1:?usage: decode_bench.sh BUILD_DIR [args...]}" && pwd)
shift
kzarc=$build/tools/kzarc/kzarc
tmp=$(mktemp -d "${KZ_BENCH_SCRATCH:-${TMPDIR:-/tmp}}/decode.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
archive=$tmp/archive

"$build/bench/bench_explode" --archive-dir "$archive" ${KZ_BENCH_ROWS:+--rows "$KZ_BENCH_ROWS"} --benchmark_repetitions=15 \
    --benchmark_enable_random_interleaving=true --benchmark_min_time=0.06 "$@" ||
    bench_fail "bench_explode failed"
grep -q '^bare_MBps=' "$archive/figures.txt" 2>/dev/null || exit 0 # filtered out

whole=$(median_run "$kzarc" test "$archive")
startup=$(median_run "$kzarc" --version)
awk -v whole="$whole" -v startup="$startup" -F= '
    { f[$1] = $2 }
    END {
        expand = (whole - startup) / 1e9
        printf "kzarc test %.1f ms, start-up %.1f ms: %.0f MB/s against the bare explode'"'"'s %.0f MB/s\n",
               whole / 1e6, startup / 1e6, f["output_bytes"] / expand / 1e6, f["bare_MBps"]
        printf "%.0f %.0f\n", f["output_bytes"] / expand / 1e6, f["bare_MBps"] > "/dev/stderr"
    }' "$archive/figures.txt" 2>"$tmp/rates"
read -r test_rate bare_rate <"$tmp/rates"
bench_row "Archive walk (16 MB, 4 volumes, binary and text)" "kzarc test, start-up taken off" \
    "$test_rate" MB/s "bare explode" "$bare_rate"

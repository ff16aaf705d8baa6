#!/usr/bin/env bash
# The decoders in memory (bench_explode: our explode against StormLib's, blast, zlib's inflate,
# libdeflate and memcpy, per corpus, literal mode and dictionary size), then `kzarc test` of
# the four-volume archives that bench_explode leaves (binary and text together, and each
# corpus alone; binary literals, dictionary 4096), against the bare explode of their members;
# what a run costs besides expanding (`kzarc test` of a one-byte archive) is taken off.
#
#   bench/decode_bench.sh BUILD_DIR [bench_explode args...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
build=$(cd "${1:?usage: decode_bench.sh BUILD_DIR [args...]}" && pwd)
shift
kzarc=$build/tools/kzarc/kzarc
tmp=$(mktemp -d "${KZ_BENCH_SCRATCH:-${TMPDIR:-/tmp}}/decode.XXXXXX")
export BENCH_TMP=$tmp
# CPU time: these runs do not wait for a disk, and load elsewhere weighs less on it.
export BENCH_CLOCK=cpu
trap 'rm -rf "$tmp"' EXIT
archive=$tmp/archive

"$build/bench/bench_explode" --archive-dir "$archive" ${KZ_BENCH_ROWS:+--rows "$KZ_BENCH_ROWS"} --benchmark_repetitions=15 \
    --benchmark_enable_random_interleaving=true --benchmark_min_time=0.06 "$@" ||
    bench_fail "bench_explode failed"
grep -q '^bare_MBps=' "$archive/figures.txt" 2>/dev/null || exit 0 # filtered out

# What a run costs besides expanding: the process start-up, the libraries' symbols bound,
# the folder opened as a drive, measured as `kzarc test` of an archive of one 1-byte member.
printf x >"$tmp/ONE.DAT"
"$kzarc" create "$tmp/tiny" "$tmp/ONE.DAT" >/dev/null || bench_fail "kzarc create failed"
startup=$(median_run "$kzarc" test "$tmp/tiny")
figure() { sed -n "s/^$1=//p" "$archive/figures.txt"; }
# The rate of `kzarc test` with the process start-up taken off, in MB/s.
test_rate() { # DIR BYTES
    local whole
    whole=$(median_run "$kzarc" test "$1")
    awk -v w="$whole" -v s="$startup" -v b="$2" 'BEGIN { printf "%.0f", b / ((w - s) / 1e9) / 1e6 }'
}
section="kzarc test (4 volumes, start-up taken off), MB/s of output"
bench_row "$section" "binary and text, 16 MB" "$(test_rate "$archive" "$(figure output_bytes)")" MB/s \
    "bare explode" "$(awk -v r="$(figure bare_MBps)" 'BEGIN { printf "%.0f", r }')"
for dir in "$archive"/corpus-*; do
    corpus=${dir##*/corpus-}
    bytes=$(figure "corpus_${corpus}_bytes")
    [ -n "$bytes" ] || continue # its decoder line was filtered out
    bench_row "$section" "$corpus alone, $((bytes >> 20)) MB" "$(test_rate "$dir" "$bytes")" MB/s \
        "bare explode" "$(awk -v r="$(figure "corpus_${corpus}_MBps")" 'BEGIN { printf "%.0f", r }')"
done

# Whole processes: `kzarc test` (start-up, CRC-32 checks and all) against a process that
# expands the same archive's members with StormLib's explode, to nowhere.
section="Whole process, 8 MB archives: kzarc test against StormLib's explode (ms of CPU)"
logs=
for dir in "$archive"/whole-*; do
    [ -d "$dir" ] || continue
    ours=$(median_run "$kzarc" test "$dir")
    theirs=$(median_run "$build/bench/storm_explode_archive" "$dir")
    bench_row "$section" "${dir##*/whole-}" "$(ns_to_ms "$ours")" ms "StormLib explode" "$(ns_to_ms "$theirs")"
    logs+=" $(awk -v a="$ours" -v b="$theirs" 'BEGIN { print log(b / a) }')"
done
[ -z "$logs" ] || bench_row "$section" "geometric mean of the speed ratios" \
    "$(echo $logs | awk '{ for (i = 1; i <= NF; ++i) s += $i; printf "%.2f", exp(s / NF) }')" x

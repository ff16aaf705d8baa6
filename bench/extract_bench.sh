#!/usr/bin/env bash
# kzarc's write path, on the scratch folder (a RAM disk where there is one):
#   1. extraction per member: `kzarc extract` of archives of 1,000, 10,000 and 100,000
#      members of 256 bytes against `tar -x` of the same files, each with its own process
#      start-up (`kzarc --version`, `tar --version`) taken off before dividing by the count;
#   2. 256 MB in 64 members of 4 MB: `kzarc test`, `kzarc extract`, and what extract costs
#      beyond test against `cat` copying the same expanded bytes;
#   3. `kzarc create` of those 256 MB: its time and its peak memory (RSS).
#
#   bench/extract_bench.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
build=$(cd "${1:?usage: extract_bench.sh BUILD_DIR}" && pwd)
kzarc=$build/tools/kzarc/kzarc files=$build/bench/bench_files
tmp=$(mktemp -d "${KZ_BENCH_SCRATCH:-${TMPDIR:-/tmp}}/extract.XXXXXX")
export BENCH_TMP=$tmp
# CPU time: these runs do not wait for a disk, and load elsewhere weighs less on it.
export BENCH_CLOCK=cpu
trap 'rm -rf "$tmp"' EXIT
export BENCH_LOG=$tmp/log
where=$(df --output=fstype "$tmp" | tail -1)

kz_start=$(median_run "$kzarc" --version)
tar_start=$(median_run tar --version)
per_member() { awk -v t="$1" -v s="$2" -v n="$3" 'BEGIN { printf "%.2f", (t - s) / n / 1e3 }'; }

section="Extraction per member, 256-byte members on $where (us, start-up taken off)"
for count in 1000 10000 100000; do
    src=$tmp/members-$count arc=$tmp/arc-$count
    mkdir -p "$src" "$arc"
    "$files" "$src" "$count" 256
    # 100,000 names need a larger argument space than the default stack limit gives.
    (cd "$src" && ulimit -s 65536 && "$kzarc" create "$arc" M*.DAT >/dev/null) || bench_fail "kzarc create of $count members failed"
    (cd "$src" && tar -cf "$tmp/members-$count.tar" .)
    rm -rf "$src"
    BENCH_BEFORE='rm -rf "$tmp/out"' ours=$(median_run "$kzarc" extract "$arc" "$tmp/out")
    mkdir -p "$tmp/check" && tar -xf "$tmp/members-$count.tar" -C "$tmp/check"
    diff -rq "$tmp/check" "$tmp/out" >/dev/null || bench_fail "kzarc extract of $count members did not give the files back"
    rm -rf "$tmp/check"
    BENCH_BEFORE='rm -rf "$tmp/out"; mkdir "$tmp/out"' theirs=$(median_run tar -xf "$tmp/members-$count.tar" -C "$tmp/out")
    rm -rf "$tmp/out" "$arc" "$tmp/members-$count.tar"
    bench_row "$section" "kzarc extract, $count members" "$(per_member "$ours" "$kz_start" "$count")" us \
        "tar -x" "$(per_member "$theirs" "$tar_start" "$count")"
done

# 2. The write path. Each round runs the three back to back; what extract costs beyond test
# is taken within a round, so that load from elsewhere that comes and goes weighs on both
# sides alike.
src=$tmp/big arc=$tmp/arc-big
mkdir -p "$src" "$arc"
"$files" "$src" 64 4194304
# One run of create (it packs with StormLib's implode, which takes long): time and peak
# memory.
create_ns=$(time_run sh -c 'cd "$1" && exec "$2" create "$3" M*.DAT' sh "$src" "$kzarc" "$arc")
create_rss=$(last_rss)
[ -s "$arc/KZ1.PRG" ] || bench_fail "kzarc create of 256 MB wrote no archive"
t_test= t_extract= t_cat= t_beyond=
for _ in $(seq "$RUNS"); do
    a=$(time_run "$kzarc" test "$arc")
    b=$(time_run "$kzarc" extract "$arc" "$tmp/out")
    rm -rf "$tmp/out"
    mkdir -p "$tmp/out"
    c=$(time_run sh -c 'cat "$1"/M*.DAT > "$2"/all' sh "$src" "$tmp/out")
    rm -rf "$tmp/out"
    t_test+=" $a" t_extract+=" $b" t_cat+=" $c" t_beyond+=" $((b - a))"
done
test_ns=$(echo "$t_test" | median)
extract_ns=$(echo "$t_extract" | median)
cat_ns=$(echo "$t_cat" | median)
beyond_ns=$(echo "$t_beyond" | median)
section="Write path, 256 MB in 64 members on $where (ms)"
bench_row "$section" "kzarc test" "$(ns_to_ms "$test_ns")" ms
bench_row "$section" "kzarc extract" "$(ns_to_ms "$extract_ns")" ms "kzarc test" "$(ns_to_ms "$test_ns")"
bench_row "$section" "extract - test (per round)" "$(ns_to_ms "$beyond_ns")" ms "cat" "$(ns_to_ms "$cat_ns")"
bench_row "$section" "kzarc create (one run)" "$(ns_to_ms "$create_ns")" ms
bench_row "kzarc create of 256 MB, peak memory (MB)" "kzarc create, peak RSS" \
    "$(awk -v k="$create_rss" 'BEGIN { printf "%.1f", k / 1000 }')" MB

#!/usr/bin/env bash
# Runs the benchmarks of a build made with -DKZ_BENCH=ON: bench/run.sh BUILD_DIR [args...]
# (args go to bench_explode; a --benchmark_filter that leaves out the archive walk also skips
# the kzarc runs). Prints:
#   1. the decoder table: our explode, StormLib's, blast, zlib's inflate, libdeflate and
#      memcpy per corpus, literal mode and dictionary size (medians of interleaved runs);
#   2. the archive walk and `kzarc test` against the bare explode;
#   3. extraction scaling: `kzarc extract` of archives of 1,000, 10,000 and 50,000 small
#      members, time per member;
#   4. the write path on a RAM disk: `kzarc test`, `kzarc extract` and `cat` copying the same
#      expanded bytes.
# KZ_BENCH_CAP (seconds, default 90) stops a kzarc run that takes longer; KZ_BENCH_RUNS
# (default 7) sets how many runs at least the kzarc rows take the median of.
set -euo pipefail
BUILD=$(cd "${1:?usage: bench/run.sh BUILD_DIR}" && pwd)
shift
CAP=${KZ_BENCH_CAP:-90}
RUNS=${KZ_BENCH_RUNS:-7}
KZARC=$BUILD/tools/kzarc/kzarc
FILES=$BUILD/bench/bench_files
[ -x "$KZARC" ] || { echo "bench/run.sh: $KZARC is missing" >&2; exit 1; }

# Scratch space: a RAM disk where there is one, so that the kzarc rows measure the program
# and not a disk.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then SCRATCH_BASE=/dev/shm; else SCRATCH_BASE=${TMPDIR:-/tmp}; fi
SCRATCH=$(mktemp -d "$SCRATCH_BASE/kz-bench.XXXXXX")
trap 'rm -rf "$SCRATCH"' EXIT
ARCHIVE=$SCRATCH/archive

status=0
"$BUILD/bench/bench_explode" --archive-dir "$ARCHIVE" --benchmark_repetitions=15 \
    --benchmark_enable_random_interleaving=true --benchmark_min_time=0.06 "$@" || status=1
grep -q '^bare_MBps=' "$ARCHIVE/figures.txt" 2>/dev/null || exit $status # filtered out

now() { date +%s%N; }
# The wall-clock time of one run in nanoseconds; "cap" when it ran into KZ_BENCH_CAP.
time_run() {
    local start end rc=0
    start=$(now)
    timeout "$CAP" "$@" >/dev/null 2>&1 || rc=$?
    end=$(now)
    if [ $rc -eq 124 ]; then echo cap; elif [ $rc -ne 0 ]; then echo fail; else echo $((end - start)); fi
}
# Stops the script when a run failed.
check() { # TIMES WHAT
    [[ "$1" != *fail* ]] || { echo "bench/run.sh: $2 failed" >&2; exit 1; }
}
median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ms() { awk -v ns="$1" 'BEGIN { printf "%.1f ms", ns / 1e6 }'; }

# 2. `kzarc test` of the four-volume archive against the bare explode of its members; what
# starting and ending the process costs (kzarc --version) is not expansion.
# Short runs are repeated beyond KZ_BENCH_RUNS until they add up to 2 s (at most 31 runs), so
# that a burst of load elsewhere does not make their median.
enough() { # RUNS_DONE NANOSECONDS_SO_FAR
    [ "$1" -ge "$RUNS" ] && { [ "$2" -ge 2000000000 ] || [ "$1" -ge 31 ]; }
}
tests= startups= n=0 spent=0
until enough $n $spent; do
    t=$(time_run "$KZARC" test "$ARCHIVE")
    tests+=" $t"
    startups+=" $(time_run "$KZARC" --version)"
    check "$t" "kzarc test"
    [ "$t" != cap ] || { echo "bench/run.sh: kzarc test took over ${CAP} s" >&2; exit 1; }
    n=$((n + 1)) spent=$((spent + t))
done
check "$startups" "kzarc --version"
whole=$(echo "$tests" | median)
startup=$(echo "$startups" | median)
awk -v whole="$whole" -v startup="$startup" -F= '
    { f[$1] = $2 }
    END {
        expand = (whole - startup) / 1e9
        bare = f["output_bytes"] / (f["bare_MBps"] * 1e6)
        printf "kzarc test, 4 volumes              %7.0f MB/s  time %.2fx the bare explode " \
               "(%.1f ms run - %.1f ms start-up)\n",
               f["output_bytes"] / expand / 1e6, expand / bare, whole / 1e6, startup / 1e6
    }' "$ARCHIVE/figures.txt"

# 3. Extraction scaling: small members (256 bytes each), one archive per count. The process
# start-up measured above is taken off before dividing by the member count.
echo
echo "Extraction scaling (kzarc extract, 256-byte members, median of $RUNS runs or more, cap ${CAP} s)"
printf '%-9s %12s %16s %10s\n' members "time" "per member" "vs 1,000"
echo "(per member: the time less the process start-up, divided by the member count)"
pers=
for count in 1000 10000 50000; do
    src=$SCRATCH/members-$count arc=$SCRATCH/arc-$count
    mkdir -p "$src" "$arc"
    "$FILES" "$src" "$count" 256
    (cd "$src" && "$KZARC" create "$arc" M*.DAT >/dev/null)
    rm -rf "$src"
    times= n=0 spent=0
    until enough $n $spent; do
        t=$(time_run "$KZARC" extract "$arc" "$SCRATCH/out")
        rm -rf "$SCRATCH/out"
        times+=" $t"
        check "$t" "kzarc extract of $count members"
        # A slow size gets one run: its per-member time is far from the goal anyway.
        [ "$t" = cap ] || [ "$t" -gt 10000000000 ] && break
        n=$((n + 1)) spent=$((spent + t))
    done
    if [[ "$times" == *cap* ]]; then
        printf '%-9s %12s %16s %10s\n' "$count" "> ${CAP} s" \
            "$(awk -v c="$CAP" -v n="$count" 'BEGIN { printf "> %.4f ms", c * 1e3 / n }')" "-"
        pers+=" inf"
        continue
    fi
    t=$(echo "$times" | median)
    per=$(awk -v t="$t" -v s="$startup" -v n="$count" 'BEGIN { printf "%.6f", (t - s) / n / 1e6 }')
    if [ -n "$pers" ]; then first=$(echo $pers | cut -d" " -f1); else first=$per; fi
    pers+=" $per"
    printf '%-9s %12s %13.4f ms %9.2fx\n' "$count" "$(ms "$t")" "$per" \
        "$(awk -v a="$per" -v b="$first" 'BEGIN { print a / b }')"
done
rm -rf "$SCRATCH"/arc-*
echo $pers | awk '{
    lo = hi = $1
    for (i = 1; i <= NF; ++i) { if ($i == "inf") { hi = "inf"; break } if ($i < lo) lo = $i; if ($i > hi) hi = $i }
    if (hi == "inf") print "goal: per-member time within 1.5x across the sizes: not met (a size ran into the cap)"
    else printf "goal: per-member time within 1.5x across the sizes: %s (largest %.2fx the smallest)\n", hi / lo <= 1.5 ? "met" : "not met", hi / lo
}'

# 4. The write path: 256 MB in 64 members of 4 MB.
echo
echo "Write path on $SCRATCH_BASE (256 MB expanded, 64 members, median of $RUNS interleaved runs)"
src=$SCRATCH/big arc=$SCRATCH/arc-big
mkdir -p "$src" "$arc"
"$FILES" "$src" 64 4194304
(cd "$src" && "$KZARC" create "$arc" M*.DAT >/dev/null)
# Each round runs the three back to back; what extract costs beyond test is taken within a
# round, so that load from elsewhere that comes and goes weighs on both sides alike.
t_test= t_extract= t_cat= t_beyond=
for _ in $(seq "$RUNS"); do
    a=$(time_run "$KZARC" test "$arc")
    b=$(time_run "$KZARC" extract "$arc" "$SCRATCH/out")
    rm -rf "$SCRATCH/out"
    mkdir -p "$SCRATCH/out"
    c=$(time_run sh -c 'cat "$1"/M*.DAT > "$2"/all' sh "$src" "$SCRATCH/out")
    rm -rf "$SCRATCH/out"
    check "$a$b$c" "a write-path run"
    [[ "$a$b$c" != *cap* ]] || { echo "bench/run.sh: a write-path run took over ${CAP} s" >&2; exit 1; }
    t_test+=" $a" t_extract+=" $b" t_cat+=" $c" t_beyond+=" $((b - a))"
done
rm -rf "$src" "$arc"
test_ns=$(echo "$t_test" | median)
extract_ns=$(echo "$t_extract" | median)
cat_ns=$(echo "$t_cat" | median)
beyond_ns=$(echo "$t_beyond" | median)
awk -v t="$test_ns" -v e="$extract_ns" -v c="$cat_ns" -v d="$beyond_ns" 'BEGIN {
    printf "kzarc test      %9.1f ms\n", t / 1e6
    printf "kzarc extract   %9.1f ms   %.2fx test\n", e / 1e6, e / t
    printf "extract - test  %9.1f ms   %.2fx cat (median of the rounds'"'"' differences)\n", d / 1e6, d / c
    printf "cat             %9.1f ms\n", c / 1e6
    printf "goal: extract - test no more than cat: %s\n", d <= c ? "met" : "not met"
}'

# The settings signature search: time per byte flat over file sizes (a linear fit, O(N)).
echo
"$BUILD/bench/bench_signature"
exit $status

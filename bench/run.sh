#!/usr/bin/env bash
# Runs every benchmark of a build made with -DKZ_BENCH=ON and prints one table of their rows,
# each against its peers: bench/run.sh BUILD_DIR [args...] (args go to every script; the
# decoder script hands them to bench_explode). KZ_BENCH_ONLY=PATTERN runs only the scripts
# whose names match the shell pattern (e.g. 'extract*'). Fails when any script fails: a
# benchmark whose runs fail gives no figures.
#
# Adding rows: put an executable bench/NAME_bench.sh beside the others. It is run as
# `bench/NAME_bench.sh BUILD_DIR [args...]`, sources bench/lib.sh, and calls
#   bench_row SECTION CASE OURS UNIT [PEER FIGURE]...
# once per row (UNIT MB/s, or ms/us/s for times; see lib.sh); it fails (exit non-zero, e.g.
# through bench_fail or time_run) when any of its runs fails. What it prints is kept in
# BUILD_DIR/bench-logs/NAME.log and shown when it fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:?usage: bench/run.sh BUILD_DIR [args...]}" && pwd)
shift

# Scratch space: a RAM disk where there is one, so that the rows measure the program and not
# a disk.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch_base=/dev/shm; else scratch_base=${TMPDIR:-/tmp}; fi
export KZ_BENCH_SCRATCH
KZ_BENCH_SCRATCH=$(mktemp -d "$scratch_base/kz-bench.XXXXXX")
export KZ_BENCH_ROWS=$KZ_BENCH_SCRATCH/rows.tsv
rows_kept=$(mktemp)
trap 'rm -rf "$KZ_BENCH_SCRATCH" "$rows_kept"' EXIT
logs=$BUILD/bench-logs
mkdir -p "$logs"

load() { cut -d' ' -f1-3 /proc/loadavg; }
load_before=$(load)
started=$(date -u '+%Y-%m-%d %H:%M UTC')
failed=()
for script in "$here"/*_bench.sh; do
    name=$(basename "$script" _bench.sh)
    # shellcheck disable=SC2053
    [[ $name == ${KZ_BENCH_ONLY:-*} ]] || continue
    echo "bench: $name ..." >&2
    : >"$KZ_BENCH_ROWS"
    if BENCH_NAME=$name "$script" "$BUILD" "$@" >"$logs/$name.log" 2>&1; then
        cat "$KZ_BENCH_ROWS" >>"$rows_kept"
    else
        failed+=("$name")
        echo "bench: $name FAILED; its last lines ($logs/$name.log):" >&2
        tail -n 15 "$logs/$name.log" >&2
    fi
done

echo
echo "Benchmarks of $(git -C "$here" describe --always --dirty 2>/dev/null || echo this tree), $started"
echo "$(nproc) processors ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')); load average $load_before before, $(load) after (1, 5, 15 min)"
echo "Each peer: its figure, then (ours' speed as a multiple of the peer's: above 1x ours is faster)"
awk -F'\t' '
    function speed(ours, peer, unit) { return unit == "MB/s" ? ours / peer : peer / ours }
    NR == FNR { if (length($2) > width) width = length($2); next } # the case column fits all
    {
        if ($1 != section) { section = $1; printf "\n%s\n", section }
        line = sprintf("  %-" width "s %10s %-4s", $2, $3, $4)
        for (i = 5; i + 1 <= NF; i += 2) {
            if ($(i + 1) ~ /^[0-9.]+$/ && $(i + 1) > 0 && $3 > 0)
                line = line sprintf("  %s %s (%.2fx)", $i, $(i + 1), speed($3, $(i + 1), $4))
            else
                line = line sprintf("  %s %s", $i, $(i + 1))
        }
        print line
    }' "$rows_kept" "$rows_kept"
if [ ${#failed[@]} -gt 0 ]; then
    echo
    echo "FAILED: ${failed[*]} (logs in $logs)"
    exit 1
fi

# Shared by the benchmark scripts of bench/ (sourced, not run). bench/run.sh sets:
#   KZ_BENCH_ROWS     the file the table's rows are appended to (see bench_row)
#   KZ_BENCH_SCRATCH  a scratch folder, on a RAM disk where there is one; removed afterwards
#   KZ_BENCH_CAP      seconds after which one timed run is stopped and counts as failed
#   KZ_BENCH_RUNS     how many runs at least a timed figure is the median of
# A script run on its own (bench/NAME_bench.sh BUILD_DIR) prints its rows instead.
CAP=${KZ_BENCH_CAP:-90}
RUNS=${KZ_BENCH_RUNS:-7}

# One row of the table: bench_row SECTION CASE OURS UNIT [PEER FIGURE]...
# OURS and each FIGURE are plain numbers in UNIT: a rate (MB/s, higher is better) or a time
# (ms, us, s; lower is better). The table shows each peer's figure with ours' speed as a
# multiple of the peer's (above 1: ours is faster). A FIGURE "skipped: WHY" is shown as it is.
bench_row() {
    local IFS=$'\t'
    if [ -n "${KZ_BENCH_ROWS:-}" ]; then printf '%s\n' "$*" >>"$KZ_BENCH_ROWS"; else printf 'row: %s\n' "$*"; fi
}

# Stops the script, and so fails the benchmark: a figure of a run that failed is no figure.
bench_fail() {
    echo "bench: ${BENCH_NAME:-${0##*/}}: $*" >&2
    exit 1
}

# The time of one run in nanoseconds: the wall-clock time, or with BENCH_CLOCK=cpu the CPU
# time (user and system) the kernel accounted for it, on which load elsewhere on the machine
# weighs less (for runs that do not wait for a disk). The script fails when the run fails or
# runs into KZ_BENCH_CAP. The run's output goes to $BENCH_LOG (default /dev/null); its peak
# memory in KB is left in $BENCH_TMP/rss (last_rss prints it). Needs $build, the build folder
# (for bench/run_timed).
BENCH_TMP=${BENCH_TMP:-${KZ_BENCH_SCRATCH:-${TMPDIR:-/tmp}}}
time_run() {
    local rc=0 wall cpu rss code figures=$BENCH_TMP/.run_timed.$$
    RUN_TIMED_OUT=$figures "$build/bench/run_timed" timeout "$CAP" "$@" \
        >>"${BENCH_LOG:-/dev/null}" 2>&1 || rc=$?
    read -r wall cpu rss code <"$figures" || bench_fail "$* could not be timed"
    rm -f "$figures"
    [ $rc -ne 124 ] || bench_fail "$* took over $CAP s"
    [ $rc -eq 0 ] || bench_fail "$* failed (exit $rc)"
    echo "$rss" >"$BENCH_TMP/rss"
    if [ "${BENCH_CLOCK:-wall}" = cpu ]; then echo "$cpu"; else echo "$wall"; fi
}
last_rss() { cat "$BENCH_TMP/rss"; }

median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Whether a series of runs is long enough: at least KZ_BENCH_RUNS runs, and short runs
# repeated until they add up to 2 s (at most 31), so that one burst of load elsewhere does
# not make the median.
enough() { # RUNS_DONE NANOSECONDS_SO_FAR
    [ "$1" -ge "$RUNS" ] && { [ "$2" -ge 2000000000 ] || [ "$1" -ge 31 ]; }
}

# Prints the median wall time (ns) of a command, run until `enough`. Before each run,
# BENCH_BEFORE (a shell command, untimed) is evaluated when set.
median_run() {
    local times= n=0 spent=0 t
    until enough $n $spent; do
        [ -z "${BENCH_BEFORE:-}" ] || eval "$BENCH_BEFORE"
        t=$(time_run "$@") || exit 1
        times+=" $t" n=$((n + 1)) spent=$((spent + t))
    done
    echo "$times" | median
}

ns_to_ms() { awk -v ns="$1" 'BEGIN { printf "%.2f", ns / 1e6 }'; }

# The demo product's diskettes in DIR/d, for the installation scripts: sets set_arg (the
# value of kzsetup's --drive A=) and keys (the directory screen, the three diskette prompts,
# then F2 saves the selections). Needs $build.
demo_diskettes() { # DIR
    "$build/tools/kzdemo/kzdemo" diskettes "$1/d" >/dev/null || bench_fail "kzdemo diskettes failed"
    set_arg="$1/d/Program,$1/d/Typeface Disk 1,$1/d/Typeface Disk 2,$1/d/Typeface Disk 3"
    keys="Enter Enter Enter Enter F2"
}

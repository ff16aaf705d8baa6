#!/usr/bin/env bash
# Runs the benchmarks of a build made with -DKZ_BENCH=ON: bench/run.sh BUILD_DIR [args...]
set -euo pipefail
BUILD=${1:?usage: bench/run.sh BUILD_DIR}
shift
"$BUILD/bench/bench_explode" "$@"

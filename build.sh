#!/usr/bin/env bash
# One-step set-up on a fresh Debian machine: installs what the build needs (as root),
# configures, builds, and then runs the demo, the tests, the benchmarks or the fuzzers, or
# regenerates the README's pictures of the demo (docs).
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)} # JOBS=N ./build.sh ... on a shared machine

PACKAGES=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libdeflate-dev libncurses-dev
          tmux libstorm-dev clang clang-format-14 libclang-rt-14-dev dosfstools mtools libpng-dev zlib1g-dev
          console-setup-linux man-db groff-base libarchive-dev libarchive-tools
          nlohmann-json3-dev qemu-utils time dosbox strace)

ensure_packages() {
    local missing=()
    for p in "${PACKAGES[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "build.sh: missing packages: ${missing[*]} (run as root, or install them)" >&2
        exit 1
    fi
    echo "build.sh: installing ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}" >/dev/null
}

configure_build() { # DIR [cmake options...]
    local dir=$1; shift
    cmake -S "$ROOT" -B "$dir" "$@" >/dev/null
    cmake --build "$dir" -j "$JOBS"
}

# Runs every fuzz target for SECONDS each on a scratch copy of its seed corpus; findings land
# in build-fuzz/findings/.
run_fuzzers() { # SECONDS
    local secs=$1 dir=$ROOT/build-fuzz
    CC=clang CXX=clang++ configure_build "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKZ_FUZZ=ON -DKZ_TESTS=OFF
    mkdir -p "$dir/findings"
    local failed=0
    for bin in "$dir"/tests/fuzz/fuzz_*; do
        [ -x "$bin" ] || continue
        local name=${bin##*/fuzz_}
        local seeds=$ROOT/tests/fuzz/corpus/$name work=$dir/corpus/$name
        mkdir -p "$work"
        [ -d "$seeds" ] && cp -n "$seeds"/* "$work"/ 2>/dev/null || true
        echo "fuzz: $name for ${secs}s"
        if ! "$bin" -max_total_time="$secs" -timeout=10 -rss_limit_mb=4096 \
                -artifact_prefix="$dir/findings/$name-" "$work" >"$dir/$name.log" 2>&1; then
            echo "fuzz: $name FOUND A FAULT (see $dir/$name.log and $dir/findings/)" >&2
            tail -n 30 "$dir/$name.log" >&2
            failed=1
        fi
    done
    return $failed
}

usage() {
    cat <<'EOF_USAGE'
usage: ./build.sh [VERB [ARGUMENT...]]
Installs what the build needs on a fresh Debian machine (as root; otherwise names what is
missing), configures and builds, then:
  demo [OPTION...] [/n]    (the default) kzsetup on the demo distribution: drive A: the four
                           demo diskettes (F12 inserts the next), C: the empty build/demo/c,
                           a first installation from A:\; OPTIONs and /n go to kzsetup
  demo /n                  the same as a network installation
  demo --auto-insert       a diskette prompt finds its diskette by itself (any kzsetup
                           option: --mono, --keys SCRIPT, --screen-log FILE, ...)
  demo image [OPTION...] [/n]
                           from a download to an emulator's disk: the diskettes as labelled
                           1.44 MB images in build/demo/scrivello.7z, installed onto the
                           32 MB FAT16 hard-disk image build/demo/hd.img
  test [CTEST-OPTION...]   Debug build with ASan and UBSan: each fuzz target for
                           FUZZ_SMOKE_SECONDS (default 5) from its corpus, then the whole
                           suite; options go to ctest (e.g. -R Kzarc)
  fuzz [SECONDS]           each fuzz target for SECONDS (default 60); findings in
                           build-fuzz/findings/
  bench [ARGUMENT...]      Release build, then every benchmark; arguments go to bench/run.sh
  docs                     the README's pictures of the demo, in docs/
  help, -h, --help         this text
Environment: JOBS=N builds with N jobs (default: every processor).
EOF_USAGE
}

verb=${1:-demo}
shift || true
case "$verb" in
demo)
    ensure_packages
    configure_build build -DCMAKE_BUILD_TYPE=Release -DKZ_TESTS=OFF
    exec "$ROOT/tools/demo.sh" "$ROOT/build" "$@"
    ;;
test)
    ensure_packages
    run_fuzzers "${FUZZ_SMOKE_SECONDS:-5}"
    configure_build build-test -DCMAKE_BUILD_TYPE=Debug -DKZ_SANITIZE=ON -DKZ_WERROR=ON
    cd build-test
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --output-on-failure -j "$JOBS" "$@"
    ;;
fuzz)
    ensure_packages
    run_fuzzers "${1:-60}"
    ;;
docs)
    ensure_packages
    configure_build build -DCMAKE_BUILD_TYPE=Release -DKZ_TESTS=OFF
    exec "$ROOT/docs/make_pictures.sh" "$ROOT/build"
    ;;
bench)
    ensure_packages
    configure_build build-bench -DCMAKE_BUILD_TYPE=Release -DKZ_TESTS=OFF -DKZ_BENCH=ON
    exec "$ROOT/bench/run.sh" "$ROOT/build-bench" "$@"
    ;;
-h|--help|help)
    usage
    ;;
*)
    echo "build.sh: unknown verb '$verb' (demo, test, fuzz, bench, docs, help)" >&2
    echo "Try './build.sh --help' for more information." >&2
    exit 2
    ;;
esac

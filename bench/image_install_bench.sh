#!/usr/bin/env bash
# A first installation of the demo product onto FAT16 hard-disk images of 32 MB (every byte
# allocated on the host, as an emulator's image usually is, and sparse, as mkfs.fat -C leaves
# it) against the same installation into a host folder, and against `mcopy -s` of the
# installed files onto the same image followed by an fsync. Whole runs of kzsetup (start-up
# included), the target made afresh before each run and outside the time taken. Every run
# must end in the saved selections (exit 0 with --exit-status) with KZ.EXE on the target,
# or the benchmark fails.
#
#   bench/image_install_bench.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
build=$(cd "${1:?usage: image_install_bench.sh BUILD_DIR}" && pwd)
kzsetup=$build/kzsetup
tmp=$(mktemp -d "${KZ_BENCH_SCRATCH:-${TMPDIR:-/tmp}}/image-install.XXXXXX")
export BENCH_TMP=$tmp
trap 'rm -rf "$tmp"' EXIT
export BENCH_LOG=$tmp/log

demo_diskettes "$tmp"

dd if=/dev/zero of="$tmp/full.img" bs=1M count=32 status=none
mkfs.fat -F 16 --invariant "$tmp/full.img" >/dev/null
mkfs.fat -C -F 16 --invariant "$tmp/sparse.img" 32768 >/dev/null

# The installation, then a check that it put the product where it belongs.
install_into() { # TARGET
    "$kzsetup" --drive "A=$set_arg" --drive "C=$1" --cd 'A:\' --auto-insert --exit-status \
        --keys "$keys" || return
    if [ -d "$1" ]; then
        test -s "$1/KZ/KZ.EXE"
    else
        MTOOLS_SKIP_CHECK=1 mdir -i "$1" ::KZ/KZ.EXE >/dev/null
    fi
}
prepare() { # KIND
    rm -rf "$tmp/c" "$tmp/c.img" "$tmp"/.c.img.*
    case $1 in
    folder) mkdir "$tmp/c" ;;
    full) cp "$tmp/full.img" "$tmp/c.img" ;;
    sparse) cp --sparse=always "$tmp/sparse.img" "$tmp/c.img" ;;
    esac
    sync
}
export -f install_into
export set_arg keys kzsetup

BENCH_BEFORE='prepare folder' folder=$(median_run bash -c 'install_into "$1"' _ "$tmp/c")
BENCH_BEFORE='prepare full' full=$(median_run bash -c 'install_into "$1"' _ "$tmp/c.img")
BENCH_BEFORE='prepare sparse' sparse=$(median_run bash -c 'install_into "$1"' _ "$tmp/c.img")

# The peer: the files the folder installation wrote, copied onto the same image by mtools.
prepare folder
install_into "$tmp/c" >>"$BENCH_LOG" 2>&1 || bench_fail "the folder installation failed"
mv "$tmp/c" "$tmp/files"
mcopy_into() { MTOOLS_SKIP_CHECK=1 mcopy -s -i "$1" "$2/KZ" ::/ && sync "$1"; }
export -f mcopy_into
BENCH_BEFORE='prepare full' mcopy_full=$(median_run bash -c 'mcopy_into "$1" "$2"' _ "$tmp/c.img" "$tmp/files")

section="Installing the demo product (kzsetup, whole process)"
bench_row "$section" "into a host folder" "$(ns_to_ms "$folder")" ms
bench_row "$section" "onto FAT16 32 MB, allocated" "$(ns_to_ms "$full")" ms \
    "host folder" "$(ns_to_ms "$folder")" "mcopy -s + fsync" "$(ns_to_ms "$mcopy_full")"
bench_row "$section" "onto FAT16 32 MB, sparse" "$(ns_to_ms "$sparse")" ms \
    "host folder" "$(ns_to_ms "$folder")"

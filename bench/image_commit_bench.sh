#!/usr/bin/env bash
# What committing onto a disk image costs against the image's size: the demo product's first
# installation onto FAT16 images of 32 MB and of 2 GB, each sparse (as mkfs.fat -C leaves it)
# and with every byte allocated on the host (fallocate), installing the same files. Whole runs
# of kzsetup; before each (outside the time taken) the image's first MiB, its FATs and root
# directory with it, is put back as it was, so that every run installs the same files onto the
# same free clusters. The images lie on the host's disk (TMPDIR, or KZ_IMAGE_BENCH_DIR), not
# on a RAM disk, so that the commit's flushes are counted. Every run must end in the saved
# selections (exit 0 with --exit-status) with KZ.EXE on the image, and leave no journal.
#
#   bench/image_commit_bench.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
build=$(cd "${1:?usage: image_commit_bench.sh BUILD_DIR}" && pwd)
kzsetup=$build/kzsetup
tmp=$(mktemp -d "${KZ_IMAGE_BENCH_DIR:-${TMPDIR:-/tmp}}/image-commit.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
export BENCH_LOG=$tmp/log

demo_diskettes "$tmp"

# KIND SIZE_KB: sparse or allocated.
make_image() {
    local img=$tmp/$1-$2.img
    if [ "$1" = allocated ]; then
        fallocate -l $(($2 * 1024)) "$img"
        mkfs.fat -F 16 --invariant "$img" >/dev/null
    else
        mkfs.fat -C -F 16 --invariant "$img" "$2" >/dev/null
    fi
    dd if="$img" of="$img.head" bs=1M count=1 status=none
}
restore() { # IMAGE
    dd if="$1.head" of="$1" bs=1M conv=notrunc status=none
    sync "$1"
}
install_onto() { # IMAGE
    "$kzsetup" --drive "A=$set_arg" --drive "C=$1" --cd 'A:\' --auto-insert --exit-status \
        --keys "$keys" || return
    MTOOLS_SKIP_CHECK=1 mdir -i "$1" ::KZ/KZ.EXE >/dev/null || return
    ! ls "$(dirname "$1")"/.kzsetup-journal-* >/dev/null 2>&1
}
export -f install_onto restore
export set_arg keys kzsetup

section="Committing onto a disk image: 2 GB against 32 MB (kzsetup, whole process)"
for kind in sparse allocated; do
    make_image "$kind" 32768
    make_image "$kind" 2095104 # the largest FAT16 volume (32 KB clusters)
    small=$tmp/$kind-32768.img big=$tmp/$kind-2095104.img
    BENCH_BEFORE="restore '$small'" t_small=$(median_run bash -c 'install_onto "$1"' _ "$small")
    BENCH_BEFORE="restore '$big'" t_big=$(median_run bash -c 'install_onto "$1"' _ "$big")
    bench_row "$section" "FAT16 32 MB, $kind" "$(ns_to_ms "$t_small")" ms
    bench_row "$section" "FAT16 2 GB, $kind" "$(ns_to_ms "$t_big")" ms \
        "32 MB $kind" "$(ns_to_ms "$t_small")"
    rm -f "$small" "$big"
done

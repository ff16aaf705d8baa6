#!/usr/bin/env bash
# A first installation of the demo product onto a 32 MB FAT16 disk kept as a dynamic VHD (read
# and written natively) and as a qcow2 image (through qemu-img: a raw working copy, converted
# back at the save), against the same installation onto the raw image they were made from.
# Whole runs of kzsetup, the target made afresh before each run and outside the time taken;
# every run must end in the saved selections, and a last run of each must leave KZ.EXE on the
# disk as qemu-img reads it, or the benchmark fails.
#
#   bench/virtual_disk_install_bench.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
build=$(cd "${1:?usage: virtual_disk_install_bench.sh BUILD_DIR}" && pwd)
kzsetup=$build/kzsetup
command -v qemu-img >/dev/null || bench_fail "qemu-img (Debian package qemu-utils) is not installed"
tmp=$(mktemp -d "${KZ_BENCH_SCRATCH:-${TMPDIR:-/tmp}}/virtual-disk.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
export BENCH_LOG=$tmp/log

demo_diskettes "$tmp"

mkfs.fat -C -F 16 --invariant "$tmp/raw.img" 32768 >/dev/null
qemu-img convert -f raw -O vpc -o subformat=dynamic,force_size=on "$tmp/raw.img" "$tmp/disk.vhd"
qemu-img convert -f raw -O qcow2 "$tmp/raw.img" "$tmp/disk.qcow2"

install_into() { # TARGET
    "$kzsetup" --drive "A=$set_arg" --drive "C=$1" --cd 'A:\' --auto-insert --exit-status \
        --keys "$keys"
}
prepare() { # FILE
    rm -rf "$tmp/c".* "$tmp"/.c.*
    cp --sparse=always "$tmp/$1" "$tmp/c.${1##*.}"
    sync
}
export -f install_into
export set_arg keys kzsetup

BENCH_BEFORE='prepare raw.img' raw=$(median_run bash -c 'install_into "$1"' _ "$tmp/c.img")
BENCH_BEFORE='prepare disk.vhd' vhd=$(median_run bash -c 'install_into "$1"' _ "$tmp/c.vhd")
BENCH_BEFORE='prepare disk.qcow2' qcow2=$(median_run bash -c 'install_into "$1"' _ "$tmp/c.qcow2")

# The product is on each disk as qemu-img reads it.
for f in raw.img:raw disk.vhd:vpc disk.qcow2:qcow2; do
    prepare "${f%%:*}"
    file=${f%%:*}; target=$tmp/c.${file##*.}
    install_into "$target" >>"$BENCH_LOG" 2>&1 || bench_fail "installing onto ${f%%:*} failed"
    qemu-img convert -f "${f##*:}" -O raw "$target" "$tmp/check.img"
    MTOOLS_SKIP_CHECK=1 mdir -i "$tmp/check.img" ::KZ/KZ.EXE >/dev/null ||
        bench_fail "no KZ.EXE on ${f%%:*} after the installation"
done

section="Installing the demo product onto virtual-machine disks (kzsetup, whole process)"
bench_row "$section" "onto a raw FAT16 32 MB image" "$(ns_to_ms "$raw")" ms
bench_row "$section" "onto a dynamic VHD of it" "$(ns_to_ms "$vhd")" ms \
    "raw image" "$(ns_to_ms "$raw")"
bench_row "$section" "onto a qcow2 image of it" "$(ns_to_ms "$qcow2")" ms \
    "raw image" "$(ns_to_ms "$raw")"

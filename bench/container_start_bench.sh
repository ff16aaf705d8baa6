#!/usr/bin/env bash
# The start-up of kzsetup on containers against the number of members and the bytes they
# decompress to: tiny FAT12 diskettes (2 KB each) in a .7z, tiny diskettes beside one zero file
# that compresses to nothing, and diskette folders of large files. Whole runs to the first
# screen (Esc leaves it), each row with the run's peak memory; a set larger than the bound is
# refused at once. Containers are made with bsdtar (Debian package libarchive-tools).
#
#   bench/container_start_bench.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
build=$(cd "${1:?usage: container_start_bench.sh BUILD_DIR}" && pwd)
kzsetup=$build/kzsetup
command -v bsdtar >/dev/null || bench_fail "bsdtar (Debian package libarchive-tools) is not installed"
tmp=$(mktemp -d "${KZ_BENCH_SCRATCH:-${TMPDIR:-/tmp}}/container-start.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
export BENCH_LOG=$tmp/log BENCH_TMP=$tmp
mkdir -p "$tmp/c"

# A FAT12 volume of four sectors: boot sector, FAT, root directory, one cluster.
tiny() { # FILE
    {
        printf '\xeb\x3c\x90KZTINY  \x00\x02\x01\x01\x00\x01\x10\x00\x04\x00\xf8\x01\x00\x01\x00\x01\x00'
        head -c 482 /dev/zero
        printf '\x55\xaa\xf8\xff\xff'
        head -c 1533 /dev/zero
    } >"$1"
}
# seven zip of what lies in a folder: make_7z NAME (the folder $tmp/NAME.d)
make_7z() { (cd "$tmp/$1.d" && bsdtar --format 7zip -cf "$tmp/$1.7z" .); }
images() { # NAME COUNT
    mkdir -p "$tmp/$1.d"
    tiny "$tmp/$1.d/DISK1.IMG"
    for i in $(seq 2 "$2"); do cp "$tmp/$1.d/DISK1.IMG" "$tmp/$1.d/DISK$i.IMG"; done
}
# Runs kzsetup on A=CONTAINER, which must end with EXIT (0: its first screen was shown).
start() { # CONTAINER EXIT
    local rc=0
    "$kzsetup" --drive "A=$1" --drive "C=$tmp/c" --cd 'A:\' --keys Esc || rc=$?
    [ "$rc" -eq "$2" ]
}
export -f start
export kzsetup tmp

section="Start-up on a container: time to the first screen or the refusal (kzsetup, whole process)"
row() { # CASE CONTAINER EXIT
    local t rss
    t=$(median_run bash -c 'start "$1" "$2"' _ "$2" "$3")
    rss=$(cat "$tmp/rss")
    bench_row "$section" "$1, peak $((rss / 1024)) MB" "$(ns_to_ms "$t")" ms
}

for n in 4 20 99; do
    images "n$n" "$n" && make_7z "n$n"
    row "$n tiny diskettes ($(stat -c %s "$tmp/n$n.7z") bytes)" "$tmp/n$n.7z" 0
done
images n6000 6000 && make_7z n6000
row "6000 tiny diskettes, refused: more than 99" "$tmp/n6000.7z" 1

for mb in 64 128 250; do
    images "z$mb" 20
    head -c $((mb << 20)) /dev/zero >"$tmp/z$mb.d/ZERO.BIN"
    make_7z "z$mb"
    row "20 tiny diskettes beside a $mb MB zero file" "$tmp/z$mb.7z" 0
done
images z300 20
head -c $((300 << 20)) /dev/zero >"$tmp/z300.d/ZERO.BIN"
make_7z z300
row "20 tiny diskettes beside a 300 MB zero file, refused: over 256 MB" "$tmp/z300.7z" 1

mkdir -p "$tmp/f.d"
for i in 1 2 3 4; do
    mkdir -p "$tmp/f.d/DISK$i"
    head -c $((63 << 20)) /dev/zero >"$tmp/f.d/DISK$i/BIG.BIN"
    tiny "$tmp/f.d/DISK$i/SMALL.BIN"
done
make_7z f
row "4 diskette folders of 63 MB each (252 MB kept)" "$tmp/f.7z" 0

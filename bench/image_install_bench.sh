#!/usr/bin/env bash
# A first installation of the demo product onto a FAT16 hard-disk image against the same
# installation into a host folder: medians of RUNS whole runs of kzsetup each (start-up
# included), the target made afresh before each run and outside the time taken.
#
#   bench/image_install_bench.sh BUILD_DIR [RUNS]
set -euo pipefail
build=${1:?usage: image_install_bench.sh BUILD_DIR [RUNS]}
runs=${2:-21}
kzsetup=$build/kzsetup kzdemo=$build/tools/kzdemo/kzdemo
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$kzdemo" diskettes "$tmp/d" >/dev/null
set_arg="$tmp/d/DISK1,$tmp/d/DISK2,$tmp/d/DISK3,$tmp/d/DISK4"
keys="Enter @A=$tmp/d/DISK2 Enter @A=$tmp/d/DISK3 Enter @A=$tmp/d/DISK4 Enter"

# Hard-disk images of 32 MB: one whose every byte is allocated on the host, as an emulator's
# image usually is, and a sparse one as mkfs.fat -C leaves it.
dd if=/dev/zero of="$tmp/full.img" bs=1M count=32 status=none
mkfs.fat -F 16 --invariant "$tmp/full.img" >/dev/null
mkfs.fat -C -F 16 --invariant "$tmp/sparse.img" 32768 >/dev/null

now_us() { echo $(( $(date +%s%N) / 1000 )); }

# Prints the median time in microseconds of installing onto what `prepare` makes at $target.
measure() { # KIND
    local kind=$1 times=() target
    for ((i = 0; i < runs; i++)); do
        rm -rf "$tmp/c" "$tmp/c.img" "$tmp/.c.img.kzsetup-new"
        case $kind in
        folder) mkdir "$tmp/c"; target=$tmp/c ;;
        full) cp "$tmp/full.img" "$tmp/c.img"; target=$tmp/c.img ;;
        sparse) cp --sparse=always "$tmp/sparse.img" "$tmp/c.img"; target=$tmp/c.img ;;
        esac
        sync
        local start end
        start=$(now_us)
        "$kzsetup" --drive "A=$set_arg" --drive "C=$target" --cd 'A:\' --keys "$keys" \
            >/dev/null 2>&1 || [ $? -eq 3 ]
        end=$(now_us)
        times+=($((end - start)))
    done
    printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p"
}

folder=$(measure folder)
full=$(measure full)
sparse=$(measure sparse)
ratio() { awk -v a="$1" -v b="$folder" 'BEGIN { printf "%.2fx", a / b }'; }
echo "first installation of the demo product, median of $runs runs"
printf '%-34s %8s %8s\n' "target" "ms" "ratio"
printf '%-34s %8.1f %8s\n' "host folder" "$(awk -v t="$folder" 'BEGIN{print t/1000}')" "1.00x"
printf '%-34s %8.1f %8s\n' "FAT16 image, 32 MB allocated" "$(awk -v t="$full" 'BEGIN{print t/1000}')" "$(ratio "$full")"
printf '%-34s %8.1f %8s\n' "FAT16 image, 32 MB sparse" "$(awk -v t="$sparse" 'BEGIN{print t/1000}')" "$(ratio "$sparse")"

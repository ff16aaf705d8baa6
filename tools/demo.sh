#!/usr/bin/env bash
# Runs kzsetup on the demo distribution inside the build tree: drive A: holds the four demo
# diskettes, named by their labels (the first inserted; F12 inserts the next), drive C: is an
# empty hard disk in build/demo/c, and the run starts in A:\, so it is a first installation.
# "demo.sh BUILD image" does the same from a .7z of diskette images onto a FAT16 hard-disk image.
set -euo pipefail
BUILD=$1; shift
DEMO=$BUILD/demo
rm -rf "$DEMO"
mkdir -p "$DEMO/c"
"$BUILD/tools/kzdemo/kzdemo" diskettes "$DEMO"
LABELS=("Program" "Typeface Disk 1" "Typeface Disk 2" "Typeface Disk 3")
DISKS="$DEMO/${LABELS[0]},$DEMO/${LABELS[1]},$DEMO/${LABELS[2]},$DEMO/${LABELS[3]}"
if [ "${1:-}" = image ]; then
    # The download and the emulator's disk: the diskettes as labelled 1.44 MB images in a .7z,
    # installed onto a 32 MB FAT16 hard-disk image (mdir -i build/demo/hd.img ::KZ shows it).
    shift
    export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1
    # Each labelled as its prompt names it, so the status line and the prompt agree, within the
    # 11 upper-case characters of a FAT label ("Typeface Disk 1" has 15: "TYPEFACE 1").
    VOLUMES=("PROGRAM" "TYPEFACE 1" "TYPEFACE 2" "TYPEFACE 3")
    for i in 1 2 3 4; do
        mkfs.fat -C --invariant -n "${VOLUMES[$((i - 1))]}" "$DEMO/DISK$i.IMG" 1440 >/dev/null
        mcopy -i "$DEMO/DISK$i.IMG" "$DEMO/${LABELS[$((i - 1))]}"/* ::
    done
    (cd "$DEMO" && bsdtar --format 7zip -cf scrivello.7z DISK1.IMG DISK2.IMG DISK3.IMG DISK4.IMG)
    mkfs.fat -C --invariant -F 16 -n HARDDISK "$DEMO/hd.img" 32768 >/dev/null
    exec "$BUILD/kzsetup" --drive "A=$DEMO/scrivello.7z" --drive "C=$DEMO/hd.img" --cd 'A:\' "$@"
fi
exec "$BUILD/kzsetup" --drive "A=$DISKS" --drive "C=$DEMO/c" --cd 'A:\' "$@"

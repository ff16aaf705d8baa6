#!/usr/bin/env bash
# Runs kzsetup on the demo distribution inside the build tree: drive A: holds the four demo
# diskettes (the first inserted; F12 inserts the next), drive C: is an empty hard disk in
# build/demo/c, and the run starts in A:\, so it is a first installation.
set -euo pipefail
BUILD=$1; shift
DEMO=$BUILD/demo
rm -rf "$DEMO"
mkdir -p "$DEMO/c"
"$BUILD/tools/kzdemo/kzdemo" diskettes "$DEMO"
DISKS=$DEMO/DISK1,$DEMO/DISK2,$DEMO/DISK3,$DEMO/DISK4
exec "$BUILD/kzsetup" --drive "A=$DISKS" --drive "C=$DEMO/c" --cd 'A:\' "$@"

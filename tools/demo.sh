#!/usr/bin/env bash
# Runs kzsetup on a demo product inside the build tree: drive C: is build/demo/c, and the run
# starts in C:\KZ\, which holds the product, so it is a configuration run.
set -euo pipefail
BUILD=$1; shift
DEMO=$BUILD/demo
rm -rf "$DEMO"
mkdir -p "$DEMO/c"
"$BUILD/tools/kzdemo/kzdemo" product "$DEMO/c/KZ"
exec "$BUILD/kzsetup" --drive "C=$DEMO/c" --cd 'C:\KZ' "$@"

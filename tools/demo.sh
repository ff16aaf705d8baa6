#!/usr/bin/env bash
# Runs kzsetup on the demo distribution inside the build tree.
set -euo pipefail
BUILD=$1; shift
DEMO=$BUILD/demo
rm -rf "$DEMO"
mkdir -p "$DEMO/c"
exec "$BUILD/kzsetup" --drive "C=$DEMO/c" --cd 'C:\' "$@"

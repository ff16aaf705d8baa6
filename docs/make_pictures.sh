#!/usr/bin/env bash
# Regenerates the README's pictures of the demo (docs/*.png) from scripted runs of kzsetup.
# Each run stops on the screen to show: the key script ends there, kzsetup exits with code 3
# and its last picture is that screen. A picture is replaced only when the screen log shows the
# screen's own text, so a screen that is not there (yet) never leaves a wrong picture behind.
set -uo pipefail
BUILD=$(cd "$1" && pwd)
DOCS=$(cd "$(dirname "$0")" && pwd)
KZSETUP=$BUILD/kzsetup
KZDEMO=$BUILD/tools/kzdemo/kzdemo
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

for tool in "$KZSETUP" "$KZDEMO"; do
    [ -x "$tool" ] || { echo "docs: $tool is not built" >&2; exit 1; }
done

failed=0
# shot NAME TEXT EXIT KZSETUP-ARGS...: runs kzsetup and keeps the last picture as docs/NAME.png
# when the last logged screen holds TEXT and kzsetup exited with EXIT.
shot() {
    local name=$1 text=$2 want=$3; shift 3
    local dir=$WORK/$name
    mkdir -p "$dir"
    (cd "$dir" && "$KZSETUP" "$@" --screen-log "$dir/screen.log" --screenshots "$dir/pics" \
        >"$dir/out.txt" 2>"$dir/err.txt")
    local got=$?
    local last
    last=$(ls "$dir/pics"/screen-*.png 2>/dev/null | tail -n 1)
    local screen
    screen=$(awk '/^--- screen /{s=""} {s=s $0 "\n"} END{printf "%s", s}' "$dir/screen.log" 2>/dev/null)
    if [ "$got" != "$want" ] || [ -z "$last" ] || ! grep -qF -- "$text" <<<"$screen"; then
        echo "docs: $name: no picture (exit $got, wanted $want; screen without \"$text\")" >&2
        sed 's/^/  /' "$dir/err.txt" | tail -n 5 >&2
        failed=1
        return
    fi
    cp "$last" "$DOCS/$name.png"
    echo "docs: $name.png"
}

# A configured product, and the demo distribution on four diskettes.
mkdir -p "$WORK/c/KZ" "$WORK/inst/c"
"$KZDEMO" product "$WORK/c/KZ" --all || { echo "docs: kzdemo product failed" >&2; exit 1; }
if ! "$KZDEMO" diskettes "$WORK/disks" >/dev/null 2>&1; then
    # A kzdemo without diskettes: pack the demo product's files into a four-volume archive.
    mkdir -p "$WORK/all" "$WORK/disks/Program"
    "$KZDEMO" product "$WORK/all" --all >/dev/null &&
        files=("$WORK/all"/*) &&
        "$BUILD/tools/kzarc/kzarc" create --volume-size $(($(cat "${files[@]}" | wc -c) / 4)) \
            "$WORK/volumes" "${files[@]}" >/dev/null &&
        mv "$WORK/volumes/KZ1.PRG" "$WORK/disks/Program/" &&
        cp "$WORK/all/KZSETUP.EXE" "$WORK/disks/Program/" ||
        { echo "docs: cannot make the demo diskettes" >&2; exit 1; }
fi

product=(--drive "C=$WORK/c" --cd 'C:\KZ')
shot main-menu "Scrivello 3.00 Setup" 3 "${product[@]}" --keys ''
shot help-page "Help - Printer Port Selection" 3 "${product[@]}" --keys 'F1'
shot color-editor "Color Selection Menu" 3 "${product[@]}" --keys 'Down Down Enter'
shot serial-protocol "Serial Protocol Selection" 3 "${product[@]}" \
    --keys 'Down Enter Down Down Enter'
# The first diskette as a diskette image, as users keep their diskettes today.
disk1=$WORK/disks/Program
if mkfs.fat -C -n KZDISK1 "$WORK/DISK1.IMG" 1440 >/dev/null 2>&1 &&
    MTOOLS_SKIP_CHECK=1 mcopy -i "$WORK/DISK1.IMG" "$disk1"/* :: 2>/dev/null; then
    disk1=$WORK/DISK1.IMG
fi
shot diskette-prompt "Please insert Typeface Disk 1 into drive." 3 \
    --drive "A=$disk1" --drive "C=$WORK/inst/c" --cd 'A:\' --keys 'Enter'
shot closing-screen "Your selections have been setup in" 0 "${product[@]}" --keys 'F2'
exit $failed

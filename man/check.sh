#!/usr/bin/env bash
# Installs a build into a scratch prefix and checks what lands there: the three programs and
# their manual pages, that each page renders without warnings and names the other two under
# SEE ALSO, and that --version of each installed program prints the project's version.
set -euo pipefail
BUILD=$1 VERSION=$2
PREFIX=$(mktemp -d)
trap 'rm -rf "$PREFIX"' EXIT
cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null
status=0
for prog in kzsetup kzarc kzdemo; do
    bin=$PREFIX/bin/$prog page=$PREFIX/share/man/man1/$prog.1
    [ -x "$bin" ] || { echo "not installed: bin/$prog"; status=1; continue; }
    [ -f "$page" ] || { echo "not installed: share/man/man1/$prog.1"; status=1; continue; }
    got=$("$bin" --version)
    [ "$got" = "$prog $VERSION" ] || { echo "$prog --version says '$got', not '$prog $VERSION'"; status=1; }
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)
    [ -z "$warnings" ] || { echo "$prog.1 renders with warnings:"; echo "$warnings"; status=1; }
    text=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES; do
        grep -q "^$section" <<<"$text" || { echo "$prog.1 has no $section section"; status=1; }
    done
    seeAlso=$(sed -n '/^SEE ALSO/,/^[A-Z]/p' <<<"$text")
    for other in kzsetup kzarc kzdemo; do
        [ "$other" = "$prog" ] || grep -q "$other(1)" <<<"$seeAlso" ||
            { echo "$prog.1 does not name $other(1) under SEE ALSO"; status=1; }
    done
done
# The demo builder comes along, and what kzsetup's page says to try runs: the demo's first
# installation, here with a key script instead of a person.
demo=$(mktemp -d)
trap 'rm -rf "$PREFIX" "$demo"' EXIT
if [ ! -x "$PREFIX/bin/kzdemo" ]; then
    echo "not installed: bin/kzdemo"; status=1
elif ! "$PREFIX/bin/kzdemo" diskettes "$demo" || ! mkdir -p "$demo/c" ||
     ! (cd "$demo" && "$PREFIX/bin/kzsetup" --drive 'A=Program,Typeface Disk 1,Typeface Disk 2,Typeface Disk 3' \
            --drive C=c --cd 'A:\' --auto-insert --exit-status --keys 'Enter Enter Enter Enter Esc') ||
     [ ! -f "$demo/c/KZ/KZ.EXE" ]; then
    echo "the demo of kzsetup's manual page does not install"; status=1
fi
[ $status -eq 0 ] && echo "install: kzsetup, kzarc, kzdemo and their manual pages in place"
exit $status

#!/usr/bin/env bash
# ./build.sh --help names every verb that build.sh takes (read from its case labels) and the
# demo's variants, and says where the other arguments go; an unknown verb is one line naming
# it, exit 2. Neither needs a package or a build.
# Usage: build_help.sh SOURCE_DIR
set -uo pipefail
BUILD_SH=$1/build.sh
FAILED=0
fail() { echo "FAIL: $*"; FAILED=1; }

help=$("$BUILD_SH" --help) || fail "--help exits $?"
[[ $("$BUILD_SH" help) == "$help" && $("$BUILD_SH" -h) == "$help" ]] || fail "help, -h and --help differ"
verbs=$(sed -n 's/^\([a-z|-]*\))$/\1/p' "$BUILD_SH" | tr '|' '\n' | grep -v '^-')
[[ -n $verbs ]] || fail "no verbs found in build.sh"
for verb in $verbs; do
    grep -qE "^  ([a-z, -]*[ ,])?$verb( |,|$)" <<<"$help" || fail "--help does not list '$verb'"
done
for variant in "demo image" "demo /n" "demo --auto-insert" "fuzz [SECONDS]"; do
    grep -qF "  $variant" <<<"$help" || fail "--help does not list '$variant'"
done
for passed in "go to kzsetup" "go to ctest" "go to bench/run.sh"; do
    grep -qF "$passed" <<<"$help" || fail "--help does not say that arguments $passed"
done

err=$("$BUILD_SH" no-such-verb 2>&1 >/dev/null)
code=$?
[[ $code == 2 ]] || fail "an unknown verb exits $code, not 2"
[[ $err == "build.sh: unknown verb 'no-such-verb' (demo, test, fuzz, bench, docs, help)"$'\n'"Try './build.sh --help' for more information." ]] ||
    fail "an unknown verb says: $err"

[[ $FAILED == 0 ]] && echo "all passed"
exit $FAILED

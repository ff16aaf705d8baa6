#!/usr/bin/env bash
# Every documented example runs: the blocks of README.md and man/*.1 that a marker line names
# are taken out and run as written, so that no example drifts from the programs. In a manual
# page's EXAMPLES section every block must carry the marker (a new one without it fails here).
#
# The marker, the line right before a block:
#   README.md:  <!-- example -->            before a ``` block
#   man pages:  .\" example                 before the .RS/.nf ... .fi block
# "example keys: KEYS" (a key script, such as "Enter F12 Enter Esc") gives the keys that are
# typed where the block runs kzsetup at the terminal (without --keys or --keys-file); a block
# that does so without keys fails. A run with --record gets those keys as its record (the
# recording at a real terminal is tested in terminal_session.sh).
#
# The blocks of one document run in turn, each in a fresh bash (set -e) started in the same
# scratch folder, so that an example may use what an earlier one made. That folder looks like
# the source tree from the README's view: `build/kzsetup` and `build/tools/kzdemo/kzdemo` are
# the programs under test, `tools/` the source's, `./build.sh demo ...` runs tools/demo.sh on
# that build as build.sh does once it has built; kzsetup, kzarc and kzdemo are on PATH.
# Usage: run_examples.sh SOURCE_DIR KZSETUP KZARC KZDEMO
set -uo pipefail
SOURCE=$1 KZSETUP=$2 KZARC=$3 KZDEMO=$4
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1 LC_ALL=C.UTF-8

# The programs as the examples call them.
mkdir -p "$WORK/bin"
cat >"$WORK/bin/kzsetup" <<EOF
#!/usr/bin/env bash
# kzsetup at the terminal types the example's keys instead (see run_examples.sh).
args=("\$@") scripted=0
for a in "\$@"; do
    case \$a in --keys | --keys=* | --keys-file | --keys-file=* | -h | --help | -V | --version) scripted=1 ;; esac
done
[[ \$scripted == 1 ]] && exec '$KZSETUP' "\$@"
[[ -n \${EXAMPLE_KEYS:-} ]] || { echo "examples: kzsetup at the terminal, but the marker gives no keys" >&2; exit 99; }
for ((i = 0; i < \${#args[@]}; i++)); do
    if [[ \${args[i]} == --record ]]; then
        printf '%s\n' "\$EXAMPLE_KEYS" >"\${args[i + 1]}"
        unset 'args[i]' 'args[i + 1]'
        break
    fi
done
exec '$KZSETUP' "\${args[@]}" --keys "\$EXAMPLE_KEYS"
EOF
chmod +x "$WORK/bin/kzsetup"
ln -s "$KZARC" "$WORK/bin/kzarc"
ln -s "$KZDEMO" "$WORK/bin/kzdemo"
export PATH="$WORK/bin:$PATH"

# Blocks as files: NAME.sh, the keys on their first line.
extract() { # DOCUMENT KIND OUTDIR
    awk -v kind="$2" -v out="$3" -v doc="$1" '
        function marker(line,   keys) {
            keys = line
            if (kind == "md") sub(/^<!-- example( keys: )?/, "", keys)
            else sub(/^\.\\" example( keys: )?/, "", keys)
            sub(/ *-->$/, "", keys)
            return keys
        }
        kind == "md" && /^<!-- example( |-->)/ { pending = 1; keys = marker($0); next }
        kind == "man" && /^\.\\" example( |$)/ { pending = 1; keys = marker($0); next }
        inside && ((kind == "md" && /^```/) || (kind == "man" && /^\.fi/)) {
            inside = 0; close(file); next
        }
        inside {
            line = $0
            if (kind == "man") { gsub(/\\-/, "-", line); gsub(/\\e/, "\\", line) }
            print line >> file
            next
        }
        pending && ((kind == "md" && /^```/) || (kind == "man" && /^\.nf/)) {
            pending = 0; inside = 1; n++
            file = sprintf("%s/%02d.sh", out, n)
            printf "# %s, the example at line %d\nexport EXAMPLE_KEYS=%s\n", doc, NR, quote(keys) > file
            next
        }
        function quote(s) { gsub(/\x27/, "\x27\\\x27\x27", s); return "\x27" s "\x27" }
    ' "$SOURCE/$1"
}

FAILED=0 RAN=0
# In a manual page's EXAMPLES every block is an example: one without its marker would drift.
unmarked=$(cd "$SOURCE" && awk '/^\.SH /{ ex = /EXAMPLES/ } /^\.\\" example/{ m = 1 }
    /^\.nf/{ if (ex && !m) print FILENAME ", line " FNR ": an example without its marker"; m = 0 }' man/*.1)
[[ -z $unmarked ]] || { echo "FAIL: $unmarked"; FAILED=1; }
for doc in README.md $(cd "$SOURCE" && ls man/*.1); do
    kind=man
    [[ $doc == *.md ]] && kind=md
    blocks=$WORK/blocks/${doc//\//_}
    scratch=$WORK/run/${doc//\//_}
    mkdir -p "$blocks" "$scratch/build/tools/kzdemo"
    ln -s "$SOURCE/tools" "$scratch/tools"
    ln -s "$WORK/bin/kzsetup" "$scratch/build/kzsetup"
    ln -s "$KZDEMO" "$scratch/build/tools/kzdemo/kzdemo"
    printf '%s\n' '#!/usr/bin/env bash' \
        '# build.sh once the build is there: only the demo is an example.' \
        '[[ ${1:-} == demo ]] || { echo "examples: ./build.sh $* is not run here" >&2; exit 99; }' \
        'shift; exec tools/demo.sh build "$@"' >"$scratch/build.sh"
    chmod +x "$scratch/build.sh"
    extract "$doc" "$kind" "$blocks"
    for block in "$blocks"/*.sh; do
        [[ -e $block ]] || continue
        RAN=$((RAN + 1))
        output=$(cd "$scratch" && bash -e -o pipefail "$block" </dev/null 2>&1)
        rc=$?
        if [[ $rc != 0 ]]; then
            echo "FAIL: $(head -n 1 "$block" | cut -c3-) ended with $rc:"
            sed -n '3,$p' "$block" | sed 's/^/    /'
            echo "  its output:"
            printf '%s\n' "$output" | tail -n 20 | sed 's/^/    /'
            FAILED=1
        fi
        # The image demo labels its diskettes as its prompts name them.
        if [[ -e $scratch/build/demo/DISK1.IMG && -z ${LABELS_SEEN:-} ]]; then
            LABELS_SEEN=1
            labels=$(for i in 1 2 3 4; do mlabel -s -i "$scratch/build/demo/DISK$i.IMG" ::; done |
                sed 's/ *$//')
            expected=$(printf ' Volume label is %s\n' PROGRAM "TYPEFACE 1" "TYPEFACE 2" "TYPEFACE 3")
            [[ $labels == "$expected" ]] ||
                { echo "FAIL: the image demo's labels read:"; echo "$labels"; FAILED=1; }
        fi
    done
    [[ -e $blocks/01.sh || $doc != README.md ]] || { echo "FAIL: no example marked in $doc"; FAILED=1; }
done
[[ -n ${LABELS_SEEN:-} ]] || { echo "FAIL: no example ran the image demo"; FAILED=1; }
[[ $FAILED == 0 ]] && echo "all $RAN examples ran"
exit $FAILED

#!/usr/bin/env bash
# An interactive kzsetup on the demo product, main menu showing, ended by SIGINT, SIGTERM or
# SIGHUP: the terminal it leaves behind is sane again (the same stty modes as before, so echo
# and canonical mode; the cursor shown; the normal screen back), and it ends by that signal.
# Runs in a private tmux server; without tmux it is skipped.
# Usage: terminal_safety.sh KZSETUP KZDEMO
set -uo pipefail
KZSETUP=$1
KZDEMO=$2
source "$(dirname "${BASH_SOURCE[0]}")/../support/tmux_session.sh"

modes() { tmx display -p '#{alternate_on} #{cursor_flag}'; }
waitModes() { # "ALTERNATE CURSOR", e.g. "0 1": the normal screen, the cursor shown
    local i
    for ((i = 0; i < 100; i++)); do
        [[ $(modes) == "$1" ]] && return 0
        sleep 0.05
    done
    return 1
}
programPid() { ps -o pid= --ppid "$(tmx display -p '#{pane_pid}')" | tr -d ' '; }

"$KZDEMO" product "$WORK/c/KZ" >/dev/null || { echo "cannot write the demo product"; exit 1; }

# The run inside the pane: a plain shell script, not an interactive shell, since one with job
# control puts the terminal modes back itself after a job killed by a signal.
{
    echo "stty -g >'$WORK/before'"
    echo "'$KZSETUP' --drive 'C=$WORK/c' --cd 'C:\\KZ'"
    echo 'echo STATUS=$?'
    echo "stty -g >'$WORK/after'"
    echo "stty -a >'$WORK/modes'"
    echo "printf 'TYPE> '"
    echo 'read line'
    echo 'echo "GOT=$line"'
    echo 'sleep 60'
} >"$WORK/run.sh"

for signal in INT TERM HUP; do
    echo "== main menu, then SIG$signal"
    tmx kill-server 2>/dev/null
    rm -f "$WORK"/before "$WORK"/after "$WORK"/modes
    tmx new-session -d -x 90 -y 30 "env TERM=screen sh '$WORK/run.sh'"
    waitFor "Press Esc to abandon NEW SETTINGS and Exit." || continue
    waitModes "1 0" || fail "the menu is not on the alternate screen with the cursor hidden: $(modes)"
    pid=$(programPid)
    [[ -n $pid ]] || { fail "no kzsetup process in the pane"; continue; }
    kill -"$signal" "$pid"
    case $signal in INT) code=130 ;; TERM) code=143 ;; HUP) code=129 ;; esac
    waitFor "STATUS=$code" || continue
    waitModes "0 1" || fail "SIG$signal left the alternate screen or a hidden cursor: $(modes)"
    waitFor "TYPE>" || continue
    if ! cmp -s "$WORK/before" "$WORK/after"; then
        fail "SIG$signal left other terminal modes: $(cat "$WORK/before") -> $(cat "$WORK/after")"
    fi
    for flag in echo icanon; do
        tr ' ' '\n' <"$WORK/modes" | grep -qx -- "$flag" || fail "SIG$signal left -$flag"
    done
    # Typed text is echoed, and taken when the line is complete.
    tmx send-keys "abc"
    waitFor "TYPE> abc" || fail "SIG$signal: typing is not echoed"
    tmx send-keys "def" Enter
    waitFor "GOT=abcdef" || fail "SIG$signal: the line is not read as a line"
done

[[ $FAILED == 0 ]] && echo "all passed"
exit $FAILED

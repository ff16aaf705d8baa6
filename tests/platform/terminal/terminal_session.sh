#!/usr/bin/env bash
# An interactive kzsetup on the demo product in a real terminal (a private tmux server):
# - suspended with Ctrl+Z from under a script that started it (the shell takes the terminal
#   back as soon as the script stops), one fg brings it back each time;
# - suspended, then ended with kill %1 (a SIGTERM and a SIGCONT in the background);
# - the terminal closed while a screen polls the keyboard (hang-up ignored): the program ends
#   instead of polling on;
# - the line under the screen names only the diskette keys that do something.
# Usage: terminal_session.sh KZSETUP KZDEMO
set -uo pipefail
KZSETUP=$1
KZDEMO=$2
source "$(dirname "${BASH_SOURCE[0]}")/../../support/tmux_session.sh"

programPid() { pgrep -f -- "--drive C=$WORK/c" | head -n 1; }
state() { ps -o stat= -p "$1" 2>/dev/null | tr -d ' '; }
waitStopped() { # PID...: up to 5 s until each is stopped
    local p i
    for p in "$@"; do
        for ((i = 0; i < 100; i++)); do
            [[ $(state "$p") == T* ]] && break
            sleep 0.05
        done
    done
}
ended() { # PID: up to 5 s until the process has gone
    local i
    for ((i = 0; i < 100; i++)); do
        kill -0 "$1" 2>/dev/null || return 0
        sleep 0.05
    done
    return 1
}

"$KZDEMO" product "$WORK/c/KZ" >/dev/null || { echo "cannot write the demo product"; exit 1; }
TITLE="Press Esc to abandon NEW SETTINGS and Exit."

echo "== suspended from under a script, resumed by one fg each time"
printf '%s\n' "'$KZSETUP' --drive 'C=$WORK/c' --cd 'C:\\KZ'" 'echo "SCRIPT ENDED $?"' >"$WORK/run.sh"
tmx new-session -d -x 90 -y 30 \
    "env -i PATH='$PATH' HOME='$WORK' TERM=screen LANG=C.UTF-8 PS1='PROMPT> ' bash --norc --noprofile -i"
PANE=""
waitFor "PROMPT>"
tmx send-keys "bash '$WORK/run.sh'" Enter
waitFor "$TITLE"
pid=$(programPid)
script=$(ps -o ppid= -p "$pid" | tr -d ' ')
resume() { # ROUND: fg brings the program back, running and drawn
    tmx send-keys "clear; fg" Enter
    waitFor "$TITLE" || return
    sleep 0.3 # a second stop would come right after the resume
    [[ $(state "$pid") == T* ]] && fail "$1: still stopped after fg ($(state "$pid"))"
    kill -CONT "$pid" 2>/dev/null # so that the run goes on either way
}
tmx send-keys C-z
waitStopped "$script" "$pid"
resume "Ctrl+Z"
# The order that Ctrl+Z may take too: the script stops first and the shell takes the
# terminal back; only then does the program see its stop signal.
kill -STOP "$script"
waitStopped "$script"
sleep 0.3 # the shell takes the terminal
kill -TSTP "$pid"
waitStopped "$pid"
resume "stopped after the script"
tmx send-keys Escape
waitFor "SCRIPT ENDED 0"

echo "== suspended, then ended with kill %1: it ends without an fg"
tmx send-keys "clear; '$KZSETUP' --drive 'C=$WORK/c' --cd 'C:\\KZ'" Enter
waitFor "$TITLE"
pid=$(programPid)
tmx send-keys C-z
waitStopped "$pid"
tmx send-keys "kill %1" Enter
ended "$pid" || { fail "still there after kill %1 ($(state "$pid"))"; kill -KILL "$pid"; }
tmx kill-server 2>/dev/null

echo "== the terminal closed on a polling screen, hang-up ignored: the program ends"
rm -rf "$WORK/c" && "$KZDEMO" product "$WORK/c/KZ" >/dev/null
tmx new-session -d -x 90 -y 30 -s keep "sleep 120" # keeps the server when the window goes
tmx new-window -t keep -n run \
    "sh -c \"trap '' HUP; exec env TERM=screen '$KZSETUP' --drive 'C=$WORK/c' --cd 'C:\\KZ'\""
PANE=keep:run
waitFor "$TITLE"
tmx send-keys -t keep:run Down
sleep 0.2
tmx send-keys -t keep:run Enter # Printer Interface Setup
waitFor "Parallel Ready Value"
tmx send-keys -t keep:run Enter # the ready value screen polls the keyboard
waitFor "(this value is being constantly updated)"
pid=$(programPid)
tmx kill-window -t keep:run
if ! ended "$pid"; then
    fail "still running 5 s after its terminal closed ($(ps -o stat=,pcpu= -p "$pid"))"
    kill "$pid"
fi

echo "== the diskette line under the screen names the keys of the drives that have a set"
tmx kill-server 2>/dev/null
"$KZDEMO" diskettes "$WORK/demo" >/dev/null || { echo "cannot write the demo diskettes"; exit 1; }
mkdir -p "$WORK/demo/c"
D=$WORK/demo
tmx new-session -d -x 90 -y 30 "env TERM=screen '$KZSETUP' --drive 'A=$D/DISK1,$D/DISK2' \
    --drive 'C=$D/c' --cd 'A:\\'; sleep 30"
PANE=""
waitFor "Directory Setup"
line=$(screen | sed -n 26p)
[[ $line == "Diskettes  A: DISK1 (1/2)   (F12: next in A:)" ]] || fail "row 26 reads '$line'"
tmx send-keys F12
waitFor "A: DISK2 (2/2)"

[[ $FAILED == 0 ]] && echo "all passed"
exit $FAILED

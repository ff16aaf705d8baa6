#!/usr/bin/env bash
# An interactive kzsetup on the demo product in a real terminal (a private tmux server):
# - suspended with Ctrl+Z from under a script that started it (the shell takes the terminal
#   back as soon as the script stops), one fg brings it back each time;
# - suspended, then ended with kill %1 (a SIGTERM and a SIGCONT in the background);
# - the terminal closed while a screen polls the keyboard (hang-up ignored): the program ends
#   instead of polling on;
# - the line under the screen names only the diskette keys that do something;
# - a run recorded with --record does the same again from its key file;
# - with only standard output redirected, the message says that one is no terminal;
# - at 80x24 with TERM=xterm and LC_ALL=C: 25 rows asked for, then the screen drawn in 24 rows
#   in ASCII and the line-drawing set, the diskette line in place of a blank row, the box's
#   bottom line kept;
# - as an unprivileged user, a host failure is named on stderr once the terminal is back;
# - a failure screen left with C stays on the terminal, the step that failed named below it;
# - a terminal too small says how to leave, and Esc or Ctrl-C leaves.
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
ended() { # PID: up to 5 s until the process has gone (a zombie has ended; its shell reaps it later)
    local i
    for ((i = 0; i < 100; i++)); do
        kill -0 "$1" 2>/dev/null || return 0
        [[ $(state "$1") == Z* ]] && return 0
        sleep 0.05
    done
    return 1
}

# A fresh server (and socket) for each part: a new server on the socket of one that is still
# going away can fail to start.
SERVERS=0
freshServer() {
    tmx kill-server 2>/dev/null
    SERVERS=$((SERVERS + 1))
    SOCKET=$WORK/tmux-$SERVERS.sock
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
freshServer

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
freshServer
"$KZDEMO" diskettes "$WORK/demo" >/dev/null || { echo "cannot write the demo diskettes"; exit 1; }
mkdir -p "$WORK/demo/c"
D=$WORK/demo
tmx new-session -d -x 90 -y 30 "env TERM=screen '$KZSETUP' \
    --drive 'A=$D/Program,$D/Typeface Disk 1' --drive 'C=$D/c' --cd 'A:\\'; sleep 30"
PANE=""
waitFor "Directory Setup"
line=$(screen | sed -n 26p)
[[ $line == "Diskettes  A: Program (1/2)   (F12: next in A:)" ]] || fail "row 26 reads '$line'"
tmx send-keys F12
waitFor "A: Typeface Disk 1 (2/2)"

echo "== a run recorded at the terminal does the same again from its key file"
freshServer
mkdir -p "$D/c1" "$D/c2"
SET="A=$D/Program,$D/Typeface Disk 1,$D/Typeface Disk 2,$D/Typeface Disk 3"
tmx new-session -d -x 80 -y 25 "env TERM=screen '$KZSETUP' --drive '$SET' --drive 'C=$D/c1' \
    --cd 'A:\\' --record '$WORK/rec.keys' --screen-log '$WORK/live.log'; sleep 30"
waitFor "Directory Setup"
tmx send-keys Enter
for n in 1 2 3; do
    waitFor "Please insert Typeface Disk $n into drive."
    tmx send-keys F12
    waitFor "A: Typeface Disk $n"
    tmx send-keys Enter
done
waitFor "Scrivello 3.00 Setup"
tmx send-keys Down Enter # Printer Interface Setup, typed in one go
waitFor "Printer Interface Setup"
tmx send-keys Escape
waitFor "Scrivello 3.00 Setup"
tmx send-keys Escape
waitFor "Your selections have been setup in KZ.EXE"
"$KZSETUP" --drive "$SET" --drive "C=$D/c2" --cd 'A:\' --keys-file "$WORK/rec.keys" \
    --screen-log "$WORK/replay.log" --exit-status || fail "the replay ended with $?"
cmp -s "$WORK/live.log" "$WORK/replay.log" ||
    { fail "the replay's screens differ:"; diff "$WORK/live.log" "$WORK/replay.log" | head -20; }
diff -r "$D/c1" "$D/c2" >/dev/null || fail "the replay installed other files"
grep -qx "F12" "$WORK/rec.keys" && grep -qx "# Please insert Typeface Disk 1 into drive." \
    "$WORK/rec.keys" || { fail "the record reads:"; cat "$WORK/rec.keys"; }

echo "== only standard output redirected: the message names it"
freshServer
tmx new-session -d -x 80 -y 25 "env TERM=screen '$KZSETUP' --drive 'C=$D/c' --cd 'C:\\' >'$WORK/out.txt'; \
    echo EXIT=\$?; sleep 30"
waitFor "EXIT=1"
waitFor "kzsetup: standard output is not a terminal"

echo "== 80x24, TERM=xterm, LC_ALL=C: 25 rows asked for; drawn in 24, in ASCII and line drawing"
freshServer
rm -rf "$D/c" && mkdir -p "$D/c"
# The short wait lets the pipe below catch the program's first bytes.
tmx new-session -d -x 80 -y 24 "sleep 0.5; cd '$D' && env TERM=xterm LC_ALL=C LANG=C '$KZSETUP' \
    --drive 'A=Program,Typeface Disk 1,Typeface Disk 2,Typeface Disk 3' --drive C=c --cd 'A:\\'; \
    sleep 30"
tmx pipe-pane -o "cat >>'$WORK/raw'"
waitFor "Directory Setup"
row() { screen | sed -n "$1p"; }
[[ $(row 24) == "Diskettes  A: Program (1/4)   (F12: next in A:)" ]] || fail "row 24 reads '$(row 24)'"
[[ $(row 22) == *"to confirm your directory and proceed to the Main Menu."* ]] ||
    fail "the legend is not on row 22: '$(row 22)'"
# The line-drawing set's corners and line, as the pane holds them.
[[ $(row 23) == m*qqq*j ]] || fail "the box has lost its bottom line: row 23 reads '$(row 23)'"
tmx send-keys Enter
for n in 1 2 3; do
    waitFor "Please insert Typeface Disk $n into drive."
    tmx send-keys F12
    waitFor "A: Typeface Disk $n ($((n + 1))/4)"
    tmx send-keys Enter
done
waitFor "Scrivello 3.00 Setup"
waitFor "Press Esc to abandon NEW SETTINGS and Exit."
tmx send-keys Escape
waitFor "Your selections have been setup in KZ.EXE"
[[ -f $D/c/KZ/KZ.EXE ]] || fail "nothing installed at 80x24"
grep -qF $'\e[8;25;80t' "$WORK/raw" || fail "the terminal was not asked for 25 rows"
grep -qF $'\e(0lqqq' "$WORK/raw" || fail "the frame is not drawn in the line-drawing set"
LC_ALL=C grep -q $'[\x80-\xff]' "$WORK/raw" && fail "bytes beyond ASCII in a C locale"

echo "== a failure screen left with C stays on the terminal, the failed step named below it"
freshServer
rm -rf "$D/c" && mkdir -p "$D/c"
tmx new-session -d -x 80 -y 30 "env TERM=screen '$KZSETUP' --drive 'A=$D/Program' \
    --drive 'C=$D/c' --cd 'A:\\' --exit-status; echo EXIT=\$?; sleep 30"
waitFor "Directory Setup"
tmx send-keys Enter
waitFor "Please insert Typeface Disk 1 into drive."
tmx send-keys Enter
waitFor "Continue? (press Y or N):"
tmx send-keys n
waitFor "An error has been reported while expanding the program files (1)."
tmx send-keys c
waitFor "EXIT=4"
waitFor "An error has been reported while expanding the program files (1)."
waitFor "kzsetup: the installation stopped while expanding"

echo "== a terminal too small says how to leave; Esc or Ctrl-C leaves"
freshServer
tmx new-session -d -x 70 -y 20 "env TERM=screen '$KZSETUP' --drive 'C=$D/c' --cd 'C:\\KZ'; \
    echo EXIT=\$?; sleep 30"
waitFor "Enlarge the window to go on, or press Esc or Ctrl-C to leave."
tmx send-keys Escape
waitFor "EXIT=130"
# Ctrl-C ends the shell of the pane as well: the program is watched instead.
freshServer
tmx new-session -d -x 70 -y 20 "env TERM=screen '$KZSETUP' --drive 'C=$D/c' --cd 'C:\\KZ'; \
    sleep 30"
waitFor "press Esc or Ctrl-C to leave."
pid=$(pgrep -f -- "^$KZSETUP --drive C=$D/c" | head -n 1)
[[ -n $pid ]] || fail "the program is not found"
tmx send-keys C-c
ended "$pid" || { fail "Ctrl-C did not end it ($(state "$pid"))"; kill "$pid"; }

if [[ $(id -u) == 0 ]] && command -v setpriv >/dev/null; then
    echo "== unprivileged, C: not writable: the failure named after the terminal is back"
    freshServer
    chmod 755 "$WORK"
    chown -R nobody "$D"
    mkdir -p "$WORK/rootc"
    tmx new-session -d -x 80 -y 25 "setpriv --reuid=nobody --regid=nogroup --clear-groups \
        env TERM=screen '$KZSETUP' --drive 'A=$D/Program' --drive 'C=$WORK/rootc' --cd 'A:\\' \
        --exit-status; echo EXIT=\$?; sleep 30"
    waitFor "Directory Setup"
    tmx send-keys Enter
    waitFor "An error has been reported while expanding the program files"
    tmx send-keys c
    waitFor "EXIT=7"
    waitFor "kzsetup: C:\KZ: $WORK/rootc/KZ: Permission denied (DOS error 5)"
fi

[[ $FAILED == 0 ]] && echo "all passed"
exit $FAILED

#!/usr/bin/env bash
# An interactive first installation of the demo that is ended at the first diskette prompt
# (WINLINK.EXE being expanded, its rest on the next diskette) by SIGTERM, by SIGHUP, by SIGINT
# or by its terminal closing: the member cut short is erased and stderr names it; the members
# before it stay whole; a signal ends the program by that signal.
# Runs in a private tmux server; without tmux it is skipped.
# Usage: interrupted_prompt.sh KZSETUP KZDEMO
set -uo pipefail
KZSETUP=$(realpath "$1")
KZDEMO=$2
source "$(dirname "${BASH_SOURCE[0]}")/../support/tmux_session.sh"

"$KZDEMO" diskettes "$WORK/disks" >/dev/null || { echo "cannot write the demo diskettes"; exit 1; }
"$KZDEMO" product "$WORK/whole" --all >/dev/null || { echo "cannot write the demo product"; exit 1; }
programPid() { ps -o pid= --ppid "$(tmx display -p '#{pane_pid}')" | tr -d ' '; }
waitGone() { # PID: up to 10 s until it has ended
    local i
    for ((i = 0; i < 200; i++)); do
        kill -0 "$1" 2>/dev/null || return 0
        sleep 0.05
    done
    return 1
}

for how in TERM HUP INT closed; do
    echo "== first diskette prompt, then $how"
    tmx kill-server 2>/dev/null
    rm -rf "$WORK/c" "$WORK/err" "$WORK/status"
    mkdir -p "$WORK/c"
    {
        echo "cd '$WORK/disks'"
        echo "'$KZSETUP' --drive 'A=Program,Typeface Disk 1,Typeface Disk 2,Typeface Disk 3' --drive 'C=$WORK/c' --cd 'A:\\' 2>'$WORK/err'"
        echo "echo \$? >'$WORK/status'"
        echo 'sleep 60'
    } >"$WORK/run.sh"
    tmx new-session -d -x 90 -y 30 "env TERM=screen sh '$WORK/run.sh'"
    waitFor "Enter the directory path" || continue
    tmx send-keys Enter
    waitFor "Please insert Typeface Disk 1 into drive." || continue
    pid=$(programPid)
    [[ -n $pid ]] || { fail "no kzsetup process in the pane"; continue; }
    if [[ $how == closed ]]; then
        tmx kill-server
    else
        kill -"$how" "$pid"
    fi
    waitGone "$pid" || { fail "$how: kzsetup is still running"; kill -KILL "$pid"; continue; }
    if [[ $how != closed ]]; then
        for ((i = 0; i < 100; i++)); do [[ -s $WORK/status ]] && break; sleep 0.05; done
        case $how in INT) code=130 ;; TERM) code=143 ;; HUP) code=129 ;; esac
        [[ $(cat "$WORK/status" 2>/dev/null) == "$code" ]] ||
            fail "$how: exit status $(cat "$WORK/status" 2>/dev/null), not $code"
    fi
    [[ -e $WORK/c/KZ/WINLINK.EXE ]] && fail "$how: WINLINK.EXE, cut short, is still there"
    grep -qF 'kzsetup: C:\KZ\WINLINK.EXE: erased, the run ended before it was whole' "$WORK/err" ||
        fail "$how: stderr does not name the erased member: $(cat "$WORK/err")"
    whole=0
    for f in "$WORK"/c/KZ/*; do
        name=${f##*/}
        [[ $name == KZSETUP.EXE ]] && continue
        cmp -s "$f" "$WORK/whole/$name" || fail "$how: $name is not whole"
        whole=$((whole + 1))
    done
    [[ $whole -gt 0 ]] || fail "$how: no member before the prompt was kept"
done

[[ $FAILED == 0 ]] && echo "all passed"
exit $FAILED

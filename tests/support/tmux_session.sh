# Shared by the tests that drive a program in a real terminal: a private tmux server (its own
# socket, no user configuration) removed with its scratch folder at exit, and helpers to read
# the pane. Source it after `set -uo pipefail`; without tmux the test is skipped (exit 77).
command -v tmux >/dev/null || { echo "tmux not installed: skipped"; exit 77; }
export LANG=C.UTF-8 LC_ALL=C.UTF-8
WORK=$(mktemp -d)
SOCKET=$WORK/tmux.sock
tmx() { tmux -S "$SOCKET" -f /dev/null "$@"; }
cleanup() { tmx kill-server 2>/dev/null; rm -rf "$WORK"; }
trap cleanup EXIT
FAILED=0
fail() { echo "FAIL: $*"; FAILED=1; }

screen() { tmx capture-pane -p ${PANE:+-t "$PANE"} "$@"; }
waitFor() { # TEXT: up to 10 s until the pane shows it (a fixed string)
    local i
    for ((i = 0; i < 200; i++)); do
        screen | grep -qF -- "$1" && return 0
        sleep 0.05
    done
    fail "waited for '$1'; the pane shows:"
    screen
    return 1
}

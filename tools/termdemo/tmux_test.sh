#!/usr/bin/env bash
# Drives termdemo in a real terminal (a private tmux server): glyphs, colours, keys, resizing,
# and the last screen left in the terminal at the end.
# Usage: tmux_test.sh TERMDEMO
set -uo pipefail
DEMO=$1
command -v tmux >/dev/null || { echo "tmux not installed: skipped"; exit 77; }
export LANG=C.UTF-8 LC_ALL=C.UTF-8
WORK=$(mktemp -d)
RUN=0
SOCKET=$WORK/tmux-$RUN.sock
tmx() { tmux -S "$SOCKET" -f /dev/null "$@"; }
cleanup() { tmx kill-server 2>/dev/null; rm -rf "$WORK"; }
trap cleanup EXIT
FAILED=0

fail() { echo "FAIL: $*"; FAILED=1; }
screen() { tmx capture-pane -p "$@"; }
# Waits up to 5 s until the pane shows the text (a fixed string).
waitFor() {
    local text=$1 i
    for ((i = 0; i < 100; i++)); do
        screen | grep -qF -- "$text" && return 0
        sleep 0.05
    done
    fail "waited for '$text'; the pane shows:"
    screen 2>&1
    return 1
}
row() { screen | sed -n "$1p"; }
expectRow() { # ROW TEXT: the row holds the text
    row "$1" | grep -qF -- "$2" || fail "row $1 lacks '$2': '$(row "$1")'"
}
keys() { # keys sent one by one, as typed
    local k
    for k in "$@"; do
        tmx send-keys "$k"
        sleep 0.05
    done
}

quit() { # Esc twice; the second only once the first has arrived on its own
    keys Escape
    waitFor "Last: 011B"
    keys Escape
    waitFor "EXIT=0"
}
demoPid() { ps -o pid= --ppid "$(tmx display -p '#{pane_pid}')" | tr -d ' '; }
modes() { tmx display -p '#{alternate_on} #{cursor_flag}'; }
waitModes() { # "ALTERNATE CURSOR" flags, e.g. "0 1": back on the normal screen, cursor shown
    local i
    for ((i = 0; i < 100; i++)); do
        [[ $(modes) == "$1" ]] && return 0
        sleep 0.05
    done
    return 1
}

start() { # TERM [options]
    local term=$1; shift
    tmx kill-server 2>/dev/null
    RUN=$((RUN + 1))
    SOCKET=$WORK/tmux-$RUN.sock # a fresh server for every run
    tmx new-session -d -x 90 -y 30 \
        "env TERM=$term ESCDELAY=25 '$DEMO' $*; echo EXIT=\$?; sleep 30"
    [[ $term == dumb ]] || waitFor "Terminal test: glyphs, colours and key words"
}

echo "== no terminal: a clear message and a failure status"
out=$("$DEMO" </dev/null 2>&1); rc=$?
[[ $rc == 1 && $out == *"standard input and standard output are not a terminal"* ]] ||
    fail "without a terminal: status $rc, '$out'"
start dumb # inside tmux, so that only TERM is wrong
waitFor "EXIT=1" && expectRow 1 "termdemo: the terminal type \"dumb\" cannot position the cursor"

echo "== glyphs, colours, keys (TERM=screen)"
start screen
expectRow 3 "0_   ☺ ☻ ♥ ♦ ♣ ♠ • ◘ ○ ◙ ♂ ♀ ♪ ♫ ☼"
expectRow 4 "1_ ► ◄ ↕ ‼ ¶ § ▬ ↨ ↑ ↓ → ← ∟ ↔ ▲ ▼"
expectRow 10 "7_ p q r s t u v w x y z { | } ~ ⌂"
expectRow 14 "B_ ░ ▒ ▓ │ ┤ ╡ ╢ ╖ ╕ ╣ ║ ╗ ╝ ╜ ╛ ┐"
expectRow 16 "D_ ╨ ╤ ╥ ╙ ╘ ╒ ╓ ╫ ╪ ┘ ┌ █ ▄ ▌ ▐ ▀"
expectRow 25 "└──────────────────────────────────────────────────────────────────────────────┘"
expectRow 26 "Status line: shown below the 80x25 screen"
# BIOS blue (1) is ANSI 4 and BIOS red (4) ANSI 1; bright foregrounds are bold on 8 colours.
colours=$(screen -e | sed -n 4p)
[[ $colours == *$'\e[44m10'* ]] || fail "background 1 is not blue: $(printf %q "$colours")"
[[ $colours == *$'\e[31m14'* ]] || fail "foreground 4 is not red: $(printf %q "$colours")"
[[ $colours == *$'\e[1m'* ]] || fail "bright foregrounds are not bold: $(printf %q "$colours")"

keys F1 a A 1 '!' Up C-Left S-F5 F12 BSpace Enter Tab Space
waitFor "Last: 3920"
expectRow 20 "Keys: 3B00 1E61 1E41 0231 0221 4800 7300 5800 8600 0E08 1C0D 0F09 3920"
keys Escape # alone: recognised once the ESC delay has passed
waitFor "Last: 011B"
keys M-x # Alt+X arrives as ESC x
waitFor "Last: 2D00"

tmx resize-window -x 60 -y 20
waitFor "This program needs at least 80 columns and 20 rows."
tmx resize-window -x 90 -y 30
waitFor "Terminal test: glyphs, colours and key words"
expectRow 21 "Last: 2D00"
expectRow 26 "Status line: shown below the 80x25 screen"

quit
[[ $(tmx display -p '#{alternate_on}') == 0 ]] || fail "still on the alternate screen"
# The last screen stays in the terminal, with what follows below it.
text=$(screen)
[[ $text == *"termdemo ended."* ]] || fail "last screen not left in the terminal: $text"
[[ $text == *"┘"*"EXIT=0"* ]] || fail "output after the program is not below its screen: $text"

echo "== monochrome attributes"
start screen --mono
mono=$(screen -e | sed -n 4p)
[[ $mono == *$'\e[4m11'* ]] || fail "foreground 1 is not underlined: $(printf %q "$mono")"
[[ $mono != *$'\e[44m'* ]] || fail "colours in monochrome: $(printf %q "$mono")"
quit

echo "== keys polled with timeout 0: a lone Esc still comes"
start screen --poll
keys F1
waitFor "Last: 3B00"
quit

echo "== terminal without an alternate screen (TERM=linux)"
start linux
keys F1
waitFor "Last: 3B00"
quit
text=$(screen)
[[ $text == *"termdemo ended."*"EXIT=0"* ]] || fail "last screen not left in the terminal: $text"

echo "== suspended, resumed, then interrupted: the terminal is put back each time"
tmx kill-server 2>/dev/null
RUN=$((RUN + 1))
SOCKET=$WORK/tmux-$RUN.sock
# An interactive shell with job control, so that Ctrl+Z stops the program and fg resumes it.
tmx new-session -d -x 90 -y 30 "env -i PATH='$PATH' HOME='$WORK' TERM=screen LANG=C.UTF-8 PS1='PROMPT> ' bash --norc --noprofile -i"
waitFor "PROMPT>"
tmx send-keys "'$DEMO'" Enter
waitFor "Terminal test: glyphs, colours and key words"
keys C-z
waitFor "Stopped"
waitModes "0 1" || fail "terminal not restored on stop: $(modes)"
tmx send-keys "fg" Enter
waitFor "Terminal test: glyphs, colours and key words"
waitModes "1 1" || fail "not back on the alternate screen after fg: $(modes)"
keys F10
waitFor "Last: 4400"
keys C-c
waitModes "0 1" || fail "alternate screen or hidden cursor left after Ctrl+C: $(modes)"
tmx send-keys "echo EXIT=\$?" Enter
waitFor "EXIT=130"

echo "== killed with SIGTERM: the terminal is put back"
start screen
kill -TERM "$(demoPid)"
waitFor "EXIT=143"
waitModes "0 1" || fail "alternate screen or hidden cursor left after SIGTERM: $(modes)"

[[ $FAILED == 0 ]] && echo "all passed"
exit $FAILED

#!/usr/bin/env bash
# Ctrl-Z gives the terminal back as it was and stops the process; resuming takes the screen again
# and redraws it. A resized terminal is followed: the page is wrapped again and redrawn.
# Usage: tests/e2e/suspend_resize.sh path/to/skerrivane
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"

sk_gopher_start "$SK_ROOT/tests/data/gopherhole"
sk_start "gopher://127.0.0.1:$GOPHER_PORT/0/long.txt"
sk_wait_row 2 '^Line 001 of the long text'
pid=$(sk_pid)

# state PID: the process state letter from /proc (T while stopped).
state() { awk '{print $3}' "/proc/$1/stat"; }
wait_state() {
  local tries=50
  while ((tries-- > 0)); do
    [[ $(state "$pid") == "$1" ]] && return 0
    sleep 0.1
  done
  sk_fail "process state is $(state "$pid"), want $1"
}

sk_keys C-z
wait_state T
sk_expect_eq "alternate screen while stopped" "$(sk_alternate_on)" 0
sk_expect_eq "cursor while stopped" "$(sk_cursor_flag)" 1

# The shell would resume the job with SIGCONT; here the test does.
kill -CONT "$pid"
sk_wait_row 2 '^Line 001 of the long text'
sk_expect_eq "alternate screen after resuming" "$(sk_alternate_on)" 1
sk_expect_eq "cursor after resuming" "$(sk_cursor_flag)" 0
sk_keys j
sk_wait_row 2 '^Line 002 '

# A narrower, shorter terminal: the footer moves to row 12 and the page is wrapped at 29 columns
# plus one, so each 56-character line of the text takes two rows.
tmux -L "$SK_SOCKET" resize-window -x 30 -y 12
footer_row() { tmux -L "$SK_SOCKET" capture-pane -p | sed -n "$1p"; }
tries=30
until [[ $(footer_row 12) == *"HST: (01) - - -"*"Read" ]] || ((tries-- == 0)); do sleep 0.1; done
[[ $(footer_row 12) == *"HST: (01) - - -"*"Read" ]] || { sk_show_screen; sk_fail "footer not redrawn"; }
[[ $(footer_row 2) =~ ^Line\ [0-9]{3}\ of\ the\ long\ text,\ her$ ]] ||
  { sk_show_screen; sk_fail "row 2 is not wrapped at 30 columns"; }
[[ $(footer_row 3) == "e to make the page scroll." ]] || { sk_show_screen; sk_fail "row 3 after resize"; }
sk_keys q
sk_expect_status 0
sk_log "passed"

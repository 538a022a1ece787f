#!/usr/bin/env bash
# The line being typed on the message row belongs to the user: a page that lands in the
# background, a resize and a resume after Ctrl-Z redraw the rest of the screen and leave the
# prompt, the typed text and the cursor where they were. Ctrl-\ restores the terminal.
# Usage: tests/e2e/prompt_owner.sh path/to/skerrivane
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"
sk_require python3

sk_gopher_start "$SK_ROOT/tests/data/gopherhole"

# A gopher server that answers every request after a pause, so a visit is still on its way while
# the user types.
cat >"$SK_TMP/slow.py" <<'PY'
import time
import stub_server
def handle(conn, selector):
    time.sleep(1.5)
    conn.sendall(b"The slow page has arrived.\r\n")
stub_server.serve(handle)
PY
sk_stub_start "$SK_TMP/slow.py"
slow=$STUB_PORT

state() { awk '{print $3}' "/proc/$1/stat"; }

SK_SETTINGS="homeurl=gopher://127.0.0.1:$slow/0/slow" sk_start "gopher://127.0.0.1:$GOPHER_PORT/0/long.txt"
sk_wait_row 2 '^Line 001 of the long text'
pid=$(sk_pid)

# A background visit lands while a command is typed.
sk_command home
sk_keys :
sk_wait_row 23 '^: '
sk_type abc
sk_wait_row 2 '^The slow page has arrived\.' 6
sk_wait_row 1 "gopher://127\.0\.0\.1:$slow/0/slow"
sk_expect_row 23 ': abc'
sk_wait_row 24 'HST: \(02\)'
sk_expect_cursor 5,22
sk_type d
sk_wait_row 23 '^: abcd '
sk_keys C-u Enter
sk_wait_row 23 '^ +$'
sk_wait_row 24 'HST: \(02\)'

# A resize while a command is typed.
sk_keys :
sk_wait_row 23 '^: '
sk_type xyz
tmux -L "$SK_SOCKET" resize-window -x 60 -y 20
tries=30
until [[ $(sk_screen | sed -n 20p) == *"HST: (02)"* ]] || ((tries-- == 0)); do sleep 0.1; done
[[ $(sk_screen | sed -n 19p) == ": xyz" ]] || { sk_show_screen; sk_fail "prompt row after resize"; }
sk_expect_cursor 5,18
sk_keys C-u Enter
tmux -L "$SK_SOCKET" resize-window -x 80 -y 24
sk_wait_row 24 'HST: \(02\)'

# Ctrl-Z and a resume while a command is typed: the typed text comes back.
sk_keys :
sk_wait_row 23 '^: '
sk_type hello
sk_wait_row 23 '^: hello '
sk_keys C-z
tries=50
until [[ $(state "$pid") == T ]] || ((tries-- == 0)); do sleep 0.1; done
[[ $(state "$pid") == T ]] || sk_fail "not stopped"
sk_expect_eq "alternate screen while stopped" "$(sk_alternate_on)" 0
kill -CONT "$pid"
sk_wait_row 2 '^The slow page has arrived\.'
sk_expect_row 23 ': hello'
sk_expect_cursor 7,22
sk_type ' you'
sk_wait_row 23 '^: hello you '
sk_keys C-w C-w
sk_wait_row 23 '^: +$'
sk_keys Enter
sk_wait_row 24 'HST: \(02\)'

# Ctrl-\ ends the program by its signal, with the terminal given back.
sk_keys 'C-\'
sk_expect_status 131
sk_expect_eq "alternate screen after SIGQUIT" "$(sk_alternate_on)" 0
sk_expect_eq "cursor after SIGQUIT" "$(sk_cursor_flag)" 1
sk_log "passed"

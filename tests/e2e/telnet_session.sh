#!/usr/bin/env bash
# Telnet sessions with a stand-in telnet command on PATH: it gets the host and port as its two
# arguments and the terminal in its ordinary modes on the main screen; a resize while it runs
# draws nothing over it; afterwards the page comes back exactly, with the closing message. Then
# the real telnet client against a loopback server, from its banner to the server's close. A
# failing and a missing telnet leave the display usable.
# Usage: tests/e2e/telnet_session.sh path/to/skerrivane
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"

bin=$SK_TMP/bin
mkdir -p "$bin"
cat >"$bin/telnet" <<'EOF'
#!/bin/bash
# Shows what it was given and how the terminal was handed over, then waits for a line.
modes=$(stty -a)
[[ $modes == *" icanon"* && $modes == *" echo"* ]] && cooked=yes || cooked=no
[[ -t 0 && -t 1 && -t 2 ]] && tty=yes || tty=no
printf 'FAKE TELNET args=%s|%s|%s cooked=%s tty=%s\n' "$#" "$1" "$2" "$cooked" "$tty"
read -r -p 'say bye: ' line
[[ $line == bye ]] || exit 3
EOF
chmod +x "$bin/telnet"

files=$SK_TMP/files
mkdir -p "$files"
printf 'A page to come back to.\nSecond line.\n' >"$files/page.txt"

orig_path=$PATH
export PATH="$bin:$PATH"
sk_start "$files/page.txt"
sk_wait_row 2 '^A page to come back to\.'
before=$(tmux -L "$SK_SOCKET" capture-pane -p -e -S 0 -E 21)

sk_command "telnet://bbs.example"
sk_wait "FAKE TELNET args=2|bbs.example|23 cooked=yes tty=yes"
sk_wait "say bye:"
sk_expect_eq "alternate screen during the session" "$(sk_alternate_on)" 0
sk_expect_eq "cursor during the session" "$(sk_cursor_flag)" 1
# A resize now must not draw the browser's frame over the session.
tmux -L "$SK_SOCKET" resize-window -x 70 -y 24
sleep 1
sk_screen | grep -q 'Skerrivane' && { sk_show_screen; sk_fail "a frame was drawn over telnet"; }
tmux -L "$SK_SOCKET" resize-window -x 80 -y 24
sleep 0.6
sk_type bye
sk_keys Enter
sk_wait_row 23 '^Telnet session terminated'
sk_expect_eq "alternate screen after the session" "$(sk_alternate_on)" 1
after=$(tmux -L "$SK_SOCKET" capture-pane -p -e -S 0 -E 21)
[[ $after == "$before" ]] || { sk_show_screen; sk_fail "the page did not come back exactly"; }

# A failing session: its status is reported and the page is back all the same.
sk_command "telnet://bbs.example:2323"
sk_wait "say bye:"
sk_type no
sk_keys Enter
sk_wait_row 23 '^Telnet error response: exit status 3'
after=$(tmux -L "$SK_SOCKET" capture-pane -p -e -S 0 -E 21)
[[ $after == "$before" ]] || { sk_show_screen; sk_fail "the page did not come back after a failure"; }

# A host that would pass for an option is refused before anything runs.
sk_command "telnet://-lroot"
sk_wait_row 23 '^Refusing to start telnet with "-lroot"'

sk_keys q
sk_expect_status 0

# The real client: it connects to a loopback server, shows what the server sends and what is
# typed, and ends normally when the server closes; the page comes back as before.
PATH=$orig_path
if ! command -v telnet >/dev/null 2>&1 || ! command -v socat >/dev/null 2>&1; then
  [[ ${CI:-} == true ]] && sk_fail "the telnet client or socat is not installed"
  sk_log "SKIP: no telnet client or socat for the real session"
else
  port=$(sk_free_port)
  timeout "$SK_LIFETIME" socat "TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr,fork" \
    SYSTEM:'echo REAL SERVER BANNER; read -r line; echo "server got ${line%$(printf "\r")}"; sleep 0.5' \
    </dev/null >/dev/null 2>"$SK_TMP/socat.log" &
  SK_PIDS+=("$!")
  sk_await_port "$port" "the telnet server" "$SK_TMP/socat.log"
  sk_start "$files/page.txt"
  sk_wait_row 2 '^A page to come back to\.'
  before=$(tmux -L "$SK_SOCKET" capture-pane -p -e -S 0 -E 21)
  sk_command "telnet://127.0.0.1:$port"
  sk_wait "Connected to 127.0.0.1."
  sk_wait "REAL SERVER BANNER"
  sk_expect_eq "alternate screen during the real session" "$(sk_alternate_on)" 0
  sk_type hello
  sk_keys Enter
  sk_wait "server got hello"
  sk_wait_row 23 '^Telnet session terminated'
  after=$(tmux -L "$SK_SOCKET" capture-pane -p -e -S 0 -E 21)
  [[ $after == "$before" ]] || { sk_show_screen; sk_fail "the page did not come back after telnet"; }
  sk_keys q
  sk_expect_status 0
fi

# Without any telnet on the browser's PATH the screen is restored and redrawn with the system's
# reason.
mkdir -p "$SK_TMP/nobin"
cat >"$SK_TMP/no-telnet.sh" <<EOF2
#!/usr/bin/env bash
PATH="$SK_TMP/nobin" exec "$SK_BIN" "\$@"
EOF2
chmod +x "$SK_TMP/no-telnet.sh"
SK_BIN=$SK_TMP/no-telnet.sh
sk_start "$files/page.txt"
sk_wait_row 2 '^A page to come back to\.'
sk_command "telnet://bbs.example"
sk_wait_row 23 '^Telnet error response: No such file or directory'
sk_expect_row 2 "A page to come back to."
sk_expect_eq "alternate screen after a missing telnet" "$(sk_alternate_on)" 1
sk_keys q
sk_expect_status 0

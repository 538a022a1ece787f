#!/usr/bin/env bash
# The keyboard while a server never answers: a command typed during the load is read and goes
# where it was asked, Esc stops the load and leaves the page shown, q and Ctrl-C end the program at
# once with the terminal as it was found.
# Usage: tests/e2e/load_keys.sh path/to/skerrivane
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"

sk_require python3
# A gopher server on loopback: the selector "fast" gets a menu whose tenth link is "ten", "ten"
# gets a text, anything else silence for ever (for as long as the script lives).
cat >"$SK_TMP/keys.py" <<'PY'
import threading
import stub_server
held = threading.Event()
def handle(conn, selector):
    port = conn.getsockname()[1]
    if selector == "fast":
        menu = b"iA quick menu\tx\tx\t1\r\n"
        for i in range(1, 10):
            menu += b"0Slow %d\tslow\t127.0.0.1\t%d\r\n" % (i, port)
        menu += b"0Ten\tten\t127.0.0.1\t%d\r\n" % port
        conn.sendall(menu)
    elif selector == "ten":
        conn.sendall(b"Page ten arrived\n")
    else:
        held.wait()  # silence, for as long as the server lives
stub_server.serve(handle)
PY
sk_stub_start "$SK_TMP/keys.py"
port=$STUB_PORT

sk_start "gopher://127.0.0.1:$port/1fast"
sk_wait "A quick menu"
sk_command 1
sk_wait_row 23 "^Loading\.\.\."
# Typed during the load: the command line opens, and the link is followed, stopping the load.
sk_command 10
sk_wait_row 2 "Page ten arrived" 2
sk_wait_row 23 "^ *$" 2
# Back to the menu, a silent link again, and Esc: the load stops, the menu stays.
sk_keys b
sk_wait "A quick menu"
sk_command 2
sk_wait_row 23 "^Loading\.\.\."
sk_keys j
sk_keys Escape
sk_wait_row 23 "^The load was stopped" 2
sk_wait "A quick menu"
# Esc again, now idle, changes nothing.
sk_keys Escape
sleep 0.3
sk_wait_row 23 "^The load was stopped" 1

# q during a load ends the program at once.
sk_command 3
sk_wait_row 23 "^Loading\.\.\."
sk_keys q
sk_expect_status 0 1
sk_expect_eq "alternate screen after q" "$(sk_alternate_on)" 0

# So does Ctrl-C, with its own status.
sk_start "gopher://127.0.0.1:$port/1fast"
sk_wait "A quick menu"
sk_command 1
sk_wait_row 23 "^Loading\.\.\."
sk_keys C-c
sk_expect_status 130 2
sk_expect_eq "alternate screen after the end" "$(sk_alternate_on)" 0
sk_expect_eq "cursor after the end" "$(sk_cursor_flag)" 1
sk_log "passed"

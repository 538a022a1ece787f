#!/usr/bin/env bash
# A page shown as it arrives, from a paced loopback gopher server: the first screen is there while
# the rest still comes, the footer and G follow what has arrived, keys answer meanwhile, Esc stops
# the load (the server sees the close) and keeps what was shown, a big page resized while it
# arrives is wrapped afresh for the new width (what arrives later too), and a reply that breaks
# off part way gives the page before back with the error.
# Usage: tests/e2e/growing_page.sh path/to/skerrivane
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"
sk_require python3

# /paced: 8 KB of numbered lines at once, then a line every 20 ms for as long as the client
# listens, noting in closed.txt when it went away. /bigpaced: the same with 2 MB at once.
# /broken: 100 lines, then a reset.
cat >"$SK_TMP/paced.py" <<'PY'
import os, socket, struct, sys, time
import stub_server
closed = sys.argv[2]
def line(i):
    return ("Paced line %05d of a page that is still arriving\n" % i).encode()
def handle(conn, selector):
    if selector in ("/paced", "/bigpaced"):
        i = 160 if selector == "/paced" else 40000
        conn.sendall(b"".join(line(k) for k in range(i)))
        try:
            while True:
                time.sleep(0.02)
                conn.sendall(line(i))
                i += 1
        except OSError:
            with open(closed + ".tmp", "w") as f:
                f.write(str(i))
            os.rename(closed + ".tmp", closed)
    elif selector == "/broken":
        conn.sendall(b"".join(("Broken line %03d\n" % i).encode() for i in range(100)))
        time.sleep(0.5)
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
stub_server.serve(handle)
PY
sk_stub_start "$SK_TMP/paced.py" "$SK_TMP/closed.txt"
port=$STUB_PORT

sk_start "gopher://127.0.0.1:$port/0/paced"
# The first screen, while the load goes on.
sk_wait_row 2 "Paced line 00000" 2
sk_wait_row 23 "^Loading\.\.\." 1
# G goes to the bottom of what has arrived, later again to further down.
sk_keys G
sk_wait_row 21 "Paced line 00(1[6-9][0-9]|[2-9][0-9][0-9])" 2
first=$(sk_row 21 | sed -nE 's/.*Paced line ([0-9]+).*/\1/p')
sleep 0.5
sk_keys G
sk_wait_row 21 "Paced line" 1
second=$(sk_row 21 | sed -nE 's/.*Paced line ([0-9]+).*/\1/p')
((10#$second > 10#$first)) || sk_fail "G did not follow the page as it grew ($first, then $second)"
# Keys answer meanwhile: back to the top.
sk_keys g
sk_wait_row 2 "Paced line 00000" 1
[[ ! -e $SK_TMP/closed.txt ]] || sk_fail "the connection closed before Esc"
sk_keys Escape
sk_wait_row 23 "^The load was stopped" 2
for ((i = 0; i < 20; i++)); do [[ -s $SK_TMP/closed.txt ]] && break; sleep 0.05; done
[[ -s $SK_TMP/closed.txt ]] || sk_fail "the server did not see the connection close"
# What was shown stays, and grows no further.
sk_keys G
sk_wait_row 21 "Paced line" 1
kept=$(sk_row 21)
sleep 0.3
sk_keys G
sk_expect_row 21 "$(echo "$kept" | sed 's/ *$//')"

# A big page resized while it arrives: the screen is wrapped afresh around its top line at once,
# and what arrives later is wrapped at the new width too.
rm -f "$SK_TMP/closed.txt"
sk_command "gopher://127.0.0.1:$port/0/bigpaced"
sk_wait_row 2 "Paced line 00000" 2
sk_keys d d d d d
sk_wait_row 2 "Paced line 0*[1-9]" 2
top=$(sk_row 2 | sed -nE 's/.*Paced line ([0-9]+).*/\1/p')
tmux -L "$SK_SOCKET" resize-window -x 30 -y 24
sk_wait_row 2 "^Paced line $top of a page tha" 1
sk_wait_row 3 "^t is still arriving" 1
# Lines that came after the 2 MB, wrapped at the new width too.
sk_keys G
for ((i = 0; i < 30; i++)); do
  sk_screen | grep -A1 -E "^Paced line (4[0-9]{4}|[5-9][0-9]{4}) of a page tha" |
    grep -q "^t is still arriving" && break
  sleep 0.1
  sk_keys G
done
((i < 30)) || { sk_show_screen; sk_fail "the lines that came after the resize are not wrapped for it"; }
sk_keys Escape
sk_wait_row 23 "^The load was stopped" 2
tmux -L "$SK_SOCKET" resize-window -x 80 -y 24
sk_keys g
sk_wait_row 2 "Paced line 00000 of a page that is still arriving" 2

# A reply that breaks off part way: shown, then taken back for the page before.
sk_command "gopher://127.0.0.1:$port/0/broken"
sk_wait_row 2 "Broken line 000" 2
sk_wait_row 23 "Connection reset by peer" 3
sk_wait_row 1 "/0/bigpaced" 1
sk_wait_row 21 "Paced line" 1
sk_wait_row 24 "HST: \(02\)" 1
sk_log "passed"

#!/usr/bin/env bash
# A page shown as it arrives, from a paced loopback gopher server: the first screen is there while
# the rest still comes, the footer and G follow what has arrived, keys answer meanwhile, Esc stops
# the load (the server sees the close) and keeps what was shown, and a reply that breaks off part
# way gives the page before back with the error.
# Usage: tests/e2e/growing_page.sh path/to/skerrivane
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"
sk_require python3

# /paced: 8 KB of numbered lines at once, then a line every 20 ms for as long as the client
# listens, noting in closed.txt when it went away. /broken: 100 lines, then a reset.
cat >"$SK_TMP/paced.py" <<'PY'
import os, socket, struct, sys, threading, time
srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", 0))
srv.listen(16)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(srv.getsockname()[1]))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
def line(i):
    return ("Paced line %05d of a page that is still arriving\n" % i).encode()
def serve(conn):
    sel = b""
    while not sel.endswith(b"\n"):
        b = conn.recv(1024)
        if not b:
            return
        sel += b
    sel = sel.strip().decode()
    if sel == "/paced":
        head = b"".join(line(i) for i in range(160))
        conn.sendall(head)
        i = 160
        try:
            while True:
                time.sleep(0.02)
                conn.sendall(line(i))
                i += 1
        except OSError:
            with open(sys.argv[2] + ".tmp", "w") as f:
                f.write(str(i))
            os.rename(sys.argv[2] + ".tmp", sys.argv[2])
    elif sel == "/broken":
        conn.sendall(b"".join(("Broken line %03d\n" % i).encode() for i in range(100)))
        time.sleep(0.5)
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    conn.close()
while True:
    c, _ = srv.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
PY
timeout "$SK_LIFETIME" python3 "$SK_TMP/paced.py" "$SK_TMP/port" "$SK_TMP/closed.txt" \
  </dev/null >/dev/null 2>&1 &
SK_PIDS+=("$!")
for ((i = 0; i < 50; i++)); do [[ -s $SK_TMP/port ]] && break; sleep 0.1; done
[[ -s $SK_TMP/port ]] || sk_fail "the paced server did not start"
port=$(cat "$SK_TMP/port")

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

# A reply that breaks off part way: shown, then taken back for the page before.
sk_command "gopher://127.0.0.1:$port/0/broken"
sk_wait_row 2 "Broken line 000" 2
sk_wait_row 23 "Connection reset by peer" 3
sk_wait_row 1 "/0/paced" 1
sk_wait_row 21 "Paced line" 1
sk_wait_row 24 "HST: \(01\)" 1
sk_log "passed"

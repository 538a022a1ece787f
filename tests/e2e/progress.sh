#!/usr/bin/env bash
# Long transfers from a slow loopback gopher server: the message row counts the bytes that have
# arrived after its text once they have been arriving for a second ("Loading... 12.0 kB",
# "Saving big.bin ... 1.2 MB"), the count grows, nothing is added while the server has sent
# nothing yet, the rest of the screen and an open prompt are left alone, and the final messages
# are the usual ones.
source "$(dirname "$0")/lib.sh" "$@"
sk_require python3

# The server: /slow.txt waits 1.5 seconds, then sends 120 kB in 3 seconds; /big.bin sends 1.2 MB
# in 3 seconds; anything else gets a small menu.
cat >"$SK_TMP/slow.py" <<'PY'
import time
import stub_server
def handle(conn, sel):
    if sel == "/slow.txt":
        time.sleep(1.5)
        for i in range(30):
            conn.sendall(("".join("line %05d of the slow text\n" % (i * 150 + j) for j in range(150)))[:4000].encode())
            time.sleep(0.1)
    elif sel == "/big.bin":
        for i in range(30):
            conn.sendall(bytes([i]) * 40000)
            time.sleep(0.1)
    else:
        conn.sendall(b"iA small menu\t\tnull.host\t1\r\n.\r\n")
stub_server.serve(handle)
PY
sk_stub_start "$SK_TMP/slow.py"
port=$STUB_PORT
slow="gopher://127.0.0.1:$port/0/slow.txt"

# counted TEXT: the message row holds TEXT followed by a byte count; prints the count.
count_re='[0-9]+(\.[0-9])? (B|kB|MB)'
counted() {
  sk_row 23 | sed -nE "s/^$(printf '%s' "$1" | sed 's/[.]/\\./g') ($count_re) *\$/\1/p"
}
# bytes COUNT: a count as a number of bytes, for comparing.
bytes() {
  awk -v c="$1" 'BEGIN { split(c, p, " "); m = p[2] == "MB" ? 1e6 : p[2] == "kB" ? 1e3 : 1; printf "%d", p[1] * m }'
}
# wait_growth TEXT: waits for a count after TEXT, then for a larger one; prints both.
wait_growth() {
  local first="" now="" tries=100
  while ((tries-- > 0)); do
    now=$(counted "$1")
    if [[ -n $now ]]; then
      if [[ -z $first ]]; then
        first=$now
      elif (($(bytes "$now") > $(bytes "$first"))); then
        echo "$first -> $now"
        return 0
      fi
    fi
    sleep 0.05
  done
  sk_show_screen
  sk_fail "no growing count after \"$1\" (first [$first], last [$now])"
}

# The start-up visit: the server is silent for 1.5 seconds, and the row says only "Loading...".
mkdir -p "$SK_TMP/save"
SK_SETTINGS="savelocation=$SK_TMP/save" sk_start "$slow"
sk_wait_row 23 '^Loading\.\.\. *$'
sleep 1.2
sk_expect_row 23 "Loading..."
sk_log "loading: $(wait_growth "Loading...")"
# The whole text arrives, is shown, and the message row is empty again, as after any visit.
sk_wait "line 00000 of the slow text" 10
sk_wait_row 23 '^ *$'
sk_row 1 | grep -qF "gopher://127.0.0.1:$port/0/slow.txt" || sk_fail "the header does not show the page"

# A download: the count follows "Saving big.bin ...", the page above stays as it was, and the
# final message is where the file went.
before=$(for r in $(seq 1 22); do sk_row "$r"; done)
sk_command "gopher://127.0.0.1:$port/9/big.bin"
sk_wait_row 23 '^Saving big\.bin \.\.\.'
sk_log "saving: $(wait_growth "Saving big.bin ...")"
during=$(for r in $(seq 1 22); do sk_row "$r"; done)
[[ $during == "$before" ]] || { sk_show_screen; sk_fail "the count disturbed the rest of the screen"; }
sk_wait_row 23 "^File saved to: $SK_TMP/save/big\.bin *\$" 10
size=$(stat -c %s "$SK_TMP/save/big.bin")
sk_expect_eq "saved size" "$size" 1200000

# A background visit (HOME) counting while the user opens the command line: the prompt row keeps
# what is typed, and the page arrives once the line is given up.
SK_SETTINGS="homeurl=$slow" sk_start "gopher://127.0.0.1:$port/1/"
sk_wait "A small menu"
sk_command "home"
sk_log "home: $(wait_growth "Loading...")"
sk_keys :
sk_wait_row 23 '^: '
sk_type "ab"
sk_wait_row 23 '^: ab *$'
sleep 1
sk_expect_row 23 ": ab"
sk_keys BSpace BSpace
sk_wait_row 23 '^: *$'
sk_keys Enter
sk_wait "line 00000 of the slow text" 10
sk_wait_row 23 '^ *$'
sk_keys q
sk_expect_status 0
sk_log "ok"

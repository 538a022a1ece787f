#!/usr/bin/env bash
# A text browser that misbehaves: it writes to /dev/tty behind the dump's back and leaves a
# sleeper holding its output open. Nothing it writes to the terminal reaches the screen, the page
# comes as soon as it has ended, and what it left in its group does not outlive the visit.
# Usage: tests/e2e/web_child.sh path/to/skerrivane
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"
sk_require python3

site=$SK_TMP/site
mkdir -p "$site" "$SK_TMP/bin"
printf '<html><body><p>A page.</p></body></html>\n' >"$site/index.html"
port=$(sk_free_port)
(cd "$site" && exec timeout "$SK_LIFETIME" python3 -m http.server --bind 127.0.0.1 "$port") \
  </dev/null >/dev/null 2>"$SK_TMP/http.log" &
SK_PIDS+=("$!")
sk_await_port "$port" "the web server" "$SK_TMP/http.log"

# The stand-in for lynx: a line on the terminal, a sleeper that keeps the output open for longer
# than the visit may take, and the dump on its output.
cat >"$SK_TMP/bin/lynx" <<SCRIPT
#!/bin/sh
echo "TTY-LEAK" 2>/dev/null >/dev/tty
sleep 40 &
echo \$! >"$SK_TMP/sleeper"
echo "The dump of the page."
SCRIPT
chmod +x "$SK_TMP/bin/lynx"
PATH=$SK_TMP/bin:$PATH SK_SETTINGS="webmode=lynx" sk_start "http://127.0.0.1:$port/index.html"
sk_wait "The dump of the page." 5
if sk_screen | grep -q 'TTY-LEAK'; then
  sk_show_screen
  sk_fail "the child wrote to the terminal"
fi
sleeper=$(cat "$SK_TMP/sleeper")
state=running
for ((i = 0; i < 20; i++)); do
  state=$(sed -E 's/.*\) (.).*/\1/' "/proc/$sleeper/stat" 2>/dev/null || echo gone)
  [[ $state == gone || $state == Z ]] && break
  sleep 0.1
done
[[ $state == gone || $state == Z ]] || sk_fail "what the child left running outlived the visit"
sk_keys q
sk_expect_status 0

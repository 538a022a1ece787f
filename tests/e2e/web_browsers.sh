#!/usr/bin/env bash
# Web mode with the real text browsers (lynx, w3m, elinks) against a loopback HTTP server: the
# dump shown as a page whose links come from its References list, a link followed, a PNG saved
# byte for byte rather than shown; then "none" refusing and "gui" without a display.
# Usage: tests/e2e/web_browsers.sh path/to/skerrivane
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"
sk_require python3 lynx w3m elinks

site=$SK_TMP/site
mkdir -p "$site/docs"
cat >"$site/index.html" <<'EOF'
<html><head><title>Fixture</title></head><body>
<p>Welcome to the fixture site.</p>
<p><a href="docs/other.html">Other page</a> and <a href="pic.png">a picture</a>.</p>
</body></html>
EOF
printf '<html><body><p>This is the other page.</p></body></html>\n' >"$site/docs/other.html"
cp "$SK_ROOT/tests/data/images/half.png" "$site/pic.png"
port=$(sk_free_port)
(cd "$site" && exec timeout "$SK_LIFETIME" python3 -m http.server --bind 127.0.0.1 "$port") \
  </dev/null >/dev/null 2>"$SK_TMP/http.log" &
SK_PIDS+=("$!")
sk_await_port "$port" "the web server" "$SK_TMP/http.log"
base="http://127.0.0.1:$port"
save=$SK_TMP/save
mkdir -p "$save"

for browser in lynx w3m elinks; do
  SK_SETTINGS="webmode=$browser
savelocation=$save" sk_start "$base/index.html"
  sk_wait "Welcome to the fixture site."
  sk_expect_row 1 "  ((( Skerrivane )))  ▟ http://127.0.0.1:$port/index.html"
  # The References list is not part of the page; its addresses are the links.
  sk_screen | grep -q 'References' && { sk_show_screen; sk_fail "$browser: References shown"; }
  sk_command 1
  sk_wait "This is the other page."
  sk_expect_row 1 "  ((( Skerrivane )))  ▟ http://127.0.0.1:$port/docs/other.html"
  sk_keys b
  sk_wait "Welcome to the fixture site."
  sk_command 2
  sk_wait_row 23 "^File saved to: $save/pic.png"
  cmp -s "$site/pic.png" "$save/pic.png" || sk_fail "$browser: the saved picture differs"
  rm -f "$save/pic.png"
  sk_keys q
  sk_expect_status 0
done

SK_SETTINGS="webmode=none" sk_start "$base/index.html"
sk_wait_row 23 "^Current 'webmode' setting does not allow http/https"
sk_command "set webmode gui"
sk_command "$base/index.html"
sk_wait_row 23 "^No gui is available, check 'webmode' setting"
sk_keys q
sk_expect_status 0

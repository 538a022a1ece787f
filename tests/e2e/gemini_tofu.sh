#!/usr/bin/env bash
# Browsing a real gemini server (molly-brown on loopback) with trust on first use: the first visit
# pins the server's certificate, a changed certificate is refused until the pin is purged, and
# relative links, a relative redirect, input requests and a download work; an expired pin is
# refused whatever the server presents until it is purged.
# Usage: tests/e2e/gemini_tofu.sh path/to/skerrivane
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"
sk_require molly-brown socat openssl unshare ip python3

# gemini_capsule DIR: the documents and CGI scripts served in the tests.
gemini_capsule() {
  local d=$1
  mkdir -p "$d/sub" "$d/cgi-bin"
  printf '# The test capsule\n\n=> sub/page.gmi A page below\n=> doc.pdf A PDF\n' >"$d/index.gmi"
  printf '# Below\n=> ../about.gmi Up to about\n=> /cgi-bin/ask Ask\n=> /cgi-bin/secret Secret\n=> /cgi-bin/move Moved\n' \
    >"$d/sub/page.gmi"
  printf '# About\nThis capsule exists for the tests.\n' >"$d/about.gmi"
  printf '%%PDF-1.4\n%%\xe2\xe3\xcf\xd3\n1 0 obj << >> endobj\ntrailer << >>\n%%%%EOF\n' >"$d/doc.pdf"
  cat >"$d/cgi-bin/ask" <<'EOF'
#!/bin/sh
if [ -z "$QUERY_STRING" ]; then printf '10 Your name?\r\n'; exit 0; fi
printf '20 text/gemini\r\n'
printf 'Hello, %s\n' "$QUERY_STRING"
EOF
  cat >"$d/cgi-bin/secret" <<'EOF'
#!/bin/sh
if [ -z "$QUERY_STRING" ]; then printf '11 Password\r\n'; exit 0; fi
printf '20 text/plain\r\n'
printf 'Secret of %s characters\n' "${#QUERY_STRING}"
EOF
  cat >"$d/cgi-bin/move" <<'EOF'
#!/bin/sh
printf '31 ../about.gmi\r\n'
EOF
  chmod +x "$d/cgi-bin/ask" "$d/cgi-bin/secret" "$d/cgi-bin/move"
}

# pin_in_config: the fingerprint pinned for localhost in the configuration file, or nothing.
pin_in_config() {
  sed -n 's/^localhost=//p' "$SK_DIR/config/.skerrivane.ini" 2>/dev/null || true
}

# wait_pin WANT: waits until the configuration file pins WANT for localhost.
wait_pin() {
  local tries=50
  while ((tries-- > 0)); do
    [[ $(pin_in_config) == "$1" ]] && return 0
    sleep 0.1
  done
  sk_fail "the configuration file pins [$(pin_in_config)], want [$1]"
}

# gemini_expired_cert NAME: a self-signed certificate for localhost that expired long ago.
gemini_expired_cert() {
  local ca="$SK_TMP/ca-$1"
  mkdir -p "$ca"
  : >"$ca/index.txt"
  echo 01 >"$ca/serial"
  printf '[ca]\ndefault_ca = d\n[d]\ndatabase = %s\nnew_certs_dir = %s\nserial = %s\ndefault_md = sha256\npolicy = p\ncopy_extensions = copy\nunique_subject = no\n[p]\ncommonName = supplied\n' \
    "$ca/index.txt" "$ca" "$ca/serial" >"$ca/ca.cnf"
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" -keyout "$SK_TMP/$1.key" \
    -out "$ca/req.csr" 2>/dev/null
  openssl ca -batch -notext -config "$ca/ca.cnf" -selfsign -keyfile "$SK_TMP/$1.key" \
    -in "$ca/req.csr" -startdate 20200101000000Z -enddate 20200201000000Z \
    -out "$SK_TMP/$1.crt" 2>/dev/null
}

fingerprint() { openssl x509 -noout -fingerprint -sha1 -in "$SK_TMP/$1.crt" | sed 's/^[^=]*=//'; }

docs="$SK_TMP/capsule"
gemini_capsule "$docs"
sk_gemini_cert first
sk_gemini_cert second
sk_gemini_start first "$docs"
first_port=$GEMINI_PORT
sk_gemini_start second "$docs"
second_port=$GEMINI_PORT
saved="$SK_TMP/saved"
mkdir -p "$saved"
root="gemini://localhost:$first_port/"

SK_SETTINGS="savelocation=$saved" sk_start "$root"

# The first visit shows the page and pins the certificate, written to the file in the background.
sk_wait "[2]   A PDF"
sk_expect_row 1 "  ((( Skerrivane )))  ▟ $root"
sk_expect_row 2 "# The test capsule"
sk_expect_row 4 "[1]   A page below"
wait_pin "$(fingerprint first)"

# A relative link, then "../about.gmi" from below, resolved rather than sent with its dots.
sk_command 1
sk_wait_row 2 '^# Below'
sk_expect_row 1 "  ((( Skerrivane )))  ▟ gemini://localhost:$first_port/sub/page.gmi"
sk_command 1
sk_wait_row 2 '^# About'
sk_expect_row 1 "  ((( Skerrivane )))  ▟ gemini://localhost:$first_port/about.gmi"
sk_keys b
sk_wait_row 2 '^# Below'

# A relative redirect is asked about with its resolved address; n declines, y follows.
sk_command 4
sk_wait_row 23 "^Follow redirect \(y/n\): gemini://localhost:$first_port/about\.gmi\?"
sk_keys n
sk_wait_row 23 '^Redirect aborted'
sk_expect_row 2 "# Below"
sk_command 4
sk_wait_row 23 '^Follow redirect'
sk_keys y
sk_wait_row 2 '^# About'
sk_keys b
sk_wait_row 2 '^# Below'

# An input request: the server's question on the message row; the answer is percent-encoded.
sk_command 2
sk_wait_row 23 '^Your name\?\? '
sk_type "Ann Lee"
sk_wait_row 23 '^Your name\?\? Ann Lee'
sk_keys Enter
sk_wait_row 2 '^Hello, Ann%20Lee'
sk_keys b
sk_wait_row 2 '^# Below'

# A sensitive input request (11): what is typed is not shown, neither while typed nor after, and
# the page it leads to is shown, bookmarked and reloaded without it.
sk_command 3
sk_wait_row 23 '^Password\? '
sk_type "hunter2"
sleep 0.3
sk_screen | grep -qF hunter2 && sk_fail "the secret answer is shown on the screen"
sk_keys Enter
sk_wait_row 2 '^Secret of 7 characters'
secret="gemini://localhost:$first_port/cgi-bin/secret"
sk_expect_row 1 "  ((( Skerrivane )))  ▟ $secret?****"
sk_command "add . Vault"
sk_wait_row 23 '^Bookmark added successfully'
grep -qxF "Vault=$secret" "$SK_DIR/config/.skerrivane.ini" ||
  sk_fail "the bookmark is not the address without the answer: $(cat "$SK_DIR/config/.skerrivane.ini")"
sk_keys R
sk_wait_row 23 '^Password\? '
sk_type "opensesame"
sk_keys Enter
sk_wait_row 2 '^Secret of 10 characters'
sk_expect_row 1 "  ((( Skerrivane )))  ▟ $secret?****"
sk_screen | grep -qE 'hunter2|opensesame' && sk_fail "a secret answer is shown on the screen"
grep -qE 'hunter2|opensesame' "$SK_DIR/config/.skerrivane.ini" &&
  sk_fail "a secret answer is in the configuration file"
sk_keys b
sk_wait_row 2 '^# Below'
sk_keys b
sk_wait_row 2 '^# The test capsule'

# A PDF is saved under its own name, byte for byte.
sk_command 2
sk_wait_row 23 "^File saved to: $saved/doc\.pdf"
cmp -s "$docs/doc.pdf" "$saved/doc.pdf" || sk_fail "the saved PDF differs from the served one"

# Another server for the same host name, with another certificate: refused until purged.
sk_command "gemini://localhost:$second_port/"
sk_wait_row 23 '^No matching certificate was found for host "localhost"'
sk_expect_row 2 "# The test capsule"
wait_pin "$(fingerprint first)"
sk_command "purge localhost"
sk_wait_row 23 '^The certificate for "localhost" has been purged'
sk_command "gemini://localhost:$second_port/"
sk_wait_row 1 "▟ gemini://localhost:$second_port/"
sk_wait "[2]   A PDF"
wait_pin "$(fingerprint second)"

sk_keys q
sk_expect_status 0

# A pinned certificate that has expired. Only the fingerprint is stored, and the pin is never
# replaced on its own: not when the server still presents the expired certificate, not when a
# renewed one follows it in the chain (nothing proves that one's key), and not when the server
# presents only the renewed one. PURGE is the way through.
gemini_expired_cert expired
sk_gemini_cert renewed
cat "$SK_TMP/expired.crt" "$SK_TMP/renewed.crt" >"$SK_TMP/expired-chain.crt"
cp "$SK_TMP/expired.key" "$SK_TMP/expired-chain.key"
sk_gemini_start expired "$docs"
expired_port=$GEMINI_PORT
sk_gemini_start expired-chain "$docs"
chain_port=$GEMINI_PORT
sk_gemini_start renewed "$docs"
renewed_port=$GEMINI_PORT
old_pin=$(fingerprint expired)
SK_SETTINGS="savelocation=$saved"$'\n'"[CERTS]"$'\n'"localhost=$old_pin" \
  sk_start "gemini://localhost:$expired_port/"
sk_wait_row 23 '^Cert \[1\] is expired'
sk_command "gemini://localhost:$chain_port/"
sk_wait_row 23 '^Cert \[1\] is expired'
sk_command "gemini://localhost:$renewed_port/"
sk_wait_row 23 '^No matching certificate was found for host "localhost"'
[[ $(pin_in_config) == "$old_pin" ]] || sk_fail "the expired pin was replaced: $(pin_in_config)"
sk_command "purge localhost"
sk_wait_row 23 '^The certificate for "localhost" has been purged'
sk_command "gemini://localhost:$renewed_port/"
sk_wait "[2]   A PDF"
wait_pin "$(fingerprint renewed)"
sk_keys q
sk_expect_status 0

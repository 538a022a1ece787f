#!/usr/bin/env bash
# The user guide of docs/ is there with no network at all: the browser runs in a network
# namespace of its own, with not even a loopback up, and starts on the guide (no address given,
# as the README's first command does), follows the guide's link to itself, reloads it, and shows
# it again for HELP, "?" and HOME; WRITE of it gives the guide of docs/ byte for byte, and any
# other selector on the guide's host is refused without a connection.
source "$(dirname "$0")/lib.sh" "$@"
sk_require unshare
if ! unshare --net true 2>/dev/null; then
  [[ ${CI:-} == true ]] && sk_fail "cannot make a network namespace"
  sk_log "SKIP: cannot make a network namespace"
  exit 77
fi

host=$(sed -n 's/^Examples: skerrivane gopher:\/\///p' <("$SK_BIN" -h 2>/dev/null || true))
[[ -n $host ]] || sk_fail "no guide host in the help text"
cat >"$SK_TMP/ns.sh" <<EOF2
#!/usr/bin/env bash
exec unshare --net "$SK_BIN" "\$@"
EOF2
chmod +x "$SK_TMP/ns.sh"
SK_BIN=$SK_TMP/ns.sh
guide="gopher://$host:70/1/user-guide.map"

# check_guide HISTORY: the guide is the current page, from its first lines to its links.
check_guide() {
  sk_wait "((( Skerrivane user guide )))" 10
  sk_wait_row 24 "HST: \($1\)"
  sk_row 1 | grep -qF "$guide" || { sk_show_screen; sk_fail "the header does not show $guide"; }
  sk_wait "Skerrivane is a full-screen terminal browser for the small"
  sk_keys G
  sk_wait "(FTS)  1   Search gopherspace"
  sk_wait "(MAP)  2   This guide, from the top"
  sk_wait_row 23 '^ *$'
  sk_keys g
}

save=$SK_TMP/save
mkdir -p "$save" "$SK_TMP/start"
SK_SETTINGS="savelocation=$save" sk_start
check_guide 01
sk_command "2"  # the guide's link to itself
check_guide 02
sk_keys R
check_guide 02
sk_command "write ."
sk_wait_row 23 "^File saved to: $save/user-guide.map"
cmp -s "$save/user-guide.map" "$SK_ROOT/docs/user-guide.map" ||
  sk_fail "the saved guide differs from docs/user-guide.map"
sk_command "gopher://$host:70/1/other"
sk_wait_row 23 '^The built-in user guide has no item "/other"'
sk_wait_row 24 'HST: \(02\)'

# HELP, its short form and HOME, each after going to a local page.
for command in help "?" home; do
  sk_command "$SK_TMP/start"
  sk_wait "Current directory: $SK_TMP/start"
  sk_command "$command"
  check_guide "0[4-9]"
  sk_keys b
  sk_wait "Current directory: $SK_TMP/start"
done
sk_keys q
sk_expect_status 0
sk_log "ok"

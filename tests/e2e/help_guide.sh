#!/usr/bin/env bash
# HELP shows the user guide of docs/ as its gopher server would serve it. The browser runs in a
# network and mount namespace of its own, where the guide's host name resolves to 127.0.0.1 (a
# hosts file bound over /etc/hosts) and gophernicus serves the guide on port 70, so the address
# HELP visits is the real one while nothing leaves the machine.
source "$(dirname "$0")/lib.sh" "$@"
sk_require socat unshare ip
gophernicus=/usr/sbin/gophernicus
[[ -x $gophernicus ]] || sk_require gophernicus
if ! unshare --net --mount true 2>/dev/null; then
  [[ ${CI:-} == true ]] && sk_fail "cannot make network and mount namespaces"
  sk_log "SKIP: cannot make network and mount namespaces"
  exit 77
fi

host=$(sed -n 's/^Examples: skerrivane gopher:\/\///p' <("$SK_BIN" -h 2>/dev/null || true))
[[ -n $host ]] || sk_fail "no guide host in the help text"
mkdir -p "$SK_TMP/guide"
cp "$SK_ROOT/docs/user-guide.map" "$SK_TMP/guide/"
printf '127.0.0.1\tlocalhost %s\n' "$host" >"$SK_TMP/hosts"

# The namespace's own loopback, hosts file and gopher server; then the browser itself, whose
# process the wrapper of sk_start follows. The server's pid is left for the clean-up.
cat >"$SK_TMP/in-ns.sh" <<EOF2
#!/usr/bin/env bash
set -e
ip link set lo up
mount --bind "$SK_TMP/hosts" /etc/hosts
timeout $SK_LIFETIME socat TCP-LISTEN:70,bind=127.0.0.1,reuseaddr,fork,backlog=16 \
  "EXEC:$gophernicus -h $host -p 70 -r $SK_TMP/guide -nr -ns -nv -nf -nh -nl -nd -no -nm -nH,nofork" \
  </dev/null >/dev/null 2>>"$SK_TMP/socat.log" &
echo \$! >"$SK_TMP/server.pid"
for ((i = 0; i < 50; i++)); do (exec 3<>/dev/tcp/127.0.0.1/70) 2>/dev/null && break; sleep 0.1; done
exec "$SK_BIN" "\$@"
EOF2
chmod +x "$SK_TMP/in-ns.sh"
cat >"$SK_TMP/ns.sh" <<EOF2
#!/usr/bin/env bash
exec unshare --net --mount --propagation private bash "$SK_TMP/in-ns.sh" "\$@"
EOF2
chmod +x "$SK_TMP/ns.sh"
SK_BIN=$SK_TMP/ns.sh

# Start on a local page, so that the guide arrives only through HELP.
mkdir -p "$SK_TMP/start"
sk_start "$SK_TMP/start"
sk_wait "Current directory: $SK_TMP/start"
[[ -s $SK_TMP/server.pid ]] && SK_PIDS+=("$(cat "$SK_TMP/server.pid")")
guide="gopher://$host:70/1/user-guide.map"

# check_guide: the guide is the current page, from its first lines to its links.
check_guide() {
  sk_wait "((( Skerrivane user guide )))" 10
  sk_row 1 | grep -qF "$guide" || { sk_show_screen; sk_fail "the header does not show $guide"; }
  sk_wait "Skerrivane is a full-screen terminal browser for the small"
  sk_keys G
  sk_wait "(FTS)  1   Search gopherspace"
  sk_wait "(MAP)  2   This guide, from the top"
  sk_wait_row 23 '^ *$'
}

sk_command "help"
check_guide
sk_command "2"  # the guide's link to itself
sk_wait_row 24 'HST: \(03\)'
check_guide
# The short form, after going back to the start page.
# Keys typed while the browser is busy are dropped, so each waits for the screen before it.
sk_keys b
sk_wait_row 24 'HST: \(02\)'
sk_keys b
sk_wait_row 24 'HST: \(01\)'
sk_wait "Current directory: $SK_TMP/start"
sk_command "?"
sk_wait_row 24 'HST: \(02\)'
check_guide
sk_keys q
sk_expect_status 0
sk_log "ok"

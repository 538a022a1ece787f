#!/usr/bin/env bash
# Finger against a real finger daemon (efingerd on loopback, its reply scripts from a fixture
# folder bound over /etc/efingerd in a private mount namespace): a user's reply, the list for an
# empty query, an unknown user, escapes in a reply kept off the terminal, and a refused connection.
# Usage: tests/e2e/finger_efingerd.sh path/to/skerrivane
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"
sk_require socat unshare python3
[[ -x /usr/sbin/efingerd ]] || sk_require efingerd

scripts=$SK_TMP/efingerd
mkdir -p "$scripts"
cat >"$scripts/luser" <<'EOF'
#!/bin/sh
printf 'Login details\r\nPlan: \033[31mred\033[0m tea\033[2J\r\n\033]0;owned\a\r\n'
EOF
cat >"$scripts/list" <<'EOF'
#!/bin/sh
printf 'Everyone is out\r\n'
EOF
cat >"$scripts/nouser" <<'EOF'
#!/bin/sh
printf 'No such user here\r\n'
EOF
chmod +x "$scripts/luser" "$scripts/list" "$scripts/nouser"

port=$(sk_free_port)
timeout "$SK_LIFETIME" unshare --mount --propagation private sh -c \
  'mount --bind "$1" /etc/efingerd || exit 1; exec socat "$2" "$3"' sh "$scripts" \
  "TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr,fork,backlog=64" "EXEC:/usr/sbin/efingerd -n -u,nofork" \
  </dev/null >/dev/null 2>"$SK_TMP/efingerd.log" &
SK_PIDS+=("$!")
sk_await_port "$port" "efingerd" "$SK_TMP/efingerd.log"

# root is a local user on every system, so efingerd runs luser for it (after a line of its own).
sk_start "finger://root@127.0.0.1:$port"
sk_wait "Login details"
sk_expect_row 1 "  ((( Skerrivane )))  ▟ finger://root@127.0.0.1:$port"
# No stray carriage return, the colour dropped outside the colour theme, the title and the erase
# never obeyed.
sk_screen | grep -qx 'Plan: red tea' || { sk_show_screen; sk_fail "no plain Plan line"; }
[[ $(tmux -L "$SK_SOCKET" display-message -p '#{pane_title}') != owned ]] ||
  sk_fail "the reply set the window title"
sk_expect_row 23 ""

# The page has no links.
sk_command 1
sk_wait_row 23 '[^ ]'
sk_wait "Login details"

sk_command "finger://127.0.0.1:$port"
sk_wait_row 2 '^Everyone is out'
sk_command "finger://nobody-here-at-all@127.0.0.1:$port"
sk_wait_row 2 '^No such user here'

sk_keys b
sk_wait_row 2 '^Everyone is out'

closed=$(sk_free_port)
sk_command "finger://127.0.0.1:$closed"
sk_wait_row 23 '^Connection refused'
sk_expect_row 2 "Everyone is out"

sk_keys q
sk_expect_status 0

#!/usr/bin/env bash
# Stopped from a shell with Ctrl-Z, resized while stopped, resumed with fg, resized again and
# quit: the shell's screen comes back as the shell left it, with nothing of the page on it.
# Usage: tests/e2e/stop_resize_return.sh path/to/skerrivane
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"

sk_gopher_start "$SK_ROOT/tests/data/gopherhole"
sk_start_shell
sk_type "echo before the browser"
sk_keys Enter
sk_wait_row 2 '^before the browser'
sk_type "$SK_BIN gopher://127.0.0.1:$GOPHER_PORT/0/long.txt"
sk_keys Enter
sk_wait_row 2 '^Line 001 of the long text'

sk_keys C-z
sk_wait 'Stopped'
tmux -L "$SK_SOCKET" resize-window -x 60 -y 16
sk_type fg
sk_keys Enter
sk_wait_row 16 'HST: \(01\) - - -'
tmux -L "$SK_SOCKET" resize-window -x 80 -y 24
sk_wait_row 24 'HST: \(01\) - - -'
sk_keys q
sk_wait_gone 'HST: (01)'
tries=50
until [[ $(sk_alternate_on) == 0 ]] || ((tries-- == 0)); do sleep 0.1; done
sk_expect_eq "alternate screen after the end" "$(sk_alternate_on)" 0
sleep 0.3  # the shell's next prompt

screen=$(sk_screen)
if grep -q 'Line [0-9]' <<<"$screen"; then
  sk_show_screen
  sk_fail "a page line was left on the shell's screen"
fi
grep -q '^before the browser' <<<"$screen" || { sk_show_screen; sk_fail "the shell's lines are gone"; }
sk_log "passed"

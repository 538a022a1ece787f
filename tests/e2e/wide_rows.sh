#!/usr/bin/env bash
# A row holding a joined emoji sequence, which this terminal draws narrower than it is counted,
# is erased to its end when drawn: after a resize nothing of the row drawn there before is left.
# Usage: tests/e2e/wide_rows.sh path/to/skerrivane
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"

sk_gopher_start "$SK_ROOT/tests/data/gopherhole"
sk_start "gopher://127.0.0.1:$GOPHER_PORT/0/emoji.txt"
# At 80 columns the 150 y take rows 2 and 3, the family row 4, and rows of z follow.
sk_wait_row 4 '^family: '
sk_wait_row 5 '^z{80}$'

# At 50 columns the y take rows 2 to 4 and the family row lands on row 5, where the z were.
tmux -L "$SK_SOCKET" resize-window -x 50 -y 24
tries=30
until tmux -L "$SK_SOCKET" capture-pane -p | sed -n 5p | grep -q '^family: ' || ((tries-- == 0)); do
  sleep 0.1
done
row5=$(tmux -L "$SK_SOCKET" capture-pane -p | sed -n 5p)
[[ $row5 == "family: "* ]] || { sk_show_screen; sk_fail "row 5 is [$row5], want the family row"; }
[[ $row5 != *z* ]] || { sk_show_screen; sk_fail "row 5 keeps glyphs of the frame before: [$row5]"; }
sk_keys q
sk_expect_status 0
sk_log "passed"

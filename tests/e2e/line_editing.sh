#!/usr/bin/env bash
# The command line edits as a shell's does, with the keys a real terminal sends: Esc gives the
# line up, Left/Right/Home/End/Delete move and erase within it, Up/Down recall earlier lines, wide
# characters move whole, a line longer than the row scrolls with the cursor, and a resize keeps
# the line being typed.
# Usage: tests/e2e/line_editing.sh path/to/skerrivane
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"


mkdir -p "$SK_TMP/files"
printf 'A page.\n' >"$SK_TMP/files/page.txt"
sk_start "$SK_TMP/files/page.txt"
sk_wait_row 2 '^A page\.'

# Esc: the line is given up, and the Enter after it runs nothing.
sk_keys :
sk_wait_row 23 '^: '
sk_type "set theme inverse"
sk_wait_row 23 '^: set theme inverse'
sk_keys Escape
sk_wait_row 23 '^ *$'
sk_keys Enter
sk_command "check theme"
sk_wait_row 23 '^theme is set to: "normal"'

# Moving within the line: Home, End, Left, Right, Delete, Backspace.
sk_keys :
sk_wait_row 23 '^: '
sk_type "et theme inversXe"
sk_keys Home
sk_expect_cursor 2
sk_type s
sk_keys End Left Left
sk_expect_cursor 18
sk_keys DC
sk_wait_row 23 '^: set theme inverse '
sk_keys Left Right BSpace
sk_wait_row 23 '^: set theme invere '
sk_type s
sk_wait_row 23 '^: set theme inverse '
sk_keys Enter
sk_wait_row 23 '^theme is now set to "inverse"'

# Up recalls it (after the check line before it), Down comes back to the line being typed.
sk_keys :
sk_wait_row 23 '^: '
sk_type "draft"
sk_keys Up
sk_wait_row 23 '^: set theme inverse '
sk_keys Up
sk_wait_row 23 '^: check theme '
sk_keys Down Down
sk_wait_row 23 '^: draft '
sk_keys Up BSpace BSpace BSpace BSpace BSpace BSpace BSpace
sk_type normal
sk_keys Enter
sk_wait_row 23 '^theme is now set to "normal"'

# Wide characters move and erase whole.
sk_keys :
sk_wait_row 23 '^: '
sk_type "日本語"
sk_expect_cursor 8
sk_keys Left
sk_expect_cursor 6
sk_type x
sk_wait_row 23 '^: 日本x語 '
sk_keys Left BSpace
sk_wait_row 23 '^: 日x語 '
sk_expect_cursor 4
sk_keys Escape
sk_wait_row 23 '^ *$'

# A line longer than the row: its end in view while typing, its start after Home; a resize keeps
# it, and Enter runs all of it.
long="set homeurl gopher://127.0.0.1:7/0/$(printf 'x%.0s' {1..60})/end"
sk_keys :
sk_wait_row 23 '^: '
sk_type "$long"
sk_wait_row 23 'x/end $'
sk_expect_cursor 79
sk_keys Home
sk_wait_row 23 '^: set homeurl gopher://127'
sk_expect_cursor 2
tmux -L "$SK_SOCKET" resize-window -x 60 -y 24
sleep 1
sk_screen | sed -n 23p | grep -q '^: set homeurl gopher://127' || { sk_show_screen; sk_fail "the line was lost in the resize"; }
sk_expect_cursor 2
tmux -L "$SK_SOCKET" resize-window -x 80 -y 24
sleep 0.6
sk_keys Enter
sk_wait "homeurl is now set to"
grep -qxF "homeurl=${long#set homeurl }" "$SK_DIR/config/.skerrivane.ini" ||
  sk_fail "the long line was not run whole: $(grep homeurl "$SK_DIR/config/.skerrivane.ini")"

sk_keys q
sk_expect_status 0
sk_log "ok"

#!/usr/bin/env bash
# Browsing a real gopher server (gophernicus on loopback, serving tests/data/gopherhole): the menu,
# following links, scrolling, finding text, the history and saving a download.
# Usage: tests/e2e/gopher_browse.sh path/to/skerrivane
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"

sk_gopher_start "$SK_ROOT/tests/data/gopherhole"
root="gopher://127.0.0.1:$GOPHER_PORT/1/"
saved="$SK_TMP/saved"
mkdir -p "$saved"

footer() { printf '%79s ' "HST: ($1) - - - $(printf '%4s' "$2") Read "; }

SK_SETTINGS="savelocation=$saved" sk_start "$root"

# The root menu: information lines indented by 11 columns, items numbered from 1.
sk_wait "(BIN)  3   A small binary file"
sk_expect_row 1 "  ((( Skerrivane )))  ▟ $root"
sk_expect_row 2 "           Welcome to the Skerrivane test gopherhole."
sk_expect_row 3 "           It is served by gophernicus for the end-to-end tests."
sk_expect_row 5 "(TXT)  1   A long text to scroll"
sk_expect_row 6 "(MAP)  2   A sub-menu"
sk_expect_row 7 "(BIN)  3   A small binary file"
sk_expect_row 24 "$(footer 01 100%)"

# The text link. 120 lines and the empty one after the last line feed: 21 of 121 rows is 17%.
sk_command 1
sk_wait_row 2 '^Line 001 of the long text'
sk_expect_row 1 "  ((( Skerrivane )))  ▟ gopher://127.0.0.1:$GOPHER_PORT/0/long.txt"
sk_expect_row 24 "$(footer 02 17%)"

sk_keys j
sk_wait_row 2 '^Line 002 '
sk_keys d # three quarters of 24 rows
sk_wait_row 2 '^Line 020 '
sk_keys G
sk_wait "Line 120 is the last line of the long text."
sk_wait_row 24 '100% Read  $'
sk_keys j
sk_wait_row 23 '^You are already at the bottom'

# Finding moves the matching line to the top of the body and highlights the word.
sk_keys /
sk_wait_row 23 '^/'
sk_type marrowfinch
sk_wait_row 23 '^/marrowfinch'
sk_keys Enter
sk_wait_row 2 '^Line 090 holds the word marrowfinch'
sk_wait_gone "Line 120 is the last line"
tmux -L "$SK_SOCKET" capture-pane -p -e -S 1 -E 1 | grep -qF $'\e[7mmarrowfinch' ||
  sk_fail "the found word is not in reverse video"
sk_keys n
sk_wait_row 23 '^The search path goes no further'

# Back and forward in the history.
sk_keys b
sk_wait_row 2 'Welcome to the Skerrivane test gopherhole'
sk_expect_row 24 "$(footer 01 100%)"
sk_keys f
sk_wait_row 1 '/0/long\.txt'
sk_wait_row 24 'HST: \(02\)'
sk_keys b
sk_wait_row 2 'Welcome to the Skerrivane test gopherhole'

# The type 9 item is saved, never shown; a second save does not overwrite the first.
sk_command 3
sk_wait "File saved to: $saved/blob.bin"
cmp "$SK_ROOT/tests/data/gopherhole/blob.bin" "$saved/blob.bin" || sk_fail "saved bytes differ"
sk_expect_row 24 "$(footer 01 100%)"
sk_command 3
sk_wait "File saved to: $saved/blob.bin.1"
cmp "$SK_ROOT/tests/data/gopherhole/blob.bin" "$saved/blob.bin.1" || sk_fail "second save differs"

# The sub-menu and its link back to the root.
sk_command 2
sk_wait_row 2 'This is the sub-menu\.'
sk_expect_row 4 "(MAP)  1   Back to the root"
sk_command 1
sk_wait_row 2 'Welcome to the Skerrivane test gopherhole'
sk_expect_row 1 "  ((( Skerrivane )))  ▟ $root"

sk_keys q
sk_expect_status 0
sk_log "PASS"

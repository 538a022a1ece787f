#!/usr/bin/env bash
# Two copies running at the same time on one configuration file: each save keeps the other
# copy's bookmarks, and a deletion in one does not bring back or drop anything of the other.
# Usage: tests/e2e/two_copies.sh path/to/skerrivane
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"

sk_gopher_start "$SK_ROOT/tests/data/gopherhole"
root="gopher://127.0.0.1:$GOPHER_PORT/1/"
ini() { cat "$SK_DIR/config/.skerrivane.ini"; }

# The first copy runs in the session's first window, the second in a window of its own; the
# helpers of lib.sh act on whichever window is selected.
sk_start "$root"
sk_wait "(TXT)  1   A long text to scroll"
tmux -L "$SK_SOCKET" new-window -d -n second \
  env -i "PATH=$PATH" TERM=xterm-256color LANG=C.UTF-8 "HOME=$SK_HOME" \
  "XDG_CONFIG_HOME=$SK_DIR/config" "$SK_BIN" "$root"
use_copy() { tmux -L "$SK_SOCKET" select-window -t ":$1"; }

use_copy second
sk_wait "(TXT)  1   A long text to scroll"

use_copy 0
sk_command "add . From the first"
sk_wait_row 23 '^Bookmark added successfully'
use_copy second
sk_command "add . From the second"
sk_wait_row 23 '^Bookmark added successfully'
ini | grep -qx "From the first=$root" || sk_fail "the second copy's save lost the first's bookmark"
ini | grep -qx "From the second=$root" || sk_fail "the second copy's bookmark was not saved"

# The first copy deletes its own bookmark: the second copy's stays.
use_copy 0
sk_command "d 0"
sk_wait_row 23 '^Bookmark deleted successfully'
ini | grep -q "From the first" && sk_fail "the deleted bookmark is still in the file"
ini | grep -qx "From the second=$root" || sk_fail "the first copy's save lost the second's bookmark"
# The copy that saved last shows both copies' work in its panel.
sk_keys B
sk_wait "[0] From the second"

use_copy second
sk_keys q
use_copy 0
sk_keys q
sk_expect_status 0

# A later start finds exactly the bookmark that survived, and no temporary files.
next="$SK_TMP/s$((SK_SESSIONS + 1))/config"
mkdir -p "$next"
cp "$SK_DIR/config/.skerrivane.ini" "$next/"
sk_start "$root"
sk_wait "(TXT)  1   A long text to scroll"
sk_keys B
sk_wait "[0] From the second"
sk_keys q
sk_expect_status 0
leftover=$(find "$SK_TMP" -name '.skerrivane-*.tmp' | head -n 1)
[[ -z $leftover ]] || sk_fail "a temporary file was left: $leftover"
sk_log "passed"

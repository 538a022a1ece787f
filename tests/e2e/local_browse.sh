#!/usr/bin/env bash
# Browsing local files: a directory listing, following entries by number (an odd name among
# them), a text file whose escapes are shown, a PNG drawn in braille and drawn again after a
# resize, a missing path; then a picture from a real gopher server (gophernicus on loopback).
# Usage: tests/e2e/local_browse.sh path/to/skerrivane
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"

umask 022
dir=$SK_TMP/files # mktemp made SK_TMP with mode 0700
mkdir -p "$dir/a"
printf 'First line of b.\n\033[31mnot red\n' >"$dir/b.txt"
printf 'markdown\n' >"$dir/C.md"
printf 'behind an escape\n' >"$dir/odd$(printf '\033')name"
cp "$SK_ROOT/tests/data/images/half.png" "$dir/HALF.PNG"

sk_start "$dir"
sk_wait "Current directory: $dir"
sk_expect_row 1 "  ((( Skerrivane )))  ▟ local://$dir"
sk_expect_row 2 "Current directory: $dir"
sk_expect_row 3 ""
sk_expect_row 4 "[1]   drwx------     ../"
sk_expect_row 5 "[2]   -rw-r--r--     C.md"
sk_expect_row 6 "[3]   -rw-r--r--     HALF.PNG"
sk_expect_row 7 "[4]   drwxr-xr-x     a/"
sk_expect_row 8 "[5]   -rw-r--r--     b.txt"
sk_expect_row 9 "[6]   -rw-r--r--     odd%1Bname"

# A text file: the escape is shown as text, not obeyed.
sk_command 5
sk_wait_row 2 '^First line of b\.'
sk_expect_row 3 '\033[31mnot red'
sk_keys b
sk_wait_row 2 "^Current directory: "

# The entry whose name holds an escape opens that very file.
sk_command 6
sk_wait_row 2 '^behind an escape'
sk_expect_row 1 "  ((( Skerrivane )))  ▟ local://$dir/odd%1Bname"
sk_keys b
sk_wait_row 2 "^Current directory: "

# The picture, black on its left half and white on its right: at 80 columns 74 cells a line,
# the first 37 of them black.
sk_command 3
sk_wait_row 2 '^ {37}[^ ]'
sk_expect_row 1 "  ((( Skerrivane )))  ▟ local://$dir/HALF.PNG"
sk_row 2 | grep -qP '^ {37}[\x{2801}-\x{283f} ]{37} {6}$' ||
  { sk_show_screen; sk_fail "row 2 is not a picture row"; }

# Narrower, the picture is drawn again: (59 - 5) x 2 dots make 54 cells, 27 of them black.
tmux -L "$SK_SOCKET" resize-window -x 60 -y 24
sk_wait_row 2 '^ {27}[^ ]{2}'
line=$(tmux -L "$SK_SOCKET" capture-pane -p -S 1 -E 1)
[[ ${#line} -eq 54 ]] || { sk_show_screen; sk_fail "row 2 has ${#line} cells, want 54"; }
tmux -L "$SK_SOCKET" resize-window -x 80 -y 24
sk_wait_row 2 '^ {37}[^ ]'

sk_command /no/such/place
sk_wait_row 23 '^Invalid system path: /no/such/place'

# A gopher picture item, drawn the same way.
hole=$SK_TMP/hole
mkdir -p "$hole"
cp "$SK_ROOT/tests/data/images/half.png" "$hole/half.png"
printf 'IHalf and half\t/half.png\n' >"$hole/gophermap"
sk_gopher_start "$hole"
sk_command "gopher://127.0.0.1:$GOPHER_PORT/1/"
sk_wait "Half and half"
sk_command 1
sk_wait_row 2 '^ {37}[^ ]'
sk_expect_row 1 "  ((( Skerrivane )))  ▟ gopher://127.0.0.1:$GOPHER_PORT/I/half.png"

sk_keys q
sk_expect_status 0

#!/usr/bin/env bash
# The command line and the configuration file: a bookmark and a theme survive a restart, a bad
# command shows its error, and ":q" quits.
# Usage: tests/e2e/config_persist.sh path/to/skerrivane
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"

sk_gopher_start "$SK_ROOT/tests/data/gopherhole"
root="gopher://127.0.0.1:$GOPHER_PORT/1/"

# restart_with_config: the next session starts from the configuration file the last one left.
restart_with_config() {
  local next="$SK_TMP/s$((SK_SESSIONS + 1))/config"
  mkdir -p "$next"
  cp "$SK_DIR/config/.skerrivane.ini" "$next/"
  sk_start "$@"
}

sk_start "$root"
sk_wait "(TXT)  1   A long text to scroll"

# Lines the command language refuses, and commands given the wrong words.
sk_command "12 3"
sk_wait_row 23 '^Found "3", expected EOF'
sk_command "set Theme inverse"
sk_wait_row 23 '^Unable to set Theme, it does not exist'
sk_command "delete"
sk_wait_row 23 '^Unknown action "DELETE"'

sk_command "add . The test hole"
sk_wait_row 23 '^Bookmark added successfully'
sk_command "set theme inverse"
sk_wait_row 23 '^theme is now set to "inverse"'
grep -qx 'theme=inverse' "$SK_DIR/config/.skerrivane.ini" || sk_fail "the theme was not saved"
grep -qx "The test hole=$root" "$SK_DIR/config/.skerrivane.ini" || sk_fail "the bookmark was not saved"
# HOME visits the home address in the background; the keyboard stays live meanwhile.
sk_command "set homeurl gopher://127.0.0.1:$GOPHER_PORT/1/sub/"
sk_wait_row 23 '^homeurl is now set to'
sk_command "home"
sk_wait_row 1 "/1/sub/"
sk_wait "HST: (02)"
sk_command "q"
sk_expect_status 0

restart_with_config "$root"
sk_wait "(TXT)  1   A long text to scroll"
# The inverse theme: the title in reverse video, the body reversed too.
tmux -L "$SK_SOCKET" capture-pane -p -e -S 0 -E 0 | grep -qF $'\e[7m  ((( Skerrivane' ||
  sk_fail "the inverse theme did not survive the restart"
sk_keys B
sk_wait "[0] The test hole"
sk_command "b 0"
sk_wait_row 1 "gopher://127.0.0.1:$GOPHER_PORT/1/"
sk_wait "HST: (02)"  # the visit has ended, and its page is shown
sk_command "d 0"
sk_wait_row 23 '^Bookmark deleted successfully'
grep -q 'BOOKMARKS' "$SK_DIR/config/.skerrivane.ini" && sk_fail "the deleted bookmark is still in the file"
sk_keys q
sk_expect_status 0

# A file that cannot be read is kept safe beside itself and reported once the page is shown.
broken="$SK_TMP/s$((SK_SESSIONS + 1))/config"
mkdir -p "$broken"
printf '[SETTINGS]\ntheme=inverse\n# a note\n[BOOKMARKS]\nKeep me=gopher://127.0.0.1/1/\n' \
  >"$broken/.skerrivane.ini"
sk_start "$root"
sk_wait "(TXT)  1   A long text to scroll"
sk_wait "Error on row 3: No value assigned to key; kept as .skerrivane.ini.unreadable"
cmp -s "$broken/.skerrivane.ini.unreadable" <(printf '[SETTINGS]\ntheme=inverse\n# a note\n[BOOKMARKS]\nKeep me=gopher://127.0.0.1/1/\n') ||
  sk_fail "the unreadable file was not kept"
sk_command "add . Fresh"
sk_wait_row 23 '^Bookmark added successfully'
grep -q 'Keep me' "$broken/.skerrivane.ini.unreadable" || sk_fail "the kept copy was overwritten"
sk_keys q
sk_expect_status 0

# The copy of an unreadable file keeps the file's permissions, and a later start with the same
# file finds that copy instead of making another.
private="$SK_TMP/s$((SK_SESSIONS + 1))/config"
mkdir -p "$private"
printf '[SETTINGS]\n# my pins\n' >"$private/.skerrivane.ini"
chmod 600 "$private/.skerrivane.ini"
sk_start "$root"
sk_wait "kept as .skerrivane.ini.unreadable"
[[ $(stat -c %a "$private/.skerrivane.ini.unreadable") == 600 ]] ||
  sk_fail "the copy of a private file is readable by others"
sk_keys q
sk_expect_status 0
next="$SK_TMP/s$((SK_SESSIONS + 1))/config"
mkdir -p "$next"
cp -pR "$private/." "$next/"
sk_start "$root"
sk_wait "kept as .skerrivane.ini.unreadable"
[[ ! -e $next/.skerrivane.ini.unreadable.1 ]] || sk_fail "a second start made another copy"
sk_keys q
sk_expect_status 0

# A configuration file that links to some other file: that file is never written over.
linked="$SK_TMP/s$((SK_SESSIONS + 1))"
mkdir -p "$linked/config" "$linked/home"
printf 'shopping\nmilk\n' >"$linked/home/notes.txt"
ln -s "$linked/home/notes.txt" "$linked/config/.skerrivane.ini"
sk_start "$root"
sk_wait "Error on row 1: No value assigned to key; the linked file is never saved over"
sk_command "add . Fresh"
sk_wait_row 23 '^Error saving bookmark to file: The linked file is not a configuration file'
cmp -s "$linked/home/notes.txt" <(printf 'shopping\nmilk\n') || sk_fail "the linked file was changed"
[[ -L $linked/config/.skerrivane.ini ]] || sk_fail "the link was replaced"
[[ $(ls -A "$linked/home") == notes.txt ]] || sk_fail "files were left beside the linked file"
sk_keys q
sk_expect_status 0
sk_log "passed"

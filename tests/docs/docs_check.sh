#!/usr/bin/env bash
# The manual page and the user guide: the page formats without a single warning, both with groff
# and through man; every setting and command word of the program is documented in the page and in
# both copies of the guide; the gophermap is a well-formed menu and the gemtext copy's links are
# well-formed; the desktop entry validates. Usage: tests/docs/docs_check.sh SOURCE-DIR
set -euo pipefail
src=${1:?usage: $0 source-dir}
page=$src/docs/skerrivane.1
map=$src/docs/user-guide.map
gmi=$src/docs/user-guide.gmi
export LC_ALL=C.UTF-8
status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

for tool in groff man; do
  if ! command -v "$tool" >/dev/null; then
    [[ ${CI:-} == true ]] && { echo "FAIL: $tool is not installed" >&2; exit 1; }
    echo "SKIP: $tool is not installed" >&2
    exit 77
  fi
done

# groff: every warning category on, no output at all.
if ! out=$(groff -ww -z -man "$page" 2>&1) || [[ -n $out ]]; then
  fail "groff -ww -z -man warns:"$'\n'"$out"
fi
# man: renders at 80 columns with its own warnings on and nothing on standard error.
err=$(MANWIDTH=80 man --warnings=w -l "$page" 2>&1 >"${TMPDIR:-/tmp}/sk-man.$$") ||
  fail "man -l failed"
rendered=$(cat "${TMPDIR:-/tmp}/sk-man.$$")
rm -f "${TMPDIR:-/tmp}/sk-man.$$"
[[ -z $err ]] || fail "man -l warns:"$'\n'"$err"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS KEYS COMMANDS ADDRESSES SETTINGS FILES \
  ENVIRONMENT "EXIT STATUS" LIMITS; do
  grep -qx "$section" <<<"$rendered" || fail "the manual page has no section $section"
done

# The settings are the keys of the default option table; the command words are the lexer's.
mapfile -t options < <(sed -n 's/^ *{"\([a-z]*\)", .*/\1/p' "$src/src/defaults.cc" | sort -u)
((${#options[@]} >= 11)) || fail "could not read the option names from src/defaults.cc"
mapfile -t words < <(grep -o '{"[A-Z]*", "[A-Z?]*"}' "$src/src/cmdparse/lexer.cc" |
  sed 's/{"\([A-Z]*\)".*/\1/')
((${#words[@]} >= 12)) || fail "could not read the command words from src/cmdparse/lexer.cc"
settings=$(sed -n '/^SETTINGS$/,/^[A-Z][A-Z ]*$/p' <<<"$rendered" | sed 1d)
for o in "${options[@]}"; do
  grep -qE "^       $o( |$)" <<<"$settings" || fail "the manual page's SETTINGS lack $o"
  grep -qw -- "$o" "$map" || fail "user-guide.map does not mention the setting $o"
  grep -qw -- "$o" "$gmi" || fail "user-guide.gmi does not mention the setting $o"
done
commands=$(sed -n '/^COMMANDS$/,/^ADDRESSES$/p' <<<"$rendered")
for w in "${words[@]}"; do
  grep -qE "^       $w( |,|$)" <<<"$commands" || fail "the manual page's COMMANDS lack $w"
  grep -qw -- "$w" "$map" || fail "user-guide.map does not mention the command $w"
  grep -qw -- "$w" "$gmi" || fail "user-guide.gmi does not mention the command $w"
done

# A menu line is type and display text, selector, host and port, separated by TABs; the menu
# ends with a line holding a lone ".".
awk -F'\t' '
  $0 == "." { ended = NR; next }
  ended { printf "line %d follows the final \".\"\n", NR; bad = 1 }
  NF != 4 { printf "line %d has %d fields, not 4\n", NR, NF; bad = 1; next }
  length($1) < 1 || $1 ~ /\r/ || $4 ~ /\r/ { printf "line %d: empty type or a CR\n", NR; bad = 1 }
  $4 !~ /^[0-9]+$/ { printf "line %d: port %s is not a number\n", NR, $4; bad = 1 }
  substr($1, 1, 1) != "i" && $3 == "null.host" { printf "line %d: a link to null.host\n", NR; bad = 1 }
  length($1) - 1 > 70 { printf "line %d: display text wider than 70 columns\n", NR; bad = 1 }
  END { if (!ended) { print "no final \".\" line"; bad = 1 } exit bad }
' "$map" >&2 || fail "user-guide.map is not a well-formed gophermap"
# Gemtext: a link line is "=>", blanks, an address without blanks, and an optional label.
if bad=$(grep -n '^=>' "$gmi" | grep -vE '^[0-9]+:=>[ \t]*[^ \t]+([ \t]+.*)?$'); then
  fail "user-guide.gmi has malformed link lines:"$'\n'"$bad"
fi
if ! grep -q '^# ' "$gmi"; then fail "user-guide.gmi has no heading"; fi
# The desktop entry: valid without a single message, run in a terminal with the link as its one
# argument, and the handler of the three link schemes of the small internet.
desktop=$src/docs/skerrivane.desktop
if command -v desktop-file-validate >/dev/null; then
  if ! out=$(desktop-file-validate "$desktop" 2>&1) || [[ -n $out ]]; then
    fail "desktop-file-validate reports:"$'\n'"$out"
  fi
elif [[ ${CI:-} == true ]]; then
  fail "desktop-file-validate is not installed"
else
  echo "note: desktop-file-validate is not installed; the desktop entry was not validated" >&2
fi
for line in 'Type=Application' 'Exec=skerrivane %u' 'Terminal=true' \
  'MimeType=x-scheme-handler/gemini;x-scheme-handler/gopher;x-scheme-handler/finger;'; do
  grep -qxF -- "$line" "$desktop" || fail "the desktop entry lacks the line $line"
done

# The gophermap is made from the gemtext copy; both are committed and must agree.
if command -v python3 >/dev/null; then
  python3 "$src/scripts/user-guide.py" "$gmi" | cmp -s - "$map" ||
    fail "user-guide.map is not what scripts/user-guide.py makes of user-guide.gmi (run it)"
fi
exit "$status"

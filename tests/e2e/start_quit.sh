#!/usr/bin/env bash
# Start-up and every way out: the empty screen's bars, q, Ctrl-C, SIGTERM, -v, a bad option and
# standard input that is no terminal.
# Usage: tests/e2e/start_quit.sh path/to/skerrivane
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"

# A port nobody listens on: the start-up visit fails at once and the history stays empty.
closed_port=$(sk_free_port)
start_empty() {
  sk_start "gopher://127.0.0.1:$closed_port/1/"
  sk_wait "HST: (00)"
  sk_wait_row 23 '[Cc]onnection refused'
}

# The empty screen: header, footer and the alternate screen while running; q restores all.
start_empty
sk_expect_eq "alternate screen while running" "$(sk_alternate_on)" 1
sk_expect_eq "cursor while running" "$(sk_cursor_flag)" 0
header=$(sk_row 1)
[[ $header == "  ((( Skerrivane )))  ▟ "* ]] || sk_fail "header is [$header]"
# The footer is right-aligned in 79 columns with the last column blank.
sk_expect_row 24 "$(printf '%79s ' 'HST: (00) - - -  --- Read ')"
sk_keys q
sk_expect_status 0
sk_expect_eq "alternate screen after q" "$(sk_alternate_on)" 0
sk_expect_eq "cursor after q" "$(sk_cursor_flag)" 1

# Q quits as q does.
start_empty
sk_keys Q
sk_expect_status 0

# Ctrl-C ends with 130 and a restored terminal, also while a command line is being typed.
start_empty
sk_keys C-c
sk_expect_status 130
sk_expect_eq "alternate screen after Ctrl-C" "$(sk_alternate_on)" 0

start_empty
sk_keys :
sk_wait_row 23 '^: '
sk_type "half a comm"
sk_wait "half a comm"
sk_keys C-c
sk_expect_status 130
sk_expect_eq "alternate screen after Ctrl-C at the prompt" "$(sk_alternate_on)" 0
sk_expect_eq "cursor after Ctrl-C at the prompt" "$(sk_cursor_flag)" 1

# SIGTERM restores the terminal before the process dies of it.
start_empty
kill -TERM "$(sk_pid)"
sk_expect_status 143
sk_expect_eq "alternate screen after SIGTERM" "$(sk_alternate_on)" 0
sk_expect_eq "cursor after SIGTERM" "$(sk_cursor_flag)" 1

# The rest runs without a terminal.
export HOME="$SK_TMP/plain-home" XDG_CONFIG_HOME="$SK_TMP/plain-home/.config"
mkdir -p "$HOME"
out="$SK_TMP/out" err="$SK_TMP/err"

rc=0
"$SK_BIN" -v >"$out" 2>"$err" </dev/null || rc=$?
sk_expect_eq "-v status" "$rc" 0
grep -qE '^Skerrivane [0-9]+\.[0-9]+\.[0-9]+ - build [0-9a-f]*$' "$out" && [[ $(wc -l <"$out") == 1 ]] ||
  sk_fail "-v printed [$(cat "$out")]"
[[ ! -s $err ]] || sk_fail "-v wrote to stderr: $(cat "$err")"

rc=0
"$SK_BIN" -x >"$out" 2>"$err" </dev/null || rc=$?
sk_expect_eq "bad option status" "$rc" 2
sk_expect_eq "bad option message" "$(head -n 1 "$err")" "flag provided but not defined: -x"
sk_expect_eq "help first line" "$(head -n 1 "$out")" "Skerrivane - a non-web browser"
grep -qxF 'Syntax:   skerrivane [options] [url] ' "$out" || sk_fail "help is [$(cat "$out")]"
# The option lines follow the message on stderr, in name order.
sk_expect_eq "help options" "$(sed -n '2,3p' "$err" | cut -f1)" "$(printf '  -t\n  -v')"

rc=0
timeout 10 "$SK_BIN" "gopher://127.0.0.1:$closed_port/1/" >"$out" 2>"$err" </dev/null || rc=$?
[[ $rc != 0 && $rc != 124 ]] || sk_fail "stdin not a terminal: status $rc"
[[ $(wc -l <"$err") == 1 && -n $(head -c 1 "$err") ]] ||
  sk_fail "stdin not a terminal: stderr is [$(cat "$err")], want one line"
[[ ! -e $XDG_CONFIG_HOME/.skerrivane.ini ]] || sk_fail "stdin not a terminal: a config was written"

sk_log "PASS"

#!/usr/bin/env bash
# Ctrl-C ends the program even while start-up is held up writing the first configuration file
# (here another program holds its lock), and leaves the terminal as it was found.
# Usage: tests/e2e/startup_signals.sh path/to/skerrivane
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"

# The folder sk_start gives its first session.
sk_require flock
mkdir -p "$SK_TMP/s1/config"
flock "$SK_TMP/s1/config/.skerrivane.ini.lock" sleep 30 &
SK_PIDS+=($!)
sleep 0.2
sk_start "gopher://127.0.0.1:$(sk_free_port)/1/"
sk_pid >/dev/null
sleep 0.5
sk_keys C-c
# The save waits for the lock for seconds; the Ctrl-C ends it at once.
status=$(sk_exit_status 3)
[[ $status == 130 ]] || { sk_show_screen; sk_fail "exit status $status"; }
sk_expect_eq "alternate screen after the end" "$(sk_alternate_on)" 0
sk_expect_eq "cursor after the end" "$(sk_cursor_flag)" 1
sk_log "passed"

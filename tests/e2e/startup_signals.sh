#!/usr/bin/env bash
# Ctrl-C ends the program even while start-up is stuck reading the configuration file (here a
# FIFO nobody writes to), and leaves the terminal as it was found.
# Usage: tests/e2e/startup_signals.sh path/to/skerrivane
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"

# The folder sk_start gives its first session.
mkdir -p "$SK_TMP/s1/config"
mkfifo "$SK_TMP/s1/config/.skerrivane.ini"
sk_start "gopher://127.0.0.1:$(sk_free_port)/1/"
sk_pid >/dev/null
sleep 0.5
sk_keys C-c
# A build that refuses a FIFO outright has ended by itself already (status 4); one that blocks
# on it must be ended by the Ctrl-C (130). Either way it ends, within seconds.
status=$(sk_exit_status 6)
[[ $status == 130 || $status == 4 ]] || { sk_show_screen; sk_fail "exit status $status"; }
sk_expect_eq "alternate screen after the end" "$(sk_alternate_on)" 0
sk_expect_eq "cursor after the end" "$(sk_cursor_flag)" 1
sk_log "passed"

#!/usr/bin/env bash
# Big pages that leave the history give their memory back: after twenty 10 MB texts have been
# pushed out by twenty small pages, the program is resident in little more than it was at start.
# Usage: tests/e2e/history_memory.sh path/to/skerrivane
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"
sk_require python3

dir=$SK_TMP/files
mkdir -p "$dir"
python3 - "$dir" <<'PY'
import sys
line = b"All work and no play makes a long page of text, line after line, for ever.\n"
for k in range(20):
    with open(f"{sys.argv[1]}/big{k:02d}.txt", "wb") as f:
        f.write(b"Big page %02d\n" % k + line * (10_000_000 // len(line)))
    with open(f"{sys.argv[1]}/small{k:02d}.txt", "wb") as f:
        f.write(b"Small page %02d\n" % k)
PY

# resident_kib: the binary's resident set size in KiB.
resident_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$(sk_pid)/status"; }

sk_start "$dir/small00.txt"
sk_wait_row 2 '^Small page 00'
fresh=$(resident_kib)
for k in $(seq -w 0 19); do
  sk_command "$dir/big$k.txt"
  sk_wait_row 2 "^Big page $k"
  # Shown from its first screen on: the next page waits until this one is whole.
  sk_wait_row 23 '^ *$'
done
full=$(resident_kib)
((full - fresh > 100 * 1024)) || sk_fail "twenty big pages took only $((full - fresh)) KiB"
for k in $(seq -w 0 19); do
  sk_command "$dir/small$k.txt"
  sk_wait_row 2 "^Small page $k"
done
after=$(resident_kib)
((after - fresh < 10 * 1024)) ||
  sk_fail "resident $((after - fresh)) KiB above the start after the big pages left (at start $fresh KiB, with them $full KiB)"
sk_keys q
sk_expect_status 0

#!/usr/bin/env bash
# The program under resource limits and against oversized input: a sparse file of 40 GB is
# refused by its size; with little memory (ulimit -v) a large text page and a large interlaced
# picture each fail their own visit while the page before stays; under a file-size limit
# (ulimit -f) a save larger than the limit fails with the system's reason while the program runs
# on with its screen.
# Usage: tests/e2e/resource_limits.sh path/to/skerrivane
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"
sk_require python3 truncate

dir=$SK_TMP/files
mkdir -p "$dir"
printf 'The page before.\n' >"$dir/before.txt"
truncate -s 40G "$dir/sparse.img"
# 60 MB of text lines, within the bound of a shown page.
python3 - "$dir/large.txt" <<'PY'
import sys
line = b"All work and no play makes a long page of text, line after line.\n"
with open(sys.argv[1], "wb") as f:
    chunk = line * 16000
    for _ in range(60_000_000 // len(chunk)):
        f.write(chunk)
PY
# An interlaced 4096 x 4096 picture of 16-bit RGB samples, all black: a few kB on disk, 96 MiB
# of samples once decoded.
python3 - "$dir/interlaced.png" <<'PY'
import struct, sys, zlib
w = h = 4096
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
z = zlib.compressobj(1)
data = []
for x0, y0, dx, dy in ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4),
                       (1, 0, 2, 2), (0, 1, 1, 2)):
    pw, ph = (w - x0 + dx - 1) // dx, (h - y0 + dy - 1) // dy
    row = bytes(1 + pw * 6)
    for _ in range(ph):
        data.append(z.compress(row))
data.append(z.flush())
with open(sys.argv[1], "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n")
    f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 16, 2, 0, 0, 1)))
    f.write(chunk(b"IDAT", b"".join(data)))
    f.write(chunk(b"IEND", b""))
PY

# expect_alive: the program still runs and shows the page before with its header.
expect_alive() {
  sk_expect_row 1 "  ((( Skerrivane )))  ▟ local://$dir/before.txt"
  sk_expect_row 2 "The page before."
  [[ ! -f $SK_DIR/status ]] || { sk_show_screen; sk_fail "the program ended ($(cat "$SK_DIR/status"))"; }
}

# A 40 GB file is refused before a byte of it is read.
sk_start "$dir/before.txt"
sk_wait_row 2 '^The page before\.'
sk_command "$dir/sparse.img"
sk_wait_row 23 '^The file is larger than 64 MiB'
expect_alive
sk_keys q
sk_expect_status 0

# Little memory: each oversized page fails its visit alone, and the browser goes on.
SK_ULIMIT="-v 100000" sk_start "$dir/before.txt"
sk_wait_row 2 '^The page before\.'
sk_command "$dir/large.txt"
sk_wait_row 23 '^Not enough memory to show this page' 20
expect_alive
# Another message first, so that the next one is the picture's own.
sk_keys b
sk_wait_row 23 '^You are already at the beginning of history'
sk_command "$dir/interlaced.png"
sk_wait_row 23 '^Not enough memory to show this page' 20
expect_alive
# The history holds the one page: there is nothing behind it, and nothing after it.
sk_keys f
sk_wait_row 23 '^Your way is blocked by void'
sk_keys q
sk_expect_status 0

# A file-size limit of 10 MiB and a save of 30 MB: the write fails with the system's reason, the
# program keeps its screen, and nothing is left in the save folder.
mkdir -p "$SK_TMP/hole" "$SK_TMP/saves"
head -c 30000000 /dev/zero >"$SK_TMP/hole/big.bin"
sk_gopher_start "$SK_TMP/hole"
SK_SETTINGS="savelocation=$SK_TMP/saves" SK_ULIMIT="-f 10240" sk_start "$dir/before.txt"
sk_wait_row 2 '^The page before\.'
sk_command "gopher://127.0.0.1:$GOPHER_PORT/9/big.bin"
sk_wait_row 23 '^Error writing file: File too large' 20
expect_alive
[[ -z $(ls -A "$SK_TMP/saves") ]] || sk_fail "the save folder holds: $(ls -A "$SK_TMP/saves")"
sk_keys q
sk_expect_status 0
[[ $(sk_alternate_on) == 0 ]] || sk_fail "the terminal was left on the alternate screen"

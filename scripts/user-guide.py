#!/usr/bin/env python3
"""Writes the gophermap of the user guide from its gemtext copy, so the two never drift apart.

Usage: scripts/user-guide.py docs/user-guide.gmi > docs/user-guide.map

Headings, paragraphs and list items become information lines wrapped to 64 columns, preformatted
blocks keep their lines (indented), and gopher links become menu items.
"""
import sys
import textwrap
from urllib.parse import urlsplit

WIDTH = 64  # display columns of an information line, its indent included
RULE = "  " + "=" * 58


def info(text=""):
    return f"i{text}\t\tnull.host\t1"


def wrapped(text, first, rest):
    return textwrap.wrap(text, WIDTH, initial_indent=first, subsequent_indent=rest,
                         break_long_words=False, break_on_hyphens=False) or [first.rstrip()]


def gopher_item(url, label):
    parts = urlsplit(url)
    if parts.scheme != "gopher":
        return f"h{label}\tURL:{url}\t{parts.hostname}\t{parts.port or 70}"
    path = parts.path or "/1"
    kind, selector = (path[1], path[2:]) if len(path) > 1 else ("1", "")
    return f"{kind}{label}\t{selector}\t{parts.hostname}\t{parts.port or 70}"


def convert(lines):
    out = []
    pre = False

    def blank():
        if out and out[-1] != info():
            out.append(info())

    for line in lines:
        line = line.rstrip("\n")
        if line.startswith("```"):
            pre = not pre
            continue
        if pre:
            out.append(info("    " + line if line else ""))
        elif not line.strip():
            blank()
        elif line.startswith("=>"):
            url, _, label = line[2:].strip().partition(" ")
            out.append(gopher_item(url, label.strip() or url))
        elif line.startswith("## "):
            blank()
            out += [info(RULE), info("  " + line[3:].strip()), info(RULE), info()]
        elif line.startswith("# "):
            title = f"((( {line[2:].strip()} )))"
            out += [info(), info(title.center(WIDTH).rstrip()), info()]
        elif line.startswith("* "):
            out += [info(t) for t in wrapped(line[2:].strip(), "  - ", "    ")]
        else:
            out += [info(t) for t in wrapped(line.strip(), "  ", "  ")]
    while out and out[-1] == info():
        out.pop()
    return out + ["."]


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        sys.stdout.write("\n".join(convert(f)) + "\n")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Turns a manual page kept as plain text (docs/man/*.md) into troff (man(7)).

    render_man_page.py SOURCE OUTPUT VERSION

The source is a small subset of Markdown, chosen so that the page reads well
as it is:

    % NAME SECTION DATE           the title line, first
    # HEADING                     a section (.SH)
    plain lines                   a paragraph; a blank line ends it
    TERM                          a line followed by lines that start with
    : text                        ": " is a tagged paragraph (.TP): options
    - item                        a bullet item
        code                      four spaces, after a blank line: shown as
                                  written (.nf)
    `bold`  *italic*              inline; everything else is literal text
"""
import re
import sys


def inline(text):
    # The escape character and the minus sign first, then the markup.
    text = text.replace("\\", "\\e").replace("-", "\\-")
    # \% keeps troff from hyphenating a command or an option.
    text = re.sub(r"`([^`]+)`", r"\\fB\\%\1\\fR", text)
    text = re.sub(r"\*([^*\s][^*]*)\*", r"\\fI\1\\fR", text)
    if text.startswith((".", "'")):
        text = "\\&" + text
    # Characters beyond ASCII as troff's named Unicode escapes, so the page
    # reads the same whatever input encoding groff assumes.
    return "".join(c if ord(c) < 128 else f"\\[u{ord(c):04X}]" for c in text)


def render(lines, version):
    if not lines or not lines[0].startswith("% "):
        raise SystemExit("the first line must be the title: % NAME SECTION DATE")
    name, section, date = lines[0][2:].split()
    out = [f'.TH "{name.upper()}" "{section}" "{date}" '
           f'"SigilmarkFile Viewer {version}" "User Commands"']
    in_code = False
    after_blank = True
    for i in range(1, len(lines)):
        line = lines[i].rstrip()
        following = lines[i + 1] if i + 1 < len(lines) else ""
        if line.startswith("    ") and (in_code or after_blank):
            if not in_code:
                out += [".PP", ".RS 4", ".nf"]
                in_code = True
            out.append(inline(line[4:]))
            continue
        if in_code:
            out += [".fi", ".RE"]
            in_code = False
        if not line:
            after_blank = True
            continue
        if line.startswith("# "):
            out.append(f'.SH "{line[2:].upper()}"')
        elif following.startswith(": ") and not line.startswith(": "):
            out += [".TP", inline(line)]
        elif line.startswith(": "):
            out.append(inline(line[2:]))
        elif line.startswith("- "):
            out += [".IP \\(bu 2", inline(line[2:])]
        elif line.startswith("  ") and not after_blank:
            out.append(inline(line.strip()))  # a bullet item's next line
        else:
            if after_blank and not out[-1].startswith(".SH"):
                out.append(".PP")
            out.append(inline(line))
        after_blank = False
    if in_code:
        out += [".fi", ".RE"]
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) != 4:
        raise SystemExit("usage: render_man_page.py SOURCE OUTPUT VERSION")
    source, output, version = sys.argv[1:]
    with open(source, encoding="utf-8") as f:
        text = render(f.read().splitlines(), version)
    with open(output, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()

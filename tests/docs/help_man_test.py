#!/usr/bin/env python3
"""The options a program's --help lists are the options its manual page lists.

    help_man_test.py VERSION PROGRAM MAN_PAGE [PROGRAM MAN_PAGE]...

For each program: --help and --version answer with exit 0 and nothing on
standard error, without a display (DISPLAY, WAYLAND_DISPLAY and
QT_QPA_PLATFORM are removed, so a program that reached for one would fail);
--version names VERSION and the licence; the options of --help's "Options:"
list and of the page's OPTIONS section (built troff) are the same.
"""
import os
import re
import subprocess
import sys

OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z][\w-]*|--(?=\s|,|$))")


def run(program, argument):
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    done = subprocess.run([program, argument], capture_output=True, text=True, env=env,
                          timeout=120)
    name = os.path.basename(program)
    if done.returncode != 0 or done.stderr:
        raise AssertionError(f"{name} {argument}: exit {done.returncode}, "
                             f"standard error: {done.stderr!r}")
    return done.stdout


def help_options(text):
    """Options in the option column of the lines under "Options:"."""
    found = set()
    lines = text.splitlines()
    start = lines.index("Options:") + 1
    for line in lines[start:]:
        if not line.strip():
            break
        if line.startswith("  -"):
            column = re.split(r"\s{2,}", line.strip())[0]
            found.update(OPTION.findall(column))
    return found


def man_options(troff):
    """Options in the tags (the line after .TP) of the OPTIONS section."""
    found = set()
    in_options = False
    lines = troff.splitlines()
    for i, line in enumerate(lines):
        if line.startswith(".SH"):
            in_options = line.split(None, 1)[-1].strip('"') == "OPTIONS"
        elif in_options and line == ".TP" and i + 1 < len(lines):
            tag = re.sub(r"\\f[BIRP]|\\%|\\&", "", lines[i + 1]).replace("\\-", "-")
            found.update(OPTION.findall(tag))
    return found


def main():
    version, pairs = sys.argv[1], sys.argv[2:]
    failures = []
    for program, page in zip(pairs[::2], pairs[1::2]):
        name = os.path.basename(program)
        earlier = len(failures)
        try:
            listed = help_options(run(program, "--help"))
            version_text = run(program, "--version")
        except (AssertionError, ValueError, subprocess.TimeoutExpired) as error:
            failures.append(str(error))
            continue
        with open(page, encoding="utf-8") as f:
            documented = man_options(f.read())
        if not {"--help", "--version"} <= listed:
            failures.append(f"{name} --help does not list --help and --version: {sorted(listed)}")
        if listed - documented:
            failures.append(f"{name}: in --help but not in {os.path.basename(page)}: "
                            f"{sorted(listed - documented)}")
        if documented - listed:
            failures.append(f"{name}: in {os.path.basename(page)} but not in --help: "
                            f"{sorted(documented - listed)}")
        first = version_text.splitlines()[0] if version_text else ""
        if not first.endswith(" " + version) or "License" not in version_text:
            failures.append(f"{name} --version does not give {version} and the licence: "
                            f"{version_text!r}")
        if len(failures) == earlier:
            print(f"{name}: {len(listed)} options, the same in --help and the manual page")
    for failure in failures:
        print("FAIL:", failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

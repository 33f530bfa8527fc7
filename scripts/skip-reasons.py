#!/usr/bin/env python3
"""Counts the skipped tests of ctest runs by reason, from their JUnit files.

Usage: skip-reasons.py JUNIT.xml...
Prints "N skipped" with the count of each reason on the first line ("0 skipped", or
"3 skipped (corpus absent 2, no writable noexec mount 1)"), then one line for each
skip whose reason is none of those the README gives.
"""
import re
import sys
import xml.etree.ElementTree as ET

# The reasons the README gives, each with the start of the skip messages it covers.
KNOWN = [
    ("corpus absent", re.compile(r"corpus not found")),
    ("no writable noexec mount", re.compile(r"no writable noexec mount")),
    ("memory cap under a sanitizer", re.compile(r"skipped under a sanitizer")),
]


def message(output):
    """The first line after GoogleTest's "file:line: Skipped" line; "" when none."""
    lines = (output or "").splitlines()
    for i, line in enumerate(lines):
        if line.endswith(": Skipped") and i + 1 < len(lines) and not lines[i + 1].startswith("[  SKIPPED ]"):
            return lines[i + 1].strip()
    return ""


def cases(path):
    """The test cases of a JUnit file; characters XML does not allow are dropped first,
    so that no test's output can hide the others."""
    with open(path, "rb") as f:
        text = f.read().decode("utf-8", "replace")
    text = re.sub("[^\x09\x0a\x0d\x20-\ud7ff\ue000-\ufffd\U00010000-\U0010ffff]", "", text)
    return ET.fromstring(text).iter("testcase")


def main(files):
    counts = {name: 0 for name, _ in KNOWN}
    unexplained = []
    total = 0
    for f in files:
        for case in cases(f):
            if case.find("skipped") is None:
                continue
            total += 1
            text = message(case.findtext("system-out"))
            for name, pattern in KNOWN:
                if pattern.match(text):
                    counts[name] += 1
                    break
            else:
                unexplained.append("%s was skipped for a reason the README does not give: %s"
                                   % (case.get("name"), text or "(no reason given)"))
    reasons = ["%s %d" % (name, n) for name, n in counts.items() if n]
    if unexplained:
        reasons.append("unexplained %d" % len(unexplained))
    print("%d skipped%s" % (total, " (" + ", ".join(reasons) + ")" if reasons else ""))
    for line in unexplained:
        print(line)


if __name__ == "__main__":
    main(sys.argv[1:])

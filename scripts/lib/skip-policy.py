#!/usr/bin/env python3
"""Reads ctest's JUnit report and applies the skip policy of the test command.

ctest counts a skipped test as passed, so a peer that is missing would silently
remove whole suites. A skip is accepted only for a reason on the allow-list below
(the machine cannot offer it, whatever is installed); every accepted skip is
listed, and any other skip, or a test that did not run for any other reason,
fails the run.

    skip-policy.py REPORT.xml [NAMES]   exit 0 when every skip is allowed, 1 otherwise;
                                        NAMES receives the refused tests' names, one a line
"""
import re
import sys
import xml.etree.ElementTree as ElementTree

# Reasons a test may skip for: what the kernel or the init system of this machine
# refuses, which no package changes.
ALLOWED = [
    ("io_uring refused by the kernel", re.compile(r"io_uring not available")),
    ("no systemd", re.compile(r"\bsystemd\b")),
]


def skip_reason(output):
    """The text GoogleTest prints after "file:line: Skipped", up to its [ SKIPPED ] line."""
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if line.endswith(": Skipped"):
            reason = []
            for follower in lines[i + 1:]:
                if follower.startswith("[  SKIPPED ]") or follower.startswith("[       OK ]"):
                    break
                reason.append(follower)
            return " ".join(part.strip() for part in reason if part.strip()) or "(no reason given)"
    return None


def failure_lines(output):
    """GoogleTest's failure reports in a test's output: a fatal failure in a global
    environment's set-up makes every test of the program skip without a reason."""
    lines = output.splitlines()
    found = []
    for i, line in enumerate(lines):
        if line.endswith(": Failure"):
            found.extend(lines[i:i + 4])
    return found[:12]


def main(report, names_file=None):
    try:
        root = ElementTree.parse(report).getroot()
    except (OSError, ElementTree.ParseError) as error:
        print(f"skip policy: cannot read {report}: {error}", file=sys.stderr)
        return 1
    allowed, refused = [], []
    for case in root.iter("testcase"):
        if case.get("status") != "notrun":
            continue
        name = case.get("name")
        output = case.findtext("system-out") or ""
        reason = skip_reason(output)
        if reason is None:
            refused.append((name, "did not run"))
            continue
        label = next((label for label, pattern in ALLOWED if pattern.search(reason)), None)
        if not label:
            reason = " | ".join([reason] + failure_lines(output))
        (allowed if label else refused).append((name, f"{label}: {reason}" if label else reason))
    if allowed:
        print(f"{len(allowed)} tests skipped for an allowed reason:")
        for name, reason in allowed:
            print(f"  {name}: {reason}")
    if refused:
        print(f"{len(refused)} tests skipped or did not run for a reason the policy refuses:", file=sys.stderr)
        for name, reason in refused:
            print(f"  {name}: {reason}", file=sys.stderr)
        if names_file:
            with open(names_file, "w", encoding="utf-8") as out:
                out.writelines(f"{name}\n" for name, _ in refused)
        return 1
    return 0


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        print("usage: skip-policy.py REPORT.xml [NAMES]", file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2] if len(sys.argv) == 3 else None))

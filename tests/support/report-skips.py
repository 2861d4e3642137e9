#!/usr/bin/python3
"""Reads the JUnit file of a CTest run and says loudly which tests were skipped (a desktop tool
missing, a fixed port taken where no network namespace can be made), with the reason each gave,
so that a green run without them is not taken for a full one.

Usage: report-skips.py <junit.xml> [--fail]. Exits 1 with --fail when a test was skipped (CI);
otherwise 0. A missing or unreadable file is an error (2).
"""

import sys
import xml.etree.ElementTree as ElementTree


def main():
    args = [arg for arg in sys.argv[1:] if arg != "--fail"]
    fail = "--fail" in sys.argv[1:]
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        cases = ElementTree.parse(args[0]).getroot().iter("testcase")
    except (OSError, ElementTree.ParseError) as error:
        print(f"report-skips: cannot read {args[0]}: {error}", file=sys.stderr)
        return 2
    skipped = []
    for case in cases:
        if case.get("status") == "notrun" or case.find("skipped") is not None:
            marker = case.find("skipped")
            output = (case.findtext("system-out") or "").strip().splitlines()
            reasons = [line for line in output if "SKIPPED" in line or "missing" in line] or output[-2:]
            skipped.append((case.get("name"), marker.get("message", "") if marker is not None else "", reasons))
    if not skipped:
        return 0
    bar = "!" * 78
    print(bar)
    print(f"!! {len(skipped)} TEST(S) SKIPPED: the run above is not a full one")
    for name, message, reasons in skipped:
        print(f"!!   {name} ({message})")
        for line in reasons:
            print(f"!!     {line}")
    print("!! scripts/install-deps installs missing tools; a test skipped for a taken port runs once")
    print("!! the program holding it (a running client?) is stopped, or where network namespaces work.")
    print(bar)
    return 1 if fail else 0


if __name__ == "__main__":
    sys.exit(main())

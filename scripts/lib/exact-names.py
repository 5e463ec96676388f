#!/usr/bin/env python3
"""Reads test names, one a line, and prints a ctest -R expression matching exactly them
(CMake's regular expressions: the special characters escaped with a backslash)."""
import re
import sys

SPECIAL = re.compile(r"([][^$.*+?()|\\])")

names = [line.rstrip("\n") for line in sys.stdin if line.strip()]
print("^(" + "|".join(SPECIAL.sub(r"\\\1", name) for name in names) + ")$")

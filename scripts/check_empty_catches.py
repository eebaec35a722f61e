#!/usr/bin/env python3
"""Fails when a `catch (...)` under app/ or runner/ swallows everything without a word.

A catch-all that drops a failure must say why (a comment) or leave a trace (a log line); an
empty one hides faults. Exit code 0 when every catch-all says something, 1 otherwise.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CATCH_ALL = re.compile(r"catch\s*\(\s*\.\.\.\s*\)\s*\{")


def body_of(text, start):
    depth, index = 1, start
    while depth and index < len(text):
        if text[index] == "{":
            depth += 1
        elif text[index] == "}":
            depth -= 1
        index += 1
    return text[start:index - 1]


def main():
    silent = []
    for folder in ("app", "runner"):
        for dirpath, dirnames, filenames in os.walk(os.path.join(ROOT, folder)):
            dirnames.sort()
            for name in sorted(filenames):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(dirpath, name)
                with open(path, encoding="utf-8") as source:
                    text = source.read()
                for match in CATCH_ALL.finditer(text):
                    if not body_of(text, match.end()).strip():
                        line = text.count("\n", 0, match.start()) + 1
                        silent.append(f"{os.path.relpath(path, ROOT)}:{line}")
    for place in silent:
        print(f"{place}: catch (...) with an empty body: say why the failure is dropped, or log it")
    if silent:
        return 1
    print("catch-all check: every catch (...) says why")
    return 0


if __name__ == "__main__":
    sys.exit(main())

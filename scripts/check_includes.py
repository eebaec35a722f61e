#!/usr/bin/env python3
"""Checks that every #include under app/ points at the includer's own floor or a lower one.

The floors are listed in layers.txt beside ARCHITECTURE.md, lowest first; a line may hold several
folders (they share a floor). A folder is the first path component below app/; the files directly
in app/ are the folder "(app)". The check also fails when folders close a circle among themselves
(possible between folders of one floor) and when an include names no file of the tree.
Exit code 0 when clean, 1 otherwise; `--graph` also prints the folder edges.
"""
import os
import re
import sys
from collections import defaultdict

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
APP = os.path.join(ROOT, "app")
TABLE = os.path.join(ROOT, "layers.txt")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
APP_ROOT = "(app)"


def read_floors():
    floors = {}
    with open(TABLE, encoding="utf-8") as table:
        level = 0
        for line in table:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            for folder in line.split():
                floors[folder] = level
            level += 1
    return floors


def folder_of(rel):
    parts = rel.split("/")
    return APP_ROOT if len(parts) == 1 else parts[0]


def resolve(including, written):
    for base in (APP, os.path.dirname(including)):
        candidate = os.path.normpath(os.path.join(base, written))
        if os.path.isfile(candidate) and candidate.startswith(APP + os.sep):
            return os.path.relpath(candidate, APP)
    return None


def find_circles(edges):
    """Strongly connected components of more than one folder (Tarjan)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(edges.get(node, ())):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            group = []
            while True:
                top = stack.pop()
                on_stack.discard(top)
                group.append(top)
                if top == node:
                    break
            if len(group) > 1:
                found.append(sorted(group))

    for node in sorted(edges):
        if node not in index:
            visit(node)
    return found


def main():
    floors = read_floors()
    problems = []
    edges = defaultdict(lambda: defaultdict(list))
    files = includes = 0
    for dirpath, dirnames, filenames in os.walk(APP):
        dirnames.sort()
        for name in sorted(filenames):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, APP)
            files += 1
            source = folder_of(rel)
            if source not in floors:
                problems.append(f"app/{rel}: folder '{source}' has no floor in layers.txt")
                continue
            with open(path, encoding="utf-8") as text:
                for number, line in enumerate(text, 1):
                    match = INCLUDE.match(line)
                    if not match or match.group(1).endswith(".moc"):
                        continue
                    includes += 1
                    target = resolve(path, match.group(1))
                    if target is None:
                        problems.append(f"app/{rel}:{number}: \"{match.group(1)}\" is no file under app/")
                        continue
                    dest = folder_of(target)
                    if dest not in floors:
                        problems.append(f"app/{rel}:{number}: folder '{dest}' has no floor in layers.txt")
                        continue
                    if dest != source:
                        edges[source][dest].append(f"app/{rel}:{number}")
                    if floors[dest] > floors[source]:
                        problems.append(f"app/{rel}:{number}: {source} includes {dest}, a higher floor "
                                        f"(\"{match.group(1)}\")")
    for group in find_circles(edges):
        members = set(group)
        # Downward edges are allowed; the ones that close the circle run sideways or up.
        ties = [f"{a} -> {b} ({edges[a][b][0]})" for a in group for b in sorted(edges[a])
                if b in members and floors[b] >= floors[a]]
        problems.append("circle: " + ", ".join(group) + "; " + "; ".join(ties))
    if "--graph" in sys.argv:
        for source in sorted(edges, key=lambda f: (-floors.get(f, 0), f)):
            for dest in sorted(edges[source], key=lambda f: (-floors.get(f, 0), f)):
                print(f"{source} -> {dest}: {len(edges[source][dest])}")
    edge_count = sum(len(d) for d in edges.values())
    if problems:
        for problem in problems:
            print(problem)
        print(f"include check: {len(problems)} problem(s) in {files} files, {includes} includes, "
              f"{edge_count} folder edges")
        return 1
    print(f"include check: {files} files, {includes} includes, {edge_count} folder edges; "
          "no upward edge, no circle")
    return 0


if __name__ == "__main__":
    sys.exit(main())

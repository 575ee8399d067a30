#!/usr/bin/env python3
"""Prints the client's module graph from the #include lines of src/ and fails on a circle.

A module is a header with the .cpp files of its name; a .cpp without a header of its own
belongs to the module its name starts with (hud_menu.cpp to hud), src/ui/ is the one module
"ui", and map_store.h, the map's private part, belongs to the map. An edge a -> b means that a
file of a includes a header of b.

Usage: include_graph.py SRC_DIR [--known FILE]
FILE lists edges "a -> b" that still close a circle while they are being taken apart: they are
left out of the search, and one that no longer exists is an error too, so the list only shrinks.
Exit status 0 without a circle, 1 with one (each printed with the edges that close it), 2 on
bad usage.
"""
import os
import re
import sys

ALIASES = {"map_store": "map"}
INCLUDE = re.compile(r'\s*#\s*include\s*"([^"]+)"')


def module_of(path, headers):
    if path.split("/")[0] == "ui":
        return "ui"
    base = os.path.basename(path).rsplit(".", 1)[0]
    if base in ALIASES:
        return ALIASES[base]
    if base in headers:
        return base
    first = base.split("_")[0]
    return first if first in headers else base


def read_graph(src):
    files = []
    for directory, _, names in os.walk(src):
        for name in names:
            if name.endswith((".h", ".cpp")):
                files.append(os.path.relpath(os.path.join(directory, name), src))
    headers = {os.path.basename(f)[:-2] for f in files if f.endswith(".h") and not f.startswith("ui/")}
    edges = {}
    for f in sorted(files):
        a = module_of(f, headers)
        edges.setdefault(a, {})
        with open(os.path.join(src, f), encoding="utf-8") as text:
            for line in text:
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = os.path.normpath(os.path.join(os.path.dirname(f), m.group(1)))
                if not os.path.exists(os.path.join(src, target)):
                    target = m.group(1)
                    if not os.path.exists(os.path.join(src, target)):
                        continue  # a header from outside src/
                b = module_of(target, headers)
                if b != a:
                    edges[a].setdefault(b, set()).add(f)
    return edges


def circles(edges):
    """Strongly connected components of more than one module (Tarjan, iterative)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = 0
    for root in sorted(edges):
        if root in index:
            continue
        work = [(root, iter(sorted(edges[root])))]
        index[root] = low[root] = counter
        counter += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            v, children = work[-1]
            advanced = False
            for w in children:
                if w not in index:
                    index[w] = low[w] = counter
                    counter += 1
                    stack.append(w)
                    on_stack.add(w)
                    work.append((w, iter(sorted(edges.get(w, {})))))
                    advanced = True
                    break
                if w in on_stack:
                    low[v] = min(low[v], index[w])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[v])
            if low[v] == index[v]:
                component = []
                while True:
                    w = stack.pop()
                    on_stack.discard(w)
                    component.append(w)
                    if w == v:
                        break
                if len(component) > 1:
                    found.append(sorted(component))
    return found


def main(argv):
    if len(argv) not in (2, 4) or (len(argv) == 4 and argv[2] != "--known"):
        print(__doc__.strip().split("\n\n")[1], file=sys.stderr)
        return 2
    edges = read_graph(argv[1])
    known = set()
    if len(argv) == 4:
        with open(argv[3], encoding="utf-8") as text:
            for line in text:
                line = line.split("#")[0].strip()
                if line:
                    a, b = (part.strip() for part in line.split("->"))
                    known.add((a, b))
    status = 0
    for a, b in sorted(known):
        if b not in edges.get(a, {}):
            print(f"known edge {a} -> {b} is gone: take it off the list")
            status = 1
    for a in sorted(edges):
        print(f"{a} -> {' '.join(sorted(edges[a]))}".rstrip())
    searched = {a: {b: f for b, f in out.items() if (a, b) not in known} for a, out in edges.items()}
    for component in circles(searched):
        status = 1
        print(f"circle of {len(component)} modules: {' '.join(component)}")
        for a in component:
            for b in sorted(searched[a]):
                if b in component:
                    print(f"  {a} -> {b} ({', '.join(sorted(searched[a][b]))})")
    if status == 0:
        print(f"no circle among {len(edges)} modules" + (f" ({len(known)} known edges left out)" if known else ""))
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))

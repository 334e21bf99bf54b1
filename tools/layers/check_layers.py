#!/usr/bin/env python3
"""Checks that the includes between the repository's folders point down and close no circle.

Every folder of product code belongs to one layer of LAYERS (bottom first). A file may include
files of its own top-level folder and of folders in lower layers only. Within a top-level folder,
the folders that include each other (a file's folder, its tests/ set aside) must not form a
circle. Test code (anything under a tests/ folder, fuzz/ and bench/) stands above everything and
is not checked. Exit status 1 and one line per fault when the rules are broken.

    check_layers.py ROOT        check the tree at ROOT
    check_layers.py --self-test plant faults in a scratch tree and check that each is found
"""
import os
import re
import sys
import tempfile

# Bottom first. A folder may include its own top-level folder and any of an earlier layer.
LAYERS = [
    ["base"],
    ["engine"],
    ["ui"],
    ["common"],
    ["client", "updater", "server", "tools"],
    ["demo"],
]
TEST_ROOTS = {"tests", "fuzz", "bench"}
SOURCE_EXTENSIONS = (".h", ".hpp", ".cpp", ".cc", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def rank_of(top):
    for rank, layer in enumerate(LAYERS):
        if top in layer:
            return rank
    return None


def is_test_code(rel):
    parts = rel.split("/")
    return parts[0] in TEST_ROOTS or "tests" in parts[:-1]


def component_of(rel):
    return os.path.dirname(rel)


def sources(root):
    for top in sorted(os.listdir(root)):
        if rank_of(top) is None:
            continue
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_EXTENSIONS):
                    path = os.path.join(folder, name)
                    yield os.path.relpath(path, root).replace(os.sep, "/"), path


def find_circles(edges):
    """Strongly connected components of more than one folder (Tarjan)."""
    index, low, stack, on_stack, circles = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            members = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                members.append(w)
                if w == v:
                    break
            if len(members) > 1:
                circles.append(sorted(members))

    for v in sorted(edges):
        if v not in index:
            visit(v)
    return circles


def check(root):
    faults = []
    edges = {}
    for rel, path in sources(root):
        if is_test_code(rel):
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        top = rel.split("/")[0]
        for target in INCLUDE.findall(text):
            target_top = target.split("/")[0]
            if target_top in TEST_ROOTS:
                faults.append(f"{rel}: includes test code {target}")
                continue
            target_rank = rank_of(target_top)
            if target_rank is None:
                continue  # a system or third-party header
            if target_top != top and target_rank >= rank_of(top):
                faults.append(f"{rel}: includes {target}, which is not below {top}/")
            if target_top == top:
                source, dest = component_of(rel), component_of(target)
                if source != dest:
                    edges.setdefault(source, set()).add(dest)
    for circle in find_circles(edges):
        faults.append("folders include each other in a circle: " + " <-> ".join(circle))
    return faults


def self_test():
    def plant(root, files):
        for rel, text in files.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)

    clean = {
        "base/text/Utf.h": "#pragma once\n",
        "ui/core/Wnd.cpp": '#include "base/text/Utf.h"\n#include <string>\n',
        "common/skin/Draw.cpp": '#include "ui/core/Wnd.h"\n#include "common/theme/Theme.h"\n',
        "common/theme/Theme.h": '#include "base/text/Utf.h"\n',
        "client/app/Main.cpp": '#include "client/skin/Popup.h"\n',
        "client/skin/Popup.h": '#include "common/skin/Draw.h"\n',
        "client/skin/tests/PopupTest.cpp": '#include "client/app/Main.h"\n#include "tests/support/T.h"\n',
    }
    cases = [
        ("clean tree", {}, None),
        ("upward include", {"ui/core/Wnd.h": '#include "common/skin/Draw.h"\n'},
         "ui/core/Wnd.h: includes common/skin/Draw.h"),
        ("sideways include", {"client/skin/Icon.cpp": '#include "updater/core/Dlg.h"\n'},
         "client/skin/Icon.cpp: includes updater/core/Dlg.h"),
        ("engine above base only", {"engine/src/A.cpp": '#include "ui/core/Wnd.h"\n'},
         "engine/src/A.cpp: includes ui/core/Wnd.h"),
        ("circle", {"client/skin/Host.cpp": '#include "client/app/Main.h"\n'},
         "circle: client/app <-> client/skin"),
        ("test support in product code", {"common/theme/Theme.cpp": '#include "tests/support/T.h"\n'},
         "common/theme/Theme.cpp: includes test code"),
    ]
    failures = 0
    for name, extra, expected in cases:
        with tempfile.TemporaryDirectory() as root:
            plant(root, {**clean, **extra})
            faults = check(root)
        found = any(expected in f for f in faults) if expected else not faults
        if not found:
            failures += 1
            print(f"self-test {name}: expected {expected or 'no fault'}, got {faults}")
    print(f"self-test: {len(cases) - failures} of {len(cases)} cases as expected")
    return 1 if failures else 0


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-test":
        return self_test()
    if len(argv) != 2:
        print(__doc__)
        return 2
    faults = check(argv[1])
    for fault in faults:
        print(fault)
    if faults:
        print("The folders read top to bottom: " +
              " > ".join("/".join(layer) for layer in reversed(LAYERS)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

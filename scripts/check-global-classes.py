#!/usr/bin/env python3
# Lists the classes and structs defined at global scope (outside any
# namespace) in the C++ sources under the given folders, and fails when two
# files define one name: two such classes linked into one program break the
# one-definition rule without a word from the linker.
import re
import sys
from collections import defaultdict
from pathlib import Path

OPEN = re.compile(r"^\s*(?:inline\s+)?namespace\s*([A-Za-z_][\w:]*)?\s*\{")
DEFINITION = re.compile(r'^(?:class|struct)\s+(?:\[\[[^\]]*\]\]\s*)?([A-Za-z_]\w*)\s*(?:final\s*)?(?::(?!:)[^;]*)?\{?\s*$')


def global_classes(path):
    names = []
    depth = []  # one entry per open brace: True for a namespace's
    for line in path.read_text(errors='replace').splitlines():
        code = line.split('//', 1)[0]
        m = OPEN.match(code)
        if m:
            depth.append(True)
            continue
        if not any(depth) and not line.startswith((' ', '\t')):
            d = DEFINITION.match(code.rstrip())
            if d and not code.rstrip().endswith(';'):
                names.append(d.group(1))
        for ch in code:
            if ch == '{':
                depth.append(False)
            elif ch == '}' and depth:
                depth.pop()
    return names


def main(folders):
    where = defaultdict(set)
    for folder in folders:
        for path in sorted(Path(folder).rglob('*')):
            if path.suffix in ('.h', '.cpp') and path.is_file():
                for name in global_classes(path):
                    where[name].add(str(path))
    clashes = {n: p for n, p in where.items() if len(p) > 1}
    for name, paths in sorted(clashes.items()):
        print(f'{name}: ' + ', '.join(sorted(paths)))
    return 1 if clashes else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))

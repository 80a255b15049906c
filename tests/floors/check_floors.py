#!/usr/bin/env python3
"""Each library folder is a floor and may include only its own headers and
those of the floors below it. An include that runs upward (or a header two
floors share by name) is named with its file and line; exit 1 then."""
import os
import re
import sys

# Bottom first. A floor may use every floor before it in this list; the
# LLRP readers (llrp) stand on the reader floor, beside our own family.
FLOORS = ["trace", "records", "protocol", "reader", "llrp", "manager", "race", "web", "mqtt", "session", "gui"]

root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
lib = os.path.join(root, "lib")

owner = {}
for floor in FLOORS:
    for dirpath, _, files in os.walk(os.path.join(lib, floor)):
        for name in files:
            if name.endswith(".h"):
                if name in owner and owner[name] != floor:
                    print(f"lib/{floor}: header {name} is also lib/{owner[name]}'s")
                    sys.exit(1)
                owner[name] = floor

include = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
faults = []
for level, floor in enumerate(FLOORS):
    for dirpath, _, files in os.walk(os.path.join(lib, floor)):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(dirpath, name)
            with open(path, encoding="utf-8") as source:
                for number, line in enumerate(source, 1):
                    match = include.match(line)
                    if not match:
                        continue
                    header = os.path.basename(match.group(1))
                    home = owner.get(header)
                    if home is not None and FLOORS.index(home) > level:
                        rel = os.path.relpath(path, root)
                        faults.append(f"{rel}:{number}: includes {header} of lib/{home}, a floor above lib/{floor}")

for fault in faults:
    print(fault)
sys.exit(1 if faults else 0)

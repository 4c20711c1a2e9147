#!/usr/bin/env python3
"""Lists the code a program runs that lies outside its .text.hot section,
by archive member, for keeping link/hot-text.ld up to date.

    bench/hot_text.py BUILD-DIR PROGRAM DIR [DIR ...]

links PROGRAM (quoteshow or quoteprep) of the build again with a linker
map, runs it once in each DIR under callgrind, and prints each input
section that ran and is not in .text.hot, with its size. Callgrind sees
neither the vDSO nor the processor's own choice of string functions, so
a run under `perf record -e page-faults -d` of the program itself is the
check that follows: each fault in .text is a member still to add, and each
fault in .bss outside .bss.hot a member whose zeroed data belongs there
(the linker map, -Wl,-Map, names the member that holds an address).
"""

import bisect
import os
import re
import shlex
import subprocess
import sys
import tempfile


def link_with_map(build, program, work):
    """Links the program again, as the build does, with a map."""
    directory = os.path.join(build, program)
    with open(os.path.join(directory, "CMakeFiles", program + ".dir", "link.txt")) as f:
        command = shlex.split(f.read())
    out = os.path.join(work, program)
    at = command.index("-o")
    command[at + 1] = out
    command += ["-Wl,-Map=" + out + ".map"]
    subprocess.run(command, cwd=directory, check=True)
    return out, out + ".map"


def input_sections(map_path):
    """(start, size, output section, file) of every input section in the
    map."""
    sections = []
    lines = open(map_path).read().split("\n")
    start = next(i for i, line in enumerate(lines) if line.startswith("Linker script and memory map"))
    output = None
    pending = False
    for line in lines[start:]:
        m = re.match(r"^(\.\S+)", line)
        if m:
            output = m.group(1)
            continue
        m = re.match(r"^ (\.\S+)\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(\S+)$", line)
        if m:
            sections.append((int(m.group(2), 16), int(m.group(3), 16), output, m.group(4)))
            pending = False
            continue
        if re.match(r"^ (\.\S+)$", line):
            pending = True
            continue
        if pending:
            m = re.match(r"^\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(\S+)$", line)
            if m:
                sections.append((int(m.group(1), 16), int(m.group(2), 16), output, m.group(3)))
            pending = False
    return sorted(s for s in sections if s[1] > 0)


def executed(program, directory, work):
    """The instruction addresses one run executes."""
    out = os.path.join(work, "callgrind.out")
    subprocess.run(["valgrind", "--tool=callgrind", "--dump-instr=yes",
                    "--callgrind-out-file=" + out, program], cwd=directory,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    addresses = set()
    last = 0
    with open(out) as f:
        for line in f:
            token = line.split()[0] if line.strip() else ""
            if token.startswith("0x"):
                last = int(token, 16)
            elif token.startswith("+"):
                last += int(token[1:])
            elif token.startswith("-"):
                last -= int(token[1:])
            elif token != "*":
                continue
            addresses.add(last)
    return addresses


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    build, program, dirs = sys.argv[1], sys.argv[2], sys.argv[3:]
    with tempfile.TemporaryDirectory() as work:
        binary, map_path = link_with_map(os.path.abspath(build), program, work)
        sections = input_sections(map_path)
        starts = [s[0] for s in sections]
        outside = {}
        for directory in dirs:
            for address in executed(binary, directory, work):
                k = bisect.bisect_right(starts, address) - 1
                if k < 0:
                    continue
                start, size, output, source = sections[k]
                if start <= address < start + size and output == ".text":
                    outside[re.sub(r".*/", "", source)] = size
        for source, size in sorted(outside.items()):
            print("%-60s %6d" % (source, size))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Packaging checks of a shipped shared object, read from its ELF tables by
the rules the release packaging applies (scripts/elf_rules.py).

  elf_check.py SO --soname NAME --exports NAMES [--version NODE]
               [--needed LIBS] [--release VERSION] [--no-init] [--stripped]

NAMES and LIBS are comma-separated. Checks: the dynamic symbol table defines
exactly the exported functions (bound to NODE when given, plus the node's own
absolute symbol and local section symbols where the linker emits them) and
nothing else; SONAME; NEEDED is exactly LIBS; every LOAD segment is aligned
to at least 16 KiB; all references are bound at load (BIND_NOW); never
unloaded (NODELETE); no text relocations; a stack that is not executable;
no RPATH or RUNPATH; a build id; little-endian tables that the section
headers and the dynamic segment describe alike; with --release, the version note says VERSION; with --no-init, no init or
fini entries; with --stripped, no symbol table or debug sections. Prints
each failure and exits 1 on any.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
import elf_rules  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("so")
    ap.add_argument("--soname", required=True)
    ap.add_argument("--exports", required=True)
    ap.add_argument("--version")
    ap.add_argument("--needed")
    ap.add_argument("--release", metavar="VERSION")
    ap.add_argument("--no-init", action="store_true")
    ap.add_argument("--stripped", action="store_true")
    a = ap.parse_args()
    try:
        obj = elf_rules.Elf(a.so)
    except (OSError, elf_rules.ElfError) as e:
        print(f"{a.so}: {e}")
        return 1
    exports = a.exports.split(",")
    failures = elf_rules.check(obj, elf_rules.Want(
        soname=a.soname, exports=exports, version_node=a.version,
        needed_exactly=a.needed.split(",") if a.needed is not None else None,
        version=a.release, no_init=a.no_init, stripped=a.stripped))
    for rule, detail in failures:
        print(f"{a.so}: {rule}: {detail}")
    if not failures:
        aligns = sorted({hex(s.align) for s in obj.segments if s.type == elf_rules.PT_LOAD})
        print(f"{a.so}: packaging checks passed ({len(exports)} exports, NEEDED "
              f"{sorted(obj.needed)}, LOAD aligned {aligns}, version {obj.version})")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

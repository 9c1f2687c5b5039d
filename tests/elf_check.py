#!/usr/bin/env python3
"""Packaging checks of a shipped shared object, read from its ELF tables with
readelf, whichever linker made it.

  elf_check.py SO --soname NAME --exports NAMES [--version NODE]
               [--needed LIBS] [--no-init] [--stripped]

NAMES and LIBS are comma-separated. Checks: the dynamic symbol table defines
exactly the exported functions (bound to NODE when given, plus the node's own
absolute symbol and local section symbols where the linker emits them) and
nothing else; SONAME; NEEDED
is exactly LIBS; every LOAD segment is aligned to at least 16 KB; all
references are bound at load (BIND_NOW); never unloaded (NODELETE); no text
relocations; a stack that
is not executable; with --no-init, no init or fini entries; with --stripped,
no symbol table or debug sections. Prints each failure and exits 1 on any.
"""
import argparse
import re
import subprocess
import sys

MIN_ALIGN = 16384


def readelf(*args):
    return subprocess.run(["readelf", "-W", *args], check=True, capture_output=True,
                          text=True).stdout


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("so")
    ap.add_argument("--soname", required=True)
    ap.add_argument("--exports", required=True)
    ap.add_argument("--version")
    ap.add_argument("--needed")
    ap.add_argument("--no-init", action="store_true")
    ap.add_argument("--stripped", action="store_true")
    a = ap.parse_args()
    failures = []

    # Defined dynamic symbols: name -> (type, bind, visibility, section).
    defined = {}
    for line in readelf("--dyn-syms", a.so).splitlines():
        f = line.split()
        if len(f) < 8 or not f[0].rstrip(":").isdigit() or f[6] == "UND":
            continue
        defined[f[7]] = (f[3], f[4], f[5], f[6])
    want = {n + ("@@" + a.version if a.version else ""): ("FUNC", "GLOBAL", "DEFAULT")
            for n in a.exports.split(",")}
    for name, (typ, bind, vis, ndx) in sorted(defined.items()):
        if name in want:
            if (typ, bind, vis) != want[name]:
                failures.append(f"{name} is {typ} {bind} {vis}, want FUNC GLOBAL DEFAULT")
        elif a.version and name == a.version and (typ, ndx) == ("OBJECT", "ABS"):
            pass  # GNU ld's symbol for the version node; lld emits none
        elif (typ, bind) == ("SECTION", "LOCAL"):
            pass  # GNU ld's section symbols (ARM, x86, AArch64): local, name no code
        else:
            failures.append(f"unexpected defined symbol {name} ({typ} {bind} {vis} {ndx})")
    for name in sorted(set(want) - set(defined)):
        failures.append(f"missing export {name}")

    dyn = readelf("-d", a.so)
    soname = re.findall(r"\(SONAME\)\s+Library soname: \[(.*)\]", dyn)
    if soname != [a.soname]:
        failures.append(f"SONAME {soname}, want {a.soname}")
    needed = sorted(re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", dyn))
    if a.needed is not None and needed != sorted(a.needed.split(",")):
        failures.append(f"NEEDED {needed}, want {sorted(a.needed.split(','))}")
    if not re.search(r"\(FLAGS\).*BIND_NOW", dyn) and not re.search(r"\(FLAGS_1\).*\bNOW\b", dyn):
        failures.append("not linked with -z now (no BIND_NOW)")
    if not re.search(r"\(FLAGS_1\).*\bNODELETE\b", dyn):
        failures.append("not linked with -z nodelete (no NODELETE)")
    if "(TEXTREL)" in dyn or re.search(r"\(FLAGS\).*TEXTREL", dyn):
        failures.append("text relocations")
    if a.no_init:
        for tag in ("INIT", "FINI", "INIT_ARRAY", "FINI_ARRAY", "PREINIT_ARRAY"):
            if f"({tag})" in dyn:
                failures.append(f"has a {tag} entry: code runs at load or unload")

    segments = readelf("-l", a.so)
    loads = re.findall(r"^\s*LOAD\s+.*\s(0x[0-9a-f]+)$", segments, re.M)
    if not loads:
        failures.append("no LOAD segment found")
    for align in loads:
        if int(align, 16) < MIN_ALIGN:
            failures.append(f"LOAD segment aligned to {align}, want at least {MIN_ALIGN:#x}")
    stack = re.findall(r"^\s*GNU_STACK\s+.*\s([RWE ]+)\s+\S+$", segments, re.M)
    if not stack or "E" in stack[0]:
        failures.append(f"stack is executable or unmarked ({stack})")

    if a.stripped:
        sections = readelf("-S", a.so)
        for name in re.findall(r"\]\s+(\.symtab|\.debug_\w+)\s", sections):
            failures.append(f"not stripped: has {name}")

    for f in failures:
        print(f"{a.so}: {f}")
    if not failures:
        print(f"{a.so}: packaging checks passed ({len(want)} exports, NEEDED {needed}, "
              f"LOAD aligned {sorted(set(loads))})")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

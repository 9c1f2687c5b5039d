#!/usr/bin/env python3
"""The release packaging's own parts, each against what breaks it:

- elf_rules over objects crafted from the real ones (an entry given twice,
  tables the section headers hide, a big-endian object) and over a few
  thousand mutants of them, which must be refused or accepted, never end in
  an exception other than ElfError;
- maven_layout's order of versions against Maven's own (maven-artifact's
  ComparableVersion, when Maven is installed) and the version pattern;
- putting folders and files in place with the process killed at every
  step, with and without renameat2's exchange, and across file systems:
  every version in place stays whole, and clean_stale() cleans up after.

  release_tools_test.py SOURCE_DIR CLIENT GLUE
"""
import builtins
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

source, client, glue = sys.argv[1:4]
sys.path.insert(0, os.path.join(source, "scripts"))
import elf_rules  # noqa: E402
import maven_layout  # noqa: E402

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
    return ok


def read(path):
    with open(path, "rb") as f:
        return f.read()


# ---- Crafted objects ---------------------------------------------------------
# The crafts edit a 64-bit little-endian object (the client) in place.

def sections(d):
    shoff, = struct.unpack_from("<Q", d, 0x28)
    shentsize, shnum = struct.unpack_from("<HH", d, 0x3A)
    return [(shoff + i * shentsize, struct.unpack_from("<IIQQQQIIQQ", d, shoff + i * shentsize))
            for i in range(shnum)]


def section(d, sht):
    return next((at, s) for at, s in sections(d) if s[1] == sht)


def dynamic(d):
    """(offset of the entry, tag, value) of each entry up to DT_NULL."""
    _, s = section(d, elf_rules.SHT_DYNAMIC)
    out = []
    for at in range(s[4], s[4] + s[5], 16):
        tag, val = struct.unpack_from("<qQ", d, at)
        if tag == 0:
            break
        out.append((at, tag, val))
    return out


def set_section_size(d, sht, size):
    at, s = section(d, sht)
    struct.pack_into("<Q", d, at + 32, size)


def twice_flags_1(d):
    """FLAGS_1 given twice, NOW|GROUP and GROUP: summed they read
    NOW|NODELETE, which neither says (RELACOUNT, a hint, makes room)."""
    entries = dynamic(d)
    flags = next(at for at, t, _ in entries if t == elf_rules.DT_FLAGS_1)
    spare = next(at for at, t, _ in entries if t == 0x6FFFFFF9)  # DT_RELACOUNT
    struct.pack_into("<qQ", d, flags, elf_rules.DT_FLAGS_1, 0x5)
    struct.pack_into("<qQ", d, spare, elf_rules.DT_FLAGS_1, 0x4)


def hidden_needed(d):
    """A NEEDED entry moved last and the .dynamic section header shrunk
    before it: the loader still reads it."""
    entries = dynamic(d)
    first = entries[0][0]
    needed = [e for e in entries if e[1] == elf_rules.DT_NEEDED]
    rest = [e for e in entries if e[1] != elf_rules.DT_NEEDED or e is not needed[0]]
    for i, (_, t, v) in enumerate(rest + [needed[0]]):
        struct.pack_into("<qQ", d, first + 16 * i, t, v)
    set_section_size(d, elf_rules.SHT_DYNAMIC, 16 * len(rest))


def hidden_symbol(d):
    """The .dynsym section header shrunk by its last symbol, which the hash
    tables still give the loader."""
    _, s = section(d, elf_rules.SHT_DYNSYM)
    set_section_size(d, elf_rules.SHT_DYNSYM, s[5] - 24)


def big_endian(tmp):
    """A big-endian AArch64 object linked as the shipped ones are, by clang
    and lld; None without them."""
    src, out = os.path.join(tmp, "be.c"), os.path.join(tmp, "be.so")
    with open(src, "w") as f:
        f.write("int tarvo_version(void) { return 1; }\n")
    r = subprocess.run(["clang", "--target=aarch64_be-linux-gnu", "-fuse-ld=lld", "-shared",
                        "-nostdlib", "-fPIC", "-Wl,-z,now,-z,nodelete,-z,noexecstack",
                        "-Wl,-z,max-page-size=16384,--build-id=sha1", "-o", out, src],
                       capture_output=True)
    return out if r.returncode == 0 else None


def crafted(tmp):
    base = read(client)
    check(not elf_rules.check(elf_rules.Elf(client), elf_rules.Want()),
          "the client itself breaks a rule")
    for what, craft in (("FLAGS_1 twice", twice_flags_1), ("a NEEDED hidden", hidden_needed),
                        ("a symbol hidden", hidden_symbol)):
        d = bytearray(base)
        craft(d)
        try:
            obj = elf_rules.Elf(what, data=d)
        except elf_rules.ElfError as e:
            print(f"refused, {what}: {e}")
        else:
            failures.append(f"{what}: read as NEEDED {obj.needed}, {len(obj.dynsyms)} symbols, "
                            f"FLAGS_1 {obj.flags(elf_rules.DT_FLAGS_1):#x}: "
                            f"{elf_rules.check(obj, elf_rules.Want()) or 'no rule broken'}")
    be = big_endian(tmp)
    if be is None:
        print("no big-endian object: clang or lld cannot make one here")
        return
    got = elf_rules.check(elf_rules.Elf(be), elf_rules.Want(kind=elf_rules.ANDROID_ABIS[
        "arm64-v8a"]))
    check(("machine", "a big-endian object: every platform it ships for is little-endian")
          in got, f"big-endian: {got}")


# ---- Mutants -------------------------------------------------------------------

EXTREMES = (0, 1, 0x7FFFFFFF, 0xFFFFFFFF, 2 ** 63, 2 ** 64 - 1)


def mutate(rng, d):
    """One to six changes where the tables are: the ELF header, the program
    and section headers, the dynamic segment, or anywhere; or a cut."""
    d = bytearray(d)
    shoff, = struct.unpack_from("<Q", d, 0x28) if d[4] == 2 else struct.unpack_from("<I", d, 0x20)
    spots = [(0, 64), (64, 64 + 56 * 12), (shoff, len(d)), (0, len(d))]
    for _ in range(rng.randint(1, 6)):
        k = rng.random()
        lo, hi = rng.choice(spots)
        at = rng.randrange(lo, max(lo + 1, min(hi, len(d))))
        if k < 0.1:
            return d[:at]
        if k < 0.5 and at + 8 <= len(d):
            width = rng.choice((2, 4, 8))
            struct.pack_into({2: "<H", 4: "<I", 8: "<Q"}[width], d, at,
                             rng.choice(EXTREMES + (len(d), len(d) - 1, at)) % 2 ** (8 * width))
        elif at < len(d):
            d[at] = rng.randrange(256)
    return d


def mutants(tmp):
    """Every mutant is refused with ElfError, or read and checked."""
    stripped = os.path.join(tmp, "stripped.so")  # the tables alone: quicker to mutate
    subprocess.run(["objcopy", "--strip-all", client, stripped], check=True)
    originals = [read(stripped), read(glue)]
    rng = random.Random(23)
    counts = {"refused": 0, "read": 0}
    want = elf_rules.Want(kind=(2, 62), exports=["tarvo_version"], version_node="TARVO_1.0",
                          needed_within=elf_rules.GLIBC_LIBS, version="1.0.0", soname="x",
                          no_init=True, stripped=True)
    start = time.monotonic()
    for i in range(3000):
        d = mutate(rng, rng.choice(originals))
        try:
            obj = elf_rules.Elf(f"mutant {i}", data=d)
            elf_rules.check(obj, want)
            _ = (obj.build_id, obj.version, obj.glibc_version, obj.needs_glibc)
            counts["read"] += 1
        except elf_rules.ElfError:
            counts["refused"] += 1
        except Exception as e:  # noqa: BLE001 - what this test is for
            path = os.path.join(tmp, f"mutant-{i}.so")
            with open(path, "wb") as f:
                f.write(d)
            failures.append(f"mutant {i} ({path}): {type(e).__name__}: {e}")
    print(f"3000 mutants in {time.monotonic() - start:.1f} s: {counts}")


# ---- Versions ------------------------------------------------------------------

# (a, b, Maven's answer: -1 for a < b, 0, 1)
ORDER = [
    ("1.0.9", "1.0.10", -1), ("1.0.10", "1.1", -1), ("1.0", "1.0.0", 0), ("1", "1.0.0", 0),
    ("1.0.0", "1.0.0-glibc-standin", -1),  # an unknown qualifier comes after the release
    ("1.0.0-glibc-standin", "1.0.1", -1), ("1.0.0-rc1", "1.0.0", -1),
    ("1.0.0-alpha", "1.0.0-beta", -1), ("1.0.0-beta", "1.0.0-milestone", -1),
    ("1.0.0-milestone", "1.0.0-rc", -1), ("1.0.0-rc", "1.0.0-SNAPSHOT", -1),
    ("1.0.0-SNAPSHOT", "1.0.0", -1), ("1.0.0", "1.0.0-sp", -1), ("1.0.0-sp", "1.0.0-abc", -1),
    ("1.0.0-ga", "1.0.0", 0), ("1.0.0-final", "1.0.0", 0), ("1.0.0-cr1", "1.0.0-rc1", 0),
    ("1.0.0-a1", "1.0.0-alpha-1", 0), ("1.0.0-RC2", "1.0.0-rc10", -1),
    ("1.0.0-1", "1.0.0.1", -1), ("1.0.0.rc1", "1.0.0-rc1", 0), ("1-sp", "1.0.0.0.1", -1),
    ("1.99999999999", "1.100000000000", -1), ("1.0.0-bar", "1.0.0-foo", -1),
]


def maven_order():
    """Maven's answers for ORDER, from maven-artifact's ComparableVersion;
    None without Maven."""
    jars = [os.path.join(d, f) for d in ("/usr/share/maven/lib",) if os.path.isdir(d)
            for f in os.listdir(d) if f.startswith("maven-artifact")]
    java = shutil.which("java")
    if not jars or not java:
        return None
    r = subprocess.run([java, "-cp", jars[0], "org.apache.maven.artifact.versioning."
                        "ComparableVersion"] + [v for a, b, _ in ORDER for v in (a, b)],
                       capture_output=True, text=True)
    got = {}
    for line in r.stdout.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in ("<", "==", ">"):
            got[(parts[0], parts[2])] = {"<": -1, "==": 0, ">": 1}[parts[1]]
    return got


def versions():
    maven = maven_order()
    if maven is None:
        print("no Maven here: the order checked against the table alone")
    for a, b, want in ORDER:
        got = maven_layout.compare_versions(a, b)
        check(got == want and maven_layout.compare_versions(b, a) == -want,
              f"{a} vs {b}: {got}, Maven's order says {want}")
        if maven is not None:
            check(maven.get((a, b)) == want, f"the table says {a} vs {b} is {want}, Maven says "
                  f"{maven.get((a, b))}")
    listed = sorted(["1.0.10", "1.0.0-glibc-standin", "1.0.9", "1.0.0", "1.0.0-rc1"],
                    key=maven_layout.version_key)
    check(listed == ["1.0.0-rc1", "1.0.0", "1.0.0-glibc-standin", "1.0.9", "1.0.10"],
          f"sorted: {listed}")
    for v, ok in (("1.0.0", True), ("1", True), ("1.2.3.4", True), ("1.2.3.4.5", False),
                  ("1.0.0-rc1", False), ("\u0661.\u0660.\u0660", False),  # Arabic-Indic digits
                  ("1.0.\uff10", False), ("1.0.0\n", False), ("", False)):
        check(maven_layout.is_numeric_version(v) == ok, f"is_numeric_version({v!r}) is not {ok}")


# ---- Putting in place, killed at every step --------------------------------------

def make_tree(path, tag):
    os.makedirs(path)
    for name in ("a.aar", "a.pom", "a.pom.sha1"):
        with open(os.path.join(path, name), "w") as f:
            f.write(f"{tag} {name}\n")


def tree_of(path):
    if not os.path.isdir(path):
        return None
    return {n: read(os.path.join(path, n)) for n in sorted(os.listdir(path))}


def killed_at(step, fn):
    """Runs fn in a child that SIGKILLs itself on its step-th change (a
    rename, a copy, a removal, a file opened for writing); True when the
    child was killed, False when fn ran to the end first."""
    pid = os.fork()
    if pid == 0:
        count = [0]

        def hook(name, real):
            def wrapped(*args, **kw):
                count[0] += 1
                if count[0] != step:
                    return real(*args, **kw)
                if name == "rmtree":  # struck halfway through: one entry gone
                    for entry in sorted(os.listdir(args[0]))[:1]:
                        os.unlink(os.path.join(args[0], entry))
                elif name == "copytree":  # struck halfway through: one file short
                    real(*args, **kw)
                    os.unlink(os.path.join(args[1], sorted(os.listdir(args[1]))[0]))
                elif name == "open":  # struck as it writes: the file opened, and empty
                    real(*args, **kw).close()
                os.kill(os.getpid(), signal.SIGKILL)
            return wrapped

        def opened(real):
            counted = hook("open", real)
            return lambda file, mode="r", *a, **kw: (counted if any(c in mode for c in "wax+")
                                                     else real)(file, mode, *a, **kw)
        builtins.open = opened(builtins.open)
        os.rename = hook("rename", os.rename)
        os.replace = hook("replace", os.replace)
        shutil.rmtree = hook("rmtree", shutil.rmtree)
        shutil.copytree = hook("copytree", shutil.copytree)
        shutil.copyfile = hook("copyfile", shutil.copyfile)
        maven_layout._exchange = hook("exchange", maven_layout._exchange)
        try:
            fn()
        finally:
            os._exit(0)
    _, status = os.waitpid(pid, 0)
    return os.WIFSIGNALED(status)


def interrupted(tmp, mode):
    """A version replaced, and metadata rewritten, killed at each step in
    turn: the version is whole after every kill, old or new, and after
    clean_stale() nothing is left beside it."""
    root = os.path.join(tmp, mode)
    base = os.path.join(root, "art")
    final, staged = os.path.join(base, "1.0.1"), os.path.join(root, "staged")
    meta = os.path.join(base, "maven-metadata.xml")
    make_tree(staged, "new")
    old = {"a.aar": b"old a.aar\n", "a.pom": b"old a.pom\n", "a.pom.sha1": b"old a.pom.sha1\n"}
    new = tree_of(staged)
    step = 0
    while True:
        step += 1
        shutil.rmtree(base, ignore_errors=True)
        make_tree(final, "old")
        make_tree(os.path.join(base, "1.0.0"), "kept")
        with open(meta, "w") as f:
            f.write("old metadata")

        def run():
            maven_layout.replace_dir(staged, final)
            maven_layout.write_atomic(meta, "new metadata")
        killed = killed_at(step, run)
        got = tree_of(final)
        if got is None:  # where no exchange is: the old one moved aside
            check(mode == "aside", f"{mode}, killed at step {step}: no 1.0.1 at all")
            maven_layout.clean_stale(base)
            got = tree_of(final)
            check(got == old, f"{mode}, killed at step {step}: put back as {got}")
        check(got in (old, new), f"{mode}, killed at step {step}: 1.0.1 holds {got}")
        check(tree_of(os.path.join(base, "1.0.0")) == {
            "a.aar": b"kept a.aar\n", "a.pom": b"kept a.pom\n", "a.pom.sha1": b"kept a.pom.sha1\n"},
            f"{mode}, killed at step {step}: 1.0.0 changed")
        check(read(meta) in (b"old metadata", b"new metadata"),
              f"{mode}, killed at step {step}: the metadata reads {read(meta)!r}")
        maven_layout.clean_stale(base)
        left = sorted(set(os.listdir(base)) - {"1.0.0", "1.0.1", "maven-metadata.xml"})
        check(not left, f"{mode}, killed at step {step}: clean_stale left {left}")
        if not killed:
            check(got == new and read(meta) == b"new metadata", f"{mode}: not replaced: {got}")
            break
    print(f"{mode}: killed at each of {step - 1} steps, nothing lost")
    return step - 1


def across_file_systems(tmp):
    """The repository a symbolic link to another file system: replace_dir
    stages beside the version, so its renames stay on one."""
    other = next((d for d in ("/dev/shm", os.environ.get("XDG_RUNTIME_DIR") or "")
                  if d and os.path.isdir(d) and os.access(d, os.W_OK)
                  and os.stat(d).st_dev != os.stat(tmp).st_dev), None)
    if other is None:
        print("no second file system to link the repository to: not checked")
        return
    elsewhere = tempfile.mkdtemp(dir=other, prefix="tarvo-release-test-")
    try:
        link = os.path.join(tmp, "out", "maven")
        os.makedirs(os.path.dirname(link))
        os.symlink(elsewhere, link)
        staged = os.path.join(tmp, "out", ".staging-x", "v")
        for tag in ("first", "second"):
            shutil.rmtree(staged, ignore_errors=True)
            make_tree(staged, tag)
            maven_layout.replace_dir(staged, os.path.join(link, "art", "1.0.0"))
            maven_layout.write_atomic(os.path.join(link, "art", "maven-metadata.xml"), tag)
        check(tree_of(os.path.join(elsewhere, "art", "1.0.0"))["a.aar"] == b"second a.aar\n",
              "across file systems: not replaced")
        print(f"across file systems ({other}): replaced")
    finally:
        shutil.rmtree(elsewhere)


def stale_entries(tmp):
    """clean_stale: staging removed, a folder moved aside put back when its
    place is empty, removed when it is not; nothing else touched."""
    d = os.path.join(tmp, "stale")
    make_tree(os.path.join(d, ".staging-1.0.0-0a1b2c3d"), "partial")
    make_tree(os.path.join(d, ".replaced-1.0.0-0a1b2c3d"), "aside")
    make_tree(os.path.join(d, ".replaced-1.0.1-00000000"), "older")
    make_tree(os.path.join(d, "1.0.1"), "current")
    with open(os.path.join(d, ".staging-maven-metadata.xml-12345678"), "w") as f:
        f.write("partial")
    make_tree(os.path.join(d, "1.0.2"), "other")
    done = maven_layout.clean_stale(d)
    check(sorted(os.listdir(d)) == ["1.0.0", "1.0.1", "1.0.2"], f"stale: {os.listdir(d)}")
    check(tree_of(os.path.join(d, "1.0.0"))["a.aar"] == b"aside a.aar\n", "stale: not put back")
    check(tree_of(os.path.join(d, "1.0.1"))["a.aar"] == b"current a.aar\n",
          "stale: the current 1.0.1 replaced by an older one")
    check(len(done) == 4, f"stale: {done}")


with tempfile.TemporaryDirectory() as tmp:
    crafted(tmp)
    mutants(tmp)
    versions()
    steps = interrupted(tmp, "exchange")
    check(steps >= 4, f"only {steps} steps")
    os.environ["TARVO_NO_RENAME_EXCHANGE"] = "1"
    maven_layout._renameat2.cache_clear()
    interrupted(tmp, "aside")
    del os.environ["TARVO_NO_RENAME_EXCHANGE"]
    maven_layout._renameat2.cache_clear()
    across_file_systems(tmp)
    stale_entries(tmp)

for f in failures:
    print("FAIL:", f)
print("release tools test", "failed" if failures else "passed")
sys.exit(1 if failures else 0)

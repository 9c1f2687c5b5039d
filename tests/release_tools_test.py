#!/usr/bin/env python3
"""The release packaging's own parts, each against what breaks it:

- elf_rules over objects crafted from the real ones (an entry given twice,
  tables the section headers hide, a big-endian object) and over a few
  thousand mutants of them, which must be refused or accepted, never end in
  an exception other than ElfError;
- maven_layout's order of versions against Maven's own (maven-artifact's
  ComparableVersion, when Maven is installed) and the version pattern;
- a release (the tool's locks, its cleaning up and its putting in place,
  over small staged files that say which run made them) killed before each
  of its file-system steps in turn, as a re-run (then followed by the same
  run or by the next release), as the next release, as a re-run in a
  folder an earlier version of the tool made (plain files, or its release
  folders in the repository), after a run killed between its two turns,
  and with the repository on another file system: after every kill a
  strict consumer, read here without the tool's code, resolves what it
  finds, and the next run ends as a run never killed does, leaving nothing
  else behind and nothing but Maven's files in the repository;
- two output folders sharing one repository, one run at a time;
- the mirror, killed before each of its steps; what clean_stale() removes
  and puts back.

  release_tools_test.py SOURCE_DIR CLIENT GLUE
"""
import builtins
import contextlib
import hashlib
import io
import json
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

source, client, glue = sys.argv[1:4]
sys.path.insert(0, os.path.join(source, "scripts"))
import elf_rules  # noqa: E402
import maven_layout  # noqa: E402
import package_android  # noqa: E402

failures = []
# The kills count the steps the tool takes through Python's os module and
# open(): one taken in C through ctypes (renameat2, say) would go uncounted.
if "ctypes" in sys.modules:
    failures.append("the release tools load ctypes: steps taken through it go uncounted")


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


# ---- A release killed at every step ----------------------------------------------
#
# The tool's release from its lock on (cleaning up after killed runs, its
# staging folder, putting in place) over small staged files that each say
# which run made them, killed before each of its file-system steps in turn:
# after every kill, a strict consumer reading the folder finds every
# checksum agreeing with its file, every version the metadata lists whole,
# and the files of each version made by one run; the run that follows ends
# as a run never killed does and leaves nothing a consumer cannot reach.

HOST, STAND_IN = "wishlist-host", "wishlist-glibc-standin"
GROUP = os.path.join("maven", "com", "quenlarorvanta")
CHECKSUMS = ("md5", "sha1", "sha256", "sha512")
WRITES = os.O_WRONLY | os.O_RDWR | os.O_CREAT | os.O_TRUNC | os.O_APPEND


class Staged:
    """One run's staged release of version (a stand-in AAR and the host
    jar), each file saying run: folders as the tool stages them."""

    def __init__(self, tmp, version, run, symbols=True):
        self.version, self.run = version, run
        base = os.path.join(tmp, "staged", f"{version}-{run}")
        self.release = os.path.join(base, "release")
        for rel in (f"quenlar-orvanta-{STAND_IN}-{version}.aar",
                    "lib/x86_64/libquenlar-orvanta-wishlist-client.so",
                    "lib/x86_64/libquenlar-orvanta-wishlist-jni.so") + \
                ("native-debug-symbols.zip",) * symbols:  # none from a Release build
            self.put(os.path.join(self.release, rel))
        self.maven = {}
        for artifact, suffixes in ((STAND_IN, (".aar", ".pom", ".module", "-sources.jar",
                                               "-javadoc.jar")),
                                   (HOST, (".jar", ".pom", "-sources.jar", "-javadoc.jar"))):
            d = self.maven[artifact] = os.path.join(base, "maven", artifact, version)
            for suffix in suffixes:
                data = self.put(os.path.join(d, f"{artifact}-{version}{suffix}"))
                for algo in CHECKSUMS:
                    self.put(os.path.join(d, f"{artifact}-{version}{suffix}.{algo}"),
                             hashlib.new(algo, data).hexdigest())
        # A rebuild has build ids of its own, so each run adds debug files.
        self.debug = {}
        for name in ("client", "jni"):
            bid = hashlib.sha1(f"{version} {run} {name}".encode()).hexdigest()
            self.debug[bid] = os.path.join(base, "debug", bid)
            self.put(self.debug[bid])

    def places(self):
        """{place, relative to the output folder: the files a consumer reads
        there}."""
        out = {f"releases/{self.version}-glibc-standin": set(_files(self.release))}
        for artifact, d in self.maven.items():
            out[f"{GROUP}/{artifact}/{self.version}"] = set(_files(d))
        return out

    def put(self, path, text=None):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        data = (text if text is not None else f"{self.run} {os.path.basename(path)}\n").encode()
        with open(path, "wb") as f:
            f.write(data)
        return data


def _files(root):
    return [os.path.relpath(os.path.join(d, n), root) for d, _, names in os.walk(root)
            for n in names]


def run_tool(out, s):
    """The tool's release of s into out, from the lock on: its main() once
    the objects are checked, with s for what it stages."""
    r = {"out": out, "version": s.version, "stand_in": True,
         "repo": maven_layout.Repository(os.path.join(out, "maven"), package_android.GROUP)}
    parts = {f"releases/{s.version}-glibc-standin": (s.release, None),
             f"maven/{STAND_IN}": (s.maven[STAND_IN], None),
             f"maven/{HOST}": (s.maven[HOST], None)}
    package_android.add_release(r, lambda staging: (parts, s.debug), [STAND_IN, HOST])


def in_child(fn, step=None, stop=False):
    """fn() in a child process, quiet, its file-system steps counted: a file
    opened for writing, a rename, a link made or removed, a folder made or
    removed, a file's times or mode set, an fsync. With step, the child is
    killed (SIGKILL) as it is about to take its step-th step, or the first
    step for which step(name of the os function, its arguments) holds (a
    file opened for writing struck as it opens: created or emptied, nothing
    written). Returns ("killed", "ended" or "failed", the steps it took).
    With stop, the child stops (SIGSTOP) there instead, to take the step
    once it is let go on, and in_child returns at once a function that lets
    it go on and returns that (the status "not stopped" where it ended
    without stopping)."""
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, 1)
        os.dup2(null, 2)
        count = [0]
        strikes = step if callable(step) else lambda name, args: count[0] == step

        def counted(real, struck=None):
            def wrapped(*args, **kw):
                count[0] += 1
                if strikes(real.__name__, args) and stop:
                    os.kill(os.getpid(), signal.SIGSTOP)
                elif strikes(real.__name__, args):
                    if struck is not None:
                        struck(*args, **kw)
                    os.kill(os.getpid(), signal.SIGKILL)
                return real(*args, **kw)
            return wrapped

        real_open, real_os_open, real_write = builtins.open, os.open, os.write
        open_counted = counted(real_open, lambda *a, **kw: real_open(*a, **kw).close())
        builtins.open = lambda file, mode="r", *a, **kw: (
            open_counted if any(c in mode for c in "wax+") else real_open)(file, mode, *a, **kw)
        os_open_counted = counted(real_os_open, lambda *a, **kw: os.close(real_os_open(*a, **kw)))
        os.open = lambda path, flags, *a, **kw: (
            os_open_counted if flags & WRITES else real_os_open)(path, flags, *a, **kw)
        for name in ("rename", "replace", "symlink", "link", "unlink", "remove", "rmdir",
                     "mkdir", "utime", "chmod", "truncate", "fsync"):
            setattr(os, name, counted(getattr(os, name)))
        try:
            fn()
            code = 0
        except BaseException:  # noqa: BLE001 - the status tells
            code = 1
        real_write(w, str(count[0]).encode())
        os._exit(code)
    os.close(w)

    def finish(status):
        stopped = os.WIFSTOPPED(status)
        if stopped:
            os.kill(pid, signal.SIGCONT)
        with os.fdopen(r, "rb") as f:
            taken = f.read()
        if stopped:
            _, status = os.waitpid(pid, 0)
        if os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGKILL:
            return "killed", step
        if stop and not stopped:
            return "not stopped", int(taken or 0)
        return "ended" if os.WEXITSTATUS(status) == 0 else "failed", int(taken or 0)
    _, status = os.waitpid(pid, os.WUNTRACED if stop else 0)
    return (lambda: finish(status)) if stop else finish(status)


def in_workers(jobs, fn):
    """[fn(job) for job in jobs], spread over forked workers, one a core (up
    to 8); fn's results are lists of texts."""
    n = max(1, min(len(os.sched_getaffinity(0)), 8, len(jobs)))
    workers = []
    for i in range(n):
        r, w = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(r)
            try:
                data, code = json.dumps([fn(job) for job in jobs[i::n]]), 0
            except BaseException as e:  # noqa: BLE001 - reported by the parent
                data, code = json.dumps(f"{type(e).__name__}: {e}"), 1
            with os.fdopen(w, "w") as f:
                f.write(data)
            os._exit(code)
        os.close(w)
        workers.append((pid, r))
    results = [None] * len(jobs)
    for i, (pid, r) in enumerate(workers):
        with os.fdopen(r) as f:
            got = json.loads(f.read() or '"no answer"')
        os.waitpid(pid, 0)
        if isinstance(got, str):
            failures.append(f"worker {i}: {got}")
            got = [["not run"]] * len(jobs[i::n])
        results[i::n] = got
    return results


def marker(data):
    return data.split(b" ", 1)[0].decode("ascii", "replace")


def consumer_view(out):
    """What a strict consumer reads in out, without the tool's code: (every
    file it can reach, by path, with its bytes; what it finds wrong; the runs
    that made each version's files; the versions each artifact's metadata
    lists). It reads each artifact's
    maven-metadata.xml and its checksums, then each version folder that has
    a POM (the metadata's versions must), its POM and main file and their
    checksums, and every file with its checksums; then the release folders.
    The repository's files of a version come from one run, and so do those
    of each release folder."""
    files, problems, runs, listings = {}, [], {}, {}

    def read_file(rel):
        path = os.path.join(out, rel)
        if not os.path.exists(path):  # a link to nothing reads as nothing there
            return None
        try:
            with open(path, "rb") as f:
                files[rel] = f.read()
        except OSError as e:
            problems.append(f"{rel}: {e.strerror}")
            return None
        return files[rel]

    def checked(rel, required=True):
        data = read_file(rel)
        if data is None and required:
            problems.append(f"{rel}: missing")
        for algo in CHECKSUMS:
            got = read_file(f"{rel}.{algo}")
            if got is None and required:
                problems.append(f"{rel}.{algo}: missing")
            if data is not None and got is not None and \
                    got.decode("ascii", "replace") != hashlib.new(algo, data).hexdigest():
                problems.append(f"{rel}.{algo}: does not match {rel}")
        return data

    def listing(rel):
        path = os.path.join(out, rel)
        return sorted(n for n in os.listdir(path) if not n.startswith(".")) \
            if os.path.isdir(path) else []

    for artifact in listing(GROUP):
        base = os.path.join(GROUP, artifact)
        listed = []
        meta = os.path.join(base, "maven-metadata.xml")
        if os.path.exists(os.path.join(out, meta)):
            data = checked(meta)
            try:
                root = ET.fromstring(data) if data is not None else None
            except ET.ParseError as e:
                problems.append(f"{meta}: {e}")
                root = None
            if root is not None:
                listed = [e.text for e in root.findall("versioning/versions/version")]
                listings[artifact] = listed
        for version in listing(base):
            vdir = os.path.join(base, version)
            stem = os.path.join(vdir, f"{artifact}-{version}")
            if not os.path.isfile(os.path.join(out, stem + ".pom")):
                if version in listed:
                    problems.append(f"{vdir}: listed, and no POM")
                continue
            names = listing(vdir)
            for suffix in (".pom", ".jar" if artifact == HOST else ".aar"):
                checked(stem + suffix)
            for name in names:
                rel = os.path.join(vdir, name)
                if name.rsplit(".", 1)[-1] in CHECKSUMS:
                    if not os.path.exists(os.path.join(out, rel.rsplit(".", 1)[0])):
                        problems.append(f"{rel}: the checksum of nothing")
                    continue
                data = checked(rel, required=False)
                if data is not None:
                    runs.setdefault((version, "the repository"), {}).setdefault(
                        marker(data), []).append(rel)
        for version in listed:
            if version not in listing(base):
                problems.append(f"{base}: lists {version}, which is not there")
    releases = os.path.join(out, "releases")
    for name in listing("releases"):
        version = name.removesuffix("-glibc-standin")
        for d, dirs, names in os.walk(os.path.join(releases, name)):
            dirs[:] = [n for n in dirs if not n.startswith(".")]
            for n in names:
                if n.startswith("."):
                    continue
                rel = os.path.relpath(os.path.join(d, n), out)
                data = read_file(rel)
                if data is not None:
                    runs.setdefault((version, f"releases/{name}"), {}).setdefault(
                        marker(data), []).append(rel)
    for d, dirs, names in os.walk(os.path.join(out, "debug")):
        for n in names:
            read_file(os.path.relpath(os.path.join(d, n), out))
    by_version = {}
    for (version, where), made in sorted(runs.items()):
        by_version.setdefault(version, set()).update(made)
        if len(made) > 1:
            problems.append(f"{version}: files of {len(made)} runs in {where}: " + "; ".join(
                f"{run}: {', '.join(sorted(paths)[:3])}" for run, paths in sorted(made.items())))
    return files, problems, {v: sorted(m) for v, m in by_version.items()}, listings


def leftovers(out, files):
    """What on disk no consumer reaches: a file that no path of files
    leads to, a symbolic link to nothing, an empty folder, a .staging-* or
    .replaced-* name."""
    reached = {os.stat(os.path.join(out, p))[1:3] for p in files}  # (inode, device)
    found = []
    for d, dirs, names in os.walk(out):
        for n in dirs + names:
            p = os.path.join(d, n)
            rel = os.path.relpath(p, out)
            if n.startswith((".staging-", ".replaced-")):
                found.append(rel)
            elif os.path.islink(p) and not os.path.exists(p):
                found.append(f"{rel} (a link to nothing)")
            elif n in names and not os.path.islink(p) and n != ".lock" and \
                    os.lstat(p)[1:3] not in reached:
                found.append(f"{rel} (reached by no path)")
            elif n in dirs and not os.listdir(p):
                found.append(f"{rel}/ (empty)")
    return found


def copy_folder(src, dst):
    """A copy of the folder src, its symbolic links as they are (quicker
    than shutil.copytree, which copies every file's times and attributes)."""
    os.mkdir(dst)
    for e in os.scandir(src):
        d = os.path.join(dst, e.name)
        if e.is_symlink():
            os.symlink(os.readlink(e.path), d)
        elif e.is_dir():
            copy_folder(e.path, d)
        else:
            shutil.copyfile(e.path, d)


def flattened(src, dst):
    """src as an earlier version of the tool left such a folder: every file
    a consumer reads there a plain file of its own, no links, and none of
    the folders the links lead to."""
    os.mkdir(dst)
    for e in os.scandir(src):
        d = os.path.join(dst, e.name)
        if e.name.startswith((".releases", ".metadata")):
            continue
        if e.is_dir():
            flattened(e.path, d)
        else:
            shutil.copyfile(e.path, d)


def release_problems(files, runs, made, there, settled=False):
    """What is wrong with the versions of made (the runs that may have made
    them, in the order they ran) as files shows them: each place of a
    version shows all the files of one run or none (all of them, for a
    version there before, in there), and the release folder the run the
    repository shows, unless the repository shows a later run of made (a
    run killed between the two turns; never once settled, after a run that
    ended)."""
    problems = []
    for version in sorted({m.version for m in made}):
        order = [m.run for m in made if m.version == version]
        shown = {}  # place: the run it shows
        for place in sorted({p for m in made if m.version == version for p in m.places()}):
            found = {p[len(place) + 1:]: marker(d) for p, d in files.items()
                     if p.startswith(place + "/")}
            made_by = {r for p, r in found.items() if p.rsplit(".", 1)[-1] not in CHECKSUMS}
            if not found:
                if version in there:
                    problems.append(f"{place}: gone")
                continue
            if len(made_by) != 1:  # consumer_view() says so
                continue
            run = made_by.pop()
            by = next((m for m in made if m.version == version and m.run == run), None)
            if by is None:
                problems.append(f"{place}: made by {run}")
            elif set(found) != by.places()[place]:
                problems.append(f"{place}: {sorted(found)}, not the run's "
                                f"{sorted(by.places()[place])}")
            else:
                shown[place] = run
        repo = {r for p, r in shown.items() if p.startswith(GROUP)}
        if len(repo) != 1:
            continue
        run = repo.pop()
        for place, other in sorted(shown.items()):
            if other != run and (settled or order.index(other) > order.index(run)):
                problems.append(f"{place}: run {other}, and the repository {run}")
        if settled:
            problems += [f"{place}: not there, and the repository shows run {run}" for place in
                         next(m for m in made if m.run == run).places() if place not in shown]
    return problems


# The names of what the repository may hold, by any path (the run folders
# too): Maven's files of the two artifacts, their metadata and the lock.
MAVEN_FILE = re.compile(rf"(({HOST}|{STAND_IN})-[0-9]\S*|maven-metadata\.xml(\.[a-z0-9]+)?"
                        r"|\.lock)")


def strays(out):
    """Files in the repository besides Maven's (MAVEN_FILE), by every path
    through its links: what publishing it as it is would serve besides."""
    return sorted(os.path.relpath(os.path.join(d, n), out)
                  for d, _, names in os.walk(os.path.join(out, "maven"), followlinks=True)
                  for n in names if not MAVEN_FILE.fullmatch(n) and not n.startswith(".staging-"))


def copy_start(src, dst):
    """copy_folder(), and where src's maven/ is a link (to another file
    system), dst's a link to a copy of its folder beside that one."""
    copy_folder(src, dst)
    link = os.path.join(src, "maven")
    if os.path.islink(link):
        there = os.path.realpath(link)
        copy = tempfile.mkdtemp(dir=os.path.dirname(there), prefix="tarvo-kills-repo-")
        os.rmdir(copy)
        copy_folder(there, copy)
        os.unlink(os.path.join(dst, "maven"))
        os.symlink(copy, os.path.join(dst, "maven"))


def remove_start(path):
    link = os.path.join(path, "maven")
    if os.path.islink(link):
        shutil.rmtree(os.path.realpath(link))
    shutil.rmtree(path)


def kill_each_step(tmp, scenario, start, earlier, s, then=None, start_ok=True):
    """Runs s over a copy of start (which the runs earlier made), killed
    before its 1st, 2nd, ... step up to its last; after each kill, checks
    what a consumer reads, then runs s again to the end and checks that
    against a run never killed: (steps, kills found consistent). With then
    (another version), then runs after the kill instead, and every version
    must stand as one run made it, in every place. start_ok false: start
    is itself what a killed run left."""
    began = time.monotonic()
    before, problems, _, listed = consumer_view(start)
    check(not start_ok or not problems and not leftovers(start, before),
          f"{scenario}: the start: {problems}, left {leftovers(start, before)}")
    versions = {s.version} | ({then.version} if then else set())
    kept = {p: d for p, d in before.items() if not any(v in p for v in versions) and
            "maven-metadata.xml" not in p and not p.endswith(".lock")}
    there = {m.version for m in earlier}
    clean = not strays(start)  # an earlier version of the tool put release files there
    reference = os.path.join(tmp, f"{scenario}-reference")
    copy_start(start, reference)
    status, steps = in_child(lambda: run_tool(reference, s))
    check(status == "ended", f"{scenario}: a run never killed: {status}")
    want, problems, _, _ = consumer_view(reference)
    check(not problems and not leftovers(reference, want) and not strays(reference),
          f"{scenario}: a run never killed: {problems}, left {leftovers(reference, want)}, "
          f"in the repository {strays(reference)}")
    remove_start(reference)

    def kill_at(step):
        work = os.path.join(tmp, f"{scenario}-{step}")
        copy_start(start, work)
        status, _ = in_child(lambda: run_tool(work, s), step)
        files, problems, runs, listing = consumer_view(work)
        problems += [f"{p}: changed" for p, d in kept.items() if files.get(p) != d]
        problems += [f"{a}: its metadata lists {listing.get(a)}, not {v} as before" for a, v in
                     listed.items() if not set(v) <= set(listing.get(a, []))]
        problems += release_problems(files, runs, earlier + [s], there)
        problems += [f"in the repository: {p}" for p in strays(work)] if clean else []
        apart = bool(release_problems(files, runs, earlier + [s], set(), settled=True))
        if status != "killed":
            problems.append(f"not killed: {status}")
        status, _ = in_child(lambda: run_tool(work, then or s))
        files, after, runs, _ = consumer_view(work)
        after += [f"left {p}" for p in leftovers(work, files)]
        after += [f"in the repository: {p}" for p in strays(work)]
        if then is None:
            after += [f"{p}: not as a run never killed leaves it" for p in sorted(set(files) |
                      set(want)) if files.get(p) != want.get(p)]
        else:
            after += [f"{p}: changed" for p, d in kept.items() if files.get(p) != d]
            after += release_problems(files, runs, earlier + [s, then], there | {then.version},
                                      settled=True)
        if status != "ended":
            after.append(f"the next run: {status}")
        remove_start(work)
        next_run = "run again" if then is None else f"{then.version} run"
        return [f"{scenario}, killed before step {step}: {p}" for p in problems] + \
            [f"{scenario}, killed before step {step}, then {next_run}: {p}" for p in after], \
            not problems, apart

    results = in_workers(list(range(1, steps + 1)), kill_at)
    for found, _, _ in results:
        failures.extend(found)
    consistent, apart = sum(r[1] for r in results), sum(r[2] for r in results)
    # Apart only between the two renames: killed once the repository's is
    # made, before its fsync, the release folder's new link or its rename.
    check(apart <= 3 or not start_ok, f"{scenario}: {apart} kills leave the release folder "
          "apart from the repository, not 3 at most")
    print(f"{scenario}: killed before each of its {steps} steps: {consistent} consistent, "
          f"{apart} with the release folder a run behind ({time.monotonic() - began:.1f} s)")
    return steps, consistent


def previous_layout(src, dst):
    """src (made by this tool) as the tool's earlier link layout left such
    a folder: each release folder's files in the repository's run folder of
    its version (releases/<name>/), reached through the version's pointer,
    and no pointers of the release folders' own."""
    copy_folder(src, dst)
    store, group = os.path.join(dst, ".releases"), os.path.join(dst, GROUP)
    for name in sorted(n for n in os.listdir(store) if ".run-" not in n):
        version = name.removesuffix("-glibc-standin")
        inside = os.path.join(group, ".releases", version, "releases", name)
        shutil.copytree(os.path.join(store, name), inside)
        for rel in _files(inside):
            link = os.path.join(dst, "releases", name, rel)
            os.unlink(link)
            os.symlink(os.path.relpath(os.path.join(group, ".releases", version, "releases",
                                                    name, rel), os.path.dirname(link)), link)
    shutil.rmtree(store)


def earlier_links_elsewhere(tmp, links):
    """A copy of links (the earlier link layout) without a release folder,
    as in another output folder sharing its repository: the next run
    refuses, naming the folder and what to do, before it changes what a
    consumer reads; once the folder is copied back as it says, it goes on."""
    out = os.path.join(tmp, "links-elsewhere")
    copy_folder(links, out)
    before, _, _, _ = consumer_view(out)
    name = "1.0.9-glibc-standin"
    shutil.rmtree(os.path.join(out, "releases", name))
    err = io.StringIO()
    try:
        with contextlib.redirect_stderr(err):
            package_android.clean_stale(out, maven_layout.Repository(
                os.path.join(out, "maven"), package_android.GROUP))
        said = None
    except SystemExit:
        said = err.getvalue()
    m = re.search(r"run this script again from the output folder that made it, or copy it "
                  r"there first \((cp -rLT \S+ \S+)\)", said or "")
    check(m and f"{out}/{GROUP}/.releases/1.0.9.run-" in said and f"/releases/{name}: the "
          "release folder" in said and in_repository(consumer_view(out)[0]) ==
          in_repository(before), f"earlier links elsewhere: {said!r}")
    if m:
        subprocess.run(m.group(1).split(), check=True)
        check(in_child(lambda: run_tool(out, Staged(tmp, "1.0.11", "f")))[0] == "ended" and
              not strays(out) and all(consumer_view(out)[0].get(p) == d for p, d in
                                      before.items() if "maven-metadata" not in p),
              f"earlier links elsewhere, copied back: {strays(out)[:3]}")


def between_turns(tmp, start, s):
    """A copy of start with s run and killed as it turns its release
    folder's pointer, once the repository's is turned."""
    out = os.path.join(tmp, "between-turns")
    copy_folder(start, out)
    turning = os.path.join(out, ".releases", f"{s.version}-glibc-standin")
    status, _ = in_child(lambda: run_tool(out, s), lambda name, args:
                         name == "replace" and args[1] == turning)
    files, _, _, _ = consumer_view(out)
    shown = {(p.split("/")[0], marker(d)) for p, d in files.items()
             if s.version in p and p.rsplit(".", 1)[-1] not in CHECKSUMS}
    check(status == "killed" and shown == {("maven", s.run), ("releases", "b")},
          f"between the turns: {status}, the places show {shown}")
    return out


def killed_releases(tmp, disk):
    """A re-run of a release (then the same again, and then the next
    release), the next release, a re-run in a folder an earlier version of
    the tool made (plain files, and its earlier links), a re-run after a run
    killed between its two turns, and the next release into a folder whose
    repository is on disk, a file system other than tmp's, each killed
    before every step in turn: {scenario: (steps, kills found consistent)}."""
    first, second = Staged(tmp, "1.0.9", "a"), Staged(tmp, "1.0.10", "b")
    again, third = Staged(tmp, "1.0.10", "c"), Staged(tmp, "1.0.11", "d")
    one, two, old, links = (os.path.join(tmp, n) for n in ("one", "two", "old", "links"))
    check(in_child(lambda: run_tool(one, first))[0] == "ended", "one release")
    copy_folder(one, two)
    check(in_child(lambda: run_tool(two, second))[0] == "ended", "two releases")
    flattened(two, old)
    previous_layout(two, links)
    check(strays(links) and not strays(two), f"the earlier links: {strays(links)[:3]}")
    earlier_links_elsewhere(tmp, links)
    runs = {"re-run": kill_each_step(tmp, "re-run", two, [first, second], again),
            "re-run, then the next release": kill_each_step(
                tmp, "re-run, then the next release", two, [first, second], again, third),
            "next release": kill_each_step(tmp, "next release", one, [first], second),
            "re-run, earlier layout": kill_each_step(tmp, "re-run, earlier layout", old,
                                                     [first, second], again),
            "re-run, earlier links": kill_each_step(tmp, "re-run, earlier links", links,
                                                    [first, second], again),
            "re-run after a kill between the turns": kill_each_step(
                tmp, "re-run after a kill between the turns", between_turns(tmp, two, again),
                [first, second, again], Staged(tmp, "1.0.10", "e"), start_ok=False)}
    if disk is None or os.stat(disk).st_dev == os.stat(tmp).st_dev:
        print("no second file system to put the repository on: not killed there")
        return runs
    across = os.path.join(tmp, "across")
    copy_folder(one, across)
    repo = tempfile.mkdtemp(dir=disk, prefix="tarvo-kills-repo-")
    os.rmdir(repo)
    shutil.copytree(os.path.join(across, "maven"), repo, symlinks=True)
    shutil.rmtree(os.path.join(across, "maven"))
    os.symlink(repo, os.path.join(across, "maven"))
    runs["next release, the repository on disk"] = kill_each_step(
        tmp, "next release, the repository on disk", across, [first], second)
    remove_start(across)
    return runs


def other_runs(tmp):
    """A first release killed as it turns its version's pointer, then the
    next release of another version: nothing of the killed one is left. A
    version run again with a file fewer (a Release build has no
    native-debug-symbols.zip): no link to nothing."""
    out = os.path.join(tmp, "other")
    check(in_child(lambda: run_tool(out, Staged(tmp, "1.0.9", "a")))[0] == "ended", "1.0.9")
    turning = os.path.join(out, GROUP, ".releases", "1.0.10")
    status, _ = in_child(lambda: run_tool(out, Staged(tmp, "1.0.10", "b")), lambda name, args:
                         name == "replace" and args[1] == turning)
    check(status == "killed", f"1.0.10: {status}")
    for s in (Staged(tmp, "1.0.11", "d"), Staged(tmp, "1.0.11", "e", symbols=False)):
        check(in_child(lambda: run_tool(out, s))[0] == "ended", f"{s.version} ({s.run})")
        files, problems, runs, _ = consumer_view(out)
        problems += release_problems(files, runs, [s], {s.version}, settled=True)
        found = [os.path.join(d, n) for d, dirs, names in os.walk(out) for n in dirs + names
                 if "1.0.10" in n]
        check(not problems and runs == {"1.0.9": ["a"], "1.0.11": [s.run]} and not found and
              not leftovers(out, files), f"after a killed 1.0.10, 1.0.11 ({s.run}): {problems}, "
              f"{runs}, 1.0.10 left as {found[:3]}, left {leftovers(out, files)}")
    print("a killed first release, then another version, then a file fewer: nothing left")


def tree_state(path):
    """Every entry under path as it is on disk: a link's target, a file's
    bytes, a folder."""
    out = {}
    for d, dirs, names in os.walk(path):
        for n in dirs + names:
            p = os.path.join(d, n)
            out[os.path.relpath(p, path)] = os.readlink(p) if os.path.islink(p) else \
                read(p) if n in names else "folder"
    return out


def refused_run(out):
    """package_android's lock over out and its repository, taken in this
    process: the message it refuses with, or None."""
    err = io.StringIO()
    try:
        with contextlib.redirect_stderr(err), package_android.locked(out, maven_layout.Repository(
                os.path.join(out, "maven"), package_android.GROUP)):
            return None
    except SystemExit:
        return err.getvalue()


def shared_repository(tmp):
    """Two output folders whose maven/ lead to one repository: a re-run from
    one stopped as it is about to turn its version's pointer, and meanwhile
    a release from the other and a mirror, both refused before they change
    anything; then the re-run ends, its version whole, and the other
    release after it leaves that as it is. A mirror holding the repository
    refuses a run too."""
    repo, a, b = (os.path.join(tmp, n) for n in ("shared", "shared-a", "shared-b"))
    os.makedirs(repo)
    for out in (a, b):
        os.makedirs(out)
        os.symlink(repo, os.path.join(out, "maven"))
    first, again = Staged(tmp, "1.0.1", "a"), Staged(tmp, "1.0.1", "c")
    other = Staged(tmp, "1.0.2", "b")
    check(in_child(lambda: run_tool(a, first))[0] == "ended", "shared: 1.0.1")
    turning = os.path.join(a, GROUP, ".releases", "1.0.1")
    go_on = in_child(lambda: run_tool(a, again), lambda name, args: name == "replace" and
                     args[1] == turning, stop=True)
    stopped = tree_state(repo)
    status, _ = in_child(lambda: run_tool(b, other))
    said = refused_run(b)
    try:
        maven_layout.mirror(repo, os.path.join(tmp, "shared-site"))
        mirrored = "mirrored"
    except maven_layout.MirrorError as e:
        mirrored = str(e)
    check(status == "failed" and tree_state(repo) == stopped and
          sorted(os.listdir(b)) == [".lock", "maven"] and
          f"{b}/maven: the repository is in use by another run" in (said or "") and
          mirrored == f"{repo} is in use: a run of package_android.py is writing it; mirror it "
          "once the run has ended", f"shared: beside a stopped run, {status}, "
          f"{'changed' if tree_state(repo) != stopped else 'unchanged'}, {os.listdir(b)}, "
          f"said {said!r}, {mirrored!r}")
    check(go_on()[0] == "ended", "shared: the stopped run")
    check(in_child(lambda: run_tool(b, other))[0] == "ended", "shared: 1.0.2 after it")
    for out, runs_wanted in ((a, {"1.0.1": ["c"], "1.0.2": ["b"]}),
                             (b, {"1.0.1": ["c"], "1.0.2": ["b"]})):
        files, problems, runs, listed = consumer_view(out)
        problems += release_problems(files, runs, [first, again], {"1.0.1"},
                                     settled=True) if out == a else []
        check(not problems and runs == runs_wanted and not leftovers(out, files) and
              listed.get(HOST) == ["1.0.1", "1.0.2"], f"shared, {out}: {problems}, {runs}, "
              f"left {leftovers(out, files)}, listed {listed}")
    with maven_layout.holding(repo, shared=True):
        said = refused_run(a)
    check("the repository is in use by another run of this script" in (said or "") and
          "or by a mirror of it" in said, f"shared, mirrored: {said!r}")
    if shutil.which("flock"):  # the README's copy as it is: flock -s dist/maven/.lock cp -a ...
        copying = subprocess.Popen(["flock", "-s", os.path.join(repo, ".lock"), "sleep", "60"],
                                   start_new_session=True)
        try:
            for _ in range(100):  # until flock holds it
                if refused_run(a):
                    break
                time.sleep(0.05)
            said = refused_run(a)
        finally:
            os.killpg(copying.pid, signal.SIGKILL)  # flock and the sleep that holds it too
            copying.wait()
        check("the repository is in use" in (said or "") and refused_run(a) is None,
              f"shared, held by flock -s: {said!r}")
    print("two output folders, one repository: one run at a time, nothing lost")


def as_repository(tmp, root):
    """A folder whose maven/ leads to root, for consumer_view()."""
    view = tempfile.mkdtemp(dir=tmp, prefix="view-")
    os.symlink(root, os.path.join(view, "maven"))
    return view


def mirror_view(tmp, site):
    """What a consumer reads in site/current, and what else it holds: links,
    dot names, empty folders."""
    current = os.path.join(site, "current")
    if not os.path.exists(current):
        return None, []
    files, problems, _, _ = consumer_view(as_repository(tmp, current))
    for d, dirs, names in os.walk(current):
        for n in dirs + names:
            p = os.path.join(d, n)
            if os.path.islink(p) or n.startswith(".") or n in dirs and not os.listdir(p):
                problems.append(f"{os.path.relpath(p, current)}: in the mirror")
    return files, problems


def in_repository(files, without=()):
    return {p: d for p, d in files.items() if p.startswith("maven/") and
            not any(f"/{a}/" in p for a in without)}


def mirrors(tmp):
    """maven_layout.mirror() of a repository holding a second version into
    a site holding a copy of the first, killed before each of its steps:
    site/current reads as the one or the other, whole, and the next mirror
    ends as one never killed does, leaving that copy alone; its files are
    plain, those unchanged linked to the last copy's, not copied. A
    repository a killed run left, as a consumer reads it; an artifact left
    out, through the command line; a current that is no link, refused."""
    first, second = Staged(tmp, "1.0.9", "a"), Staged(tmp, "1.0.10", "b")
    one, two, killed = (os.path.join(tmp, f"mirror-{n}") for n in ("one", "two", "killed"))
    check(in_child(lambda: run_tool(one, first))[0] == "ended", "mirror: one release")
    copy_folder(one, two)
    check(in_child(lambda: run_tool(two, second))[0] == "ended", "mirror: two releases")
    views = [in_repository(consumer_view(out)[0]) for out in (one, two)]
    repo = os.path.join(two, "maven")
    start, counted = os.path.join(tmp, "site"), os.path.join(tmp, "site-counted")
    maven_layout.mirror(os.path.join(one, "maven"), start)
    shutil.copytree(start, counted, symlinks=True)
    done, copied, linked = maven_layout.mirror(repo, counted)
    unchanged = sum(f"/1.0.9/" in p for p in views[1])
    check(mirror_view(tmp, start) == (views[0], []) and mirror_view(tmp, counted) ==
          (views[1], []) and not done and (copied, linked) ==
          (len(views[1]) - unchanged, unchanged), f"mirror: the second copied {copied} "
          f"files and linked {linked}, not {len(views[1]) - unchanged} and {unchanged}")
    shutil.rmtree(counted)
    shutil.copytree(start, counted, symlinks=True)
    status, steps = in_child(lambda: maven_layout.mirror(repo, counted))
    check(status == "ended", f"mirror: {status}")

    def kill_at(step):
        work = os.path.join(tmp, f"site-{step}")
        shutil.copytree(start, work, symlinks=True)
        status, _ = in_child(lambda: maven_layout.mirror(repo, work), step)
        got, problems = mirror_view(tmp, work)
        if got not in views:
            problems.append("site/current reads as neither repository")
        if status != "killed":
            problems.append(f"not killed: {status}")
        status, _ = in_child(lambda: maven_layout.mirror(repo, work))
        got, after = mirror_view(tmp, work)
        entries = sorted(os.listdir(work))
        if got != views[1] or status != "ended" or len(entries) != 3 or \
                entries[:2] != [".lock", "current"]:
            after.append(f"{status}, holding {entries}, "
                         f"{'as' if got == views[1] else 'not as'} the repository")
        shutil.rmtree(work)
        return [f"mirror, killed before step {step}: {p}" for p in problems] + \
            [f"mirror, killed before step {step}, then again: {p}" for p in after], not problems

    results = in_workers(list(range(1, steps + 1)), kill_at)
    for found, _ in results:
        failures.extend(found)
    print(f"mirror: killed before each of its {steps} steps: "
          f"{sum(ok for _, ok in results)} consistent")
    copy_folder(one, killed)
    turning = os.path.join(killed, GROUP, ".releases", "1.0.10")
    check(in_child(lambda: run_tool(killed, second), lambda name, args: name == "replace" and
                   args[1] == turning)[0] == "killed", "mirror: the killed run")
    site = os.path.join(tmp, "site-killed")
    maven_layout.mirror(os.path.join(killed, "maven"), site)
    got = mirror_view(tmp, site)
    check(got == (in_repository(consumer_view(killed)[0]), []) and got[0] == views[0],
          f"mirror of what a killed run left: {got[1]}")
    site = os.path.join(tmp, "site-release")
    tool = os.path.join(source, "scripts", "maven_layout.py")
    r = subprocess.run([sys.executable, tool, "mirror", repo, site, "--leave-out",
                        f"com.quenlarorvanta:{STAND_IN}"], capture_output=True, text=True)
    check(r.returncode == 0 and mirror_view(tmp, site) == (in_repository(views[1], [STAND_IN]),
                                                           [])
          and f"{site}/current: {len(in_repository(views[1], [STAND_IN]))} files" in r.stderr,
          f"mirror --leave-out: {r.returncode}, {r.stderr}")
    # A folder reached by two paths (a link to a folder), as a consumer reads
    # it under both; a link back to a folder it lies in, not followed.
    twice = os.path.join(tmp, "repo-twice")
    os.makedirs(os.path.join(twice, "com", "e", "a", "1.0"))
    os.makedirs(os.path.join(twice, "com", "e", "b"))
    with open(os.path.join(twice, "com", "e", "a", "1.0", "a-1.0.pom"), "w") as f:
        f.write("pom\n")
    os.symlink("../a/1.0", os.path.join(twice, "com", "e", "b", "1.0"))
    os.symlink("..", os.path.join(twice, "com", "e", "loop"))
    maven_layout.mirror(twice, os.path.join(tmp, "site-twice"))
    got = sorted(os.path.relpath(os.path.join(d, n), os.path.join(tmp, "site-twice", "current"))
                 for d, _, names in os.walk(os.path.join(tmp, "site-twice", "current"))
                 for n in names)
    check(got == ["com/e/a/1.0/a-1.0.pom", "com/e/b/1.0/a-1.0.pom"],
          f"mirror of a folder reached by two paths: {got}")
    os.makedirs(os.path.join(tmp, "site-plain", "current"))
    for site, said in ((os.path.join(tmp, "site-plain"), f"{tmp}/site-plain/current: not the "
                        "link a mirror turns (move it away)"),
                       (os.path.join(repo, "site"), f"{repo}/site: inside the repository it "
                        "mirrors (give a folder outside it)")):
        r = subprocess.run([sys.executable, tool, "mirror", repo, site], capture_output=True,
                           text=True)
        check(r.returncode == 1 and r.stderr == f"maven_layout: {said}\n" and not
              os.path.exists(os.path.join(repo, "site")), f"mirror refused: {r.stderr!r}")


def make_tree(path, tag):
    os.makedirs(path)
    for name in ("a.aar", "a.pom", "a.pom.sha1"):
        with open(os.path.join(path, name), "w") as f:
            f.write(f"{tag} {name}\n")


def tree_of(path):
    if not os.path.isdir(path):
        return None
    return {n: read(os.path.join(path, n)) for n in sorted(os.listdir(path))}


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


def quick_folder():
    """A folder for the kills: on a file system in memory where there is one
    (each run puts its files on disk; the kills need not wait for it)."""
    shm = "/dev/shm"
    return shm if os.path.isdir(shm) and os.access(shm, os.W_OK) else None


# What the metadata says it was updated: the same in every run.
os.environ["SOURCE_DATE_EPOCH"] = "1700000000"
with tempfile.TemporaryDirectory() as tmp, \
        tempfile.TemporaryDirectory(dir=quick_folder(), prefix="tarvo-kills-") as kills:
    crafted(tmp)
    mutants(tmp)
    versions()
    start = time.monotonic()
    killed_releases(kills, tmp)
    print(f"the kills took {time.monotonic() - start:.1f} s")
    other_runs(kills)
    shared_repository(kills)
    mirrors(kills)
    stale_entries(tmp)

for f in failures:
    print("FAIL:", f)
print("release tools test", "failed" if failures else "passed")
sys.exit(1 if failures else 0)

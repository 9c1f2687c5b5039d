#!/usr/bin/env python3
"""Runs the release packaging (scripts/package_android.py) over builds
standing in for Android ABIs and as the host platforms, and checks what it
made: the AAR (layout, manifest, consumer rules, Prefab metadata), every
packaged object against the packaging rules, stripped, and its debug file,
the host jar, and the Maven repository (POMs, Gradle module metadata,
sources and javadoc jars, checksums) against the published formats.

  aar_test.py SOURCE_DIR --abi ABI=BUILD_DIR [...] [--host PLATFORM=BUILD_DIR ...]
              [--out DIR] [--broken DIR] [--releases [--resolve]]

--out keeps the packaged release there (CI's repository; default: a
temporary folder). --broken names the folder of clients that each break one
packaging rule (tests/release/): each must be refused with a message naming
the file and the rule, and so must the other mistakes of the table below;
a stand-in whose glibc is the glue's alone, for API 29, is packaged as one;
the README's stand-in command must work as written. --releases packages two
versions in turn into one folder (the objects retagged 1.0.9 and 1.0.10,
with build ids of their own) and checks that both stay, in Maven's order,
that a repeated version replaces only itself, also after a run killed
midway, that a stand-in never is a version of the real artifact, and that
the repository holds nothing but Maven's files; with --resolve, Maven
resolves them offline with checksums enforced, from the folder, from the
folder served as it is over HTTP, and from a mirror without the stand-in.
"""
import argparse
import contextlib
import fcntl
import functools
import hashlib
import http.server
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import xml.etree.ElementTree as ET
import zipfile

ap = argparse.ArgumentParser()
ap.add_argument("source")
ap.add_argument("--abi", action="append", required=True)
ap.add_argument("--host", action="append", default=[])
ap.add_argument("--out")
ap.add_argument("--broken")
ap.add_argument("--releases", action="store_true")
ap.add_argument("--resolve", action="store_true")
a = ap.parse_args()

sys.path.insert(0, os.path.join(a.source, "scripts"))
import elf_rules  # noqa: E402

CLIENT = "libquenlar-orvanta-wishlist-client.so"
JNI = "libquenlar-orvanta-wishlist-jni.so"
VERSION = "1.0.0"
# The cross builds are glibc builds: their AAR is the stand-in artifact, in
# a release folder of its own.
STAND_IN = "wishlist-glibc-standin"
STAND_IN_RELEASE = VERSION + "-glibc-standin"
GROUP_DIR = os.path.join("maven", "com", "quenlarorvanta")
POM_NS = "{http://maven.apache.org/POM/4.0.0}"
NATIVES = "com/quenlarorvanta/wishlist/native"
SCRIPT = os.path.join(a.source, "scripts", "package_android.py")
MIRROR = os.path.join(a.source, "scripts", "maven_layout.py")
# What a stand-in run passes besides the builds.
STAND_IN_ARGS = ["--glibc-stand-in", "--placeholders", "--api", "28", "--ndk", "27"]
abis = {n: os.path.abspath(p) for n, p in (x.split("=", 1) for x in a.abi)}
hosts = {n: os.path.abspath(p) for n, p in (x.split("=", 1) for x in a.host)}
node, exports = elf_rules.exports_of(os.path.join(a.source, "src", "tarvo.map"))
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
    return ok


def builds_args(abi_map, host_map):
    out = []
    for flag, m in (("--abi", abi_map), ("--host", host_map)):
        for name, path in m.items():
            out += [flag, f"{name}={path}"]
    return out


def package(out, abi_map, host_map, *extra):
    return subprocess.run([sys.executable, SCRIPT, "--out", out, *builds_args(abi_map, host_map),
                           *extra], capture_output=True, text=True)


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def check_checksums(path):
    with open(path, "rb") as f:
        data = f.read()
    for algo in ("md5", "sha1", "sha256", "sha512"):
        try:
            with open(f"{path}.{algo}", encoding="ascii") as fh:
                got = fh.read()
        except OSError:
            got = None
        check(got == hashlib.new(algo, data).hexdigest(), f"{path}.{algo}: {got!r}")


def check_object(where, data, platform, name, tmp):
    """A packaged object: stripped and passing the packaging rules for its
    platform, as the script's own checks would take it."""
    path = os.path.join(tmp, "objects", platform, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    obj = elf_rules.Elf(path)
    kind = elf_rules.ANDROID_ABIS.get(platform) or elf_rules.HOST_PLATFORMS[platform]
    within = elf_rules.GLIBC_LIBS | ({CLIENT} if name == JNI else set())
    want = elf_rules.Want(kind=kind, platform=platform, soname=name, needed_within=within,
                          stripped=True, version=VERSION, **(
                              {"exports": exports, "version_node": node}
                              if name == CLIENT else {"exports": ["JNI_OnLoad"]}))
    for rule, detail in elf_rules.check(obj, want):
        failures.append(f"{where}: {rule}: {detail}")
    return obj


def check_debug(out, obj, built, where):
    """The debug file of a packaged object, by its build id, when the build
    had debug information."""
    debug = os.path.join(out, "debug", ".build-id", obj.build_id[:2], obj.build_id[2:] + ".debug")
    if elf_rules.Elf(built).has_section(r"\.debug_info"):
        check(os.path.isfile(debug) and elf_rules.Elf(debug, dynamic=False).has_section(
            r"\.debug_info"),
              f"{where}: no debug file {debug} with .debug_info")
    else:
        check(not os.path.exists(debug), f"{debug} made from an object without debug")
    return debug


def built_object(build, name):
    with open(os.path.join(build, "tarvo-build.json"), encoding="utf-8") as f:
        info = json.load(f)
    return os.path.normpath(os.path.join(build, info["client" if name == CLIENT else "jni"]))


def pom_text(pom, path):
    e = pom.find("/".join(POM_NS + p for p in path.split("/")))
    return e.text if e is not None else None


def glibc_needed(paths):
    """The highest GLIBC_ version the objects need, as readelf reads them."""
    found = set()
    for p in paths:
        r = subprocess.run(["readelf", "-VW", p], capture_output=True, text=True, check=True)
        found |= set(re.findall(r"Name: GLIBC_([0-9.]+)", r.stdout))
    return max(found, key=lambda v: tuple(map(int, v.split("."))))


def check_pom(path, artifact, version, packaging, stand_in):
    pom = ET.parse(path).getroot()
    check(pom.tag == POM_NS + "project", f"{path}: root")
    for p, want in (("modelVersion", "4.0.0"), ("groupId", "com.quenlarorvanta"),
                    ("artifactId", artifact), ("version", version), ("packaging", packaging)):
        check(pom_text(pom, p) == want, f"{path}: {p} {pom_text(pom, p)!r}, want {want!r}")
    for p in ("name", "description", "url", "licenses/license/name", "scm/connection",
              "scm/url"):
        check(bool(pom_text(pom, p)), f"{path}: no {p}")
    check(pom.find(POM_NS + "dependencies") is None, f"{path}: lists dependencies")
    description = pom_text(pom, "description")
    check(description.startswith("STAND-IN, NOT FOR DEVICES") == stand_in,
          f"{path}: description {description!r}")
    if artifact == "wishlist-host":  # the glibc its objects need, as the loader checks it
        glibc = glibc_needed(built_object(b, n) for b in hosts.values() for n in (CLIENT, JNI))
        check(f"with glibc {glibc} or later" in description, f"{path}: description "
              f"{description!r} does not say glibc {glibc} or later")
    return description


def check_module(path, artifact, version, stand_in):
    vdir = os.path.dirname(path)
    with open(path, encoding="utf-8") as f:
        mod = json.load(f)
    check(mod.get("formatVersion") == "1.1", "module formatVersion")
    component = mod.get("component", {})
    check((component.get("group"), component.get("module"), component.get("version")) ==
          ("com.quenlarorvanta", artifact, version), f"module component {component}")
    check(component.get("attributes", {}).get("org.gradle.status") ==
          ("integration" if stand_in else "release"), "module status")
    usages = {}
    for v in mod.get("variants", []):
        attrs = v.get("attributes", {})
        usages[(attrs.get("org.gradle.category"), attrs.get("org.gradle.usage"),
                attrs.get("org.gradle.docstype"))] = v
        check("dependencies" not in v, f"variant {v.get('name')} lists dependencies")
        for fe in v.get("files", []):
            fpath = os.path.join(vdir, fe["url"])
            if check(os.path.isfile(fpath), f"module names a missing file {fe['url']}"):
                with open(fpath, "rb") as fh:
                    data = fh.read()
                check(fe["size"] == len(data), f"module size of {fe['url']}")
                for algo in ("md5", "sha1", "sha256", "sha512"):
                    check(fe.get(algo) == hashlib.new(algo, data).hexdigest(),
                          f"module {algo} of {fe['url']}")
    for key, suffix in ((("library", "java-api", None), ".aar"),
                        (("library", "java-runtime", None), ".aar"),
                        (("documentation", "java-runtime", "sources"), "-sources.jar"),
                        (("documentation", "java-runtime", "javadoc"), "-javadoc.jar")):
        v = usages.get(key)
        check(v is not None and [fe["url"] for fe in v["files"]] ==
              [f"{artifact}-{version}{suffix}"], f"module variant {key}")
        if v is not None and key[0] == "library":
            check(v["attributes"].get("org.gradle.libraryelements") == "aar",
                  f"variant {key} libraryelements")


def check_docs_jars(stem):
    sources = set(zipfile.ZipFile(stem + "-sources.jar").namelist())
    check("com/quenlarorvanta/wishlist/Wishlist.java" in sources, f"{stem}-sources.jar")
    docs = set(zipfile.ZipFile(stem + "-javadoc.jar").namelist())
    check("index.html" in docs and "com/quenlarorvanta/wishlist/Wishlist.html" in docs,
          f"{stem}-javadoc.jar")


def check_aar(out, aar, artifact, tmp):
    """The AAR of artifact, its objects, their debug files."""
    check(os.path.basename(aar) == f"quenlar-orvanta-{artifact}-{VERSION}.aar", f"AAR named {aar}")
    z = zipfile.ZipFile(aar)
    names = sorted(z.namelist())
    want = ["AndroidManifest.xml", "R.txt", "classes.jar", "proguard.txt", "prefab/prefab.json",
            "prefab/modules/tarvo/module.json", "prefab/modules/tarvo/include/tarvo.h"]
    for abi in abis:
        want += [f"jni/{abi}/{CLIENT}", f"jni/{abi}/{JNI}",
                 f"prefab/modules/tarvo/libs/android.{abi}/abi.json",
                 f"prefab/modules/tarvo/libs/android.{abi}/{CLIENT}"]
    check(names == sorted(want), f"AAR entries {names}, want {sorted(want)}")
    manifest = z.read("AndroidManifest.xml").decode()
    check('android:minSdkVersion="28"' in manifest, "manifest lacks minSdkVersion 28")
    check('package="com.quenlarorvanta.wishlist"' in manifest, "manifest package")
    # Prefab's schema 1, which every Prefab the Android Gradle plugin runs
    # reads: exactly its keys, a version CMake takes.
    check(json.loads(z.read("prefab/prefab.json")) ==
          {"schema_version": 1, "name": "tarvo", "version": VERSION, "dependencies": []},
          "prefab.json")
    check(json.loads(z.read("prefab/modules/tarvo/module.json")) ==
          {"export_libraries": [], "library_name": "libquenlar-orvanta-wishlist-client",
           "android": {}}, "module.json")
    for f, entry in (("java/proguard.txt", "proguard.txt"),
                     ("include/tarvo.h", "prefab/modules/tarvo/include/tarvo.h")):
        with open(os.path.join(a.source, f), "rb") as fh:
            check(z.read(entry) == fh.read(), f"{entry} differs from {f}")
    classes = zipfile.ZipFile(z.open("classes.jar"))
    class_names = set(classes.namelist())
    for cls in ("Wishlist", "Kind", "WishRequest", "WishItem", "WishlistException", "Native"):
        check(f"com/quenlarorvanta/wishlist/{cls}.class" in class_names, f"no {cls}.class")
    check(not any("Test" in n or "FailingHeap" in n for n in class_names),
          "test classes packaged")
    wishlist = classes.read("com/quenlarorvanta/wishlist/Wishlist.class")
    for attr in (b"MethodParameters", b"LineNumberTable"):
        check(attr in wishlist, f"classes.jar compiled without {attr.decode()}")
    release = os.path.dirname(aar)
    symbols = os.path.join(release, "native-debug-symbols.zip")
    for abi, build in abis.items():
        check(json.loads(z.read(f"prefab/modules/tarvo/libs/android.{abi}/abi.json")) ==
              {"abi": abi, "api": 28, "ndk": 27, "stl": "none"}, f"{abi}: abi.json")
        check(z.read(f"jni/{abi}/{CLIENT}") ==
              z.read(f"prefab/modules/tarvo/libs/android.{abi}/{CLIENT}"),
              f"{abi}: jni/ and prefab/ objects differ")
        for name in (CLIENT, JNI):
            data = z.read(f"jni/{abi}/{name}")
            with open(os.path.join(release, "lib", abi, name), "rb") as f:
                check(f.read() == data, f"lib/{abi}/{name} differs from the AAR's")
            obj = check_object(f"{aar}!jni/{abi}/{name}", data, abi, name, tmp)
            debug = check_debug(out, obj, built_object(build, name), f"{abi}/{name}")
            if os.path.isfile(debug):
                with zipfile.ZipFile(symbols) as zs, open(debug, "rb") as fh:
                    check(zs.read(f"{abi}/{name}.dbg") == fh.read(),
                          f"native-debug-symbols.zip: {abi}/{name}.dbg")
            print(f"{abi}/{name}: {len(data)} bytes stripped")
    return classes


def check_host_jar(out, jar, classes, tmp):
    """The host jar: the AAR's classes, and per platform the stripped objects
    with their SHA256SUMS, as sha256sum writes and checks them."""
    z = zipfile.ZipFile(jar)
    names = set(z.namelist())
    class_entries = {n for n in classes.namelist() if not n.endswith("/")}
    check({n for n in names if not n.startswith(NATIVES + "/")} == class_entries,
          "host jar: the classes differ from the AAR's classes.jar")
    for n in class_entries:
        check(z.read(n) == classes.read(n), f"host jar: {n} differs from the AAR's")
    want = {f"{NATIVES}/{p}/{f}" for p in hosts for f in (CLIENT, JNI, "SHA256SUMS")}
    check({n for n in names if n.startswith(NATIVES + "/")} == want,
          f"host jar natives {sorted(n for n in names if n.startswith(NATIVES))}")
    for platform, build in hosts.items():
        d = os.path.join(tmp, "sums", platform)
        os.makedirs(d)
        for name in (CLIENT, JNI):
            data = z.read(f"{NATIVES}/{platform}/{name}")
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)
            obj = check_object(f"{jar}!{platform}/{name}", data, platform, name, tmp)
            check_debug(out, obj, built_object(build, name), f"{platform}/{name}")
        with open(os.path.join(d, "SHA256SUMS"), "wb") as f:
            f.write(z.read(f"{NATIVES}/{platform}/SHA256SUMS"))
        r = subprocess.run(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=d,
                           capture_output=True, text=True)
        check(r.returncode == 0 and r.stdout.count(": OK") == 2,
              f"{platform}/SHA256SUMS: {r.stdout}{r.stderr}")


def check_repository(out, aar_artifact, version, host_version, stand_in):
    """One version of each artefact in the Maven layout, every file with its
    four checksums; maven-metadata.xml lists it."""
    for artifact, v, files in (
            (aar_artifact, version, (".aar", ".pom", ".module", "-sources.jar", "-javadoc.jar")),
            ("wishlist-host", host_version, (".jar", ".pom", "-sources.jar", "-javadoc.jar"))):
        if v is None:
            continue
        base = os.path.join(out, GROUP_DIR, artifact)
        stem = os.path.join(base, v, f"{artifact}-{v}")
        for f in [stem + s for s in files] + [os.path.join(base, "maven-metadata.xml")]:
            if check(os.path.isfile(f), f"no {f}"):
                check_checksums(f)
        is_aar = artifact == aar_artifact
        check_pom(stem + ".pom", artifact, v, "aar" if is_aar else "jar", stand_in and is_aar)
        with open(stem + ".pom", encoding="utf-8") as f:
            check(("do_not_remove: published-with-gradle-metadata" in f.read()) == is_aar,
                  f"{stem}.pom: the pointer to Gradle module metadata")
        if is_aar:
            check_module(stem + ".module", artifact, v, stand_in)
        check_docs_jars(stem)
        check(v in metadata(out, artifact)[0], f"{artifact}: maven-metadata.xml lacks {v}")


# What a repository may hold, by any path through its links: Maven's files
# of the three artifacts, their metadata and the lock.
MAVEN_FILE = re.compile(r"((wishlist|wishlist-glibc-standin|wishlist-host)-[0-9][^/]*"
                        r"|maven-metadata\.xml(\.[a-z0-9]+)?|\.lock)")


def check_only_maven(out):
    """Nothing but Maven's files in out's repository (the folders its links
    lead to too): what publishing it as it is serves."""
    found = sorted(os.path.relpath(os.path.join(d, n), out)
                   for d, _, names in os.walk(os.path.join(out, "maven"), followlinks=True)
                   for n in names if not MAVEN_FILE.fullmatch(n))
    check(not found, f"{out}: the repository holds {found[:5]}")


def metadata(out, artifact):
    """(versions, latest, release) of an artifact's maven-metadata.xml."""
    meta = ET.parse(os.path.join(out, GROUP_DIR, artifact, "maven-metadata.xml")).getroot()
    return ([e.text for e in meta.findall("versioning/versions/version")],
            meta.findtext("versioning/latest"), meta.findtext("versioning/release"))


def package_and_check(out, tmp):
    """The whole release over the builds given: the AAR (a stand-in: glibc
    objects), the host jar, the repository."""
    r = package(out, abis, hosts, *STAND_IN_ARGS)
    print("python3 scripts/package_android.py --out", out,
          " ".join(builds_args(abis, hosts) + STAND_IN_ARGS))
    print(r.stderr, end="")
    if r.returncode != 0:
        sys.exit(f"package_android failed: {r.stderr}")
    made = r.stdout.split()
    check(re.search(rf"{STAND_IN}:{VERSION} is a STAND-IN", r.stderr), "no stand-in warning")
    aar = next(p for p in made if p.endswith(".aar"))
    check(aar == os.path.join(out, "releases", STAND_IN_RELEASE,
                              f"quenlar-orvanta-{STAND_IN}-{VERSION}.aar"), f"AAR at {aar}")
    classes = check_aar(out, aar, STAND_IN, tmp)
    with open(os.path.join(out, GROUP_DIR, STAND_IN, VERSION, f"{STAND_IN}-{VERSION}.aar"),
              "rb") as f1, open(aar, "rb") as f2:
        check(f1.read() == f2.read(), "the repository's AAR differs from the release's")
    # A dependency on the library itself never finds a stand-in.
    check(not os.path.exists(os.path.join(out, GROUP_DIR, "wishlist")),
          "the stand-in is under com.quenlarorvanta:wishlist")
    host_version = None
    if hosts:
        host_version = VERSION
        jar = next(p for p in made if p.endswith(".jar"))
        check(jar == os.path.join(out, GROUP_DIR, "wishlist-host", VERSION,
                                  f"wishlist-host-{VERSION}.jar"), f"host jar at {jar}")
        check_host_jar(out, jar, classes, tmp)
    check_repository(out, STAND_IN, VERSION, host_version, True)
    check_only_maven(out)


# ---- Fixtures ------------------------------------------------------------------

def fake_build(tmp, name, build, **changes):
    """A build folder whose tarvo-build.json is build's with changes (paths
    made absolute)."""
    with open(os.path.join(build, "tarvo-build.json"), encoding="utf-8") as f:
        info = json.load(f)
    for key in ("client", "jni", "classes_jar"):
        if info.get(key):
            info[key] = os.path.normpath(os.path.join(os.path.abspath(build), info[key]))
    info.update(changes)
    return raw_build(tmp, name, json.dumps(info))


def raw_build(tmp, name, text):
    """A build folder whose tarvo-build.json is text."""
    d = os.path.join(tmp, "builds", name)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "tarvo-build.json"), "w", encoding="utf-8") as f:
        f.write(text)
    return d


def retag(src, dst, version=None, build_id_seed=None):
    """A copy of the object src with the version note saying version and a
    build id made from build_id_seed (each left as it is when None)."""
    os.makedirs(os.path.dirname(dst), exist_ok=True)
    notes = []
    if build_id_seed is not None:
        bid = hashlib.sha1(build_id_seed.encode()).digest()
        notes.append((".note.gnu.build-id", struct.pack("<III", 4, 20, 3) + b"GNU\0" + bid))
    if version is not None:  # all four ABIs are little-endian
        text = version.encode() + b"\0"
        notes.append((".note.tarvo.version", struct.pack("<III", 6, len(text), 1)
                      + b"tarvo\0\0\0" + text + b"\0" * (-len(text) % 4)))
    args = []
    for section, data in notes:
        blob = f"{dst}{section}"
        with open(blob, "wb") as f:
            f.write(data)
        args += ["--update-section", f"{section}={blob}"]
    subprocess.run(["llvm-objcopy", *args, src, dst], check=True)
    return dst


def jar_as(build, dst, version):
    """A copy of build's classes jar whose manifest says version."""
    with open(os.path.join(build, "tarvo-build.json"), encoding="utf-8") as f:
        src = os.path.join(build, json.load(f)["classes_jar"])
    os.makedirs(os.path.dirname(dst), exist_ok=True)
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, "w") as zout:
        for item in zin.infolist():
            data = zin.read(item.filename)
            if item.filename == "META-INF/MANIFEST.MF":
                data = re.sub(rb"Implementation-Version: [^\r\n]*",
                              b"Implementation-Version: " + version.encode(), data)
            zout.writestr(item, data)
    return dst


def bionic_named(src, dst):
    """A copy of the object src that names bionic's libraries and versions
    instead of glibc's (the same lengths, NUL-padded): what the rules take
    for an NDK build's object."""
    with open(src, "rb") as f:
        data = f.read()
    for glibc, bionic in ((b"\0libc.so.6\0", b"\0libc.so\0\0\0"),
                          (b"\0libdl.so.2\0", b"\0libdl.so\0\0\0")):
        data = data.replace(glibc, bionic)
    data = re.sub(rb"GLIBC_[0-9.]+\0", lambda m: b"LIBC" + b"\0" * (len(m.group(0)) - 4), data)
    os.makedirs(os.path.dirname(dst), exist_ok=True)
    with open(dst, "wb") as f:
        f.write(data)
    return dst


# ---- What the script refuses ---------------------------------------------------

def refusals(tmp):
    """Each mistake, once: refused with a message that names the file (or
    build) and the rule, and nothing written."""
    x86_64 = abis["x86_64"]
    broken = lambda name: os.path.join(a.broken, name)  # noqa: E731
    client = lambda build: re.escape(built_object(build, CLIENT))  # noqa: E731
    glue = built_object(x86_64, JNI)
    old_glue = retag(glue, os.path.join(tmp, "old", JNI), version="0.9.0")
    old_jar = jar_as(x86_64, os.path.join(tmp, "old", "classes.jar"), "0.9.0")
    bionic_client = bionic_named(built_object(x86_64, CLIENT), os.path.join(tmp, "bionic",
                                                                              CLIENT))
    # An objcopy that rewrites the version note as it strips.
    objcopy, note = os.path.join(tmp, "objcopy-retagging"), os.path.join(tmp, "note-9.9.9")
    with open(note, "wb") as f:
        f.write(struct.pack("<III", 6, 6, 1) + b"tarvo\0\0\0" + b"9.9.9\0\0\0")
    with open(objcopy, "w") as f:
        f.write(f'#!/bin/sh\nexec llvm-objcopy --update-section=.note.tarvo.version={note} "$@"\n')
    os.chmod(objcopy, 0o755)
    info = lambda name, text: raw_build(tmp, name, text)  # noqa: E731
    with open(os.path.join(x86_64, "tarvo-build.json"), encoding="utf-8") as f:
        good = json.load(f)
    for key in ("client", "jni", "classes_jar"):
        good[key] = os.path.normpath(os.path.join(os.path.abspath(x86_64), good[key]))
    but = lambda **kw: json.dumps({**good, **kw})  # noqa: E731
    without = lambda key: json.dumps({k: v for k, v in good.items() if k != key})  # noqa: E731
    cases = [  # what, --abi map, --host map, arguments (None: the usual), message wanted
        ("4 KiB pages", {"x86_64": broken("page-4k")}, {}, None,
         rf"{client(broken('page-4k'))}: page size: a LOAD segment aligned to 0x1000"),
        ("no version script", {"x86_64": broken("no-version-script")}, {}, None,
         rf"{client(broken('no-version-script'))}: exports: 15 without a version, not "
         r"@@TARVO_1\.0"),
        ("lazy binding", {"x86_64": broken("lazy-binding")}, {}, None,
         rf"{client(broken('lazy-binding'))}: immediate binding: not linked with -z now"),
        ("unloadable", {"x86_64": broken("unloadable")}, {}, None,
         rf"{client(broken('unloadable'))}: never unloaded: not linked with -z nodelete"),
        ("an executable stack", {"x86_64": broken("exec-stack")}, {}, None,
         rf"{client(broken('exec-stack'))}: executable stack: the GNU_STACK segment is "
         "executable"),
        ("a text relocation", {"x86_64": broken("text-relocation")}, {}, None,
         rf"{client(broken('text-relocation'))}: text relocations: .*TEXTREL"),
        ("an extra needed library", {"x86_64": broken("extra-needed")}, {}, None,
         rf"{client(broken('extra-needed'))}: needed libraries: needs libstdc\+\+\.so\.6, "
         "beyond"),
        ("a RUNPATH", {}, {"linux-x86_64": broken("search-path")}, None,
         rf"{client(broken('search-path'))}: search path: RUNPATH /opt/tarvo/lib"),
        ("no build id", {"x86_64": broken("no-build-id")}, {}, None,
         rf"{client(broken('no-build-id'))}: build id: no build id note"),
        ("version 1.1.0 in a 1.0.0 build", {}, {"linux-x86_64": broken("version-1.1.0")}, None,
         rf"{client(broken('version-1.1.0'))}: version: the object is version 1\.1\.0, "
         r"not 1\.0\.0"),
        ("a glue of another version", {}, {"linux-x86_64": fake_build(
            tmp, "old-glue", x86_64, jni=old_glue)}, None,
         rf"{re.escape(old_glue)}: version: the object is version 0\.9\.0, not 1\.0\.0"),
        ("a classes jar of another version", {}, {"linux-x86_64": fake_build(
            tmp, "old-jar", x86_64, classes_jar=old_jar)}, None,
         rf"{re.escape(old_jar)}: version: the manifest's Implementation-Version is 0\.9\.0, "
         r"not 1\.0\.0"),
        ("an objcopy that rewrites the version note", {}, {"linux-x86_64": x86_64},
         ["--placeholders", "--objcopy", objcopy],
         r"refused, as stripped:\n.*client\.so: version: the object is version 9\.9\.9, not "
         rf"1\.0\.0 \(the stripped copy of {client(x86_64)}\)"),
        ("a wrong machine", {}, {"linux-aarch64": x86_64}, None,
         rf"{client(x86_64)}: machine: a 64-bit x86-64 object, not linux-aarch64 \(64-bit "
         r"AArch64\)"),
        ("a wrong class", {"x86": x86_64}, {}, None,
         rf"{client(x86_64)}: machine: a 64-bit x86-64 object, not x86 \(32-bit i386\)"),
        ("glibc objects without --glibc-stand-in", {"x86_64": x86_64}, {},
         ["--placeholders", "--api", "28", "--ndk", "27"],
         rf"{client(x86_64)}: needed libraries: built against glibc \(needs libc\.so\.6, "
         r"libdl\.so\.2\): no Android device loads it; pass --glibc-stand-in"),
        ("a glibc glue beside a bionic client, without --glibc-stand-in",
         {"x86_64": fake_build(tmp, "bionic-client", x86_64, client=bionic_client)}, {},
         ["--placeholders", "--api", "28", "--ndk", "27"],
         rf"{re.escape(glue)}: needed libraries: built against glibc \(needs libc\.so\.6\)"),
        ("an API level below 28", {"x86_64": x86_64}, {},
         ["--glibc-stand-in", "--placeholders", "--api", "27", "--ndk", "27"],
         r"API level 27 is below the library's minimum, 28"),
        ("ABIs built for different API levels",
         {"x86_64": fake_build(tmp, "api-28", x86_64, android_api=28, ndk_major=27),
          "x86": fake_build(tmp, "api-29", x86_64, android_api=29, ndk_major=27)}, {},
         ["--glibc-stand-in", "--placeholders"],
         r"API level: the ABIs are built for different levels, and the AAR has one "
         r"minSdkVersion: x86_64=.* is 28, x86=.* is 29"),
        ("every missing value, together", {"x86_64": x86_64}, {}, [],
         r"cannot package these builds:\n.*no API level for abi\.json: pass --api LEVEL\n.*no "
         r"NDK major version for abi\.json: pass --ndk MAJOR\n.*licence: pass --license NAME.*"
         r"\n.*SCM URL: pass --scm-url URL"),
        ("a build without the Java API", {"x86_64": fake_build(tmp, "no-java", x86_64, jni=None)},
         {}, None, r"no JNI glue: configure it with -DTARVO_BUILD_JAVA=ON"),
        ("tarvo-build.json of [] and of no version, together",
         {"x86_64": info("list", "[]")}, {"linux-x86_64": info("no-version", without("version"))},
         None, r"tarvo-build\.json: a JSON list, not an object: configure the build again.*\n"
         r".*no-version/tarvo-build\.json: no 'version': configure the build again"),
        ("tarvo-build.json with a string for a number",
         {"x86_64": info("api-string", but(android_api="28"))}, {}, None,
         r"tarvo-build\.json: android_api is \"28\", not an API level \(a number\): configure"),
        ("tarvo-build.json without classes_jar", {}, {"linux-x86_64": info(
            "no-jar-key", without("classes_jar"))}, None,
         r"tarvo-build\.json: no 'classes_jar': configure the build again"),
        ("a classes jar that is not there", {}, {"linux-x86_64": info(
            "no-jar", but(classes_jar="/nonexistent/classes.jar"))}, None,
         r"classes_jar /nonexistent/classes\.jar is not there: build it \(cmake --build "),
        ("a moved source_dir", {}, {"linux-x86_64": info(
            "moved", but(source_dir="/nonexistent/checkout"))}, None,
         r"source_dir /nonexistent/checkout holds no checkout of this project \(moved or "
         r"removed\?\): configure the build again"),
        ("an unknown format", {}, {"linux-x86_64": info("format-2", but(format=2))}, None,
         r"format 2, not 1, the one this script reads: package it with the checkout that "
         "built it"),
        ("an unknown ABI", {"mips": x86_64}, {}, None, r"unknown ABI 'mips'"),
        ("an unknown platform", {}, {"linux-riscv64": x86_64}, None,
         r"unknown platform 'linux-riscv64'"),
        ("no build at all", {}, {}, None, r"nothing to package"),
    ]
    for i, (what, abi_map, host_map, extra, want) in enumerate(cases):
        out = os.path.join(tmp, "refused", str(i))
        if extra is None:
            extra = STAND_IN_ARGS if abi_map else ["--placeholders"]
        r = package(out, abi_map, host_map, *extra)
        ok = r.returncode != 0 and re.search(want, r.stderr) and "Traceback" not in r.stderr
        check(ok, f"{what}: exit {r.returncode}, stderr {r.stderr!r}, want {want!r}")
        check(not os.path.exists(os.path.join(out, "maven")), f"{what}: wrote a repository")
        if ok:
            print(f"refused, {what}:\n{r.stderr.rstrip()}")
    # An ABI given twice: argparse order, so by hand.
    r = subprocess.run([sys.executable, SCRIPT, "--out", os.path.join(tmp, "refused"),
                        "--abi", f"x86_64={x86_64}", "--abi", f"x86_64={x86_64}"],
                       capture_output=True, text=True)
    check(r.returncode != 0 and "--abi x86_64 given twice" in r.stderr, f"twice: {r.stderr!r}")
    in_the_way(tmp)


def in_the_way(tmp):
    """A file where a version's folder goes, a symbolic link where another
    does, and a run holding the lock: refused before anything is written."""
    out = os.path.join(tmp, "in-the-way")
    os.makedirs(os.path.join(out, "releases"))
    with open(os.path.join(out, "releases", STAND_IN_RELEASE), "w") as f:
        f.write("not a release\n")
    host_dir = os.path.join(out, GROUP_DIR, "wishlist-host")
    os.makedirs(host_dir)
    os.symlink(tmp, os.path.join(host_dir, VERSION))
    r = package(out, {"x86_64": abis["x86_64"]}, {"linux-x86_64": abis["x86_64"]},
                *STAND_IN_ARGS)
    check(r.returncode != 0 and re.search(
        r"in the way, a file or symbolic link where a folder goes \(move it\):\n"
        rf"  .*wishlist-host/{VERSION}\n  .*releases/{STAND_IN_RELEASE}\n", r.stderr)
        and not os.path.exists(os.path.join(out, ".lock")), f"in the way: {r.stderr!r}")
    print(f"refused, in the way:\n{r.stderr.rstrip()}")
    out = os.path.join(tmp, "locked")
    os.makedirs(out)
    with open(os.path.join(out, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        r = package(out, {}, {"linux-x86_64": abis["x86_64"]}, "--placeholders")
    check(r.returncode != 0 and f"{out} is in use by another run of this script" in r.stderr
          and sorted(os.listdir(out)) == [".lock"], f"locked: {r.stderr!r}, {os.listdir(out)}")
    print(f"refused, locked:\n{r.stderr.rstrip()}")


def odd_release(tmp):
    """A stand-in whose glibc is the glue's alone, from a Release build (no
    debug information) for API 29: packaged as the stand-in, minSdkVersion
    and abi.json 29, no debug files."""
    build = abis["x86_64"]
    d = os.path.join(tmp, "odd")
    src = bionic_named(built_object(build, CLIENT), os.path.join(d, "named", CLIENT))
    paths = {}
    for key, name, path in (("client", CLIENT, src), ("jni", JNI, built_object(build, JNI))):
        paths[key] = os.path.join(d, name)
        subprocess.run(["objcopy", "--strip-debug", path, paths[key]], check=True)
    out = os.path.join(d, "out")
    r = package(out, {"x86_64": fake_build(tmp, "odd", build, android_api=29, ndk_major=27,
                                           **paths)}, {}, "--glibc-stand-in", "--placeholders")
    aar = os.path.join(out, "releases", STAND_IN_RELEASE, f"quenlar-orvanta-{STAND_IN}-"
                       f"{VERSION}.aar")
    if not check(r.returncode == 0 and os.path.isfile(aar) and f"{paths['client']} has no debug "
                 "information" in r.stderr, f"odd release: {r.stderr!r}"):
        return
    z = zipfile.ZipFile(aar)
    check('android:minSdkVersion="29"' in z.read("AndroidManifest.xml").decode(),
          "odd release: the manifest does not say minSdkVersion 29")
    check(json.loads(z.read("prefab/modules/tarvo/libs/android.x86_64/abi.json"))["api"] == 29,
          "odd release: abi.json's api")
    check(not any(files for _, _, files in os.walk(os.path.join(out, "debug"))),
          "odd release: debug files")
    print("a glibc glue beside a bionic client, for API 29: the stand-in, minSdkVersion 29")


def readme_command(tmp):
    """The README's stand-in command, as written, in a folder where build is
    this build and scripts the project's."""
    with open(os.path.join(a.source, "README.md"), encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"<!-- the stand-in packaging[^>]*-->\n```sh\n(.*?)```", text, re.S)
    if not check(m, "README: no stand-in packaging block"):
        return
    command = re.search(r"^python3 scripts/package_android\.py.*?[^\\]$", m.group(1),
                        re.S | re.M).group(0)
    d = os.path.join(tmp, "readme")
    os.makedirs(d)
    os.symlink(os.path.abspath(os.path.join(a.source, "scripts")), os.path.join(d, "scripts"))
    os.symlink(os.path.abspath(abis["x86_64"]), os.path.join(d, "build"))
    r = subprocess.run(["bash", "-c", command], cwd=d, capture_output=True, text=True)
    check(r.returncode == 0 and os.path.isfile(os.path.join(
        d, "dist", "releases", STAND_IN_RELEASE, f"quenlar-orvanta-{STAND_IN}-{VERSION}.aar")),
        f"the README's command {command!r}: exit {r.returncode}, {r.stderr}")
    print(f"README's command: exit {r.returncode}")


# ---- Releases accumulate -------------------------------------------------------

def retagged(tmp, version, bionic=False):
    """Every build as version: its objects' notes rewritten (the tarvo note
    and a fresh build id), its classes jar's manifest and tarvo-build.json
    saying so; with bionic, the Android builds' objects bionic_named()."""
    out = {}
    for target, m in (("android", abis), ("host", hosts)):
        for name, build in m.items():
            d = os.path.join(tmp, f"v{version}{'-bionic' * bionic}", target, name)
            paths = {}
            for key, obj in (("client", CLIENT), ("jni", JNI)):
                src = built_object(build, obj)
                dst = retag(src, os.path.join(d, obj), version, version + src)
                if bionic and target == "android":
                    dst = bionic_named(dst, os.path.join(d, "bionic", obj))
                paths[key] = dst
            paths["classes_jar"] = jar_as(build, os.path.join(d, "classes.jar"), version)
            out[(target, name)] = fake_build(tmp, os.path.relpath(d, tmp).replace("/", "-"),
                                             build, version=version, **paths)
    return ({n: p for (t, n), p in out.items() if t == "android"},
            {n: p for (t, n), p in out.items() if t == "host"})


def tree(out):
    """Every file a consumer reads under out but the lock and the metadata,
    with its digest (the folders the links lead to, named by run, and a
    killed run's staging left out)."""
    files = {}
    for d, dirs, names in os.walk(out):
        dirs[:] = [n for n in dirs if not n.startswith((".releases", ".metadata", ".staging-"))]
        for n in names:
            p = os.path.join(d, n)
            if n != ".lock" and "maven-metadata.xml" not in n:
                files[os.path.relpath(p, out)] = sha(p)
    return files


def resolve(repo, tmp, artifacts, name):
    """Maven 3 resolves the artifacts (group:artifact:version[:type[:classifier]])
    from repo (a folder, or an http:// URL on this machine) offline, failing
    on any checksum that does not match; returns (ok, output, its local
    repository). Plugins come from Debian's repository,
    /usr/share/maven-repo."""
    deps = []
    for coords in artifacts:
        g, art, v, *rest = coords.split(":")
        extra = "".join(f"<{k}>{x}</{k}>" for k, x in zip(("type", "classifier"), rest) if x)
        deps.append(f"<dependency><groupId>{g}</groupId><artifactId>{art}</artifactId>"
                    f"<version>{v}</version>{extra}</dependency>")
    d = os.path.join(tmp, "maven-" + name)
    os.makedirs(d)
    url = repo if repo.startswith("http://") else f"file://{repo}"
    with open(os.path.join(d, "pom.xml"), "w", encoding="utf-8") as f:
        f.write(f"""<project xmlns="http://maven.apache.org/POM/4.0.0">
  <modelVersion>4.0.0</modelVersion>
  <groupId>test</groupId><artifactId>consumer</artifactId><version>1</version>
  <repositories><repository><id>release</id><url>{url}</url>
    <releases><checksumPolicy>fail</checksumPolicy></releases></repository></repositories>
  <pluginRepositories><pluginRepository><id>debian</id><url>file:///usr/share/maven-repo</url>
    <releases><checksumPolicy>ignore</checksumPolicy></releases></pluginRepository>
  </pluginRepositories>
  <dependencies>{''.join(deps)}</dependencies>
</project>
""")
    mvn = shutil.which("mvn")
    if mvn is None:
        return False, "no mvn (Debian's maven package)", None
    offline = "file,http" if url.startswith("http://") else "file"  # this machine's server
    r = subprocess.run([mvn, "-B", "-o", f"-Daether.offline.protocols={offline}",
                        f"-Dmaven.repo.local={d}/m2",
                        "org.apache.maven.plugins:maven-compiler-plugin:3.10.1:compile"],
                       cwd=d, capture_output=True, text=True)
    return r.returncode == 0, r.stdout + r.stderr, os.path.join(d, "m2")


def coordinates(artifact, version, host_version):
    out = [f"com.quenlarorvanta:{artifact}:{version}:aar",
           f"com.quenlarorvanta:{artifact}:{version}::sources",
           f"com.quenlarorvanta:{artifact}:{version}::javadoc"]
    if hosts:
        out += [f"com.quenlarorvanta:wishlist-host:{host_version}",
                f"com.quenlarorvanta:wishlist-host:{host_version}::sources",
                f"com.quenlarorvanta:wishlist-host:{host_version}::javadoc"]
    return out


KILL_WHILE_REPLACING = """
import os, signal, sys
sys.path.insert(0, os.path.dirname(sys.argv[1]))
import maven_layout
replace = os.replace
def replace_then_die(src, dst):  # killed once the repository leads to the new run
    replace(src, dst)
    if os.path.basename(os.path.dirname(dst)) == maven_layout.STORE:
        os.kill(os.getpid(), signal.SIGKILL)
os.replace = replace_then_die
sys.argv.pop(0)
exec(compile(open(sys.argv[0]).read(), sys.argv[0], "exec"),
     {"__name__": "__main__", "__file__": sys.argv[0]})
"""


def releases(tmp):
    """Two versions packaged in turn into one folder: both stay, listed in
    Maven's order; the second again replaces only itself, also after a run
    killed while replacing it; a versions mix refused; a stand-in and a
    release of the same version apart, the release alone under wishlist."""
    out = os.path.join(tmp, "releases")
    first, second = "1.0.9", "1.0.10"  # 1.0.10 is the later, though not in text order
    abis1, hosts1 = retagged(tmp, first)
    abis2, hosts2 = retagged(tmp, second)
    r1 = package(out, abis1, hosts1, *STAND_IN_ARGS)
    check(r1.returncode == 0, f"first release: {r1.stderr}")
    first_tree = tree(out)
    r2 = package(out, abis2, hosts2, *STAND_IN_ARGS)
    check(r2.returncode == 0 and "replaced" not in r2.stderr, f"second release: {r2.stderr}")
    both = tree(out)
    check(all(both.get(p) == h for p, h in first_tree.items()),
          "the second release changed files of the first")
    check_repository(out, STAND_IN, second, second if hosts else None, True)
    for artifact, release in ((STAND_IN, None), ("wishlist-host", second)):
        if artifact == "wishlist-host" and not hosts:
            continue
        got = metadata(out, artifact)
        # A stand-in is never the release.
        check(got == ([first, second], second, release), f"{artifact}: maven-metadata.xml "
              f"lists {got}")
    debug = [p for p in both if p.startswith("debug/")]
    # A build's objects ship once, and have debug files where the build type
    # gives them debug information (not Release, not MinSizeRel).
    with_debug = sum(elf_rules.Elf(built_object(b, n)).has_section(r"\.debug_info")
                     for b in set(abis.values()) | set(hosts.values()) for n in (CLIENT, JNI))
    check(len(debug) == 2 * with_debug, f"debug files of both releases: {len(debug)}, not "
          f"2 x {with_debug}")
    if a.resolve:
        for version in (first, second):
            ok, log, _ = resolve(os.path.join(out, "maven"), tmp,
                                 coordinates(STAND_IN, version, version), version)
            check(ok, f"Maven does not resolve {version}: {log[-3000:]}")
            print(f"Maven resolves {version} (the stand-in and the host jar): {ok}")
        # A checksum that does not match its file fails the resolution.
        bad = os.path.join(tmp, "bad-repo")
        shutil.copytree(os.path.join(out, "maven"), bad)
        with open(os.path.join(bad, "com", "quenlarorvanta", STAND_IN, first,
                               f"{STAND_IN}-{first}.aar.sha1"), "w", encoding="ascii") as f:
            f.write("0" * 40)
        ok, log, _ = resolve(bad, tmp, coordinates(STAND_IN, first, first)[:1], "bad")
        check(not ok and "Checksum validation failed" in log,
              f"a wrong checksum passed: {log[-2000:]}")
    # The second version once more (the same bytes again), killed as soon as
    # its files in the repository lead to the new run, before its release
    # folder's do and before the old runs are removed; then again: the
    # release folder turned to the new run, what the killed run left
    # removed, replaced, nothing else changed.
    killed = subprocess.run([sys.executable, "-c", KILL_WHILE_REPLACING, SCRIPT, "--out", out,
                             *builds_args(abis2, hosts2), *STAND_IN_ARGS], capture_output=True,
                            text=True)
    check(killed.returncode == -9, f"the killed run: {killed.returncode} {killed.stderr}")
    store = os.path.join(out, GROUP_DIR, ".releases")
    runs = sorted(d for d in os.listdir(store) if d.startswith(f"{second}.run-"))
    check(len(runs) == 2 and os.readlink(os.path.join(store, second)) in runs and
          tree(out) == both, f"killed: the runs of {second} {runs}, changed: "
          f"{sorted(p for p in set(tree(out)) | set(both) if tree(out).get(p) != both.get(p))}")
    r3 = package(out, abis2, hosts2, *STAND_IN_ARGS)
    check(r3.returncode == 0 and r3.stderr.count("replaced") == (3 if hosts else 2)
          and re.search(r"removed .*/\.releases/1\.0\.10\.run-[0-9a-f]+, left by an "
                        r"interrupted run", r3.stderr)
          and re.search(rf"turned .*/releases/{second}-glibc-standin to .*/\.releases/"
                        rf"{second}-glibc-standin\.run-[0-9a-f]+, the run the repository shows",
                        r3.stderr)
          and re.search(r"removed .*/\.staging-\S+, left by an interrupted run", r3.stderr),
          f"second release again: {r3.stderr}")
    again = tree(out)
    check(all(again.get(p) == h for p, h in first_tree.items()),
          "repeating the second release changed files of the first")
    check(set(again) == set(both), "repeating the second release changed the set of files: "
          f"{sorted(set(again) ^ set(both))}")
    # Builds of two versions in one release.
    mixed_abis, mixed_hosts = dict(abis1), dict(hosts2)
    if not hosts:
        other = next(n for n in abis if n != "x86_64")
        mixed_abis[other] = abis2[other]
    r = package(os.path.join(tmp, "mixed"), mixed_abis, mixed_hosts, *STAND_IN_ARGS)
    check(r.returncode != 0 and re.search(r"version: builds of different versions: .*is 1\.0\.9"
                                          r".*is 1\.0\.10", r.stderr), f"mixed: {r.stderr!r}")
    print(f"refused, versions mixed:\n{r.stderr.rstrip()}")
    stand_in_apart(out, tmp, first)
    check_only_maven(out)
    print(f"two releases in {out}, besides {len(debug)} debug files and the checksums:\n"
          + "\n".join(f"  {p}" for p in sorted(tree(out)) if not p.startswith("debug/") and
                      not re.search(r"\.(md5|sha1|sha256|sha512)$", p)))
    for artifact in ("wishlist", STAND_IN, "wishlist-host"):
        meta = os.path.join(out, GROUP_DIR, artifact, "maven-metadata.xml")
        if os.path.isfile(meta):
            with open(meta, encoding="utf-8") as f:
                print(f"{meta}:\n{f.read()}", end="")


def stand_in_apart(out, tmp, version):
    """A release of a version the folder holds a stand-in of (its objects
    bionic_named(), as an NDK build's): both kept apart, and a dependency on
    wishlist of any version finds the release alone."""
    abis_r, _ = retagged(tmp, version, bionic=True)
    r = package(out, abis_r, {}, "--placeholders", "--api", "28", "--ndk", "27")
    check(r.returncode == 0 and "STAND-IN" not in r.stderr, f"the release: {r.stderr}")
    check(metadata(out, "wishlist") == ([version], version, version),
          f"wishlist: {metadata(out, 'wishlist')}")
    check(os.path.isdir(os.path.join(out, "releases", version)) and
          os.path.isdir(os.path.join(out, "releases", version + "-glibc-standin")),
          "the release and the stand-in of one version share a release folder")
    if a.resolve:
        ok, log, m2 = resolve(os.path.join(out, "maven"), tmp,
                              ["com.quenlarorvanta:wishlist:[1.0,):aar"], "range")
        got = sorted(os.listdir(os.path.join(m2, "com", "quenlarorvanta", "wishlist"))) \
            if ok else log[-2000:]
        check(ok and version in got and not any("standin" in v for v in got),
              f"wishlist:[1.0,) resolves {got}")
        print(f"Maven resolves wishlist:[1.0,) to {version}, the release: {ok}")
        published(out, tmp, version)


@contextlib.contextmanager
def served(root):
    """root served over HTTP on this machine as it is, by http.server,
    which follows symbolic links: yields its URL."""
    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                             functools.partial(Quiet, directory=root))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        yield f"http://127.0.0.1:{server.server_address[1]}"
    finally:
        server.shutdown()
        server.server_close()


def published(out, tmp, version):
    """The repository published as it is, by a web server that follows
    links: Maven resolves every artifact over HTTP. Mirrored without the
    stand-in (maven_layout.py mirror): Maven resolves the release and the
    host jar from the mirror's plain files, and finds no stand-in there."""
    repo, site = os.path.join(out, "maven"), os.path.join(tmp, "site")
    release = ["com.quenlarorvanta:wishlist:[1.0,):aar"]
    with served(repo) as url:
        ok, log, _ = resolve(url, tmp, release + coordinates(STAND_IN, version, version), "http")
    check(ok, f"Maven does not resolve {url}, the repository served as it is: {log[-3000:]}")
    print(f"Maven resolves the repository served as it is over HTTP: {ok}")
    r = subprocess.run([sys.executable, MIRROR, "mirror", repo, site, "--leave-out",
                        f"com.quenlarorvanta:{STAND_IN}"], capture_output=True, text=True)
    current = os.path.join(site, "current")
    ok, log, _ = resolve(current, tmp, release + coordinates(STAND_IN, version, version)[3:],
                         "mirror")
    links = [os.path.join(d, n) for d, dirs, names in os.walk(current) for n in dirs + names
             if os.path.islink(os.path.join(d, n))]
    check(r.returncode == 0 and ok and not links and not os.path.exists(
        os.path.join(current, "com", "quenlarorvanta", STAND_IN)),
        f"the mirror: {r.stderr}, links {links[:3]}, {log[-3000:]}")
    print(f"{r.stderr.strip()}\nMaven resolves the mirror without the stand-in: {ok}")


with tempfile.TemporaryDirectory() as tmp:
    out = a.out or os.path.join(tmp, "out")
    package_and_check(os.path.abspath(out), tmp)
    if a.broken:
        refusals(tmp)
        odd_release(tmp)
        readme_command(tmp)
    if a.releases:
        releases(tmp)

for f in failures:
    print("FAIL:", f)
print("aar test", "failed" if failures else "passed")
sys.exit(1 if failures else 0)

#!/usr/bin/env python3
"""Runs the release packaging (scripts/package_android.py) over builds
standing in for Android ABIs and as the host platforms, and checks what it
made: the AAR (layout, manifest, consumer rules, Prefab metadata), every
packaged object against the packaging rules, stripped, and its debug file,
the host jar, and the Maven repository (POMs, Gradle module metadata,
sources and javadoc jars, checksums) against the published formats.

  aar_test.py SOURCE_DIR --abi ABI=BUILD_DIR [...] [--host PLATFORM=BUILD_DIR ...]
              [--out DIR] [--broken DIR] [--releases]

--out keeps the packaged release there (CI's repository; default: a
temporary folder). --broken names the folder of clients that each break one
packaging rule (tests/release/): each must be refused with a message naming
the file and the rule, and so must the other mistakes of the table below;
the README's stand-in command must work as written. --releases packages a
second version (the objects retagged 1.0.1, with build ids of their own)
into a folder that holds a first, and checks that both stay, resolvable by
Maven offline with checksums enforced, and that a repeated version replaces
only itself; it wants two ABIs or more.
"""
import argparse
import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zipfile

ap = argparse.ArgumentParser()
ap.add_argument("source")
ap.add_argument("--abi", action="append", required=True)
ap.add_argument("--host", action="append", default=[])
ap.add_argument("--out")
ap.add_argument("--broken")
ap.add_argument("--releases", action="store_true")
a = ap.parse_args()

sys.path.insert(0, os.path.join(a.source, "scripts"))
import elf_rules  # noqa: E402

CLIENT = "libquenlar-orvanta-wishlist-client.so"
JNI = "libquenlar-orvanta-wishlist-jni.so"
VERSION = "1.0.0"
STAND_IN = VERSION + "-glibc-standin"  # the cross builds are glibc builds
GROUP_DIR = os.path.join("maven", "com", "quenlarorvanta")
POM_NS = "{http://maven.apache.org/POM/4.0.0}"
NATIVES = "com/quenlarorvanta/wishlist/native"
SCRIPT = os.path.join(a.source, "scripts", "package_android.py")
# What a stand-in run passes besides the builds.
STAND_IN_ARGS = ["--glibc-stand-in", "--placeholders", "--api", "28", "--ndk", "27"]
abis = dict(x.split("=", 1) for x in a.abi)
hosts = dict(x.split("=", 1) for x in a.host)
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
                          stripped=True, **(
                              {"exports": exports, "version_node": node, "version": VERSION}
                              if name == CLIENT else {"exports": ["JNI_OnLoad"]}))
    for rule, detail in elf_rules.check(obj, want):
        failures.append(f"{where}: {rule}: {detail}")
    return obj


def check_debug(out, obj, built, where):
    """The debug file of a packaged object, by its build id, when the build
    had debug information."""
    debug = os.path.join(out, "debug", ".build-id", obj.build_id[:2], obj.build_id[2:] + ".debug")
    if elf_rules.Elf(built).has_section(r"\.debug_info"):
        check(os.path.isfile(debug) and elf_rules.Elf(debug).has_section(r"\.debug_info"),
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
    check(pom_text(pom, "description").startswith("STAND-IN, NOT FOR DEVICES") == stand_in,
          f"{path}: description {pom_text(pom, 'description')!r}")


def check_module(path, version, stand_in):
    vdir = os.path.dirname(path)
    with open(path, encoding="utf-8") as f:
        mod = json.load(f)
    check(mod.get("formatVersion") == "1.1", "module formatVersion")
    component = mod.get("component", {})
    check((component.get("group"), component.get("module"), component.get("version")) ==
          ("com.quenlarorvanta", "wishlist", version), f"module component {component}")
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
              [f"wishlist-{version}{suffix}"], f"module variant {key}")
        if v is not None and key[0] == "library":
            check(v["attributes"].get("org.gradle.libraryelements") == "aar",
                  f"variant {key} libraryelements")


def check_docs_jars(stem):
    sources = set(zipfile.ZipFile(stem + "-sources.jar").namelist())
    check("com/quenlarorvanta/wishlist/Wishlist.java" in sources, f"{stem}-sources.jar")
    docs = set(zipfile.ZipFile(stem + "-javadoc.jar").namelist())
    check("index.html" in docs and "com/quenlarorvanta/wishlist/Wishlist.html" in docs,
          f"{stem}-javadoc.jar")


def check_aar(out, aar, version, tmp):
    """The AAR of version (its Maven version), its objects, their debug files."""
    check(os.path.basename(aar) == f"quenlar-orvanta-wishlist-{version}.aar", f"AAR named {aar}")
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


def check_repository(out, aar_version, host_version, stand_in):
    """One version of each artefact in the Maven layout, every file with its
    four checksums; maven-metadata.xml lists it."""
    for artifact, version, files in (
            ("wishlist", aar_version, (".aar", ".pom", ".module", "-sources.jar",
                                       "-javadoc.jar")),
            ("wishlist-host", host_version, (".jar", ".pom", "-sources.jar", "-javadoc.jar"))):
        if version is None:
            continue
        base = os.path.join(out, GROUP_DIR, artifact)
        stem = os.path.join(base, version, f"{artifact}-{version}")
        for f in [stem + s for s in files] + [os.path.join(base, "maven-metadata.xml")]:
            if check(os.path.isfile(f), f"no {f}"):
                check_checksums(f)
        is_aar = artifact == "wishlist"
        check_pom(stem + ".pom", artifact, version, "aar" if is_aar else "jar",
                  stand_in and is_aar)
        with open(stem + ".pom", encoding="utf-8") as f:
            check(("do_not_remove: published-with-gradle-metadata" in f.read()) == is_aar,
                  f"{stem}.pom: the pointer to Gradle module metadata")
        if is_aar:
            check_module(stem + ".module", version, stand_in)
        check_docs_jars(stem)
        meta = ET.parse(os.path.join(base, "maven-metadata.xml")).getroot()
        check(version in [e.text for e in meta.findall("versioning/versions/version")],
              f"{artifact}: maven-metadata.xml lacks {version}")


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
    check(re.search(rf"{re.escape(STAND_IN)} is a STAND-IN", r.stderr), "no stand-in warning")
    aar = next(p for p in made if p.endswith(".aar"))
    classes = check_aar(out, aar, STAND_IN, tmp)
    with open(os.path.join(out, GROUP_DIR, "wishlist", STAND_IN, f"wishlist-{STAND_IN}.aar"),
              "rb") as f1, open(aar, "rb") as f2:
        check(f1.read() == f2.read(), "the repository's AAR differs from the release's")
    host_version = None
    if hosts:
        host_version = VERSION
        jar = next(p for p in made if p.endswith(".jar"))
        check(jar == os.path.join(out, GROUP_DIR, "wishlist-host", VERSION,
                                  f"wishlist-host-{VERSION}.jar"), f"host jar at {jar}")
        check_host_jar(out, jar, classes, tmp)
    check_repository(out, STAND_IN, host_version, True)


# ---- What the script refuses ----------------------------------------------

def fake_build(tmp, name, build, **changes):
    """A build folder whose tarvo-build.json is build's with changes (paths
    made absolute)."""
    with open(os.path.join(build, "tarvo-build.json"), encoding="utf-8") as f:
        info = json.load(f)
    for key in ("client", "jni", "classes_jar"):
        if info.get(key):
            info[key] = os.path.normpath(os.path.join(os.path.abspath(build), info[key]))
    info.update(changes)
    d = os.path.join(tmp, "builds", name)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "tarvo-build.json"), "w", encoding="utf-8") as f:
        json.dump(info, f)
    return d


def refusals(tmp):
    """Each mistake, once: refused with a message that names the file (or
    build) and the rule, and nothing written."""
    x86_64 = abis["x86_64"]
    broken = lambda name: os.path.join(a.broken, name)  # noqa: E731
    client = lambda build: re.escape(built_object(build, CLIENT))  # noqa: E731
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
        ("version 1.1.0 in a 1.0.0 build", {}, {"linux-x86_64": broken("version-1.1.0")}, None,
         rf"{client(broken('version-1.1.0'))}: version: the object is version 1\.1\.0, "
         r"not 1\.0\.0"),
        ("a wrong machine", {}, {"linux-aarch64": x86_64}, None,
         rf"{client(x86_64)}: machine: a 64-bit x86-64 object, not linux-aarch64 \(64-bit "
         r"AArch64\)"),
        ("a wrong class", {"x86": x86_64}, {}, None,
         rf"{client(x86_64)}: machine: a 64-bit x86-64 object, not x86 \(32-bit i386\)"),
        ("glibc objects without --glibc-stand-in", {"x86_64": x86_64}, {},
         ["--placeholders", "--api", "28", "--ndk", "27"],
         rf"{client(x86_64)}: needed libraries: built against glibc \(needs libc\.so\.6\): no "
         "Android device loads it; pass --glibc-stand-in"),
        ("an API level below 28", {"x86_64": x86_64}, {},
         ["--glibc-stand-in", "--placeholders", "--api", "27", "--ndk", "27"],
         r"API level 27 is below the library's minSdkVersion 28"),
        ("every missing value, together", {"x86_64": x86_64}, {}, [],
         r"missing values:\n.*no API level for abi\.json: pass --api LEVEL\n.*no NDK major "
         r"version for abi\.json: pass --ndk MAJOR\n.*licence: pass --license NAME.*\n.*SCM "
         r"URL: pass --scm-url URL"),
        ("a build without the Java API", {"x86_64": fake_build(tmp, "no-java", x86_64, jni=None)},
         {}, None, r"no JNI glue: configure it with -DTARVO_BUILD_JAVA=ON"),
        ("an unknown ABI", {"mips": x86_64}, {}, None, r"unknown ABI 'mips'"),
        ("an unknown platform", {}, {"linux-riscv64": x86_64}, None,
         r"unknown platform 'linux-riscv64'"),
        ("no build at all", {}, {}, None, r"nothing to package"),
    ]
    for what, abi_map, host_map, extra, want in cases:
        out = os.path.join(tmp, "refused")
        if extra is None:
            extra = STAND_IN_ARGS if abi_map else ["--placeholders"]
        r = package(out, abi_map, host_map, *extra)
        ok = r.returncode != 0 and re.search(want, r.stderr)
        check(ok, f"{what}: exit {r.returncode}, stderr {r.stderr!r}, want {want!r}")
        check(not os.path.exists(os.path.join(out, "maven")), f"{what}: wrote a repository")
        if ok:
            print(f"refused, {what}:\n{r.stderr.rstrip()}")
    # An ABI given twice: argparse order, so by hand.
    r = subprocess.run([sys.executable, SCRIPT, "--out", os.path.join(tmp, "refused"),
                        "--abi", f"x86_64={x86_64}", "--abi", f"x86_64={x86_64}"],
                       capture_output=True, text=True)
    check(r.returncode != 0 and "--abi x86_64 given twice" in r.stderr, f"twice: {r.stderr!r}")


def without_debug(tmp):
    """A build without debug information (a Release build) is packaged, the
    script says there is no debug file, and none is made."""
    build = abis["x86_64"]
    stripped = os.path.join(tmp, "nodebug", CLIENT)
    os.makedirs(os.path.dirname(stripped))
    subprocess.run(["objcopy", "--strip-debug", built_object(build, CLIENT), stripped], check=True)
    out = os.path.join(tmp, "nodebug-out")
    r = package(out, {}, {"linux-x86_64": fake_build(tmp, "nodebug", build, client=stripped)},
                "--placeholders")
    check(r.returncode == 0 and f"{stripped} has no debug information" in r.stderr,
          f"no debug: {r.stderr!r}")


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
    check(r.returncode == 0 and os.path.isfile(os.path.join(d, "dist", "releases", STAND_IN,
                                                            f"quenlar-orvanta-wishlist-"
                                                            f"{STAND_IN}.aar")),
          f"the README's command {command!r}: exit {r.returncode}, {r.stderr}")
    print(f"README's command: exit {r.returncode}")


# ---- Releases accumulate --------------------------------------------------

def retagged(tmp, version):
    """Every build as version: its objects' notes rewritten (the tarvo note
    and a fresh build id), its tarvo-build.json saying so."""
    out = {}
    for target, m in (("android", abis), ("host", hosts)):
        for name, build in m.items():
            d = os.path.join(tmp, f"v{version}", target, name)
            os.makedirs(d, exist_ok=True)
            paths = {}
            for obj_name in (CLIENT, JNI):
                src = built_object(build, obj_name)
                dst = os.path.join(d, obj_name)
                end = "<"  # all four ABIs are little-endian
                bid = hashlib.sha1((version + src).encode()).digest()
                notes = [(".note.gnu.build-id", struct.pack(end + "III", 4, 20, 3) + b"GNU\0" + bid)]
                if obj_name == CLIENT:
                    text = version.encode() + b"\0"
                    notes.append((".note.tarvo.version", struct.pack(end + "III", 6, len(text), 1)
                                  + b"tarvo\0\0\0" + text + b"\0" * (-len(text) % 4)))
                args = []
                for section, data in notes:
                    blob = os.path.join(d, section + obj_name)
                    with open(blob, "wb") as f:
                        f.write(data)
                    args += ["--update-section", f"{section}={blob}"]
                subprocess.run(["llvm-objcopy", *args, src, dst], check=True)
                paths["client" if obj_name == CLIENT else "jni"] = dst
            out[(target, name)] = fake_build(tmp, f"v{version}-{target}-{name}", build,
                                             version=version, **paths)
    return ({n: p for (t, n), p in out.items() if t == "android"},
            {n: p for (t, n), p in out.items() if t == "host"})


def tree(out):
    """Every file under out but the lock and the metadata, with its digest."""
    files = {}
    for d, _, names in os.walk(out):
        for n in names:
            p = os.path.join(d, n)
            if n != ".lock" and "maven-metadata.xml" not in n:
                files[os.path.relpath(p, out)] = sha(p)
    return files


def resolve(repo, tmp, artifacts, name):
    """Maven 3 resolves the artifacts (group:artifact:version[:type[:classifier]])
    from repo offline, failing on any checksum that does not match; returns
    (ok, output). Plugins come from Debian's repository, /usr/share/maven-repo."""
    deps = []
    for coords in artifacts:
        g, art, v, *rest = coords.split(":")
        extra = "".join(f"<{k}>{x}</{k}>" for k, x in zip(("type", "classifier"), rest) if x)
        deps.append(f"<dependency><groupId>{g}</groupId><artifactId>{art}</artifactId>"
                    f"<version>{v}</version>{extra}</dependency>")
    d = os.path.join(tmp, "maven-" + name)
    os.makedirs(d)
    with open(os.path.join(d, "pom.xml"), "w", encoding="utf-8") as f:
        f.write(f"""<project xmlns="http://maven.apache.org/POM/4.0.0">
  <modelVersion>4.0.0</modelVersion>
  <groupId>test</groupId><artifactId>consumer</artifactId><version>1</version>
  <repositories><repository><id>release</id><url>file://{repo}</url>
    <releases><checksumPolicy>fail</checksumPolicy></releases></repository></repositories>
  <pluginRepositories><pluginRepository><id>debian</id><url>file:///usr/share/maven-repo</url>
    <releases><checksumPolicy>ignore</checksumPolicy></releases></pluginRepository>
  </pluginRepositories>
  <dependencies>{''.join(deps)}</dependencies>
</project>
""")
    mvn = shutil.which("mvn")
    if mvn is None:
        return False, "no mvn (Debian's maven package)"
    r = subprocess.run([mvn, "-B", "-o", "-Daether.offline.protocols=file",
                        f"-Dmaven.repo.local={d}/m2",
                        "org.apache.maven.plugins:maven-compiler-plugin:3.10.1:compile"],
                       cwd=d, capture_output=True, text=True)
    return r.returncode == 0, r.stdout + r.stderr


def coordinates(aar_version, host_version):
    out = [f"com.quenlarorvanta:wishlist:{aar_version}:aar",
           f"com.quenlarorvanta:wishlist:{aar_version}::sources",
           f"com.quenlarorvanta:wishlist:{aar_version}::javadoc"]
    if hosts:
        out += [f"com.quenlarorvanta:wishlist-host:{host_version}",
                f"com.quenlarorvanta:wishlist-host:{host_version}::sources",
                f"com.quenlarorvanta:wishlist-host:{host_version}::javadoc"]
    return out


def releases(tmp):
    """Two versions packaged in turn into one folder: both stay, both
    resolve; the second again replaces only itself; a versions mix refused."""
    out = os.path.join(tmp, "releases")
    second = "1.0.1"
    abis2, hosts2 = retagged(tmp, second)
    r1 = package(out, abis, hosts, *STAND_IN_ARGS)
    check(r1.returncode == 0, f"first release: {r1.stderr}")
    first_tree = tree(out)
    r2 = package(out, abis2, hosts2, *STAND_IN_ARGS)
    check(r2.returncode == 0 and "replaced" not in r2.stderr, f"second release: {r2.stderr}")
    both = tree(out)
    check(all(both.get(p) == h for p, h in first_tree.items()),
          "the second release changed files of the first")
    check_repository(out, second + "-glibc-standin", second if hosts else None, True)
    for artifact, first, later in (("wishlist", STAND_IN, second + "-glibc-standin"),
                                   ("wishlist-host", VERSION, second)):
        if artifact == "wishlist-host" and not hosts:
            continue
        meta = ET.parse(os.path.join(out, GROUP_DIR, artifact, "maven-metadata.xml")).getroot()
        versions = [e.text for e in meta.findall("versioning/versions/version")]
        check(versions == [first, later], f"{artifact}: maven-metadata.xml lists {versions}")
        check(meta.findtext("versioning/latest") == later, f"{artifact}: latest")
        # A stand-in is never the release.
        check(meta.findtext("versioning/release") == (None if artifact == "wishlist" else later),
              f"{artifact}: release {meta.findtext('versioning/release')!r}")
    debug = [p for p in both if p.startswith("debug/")]
    builds = set(abis.values()) | set(hosts.values())  # a build's objects ship once
    check(len(debug) == 2 * 2 * len(builds), f"debug files of both releases: {len(debug)}")
    for name, aar_v, host_v in (("first", STAND_IN, VERSION),
                                ("second", second + "-glibc-standin", second)):
        ok, log = resolve(os.path.join(out, "maven"), tmp, coordinates(aar_v, host_v), name)
        check(ok, f"Maven does not resolve the {name} release: {log[-3000:]}")
        print(f"Maven resolves the {name} release ({aar_v}, host {host_v}): {ok}")
    # A checksum that does not match its file fails the resolution.
    bad = os.path.join(tmp, "bad-repo")
    shutil.copytree(os.path.join(out, "maven"), bad)
    with open(os.path.join(bad, "com", "quenlarorvanta", "wishlist", STAND_IN,
                           f"wishlist-{STAND_IN}.aar.sha1"), "w", encoding="ascii") as f:
        f.write("0" * 40)
    ok, log = resolve(bad, tmp, coordinates(STAND_IN, VERSION)[:1], "bad")
    check(not ok and "Checksum validation failed" in log, f"a wrong checksum passed: {log[-2000:]}")
    # The second version once more: replaced, and only it.
    r3 = package(out, abis2, hosts2, *STAND_IN_ARGS)
    check(r3.returncode == 0 and r3.stderr.count("replaced") == (3 if hosts else 2),
          f"second release again: {r3.stderr}")
    again = tree(out)
    check(all(again.get(p) == h for p, h in first_tree.items()),
          "repeating the second release changed files of the first")
    check(set(again) == set(both), "repeating the second release changed the set of files")
    # Builds of two versions in one release.
    mixed = dict(abis)
    other = next(n for n in abis if n != "x86_64")
    mixed[other] = abis2[other]
    r = package(os.path.join(tmp, "mixed"), mixed, {}, *STAND_IN_ARGS)
    check(r.returncode != 0 and re.search(r"version: builds of different versions: .*is 1\.0\.0"
                                          r".*is 1\.0\.1", r.stderr), f"mixed: {r.stderr!r}")
    print(f"refused, versions mixed:\n{r.stderr.rstrip()}")
    print(f"two releases in {out}, besides {len(debug)} debug files and the checksums:\n"
          + "\n".join(f"  {p}" for p in sorted(both) if not p.startswith("debug/") and
                      not re.search(r"\.(md5|sha1|sha256|sha512)$", p)))
    for artifact in ("wishlist", "wishlist-host"):
        meta = os.path.join(out, GROUP_DIR, artifact, "maven-metadata.xml")
        if os.path.isfile(meta):
            with open(meta, encoding="utf-8") as f:
                print(f"{meta}:\n{f.read()}", end="")


with tempfile.TemporaryDirectory() as tmp:
    out = a.out or os.path.join(tmp, "out")
    package_and_check(os.path.abspath(out), tmp)
    if a.broken:
        refusals(tmp)
        without_debug(tmp)
        readme_command(tmp)
    if a.releases:
        releases(tmp)

for f in failures:
    print("FAIL:", f)
print("aar test", "failed" if failures else "passed")
sys.exit(1 if failures else 0)

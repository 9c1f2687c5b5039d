#!/usr/bin/env python3
"""Release artefacts from one build per Android ABI and per host platform,
added to what the output folder already holds.

  package_android.py --out DIR [--abi ABI=BUILD_DIR ...] [--host PLATFORM=BUILD_DIR ...]
                     [--api LEVEL] [--ndk MAJOR] [--glibc-stand-in]
                     [--license NAME [--license-url URL]] [--scm-url URL] [--placeholders]
                     [--objcopy TOOL]

ABI is one of x86_64, arm64-v8a, armeabi-v7a, x86; PLATFORM one of
linux-x86_64, linux-aarch64; each at most once. Each BUILD_DIR is a built
tree with the Java API on; what the script needs to know about it comes from
the tarvo-build.json the build writes there. The Java classes and sources
are the first build's.

Every object is checked on the object itself before anything is written
(scripts/elf_rules.py): the ELF class and machine of its ABI, 16 KiB LOAD
alignment, exactly the 15 functions under TARVO_1.0 in the client and only
JNI_OnLoad in the glue, immediate binding, never unloaded, no text
relocations, no executable stack, needed libraries within what the platform
provides, and the version note, the same in every client. A failure names
the file and the rule. Objects built against glibc are refused for Android
ABIs unless --glibc-stand-in is given; the release's version then carries
the qualifier -glibc-standin and its POM says it is no release for devices.
--api and --ndk give abi.json's values for builds that are not NDK builds.
The POM's licence and SCM URL come from --license and --scm-url; the
placeholders are written only with --placeholders. Values that are missing
are reported together, each with what to pass.

Written to DIR, beside earlier versions, which stay as they are:

  releases/<version>/quenlar-orvanta-wishlist-<version>.aar
      AndroidManifest.xml (minSdkVersion 28), classes.jar, proguard.txt,
      R.txt, jni/<abi>/<name>.so, and a Prefab package (schema 1, which
      every Prefab the Android Gradle plugin runs reads) under prefab/.
  releases/<version>/lib/<abi>/<name>.so      the AAR's objects, stripped
  releases/<version>/native-debug-symbols.zip  <abi>/<name>.so.dbg, the
                                               layout the Play Console takes
  debug/.build-id/xx/yyyy.debug   the debug information of every object of
                                  every release, by build id
  maven/com/quenlarorvanta/wishlist/<version>/         the AAR, POM, Gradle
                                  module metadata, sources and javadoc jars
  maven/com/quenlarorvanta/wishlist-host/<version>/    the host jar (the
                                  Java API with the Linux objects as
                                  resources, for JVM unit tests), POM,
                                  sources and javadoc jars
  maven/.../maven-metadata.xml    every version there, each file with its
                                  .md5, .sha1, .sha256 and .sha512

Running a version again replaces that version only, and says so. Standard
output lists the AAR and host jar written.
"""
import argparse
import contextlib
import fcntl
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile
from xml.sax.saxutils import escape

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import elf_rules  # noqa: E402
import maven_layout  # noqa: E402

PACKAGE = "com.quenlarorvanta.wishlist"
MODULE = "tarvo"
CLIENT = "libquenlar-orvanta-wishlist-client"
JNI = "libquenlar-orvanta-wishlist-jni"
MIN_SDK = 28
GROUP = "com.quenlarorvanta"
ARTIFACT = "wishlist"
HOST_ARTIFACT = "wishlist-host"
HOST_NATIVES = "com/quenlarorvanta/wishlist/native"
NAME = "Quenlar Orvanta wishlist client"
DESCRIPTION = ("The native library behind the music app's wishlist, with its Java API: "
               "hub URLs and wish requests, the mine response read into an in-memory "
               "wishlist, lookups, toggles and the export.")
HOST_NAME = "Quenlar Orvanta wishlist client for JVM unit tests"
HOST_DESCRIPTION = ("The wishlist's Java API with the native library and its glue built for "
                    "Linux (x86-64 and AArch64, glibc) as resources, loaded from the jar "
                    "when no library is installed: for JVM unit tests of app code, not for "
                    "devices.")
STAND_IN = "-glibc-standin"
STAND_IN_DESCRIPTION = ("STAND-IN, NOT FOR DEVICES: its native objects are built against "
                        "glibc, not Android's C library, and no Android device loads them. ")
PLACEHOLDER_LICENSE = "Proprietary"
PLACEHOLDER_SCM_URL = "https://git.quenlar-orvanta.example/wishlist"
PREFAB_SCHEMA = 1
MANIFEST = f"""<?xml version="1.0" encoding="utf-8"?>
<manifest xmlns:android="http://schemas.android.com/apk/res/android"
    package="{PACKAGE}">
    <uses-sdk android:minSdkVersion="{MIN_SDK}" />
</manifest>
"""


def say(msg):
    print(f"package_android: {msg}", file=sys.stderr)


def die(msg, lines=(), code=1):
    say(msg)
    for line in lines:
        print(f"  {line}", file=sys.stderr)
    sys.exit(code)


class Build:
    """One build tree, packaged for an Android ABI (android) or a host
    platform (host), with what its tarvo-build.json says."""

    def __init__(self, target, name, path):
        self.target, self.name, self.path = target, name, path
        self.info = None

    def __str__(self):
        return f"{self.name}={self.path}"

    def file(self, key):
        rel = self.info.get(key)
        return os.path.normpath(os.path.join(self.path, rel)) if rel else None

    @property
    def kind(self):
        table = elf_rules.ANDROID_ABIS if self.target == "android" else elf_rules.HOST_PLATFORMS
        return table[self.name]


def parse_builds(a):
    builds, problems = [], []
    for target, table, args in (("android", elf_rules.ANDROID_ABIS, a.abi),
                                ("host", elf_rules.HOST_PLATFORMS, a.host)):
        flag = "--abi" if target == "android" else "--host"
        for arg in args:
            name, _, path = arg.partition("=")
            if not name or not path:
                problems.append(f"{flag} wants NAME=BUILD_DIR, got {arg!r}")
            elif name not in table:
                problems.append(f"unknown {'ABI' if target == 'android' else 'platform'} "
                                f"{name!r}: one of {', '.join(table)}")
            elif any(b.target == target and b.name == name for b in builds):
                problems.append(f"{flag} {name} given twice")
            else:
                builds.append(Build(target, name, os.path.abspath(path)))
    if not builds and not problems:
        problems.append("nothing to package: give --abi ABI=BUILD_DIR or --host PLATFORM=BUILD_DIR")
    if problems:
        die("cannot start:", problems, code=2)
    return builds


def read_infos(builds, a):
    """Loads each build's tarvo-build.json; reports together every value
    that is missing, with what to pass."""
    missing = []
    for b in builds:
        f = os.path.join(b.path, "tarvo-build.json")
        try:
            with open(f, encoding="utf-8") as fh:
                b.info = json.load(fh)
        except OSError:
            missing.append(f"{b}: no tarvo-build.json: configure and build it with this "
                           "version of the project")
            continue
        except ValueError as e:
            missing.append(f"{f}: not JSON ({e}): configure the build again")
            continue
        if not b.info.get("jni"):
            missing.append(f"{b}: no JNI glue: configure it with -DTARVO_BUILD_JAVA=ON")
        if b.target == "android":
            for key, given, flag, what in (("android_api", a.api, "--api LEVEL", "API level"),
                                           ("ndk_major", a.ndk, "--ndk MAJOR",
                                            "NDK major version")):
                if b.info.get(key) is None and given is None:
                    missing.append(f"{b}: not an NDK build, so no {what} for abi.json: "
                                   f"pass {flag}")
        if not (a.objcopy or b.info.get("objcopy")):
            missing.append(f"{b}: no objcopy known to the build: pass --objcopy TOOL")
    first = builds[0]
    if first.info is not None and not first.info.get("classes_jar"):
        missing.append(f"{first}: no Java classes: configure it with -DTARVO_BUILD_JAVA=ON")
    if not a.placeholders:
        if a.license is None:
            missing.append("the POM's licence: pass --license NAME (or --placeholders for a "
                           "repository that is never published)")
        if a.scm_url is None:
            missing.append("the POM's SCM URL: pass --scm-url URL (or --placeholders for a "
                           "repository that is never published)")
    if missing:
        die("missing values:", missing, code=2)


def check_objects(builds, a):
    """Every object against the rules, every failure reported; returns the
    release's version and whether it stands in with glibc objects."""
    source = builds[0].info["source_dir"]
    node, exports = elf_rules.exports_of(os.path.join(source, "src", "tarvo.map"))
    failures, versions, glibc = [], {}, False
    for b in builds:
        client, jni = b.file("client"), b.file("jni")
        if b.target == "android":
            api = b.info.get("android_api") or a.api
            ndk = b.info.get("ndk_major") or a.ndk
            for key, given, mine in (("api", a.api, b.info.get("android_api")),
                                     ("ndk", a.ndk, b.info.get("ndk_major"))):
                if given is not None and mine is not None and given != mine:
                    failures.append(f"{b}: --{key} {given}, but the build is for {mine}")
            if api < MIN_SDK:
                failures.append(f"{b}: API level {api} is below the library's minSdkVersion "
                                f"{MIN_SDK}")
            if b.info.get("android_abi") not in (None, b.name):
                failures.append(f"{b}: the build is for {b.info['android_abi']}, not {b.name}")
            b.api, b.ndk = api, ndk
        objs = {}
        for path in (client, jni):
            try:
                objs[path] = elf_rules.Elf(path)
            except OSError as e:
                failures.append(f"{path}: {e.strerror}")
            except elf_rules.ElfError as e:
                failures.append(f"{path}: machine: {e}")
        if len(objs) < 2:
            continue
        b.glibc = "libc.so.6" in objs[client].needed
        if b.target == "android" and b.glibc:
            glibc = True
        for path, want in ((client, elf_rules.Want(
                               exports=exports, version_node=node,
                               soname=f"{CLIENT}.so", version=b.info["version"])),
                           (jni, elf_rules.Want(exports=["JNI_OnLoad"], soname=f"{JNI}.so"))):
            failures += rule_failures(b, path, objs[path], want, a.glibc_stand_in)
        versions[b] = objs[client].version
    numbers = sorted(set(v for v in versions.values() if v))
    if len(numbers) > 1:
        failures.append("version: builds of different versions: " + ", ".join(
            f"{b} is {v}" for b, v in versions.items()))
    if failures:
        die("refused:", failures)
    version = numbers[0]
    if not maven_layout.is_numeric_version(version):
        die(f"version {version!r} is not major[.minor[.patch[.tweak]]], as Prefab and CMake "
            "take it")
    return version, glibc


def rule_failures(b, path, obj, want, stand_in):
    """The packaging rules for an object of build b: its ABI's machine, what
    its platform's loader provides."""
    want.kind, want.platform = b.kind, b.name
    glibc = "libc.so.6" in obj.needed
    extra = {f"{CLIENT}.so"} if want.soname == f"{JNI}.so" else set()
    out = []
    if b.target == "android" and glibc and not stand_in:
        out.append((path, "needed libraries", "built against glibc (needs libc.so.6): no "
                    "Android device loads it; pass --glibc-stand-in to package it as a "
                    "stand-in, marked as one"))
    else:
        want.needed_within = (elf_rules.GLIBC_LIBS if glibc or b.target == "host"
                              else elf_rules.BIONIC_LIBS) | extra
    out += [(path, rule, detail) for rule, detail in elf_rules.check(obj, want)]
    return [f"{p}: {rule}: {detail}" for p, rule, detail in out]


def run(cmd):
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode != 0:
        die(f"{' '.join(cmd)} failed:", r.stderr.splitlines())


def split_debug(objcopy, src, staging, debug_files):
    """A stripped copy of src in staging, checked again; its debug file in
    debug_files (build id -> path), or nothing for an object without debug."""
    obj = elf_rules.Elf(src)
    stripped = os.path.join(staging, "objects", obj.build_id or "no-build-id",
                            os.path.basename(src))
    os.makedirs(os.path.dirname(stripped), exist_ok=True)
    if obj.has_section(r"\.debug_info"):
        if not obj.build_id:
            die(f"{src}: no build id to name its debug file by (link with --build-id)")
        debug = os.path.join(staging, "debug", obj.build_id + ".debug")
        os.makedirs(os.path.dirname(debug), exist_ok=True)
        run([objcopy, "--only-keep-debug", src, debug])
        debug_files[obj.build_id] = debug
    else:
        say(f"{src} has no debug information (a Release build): no debug file")
    run([objcopy, "--strip-all", src, stripped])
    return stripped, obj.build_id


def write_zip(path, entries):
    """A zip of entries (archive name -> bytes or a file path), reproducible."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name in sorted(entries):
            data = entries[name]
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            if isinstance(data, str):
                with open(data, "rb") as f:
                    data = f.read()
            z.writestr(info, data)
    return path


def tree_entries(root, prefix=""):
    out = {}
    for d, _, files in os.walk(root):
        for f in files:
            full = os.path.join(d, f)
            out[prefix + os.path.relpath(full, root).replace(os.sep, "/")] = full
    return out


def pom(artifact, version, packaging, name, description, meta, gradle_metadata):
    pointer = """  <!-- This module was also published with a richer model, Gradle metadata, -->
  <!-- which should be used instead. Do not delete the following line which -->
  <!-- is to indicate to Gradle or any Gradle module metadata file consumer -->
  <!-- that they should prefer consuming it instead. -->
  <!-- do_not_remove: published-with-gradle-metadata -->
""" if gradle_metadata else ""
    license_url = f"\n      <url>{escape(meta['license_url'])}</url>" if meta["license_url"] else ""
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<project xmlns="http://maven.apache.org/POM/4.0.0"
    xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"
    xsi:schemaLocation="http://maven.apache.org/POM/4.0.0 https://maven.apache.org/xsd/maven-4.0.0.xsd">
{pointer}  <modelVersion>4.0.0</modelVersion>
  <groupId>{GROUP}</groupId>
  <artifactId>{artifact}</artifactId>
  <version>{escape(version)}</version>
  <packaging>{packaging}</packaging>
  <name>{escape(name)}</name>
  <description>{escape(description)}</description>
  <url>{escape(meta['scm_url'])}</url>
  <licenses>
    <license>
      <name>{escape(meta['license'])}</name>{license_url}
      <distribution>repo</distribution>
    </license>
  </licenses>
  <scm>
    <connection>scm:git:{escape(meta['scm_url'])}</connection>
    <url>{escape(meta['scm_url'])}</url>
  </scm>
</project>
"""


def file_entry(path):
    d = maven_layout.digests(path)
    name = os.path.basename(path)
    return {"name": name, "url": name, "size": os.path.getsize(path), "sha512": d["sha512"],
            "sha256": d["sha256"], "sha1": d["sha1"], "md5": d["md5"]}


def module(version, status, aar, sources, javadoc):
    """Gradle module metadata, format 1.1: an Android library's variants."""
    lib = {"org.gradle.category": "library", "org.gradle.dependency.bundling": "external",
           "org.gradle.libraryelements": "aar"}
    docs = {"org.gradle.category": "documentation",
            "org.gradle.dependency.bundling": "external", "org.gradle.usage": "java-runtime"}
    return {
        "formatVersion": "1.1",
        "component": {"group": GROUP, "module": ARTIFACT, "version": version,
                      "attributes": {"org.gradle.status": status}},
        "variants": [
            {"name": "releaseVariantReleaseApiPublication",
             "attributes": {**lib, "org.gradle.usage": "java-api"}, "files": [file_entry(aar)]},
            {"name": "releaseVariantReleaseRuntimePublication",
             "attributes": {**lib, "org.gradle.usage": "java-runtime"},
             "files": [file_entry(aar)]},
            {"name": "releaseVariantReleaseSourcePublication",
             "attributes": {**docs, "org.gradle.docstype": "sources"},
             "files": [file_entry(sources)]},
            {"name": "releaseVariantReleaseJavaDocPublication",
             "attributes": {**docs, "org.gradle.docstype": "javadoc"},
             "files": [file_entry(javadoc)]},
        ],
    }


def docs_jars(source, classpath, staging):
    """The -sources.jar and -javadoc.jar of the Java API."""
    java = os.path.join(source, "java", "src", "main", "java")
    sources = os.path.join(staging, "sources.jar")
    write_zip(sources, tree_entries(java))
    javadoc = shutil.which("javadoc")
    if javadoc is None:
        die("javadoc (the JDK's) is needed for the -javadoc.jar")
    out = os.path.join(staging, "javadoc")
    run([javadoc, "-quiet", "-encoding", "UTF-8", "-notimestamp", "-d", out, "-sourcepath", java,
         "-cp", os.pathsep.join(classpath), "-Xdoclint:all,-missing", PACKAGE])
    docs = os.path.join(staging, "javadoc.jar")
    write_zip(docs, tree_entries(out))
    return sources, docs


def aar_entries(source, jar, version, objects):
    """The AAR's entries; objects: (build, name, stripped path) of the
    Android builds."""
    entries = {
        "AndroidManifest.xml": MANIFEST.encode(),
        "R.txt": b"",
        "classes.jar": jar,
        "proguard.txt": os.path.join(source, "java", "proguard.txt"),
        # Schema 1, which Prefab 1 (the only schema it reads) and Prefab 2
        # (which migrates it) both take: see docs/integration.md. The
        # version: the numbers alone, as CMake takes them.
        "prefab/prefab.json": json.dumps(
            {"schema_version": PREFAB_SCHEMA, "name": MODULE, "version": version,
             "dependencies": []}, indent=2).encode(),
        f"prefab/modules/{MODULE}/module.json": json.dumps(
            {"export_libraries": [], "library_name": CLIENT, "android": {}}, indent=2).encode(),
        f"prefab/modules/{MODULE}/include/tarvo.h": os.path.join(source, "include", "tarvo.h"),
    }
    for b, name, stripped in objects:
        entries[f"jni/{b.name}/{name}.so"] = stripped
        if name == CLIENT:
            lib = f"prefab/modules/{MODULE}/libs/android.{b.name}"
            entries[f"{lib}/{name}.so"] = stripped
            # Schema 1's abi.json: its four keys (no schema 2 "static").
            entries[f"{lib}/abi.json"] = json.dumps(
                {"abi": b.name, "api": b.api, "ndk": b.ndk, "stl": "none"}, indent=2).encode()
    return entries


def host_entries(jar, objects):
    """The host jar's entries: the classes of the AAR's classes.jar, and per
    platform the stripped objects with their SHA256SUMS."""
    entries = {}
    with zipfile.ZipFile(jar) as z:
        for name in z.namelist():
            if not name.endswith("/"):
                entries[name] = z.read(name)
    sums = {}  # platform -> {file name: line}, as sha256sum writes them
    for b, name, stripped in objects:
        with open(stripped, "rb") as f:
            data = f.read()
        entries[f"{HOST_NATIVES}/{b.name}/{name}.so"] = data
        sums.setdefault(b.name, {})[name] = f"{hashlib.sha256(data).hexdigest()}  {name}.so\n"
    for platform, lines in sums.items():
        entries[f"{HOST_NATIVES}/{platform}/SHA256SUMS"] = \
            "".join(lines[n] for n in sorted(lines)).encode()
    return entries


@contextlib.contextmanager
def locked(out):
    """One run at a time in out."""
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, ".lock"), "w") as f:
        try:
            fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            die(f"{out} is in use by another run of this script")
        yield


def strip_all(builds, a, staging):
    """Each build's objects stripped (and checked so) in staging, their debug
    files beside them: (objects per target as (build, name, stripped path),
    debug files by build id, the Play Console's <abi>/<name>.so.dbg)."""
    objects, debug_files, symbols = {"android": [], "host": []}, {}, {}
    for b in builds:
        for name, key in ((CLIENT, "client"), (JNI, "jni")):
            stripped, bid = split_debug(a.objcopy or b.info["objcopy"], b.file(key), staging,
                                        debug_files)
            again = elf_rules.check(elf_rules.Elf(stripped), elf_rules.Want(stripped=True))
            if again:
                die(f"{stripped} (stripped {b.file(key)}):",
                    [f"{rule}: {detail}" for rule, detail in again])
            objects[b.target].append((b, name, stripped))
            if b.target == "android" and bid in debug_files:
                symbols[f"{b.name}/{name}.so.dbg"] = debug_files[bid]
    return objects, debug_files, symbols


def write_text(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def stage_aar(r, objects, symbols):
    """The AAR's release folder and Maven version, staged: [(folder, where)]."""
    v = r["aar_version"]
    release = os.path.join(r["staging"], "releases", v)
    aar = os.path.join(release, f"quenlar-orvanta-wishlist-{v}.aar")
    write_zip(aar, aar_entries(r["source"], r["jar"], r["version"], objects))
    for b, name, stripped in objects:
        os.makedirs(os.path.join(release, "lib", b.name), exist_ok=True)
        shutil.copyfile(stripped, os.path.join(release, "lib", b.name, f"{name}.so"))
    if symbols:
        write_zip(os.path.join(release, "native-debug-symbols.zip"), symbols)
    description = (STAND_IN_DESCRIPTION if r["stand_in"] else "") + DESCRIPTION
    pom_file = write_text(os.path.join(r["staging"], "wishlist.pom"),
                          pom(ARTIFACT, v, "aar", NAME, description, r["meta"], True))
    d = r["repo"].stage(os.path.join(r["staging"], "maven"), ARTIFACT, v,
                        {".aar": aar, "-sources.jar": r["sources"],
                         "-javadoc.jar": r["javadoc"], ".pom": pom_file})
    stem = os.path.join(d, f"{ARTIFACT}-{v}")
    status = "integration" if r["stand_in"] else "release"
    write_text(stem + ".module", json.dumps(module(v, status, stem + ".aar",
                                                   stem + "-sources.jar",
                                                   stem + "-javadoc.jar"), indent=2) + "\n")
    maven_layout.with_checksums(stem + ".module")
    final = os.path.join(r["out"], "releases", v)
    return [(release, final, os.path.join(final, os.path.basename(aar))),
            (d, r["repo"].version_dir(ARTIFACT, v), None)]


def stage_host(r, objects):
    """The host jar's Maven version, staged."""
    v = r["version"]
    jar = write_zip(os.path.join(r["staging"], "host.jar"), host_entries(r["jar"], objects))
    pom_file = write_text(os.path.join(r["staging"], "wishlist-host.pom"),
                          pom(HOST_ARTIFACT, v, "jar", HOST_NAME, HOST_DESCRIPTION, r["meta"],
                              False))
    d = r["repo"].stage(os.path.join(r["staging"], "maven"), HOST_ARTIFACT, v,
                        {".jar": jar, "-sources.jar": r["sources"], "-javadoc.jar": r["javadoc"],
                         ".pom": pom_file})
    final = r["repo"].version_dir(HOST_ARTIFACT, v)
    return [(d, final, os.path.join(final, f"{HOST_ARTIFACT}-{v}.jar"))]


def main():
    ap = argparse.ArgumentParser(description="Adds a release to a folder of releases.")
    ap.add_argument("--out", required=True)
    ap.add_argument("--abi", action="append", default=[], metavar="ABI=BUILD_DIR")
    ap.add_argument("--host", action="append", default=[], metavar="PLATFORM=BUILD_DIR")
    ap.add_argument("--api", type=int, help="API level for abi.json, for builds without one")
    ap.add_argument("--ndk", type=int, help="NDK major version for abi.json, for builds "
                    "without one")
    ap.add_argument("--glibc-stand-in", action="store_true",
                    help="accept objects built against glibc for Android ABIs, and mark the "
                    f"release as a stand-in ({STAND_IN})")
    ap.add_argument("--license", help="the licence's name, for the POM")
    ap.add_argument("--license-url", help="the licence's text, for the POM")
    ap.add_argument("--scm-url", help="the repository, for the POM")
    ap.add_argument("--placeholders", action="store_true",
                    help="write the placeholder licence and SCM URL (never to be published)")
    ap.add_argument("--objcopy", help="objcopy for every build (default: each build's own)")
    a = ap.parse_args()

    builds = parse_builds(a)
    read_infos(builds, a)
    version, stand_in = check_objects(builds, a)
    first = builds[0]
    out = os.path.abspath(a.out)
    r = {"version": version, "aar_version": version + (STAND_IN if stand_in else ""),
         "stand_in": stand_in, "out": out, "source": first.info["source_dir"],
         "jar": first.file("classes_jar"),
         "repo": maven_layout.Repository(os.path.join(out, "maven"), GROUP),
         "meta": {"license": a.license or PLACEHOLDER_LICENSE, "license_url": a.license_url,
                  "scm_url": a.scm_url or PLACEHOLDER_SCM_URL}}
    if stand_in:
        say(f"{r['aar_version']} is a STAND-IN: its Android objects are built against glibc "
            "and no device loads them")
    made = []  # the AAR and host jar, for standard output
    with locked(out), tempfile.TemporaryDirectory(dir=out, prefix=".staging-") as staging:
        r["staging"] = staging
        objects, debug_files, symbols = strip_all(builds, a, staging)
        r["sources"], r["javadoc"] = docs_jars(r["source"], first.info.get("javadoc_classpath",
                                                                           []), staging)
        staged = []  # (staged folder, its place, the file to name on standard output)
        if objects["android"]:
            staged += stage_aar(r, objects["android"], symbols)
        if objects["host"]:
            staged += stage_host(r, objects["host"])

        # Everything is made: put it in place, beside what is there.
        kept = 0
        for bid, path in sorted(debug_files.items()):
            final = os.path.join(out, "debug", ".build-id", bid[:2], bid[2:] + ".debug")
            kept += os.path.exists(final)
            os.makedirs(os.path.dirname(final), exist_ok=True)
            os.replace(path, final)
        for d, final, shown in staged:
            replaced = maven_layout.replace_dir(d, final)
            say(f"replaced {final} (it held an earlier build of that version, now gone)"
                if replaced else f"wrote {final}")
            if shown:
                made.append(shown)
        say(f"{len(debug_files)} debug files under {os.path.join(out, 'debug', '.build-id')}"
            + (f" ({kept} of them there already)" if kept else ""))
        for artifact in (ARTIFACT,) * bool(objects["android"]) + (HOST_ARTIFACT,) * bool(
                objects["host"]):
            versions = r["repo"].write_metadata(artifact, lambda v: not v.endswith(STAND_IN))
            say(f"{GROUP}:{artifact} in {r['repo'].root}: {', '.join(versions)}")
    for path in made:
        print(path)


if __name__ == "__main__":
    main()

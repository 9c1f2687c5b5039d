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
the tarvo-build.json the build writes there, which is checked first: every
problem with it is reported together, with what to do. The Java classes and
sources are the first build's.

Every object is checked on the object itself before anything is written,
and its stripped copy again before it ships (scripts/elf_rules.py): the ELF
class, machine and byte order of its ABI, 16 KiB LOAD alignment, exactly
the 15 functions under TARVO_1.0 in the client and only JNI_OnLoad in the
glue, immediate binding, never unloaded, no text relocations, no executable
stack, no RPATH or RUNPATH, needed libraries within what the platform
provides, a build id, and the version note. The version of every client,
glue and classes jar (its manifest's Implementation-Version) is its build's,
the same in every build. The Android builds' API level, the same in every
one and 28 or above, is the AAR's minSdkVersion. A failure names the file
and the rule. Objects built against glibc are refused for Android ABIs
unless --glibc-stand-in is given; the AAR is then the artifact
wishlist-glibc-standin, which no dependency on wishlist resolves, and its
POM says it is no release for devices. --api and --ndk give abi.json's
values for builds that are not NDK builds. The POM's licence and SCM URL
come from --license and --scm-url; the placeholders are written only with
--placeholders. Values that are missing are reported together, each with
what to pass.

Written to DIR, beside earlier versions, which stay as they are:

  releases/<version>/quenlar-orvanta-wishlist-<version>.aar
      AndroidManifest.xml (minSdkVersion: the builds' API level),
      classes.jar, proguard.txt, R.txt, jni/<abi>/<name>.so, and a Prefab
      package (schema 1, which every Prefab the Android Gradle plugin runs
      reads) under prefab/. A stand-in's folder is
      releases/<version>-glibc-standin/, its AAR
      quenlar-orvanta-wishlist-glibc-standin-<version>.aar.
  releases/<version>/lib/<abi>/<name>.so      the AAR's objects, stripped
  releases/<version>/native-debug-symbols.zip  <abi>/<name>.so.dbg, the
                                               layout the Play Console takes
  debug/.build-id/xx/yyyy.debug   the debug information of every object of
                                  every release, by build id
  maven/com/quenlarorvanta/wishlist/<version>/         the AAR, POM, Gradle
                                  module metadata, sources and javadoc jars
                                  (a stand-in: wishlist-glibc-standin/)
  maven/com/quenlarorvanta/wishlist-host/<version>/    the host jar (the
                                  Java API with the Linux objects as
                                  resources, for JVM unit tests), POM,
                                  sources and javadoc jars
  maven/.../maven-metadata.xml    every version there, each file with its
                                  .md5, .sha1, .sha256 and .sha512

Running a version again replaces that version only, and says so. The files
of a version's places are links through a pointer into the folder of the
run that made them (the version's in the repository, the release folder's
own in DIR/.releases, outside the repository, which carries Maven's files
alone), so that a run killed at any instant leaves a folder a strict
consumer resolves (scripts/maven_layout.py says how); the next run removes
what it left, and turns a release folder that a run killed between the two
turns left a run behind. One run at a time writes DIR and its repository
(DIR/maven, which may lead to one that other output folders share): each
holds a .lock for the whole run. Publish the repository with its links
followed: scripts/maven_layout.py mirror. Standard output lists the AAR
and host jar written.
"""
import argparse
import contextlib
import hashlib
import json
import os
import re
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
STAND_IN_ARTIFACT = "wishlist-glibc-standin"
STAND_IN_SUFFIX = "-glibc-standin"
HOST_ARTIFACT = "wishlist-host"
HOST_NATIVES = "com/quenlarorvanta/wishlist/native"
NAME = "Quenlar Orvanta wishlist client"
DESCRIPTION = ("The native library behind the music app's wishlist, with its Java API: "
               "hub URLs and wish requests, the mine response read into an in-memory "
               "wishlist, lookups, toggles and the export.")
STAND_IN_NAME = NAME + " (glibc stand-in, not for devices)"
STAND_IN_DESCRIPTION = ("STAND-IN, NOT FOR DEVICES: its native objects are built against "
                        "glibc, not Android's C library, and no Android device loads them. ")
HOST_NAME = "Quenlar Orvanta wishlist client for JVM unit tests"
HOST_MACHINES = {"linux-x86_64": "x86-64", "linux-aarch64": "AArch64"}
PLACEHOLDER_LICENSE = "Proprietary"
PLACEHOLDER_SCM_URL = "https://git.quenlar-orvanta.example/wishlist"
PREFAB_SCHEMA = 1
BUILD_INFO = "tarvo-build.json"
BUILD_INFO_FORMAT = 1


def host_description(platforms, glibc):
    """The host POM's description: the platforms, and the glibc the objects
    need (the highest GLIBC_ version of their symbols)."""
    machines = " and ".join(m for p, m in HOST_MACHINES.items() if p in platforms)
    libc = f"glibc {glibc} or later" if glibc else "glibc"
    return ("The wishlist's Java API with the native library and its glue built for Linux "
            f"({machines}) as resources, loaded from the jar when no library is installed: "
            f"for JVM unit tests of app code on Linux with {libc}, not for devices.")


def manifest(api):
    return f"""<?xml version="1.0" encoding="utf-8"?>
<manifest xmlns:android="http://schemas.android.com/apk/res/android"
    package="{PACKAGE}">
    <uses-sdk android:minSdkVersion="{api}" />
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
        self.api = self.ndk = None
        self.wants = {}  # "client"/"jni" -> elf_rules.Want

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


# ---- tarvo-build.json ------------------------------------------------------

def _text(v):
    return isinstance(v, str) and v != ""


def _number(v):
    return isinstance(v, int) and not isinstance(v, bool)


# key: (whether a value is of the right kind, what it should be, null allowed)
INFO_FIELDS = {
    "version": (lambda v: _text(v) and maven_layout.is_numeric_version(v),
                "the version, major.minor.patch", False),
    "source_dir": (_text, "the checkout's path", False),
    "android_abi": (_text, "an ABI's name", True),
    "android_api": (_number, "an API level (a number)", True),
    "ndk_major": (_number, "the NDK's major version (a number)", True),
    "client": (_text, "the client's path", False),
    "jni": (_text, "the glue's path", True),
    "classes_jar": (_text, "the Java API jar's path", True),
    "javadoc_classpath": (lambda v: isinstance(v, list) and all(_text(p) for p in v),
                          "a list of paths", False),
    "objcopy": (_text, "objcopy's path", True),
}


def info_problems(b, info):
    """What is wrong with one build's tarvo-build.json (already parsed as
    JSON), each with what to do."""
    where = os.path.join(b.path, BUILD_INFO)
    again = f"configure the build again with this checkout (cmake -S <checkout> -B {b.path})"
    if not isinstance(info, dict):
        return [f"{where}: a JSON {type(info).__name__}, not an object: {again}"]
    if info.get("format") != BUILD_INFO_FORMAT:
        return [f"{where}: format {info.get('format')!r}, not {BUILD_INFO_FORMAT}, the one this "
                f"script reads: package it with the checkout that built it, or {again}"]
    out = []
    for key, (ok, what, nullable) in INFO_FIELDS.items():
        if key not in info:
            out.append(f"{where}: no {key!r}: {again}")
        elif not (info[key] is None and nullable) and not ok(info[key]):
            out.append(f"{where}: {key} is {json.dumps(info[key])}, not {what}: {again}")
    if out:
        return out
    source = info["source_dir"]
    if not os.path.isfile(os.path.join(source, "src", "tarvo.map")):
        out.append(f"{where}: source_dir {source} holds no checkout of this project (moved or "
                   f"removed?): {again}")
    if info["jni"] is None:
        out.append(f"{b}: no JNI glue: configure it with -DTARVO_BUILD_JAVA=ON")
    for key in ("client", "jni", "classes_jar"):
        path = info[key] and os.path.normpath(os.path.join(b.path, info[key]))
        if path and not os.path.isfile(path):
            out.append(f"{where}: {key} {path} is not there: build it (cmake --build {b.path})")
    return out


def read_infos(builds, a):
    """Loads and checks each build's tarvo-build.json; reports together every
    problem and every value that is missing, with what to pass."""
    problems = []
    for b in builds:
        f = os.path.join(b.path, BUILD_INFO)
        try:
            with open(f, encoding="utf-8") as fh:
                info = json.load(fh)
        except OSError:
            problems.append(f"{b}: no {BUILD_INFO}: configure and build it with this version "
                            "of the project")
            continue
        except ValueError as e:
            problems.append(f"{f}: not JSON ({e}): configure the build again")
            continue
        found = info_problems(b, info)
        problems += found
        if found:
            continue
        b.info = info
        if b.target == "android":
            for key, given, flag, what in (("android_api", a.api, "--api LEVEL", "API level"),
                                           ("ndk_major", a.ndk, "--ndk MAJOR",
                                            "NDK major version")):
                if info[key] is None and given is None:
                    problems.append(f"{b}: not an NDK build, so no {what} for abi.json: "
                                    f"pass {flag}")
        if not (a.objcopy or info["objcopy"]):
            problems.append(f"{b}: no objcopy known to the build: pass --objcopy TOOL")
    first = builds[0]
    if first.info is not None and not first.info["classes_jar"]:
        problems.append(f"{first}: no Java classes: configure it with -DTARVO_BUILD_JAVA=ON")
    if not a.placeholders:
        if a.license is None:
            problems.append("the POM's licence: pass --license NAME (or --placeholders for a "
                            "repository that is never published)")
        if a.scm_url is None:
            problems.append("the POM's SCM URL: pass --scm-url URL (or --placeholders for a "
                            "repository that is never published)")
    if problems:
        die("cannot package these builds:", problems, code=2)


# ---- The rules ---------------------------------------------------------------

def jar_version(path):
    """The Implementation-Version of a jar's manifest, or None."""
    with zipfile.ZipFile(path) as z:
        try:
            text = z.read("META-INF/MANIFEST.MF").decode("utf-8")
        except KeyError:
            return None
    text = re.sub(r"\r?\n ", "", text)  # continuation lines
    m = re.search(r"^Implementation-Version: *(.*?)\r?$", text, re.M)
    return m.group(1) if m else None


def check_objects(builds, a):
    """Every object against the rules, every failure reported; returns the
    release: its version, whether it stands in with glibc objects, its API
    level and the glibc its host objects need."""
    source = builds[0].info["source_dir"]
    node, exports = elf_rules.exports_of(os.path.join(source, "src", "tarvo.map"))
    failures, versions, stand_in, apis, glibc = [], {}, False, {}, []
    for b in builds:
        version = b.info["version"]
        if b.target == "android":
            b.api = b.info["android_api"] if b.info["android_api"] is not None else a.api
            b.ndk = b.info["ndk_major"] if b.info["ndk_major"] is not None else a.ndk
            for key, given, mine in (("api", a.api, b.info["android_api"]),
                                     ("ndk", a.ndk, b.info["ndk_major"])):
                if given is not None and mine is not None and given != mine:
                    failures.append(f"{b}: --{key} {given}, but the build is for {mine}")
            if b.api < MIN_SDK:
                failures.append(f"{b}: API level {b.api} is below the library's minimum, "
                                f"{MIN_SDK}")
            apis[b] = b.api
            if b.info["android_abi"] not in (None, b.name):
                failures.append(f"{b}: the build is for {b.info['android_abi']}, not {b.name}")
        b.wants = {"client": elf_rules.Want(exports=exports, version_node=node,
                                            soname=f"{CLIENT}.so", version=version),
                   "jni": elf_rules.Want(exports=["JNI_OnLoad"], soname=f"{JNI}.so",
                                         version=version)}
        for key in b.wants:
            path = b.file(key)
            obj, found = read_object(b, key, path, a.glibc_stand_in)
            failures += found
            if obj is None:
                continue
            if b.target == "android" and obj.needs_glibc:
                stand_in = True
            if b.target == "host" and obj.glibc_versions:
                glibc.append(max(obj.glibc_versions))
            if key == "client":
                versions[b] = obj.version
        jar = b.file("classes_jar")
        if jar:
            try:
                got = jar_version(jar)
            except (OSError, zipfile.BadZipFile) as e:
                failures.append(f"{jar}: version: not a readable jar ({e})")
            else:
                if got != version:
                    failures.append(f"{jar}: version: the manifest's Implementation-Version is "
                                    f"{got}, not {version}" if got else
                                    f"{jar}: version: no Implementation-Version in its manifest "
                                    "(built by an older checkout?)")
    if len(set(versions.values()) - {None}) > 1:
        failures.append("version: builds of different versions: " + ", ".join(
            f"{b} is {v}" for b, v in versions.items()))
    if len(set(apis.values())) > 1:
        failures.append("API level: the ABIs are built for different levels, and the AAR has "
                        "one minSdkVersion: " + ", ".join(f"{b} is {v}" for b, v in apis.items()))
    if failures:
        die("refused:", failures)
    return {"version": builds[0].info["version"], "stand_in": stand_in,
            "api": next(iter(apis.values()), None),
            "glibc": ".".join(map(str, max(glibc))) if glibc else None}


def read_object(b, key, path, stand_in, stripped=False):
    """The object at path, as build b's key ("client" or "jni"), and the
    packaging rules it breaks: (Elf or None, failures)."""
    try:
        obj = elf_rules.Elf(path)
    except OSError as e:
        return None, [f"{path}: {e.strerror}"]
    except elf_rules.ElfError as e:
        return None, [f"{path}: ELF tables: {e}"]
    want = b.wants[key]
    want.kind, want.platform, want.stripped = b.kind, b.name, stripped
    glibc = obj.needs_glibc
    out = []
    if b.target == "android" and glibc and not stand_in:
        needs = sorted(set(obj.needed) & elf_rules.GLIBC_LIBS) or \
            [f"GLIBC_{obj.glibc_version} symbols"]
        out.append((path, "needed libraries", f"built against glibc (needs {', '.join(needs)}):"
                    " no Android device loads it; pass --glibc-stand-in to package it as a "
                    "stand-in, marked as one"))
    else:
        extra = {f"{CLIENT}.so"} if key == "jni" else set()
        want.needed_within = (elf_rules.GLIBC_LIBS if glibc or b.target == "host"
                              else elf_rules.BIONIC_LIBS) | extra
    out += [(path, rule, detail) for rule, detail in elf_rules.check(obj, want)]
    return obj, [f"{p}: {rule}: {detail}" for p, rule, detail in out]


# ---- Staging -----------------------------------------------------------------

def run(cmd):
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode != 0:
        die(f"{' '.join(cmd)} failed:", r.stderr.splitlines())


def split_debug(objcopy, src, stripped, debug_files):
    """The stripped copy of src at stripped, its debug file in debug_files
    (build id -> path), or nothing for an object without debug."""
    obj = elf_rules.Elf(src)
    os.makedirs(os.path.dirname(stripped), exist_ok=True)
    if obj.has_section(r"\.debug_info"):
        debug = os.path.join(os.path.dirname(stripped), os.path.basename(src) + ".debug")
        run([objcopy, "--only-keep-debug", src, debug])
        debug_files[obj.build_id] = debug
    else:
        say(f"{src} has no debug information (a Release build): no debug file")
    run([objcopy, "--strip-all", src, stripped])
    return obj.build_id


def strip_all(builds, a, staging):
    """Each build's objects stripped in staging, per target and platform, and
    checked again by every rule as they ship; their debug files beside them:
    (objects per target as (build, name, stripped path), debug files by
    build id, the Play Console's <abi>/<name>.so.dbg)."""
    objects, debug_files, symbols, failures = {"android": [], "host": []}, {}, {}, []
    for b in builds:
        for name, key in ((CLIENT, "client"), (JNI, "jni")):
            src = b.file(key)
            stripped = os.path.join(staging, "objects", b.target, b.name, f"{name}.so")
            bid = split_debug(a.objcopy or b.info["objcopy"], src, stripped, debug_files)
            obj, found = read_object(b, key, stripped, a.glibc_stand_in, stripped=True)
            failures += [f"{f} (the stripped copy of {src})" for f in found]
            if obj is not None and obj.build_id != bid:
                failures.append(f"{stripped}: build id: {obj.build_id}, not {bid} as {src}")
            objects[b.target].append((b, name, stripped))
            if b.target == "android" and bid in debug_files:
                symbols[f"{b.name}/{name}.so.dbg"] = debug_files[bid]
    if failures:
        die("refused, as stripped:", failures)
    return objects, debug_files, symbols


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


def module(artifact, version, status, aar, sources, javadoc):
    """Gradle module metadata, format 1.1: an Android library's variants."""
    lib = {"org.gradle.category": "library", "org.gradle.dependency.bundling": "external",
           "org.gradle.libraryelements": "aar"}
    docs = {"org.gradle.category": "documentation",
            "org.gradle.dependency.bundling": "external", "org.gradle.usage": "java-runtime"}
    return {
        "formatVersion": "1.1",
        "component": {"group": GROUP, "module": artifact, "version": version,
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


def aar_entries(source, jar, release, objects):
    """The AAR's entries; objects: (build, name, stripped path) of the
    Android builds."""
    entries = {
        "AndroidManifest.xml": manifest(release["api"]).encode(),
        "R.txt": b"",
        "classes.jar": jar,
        "proguard.txt": os.path.join(source, "java", "proguard.txt"),
        # Schema 1, which Prefab 1 (the only schema it reads) and Prefab 2
        # (which migrates it) both take: see docs/integration.md. The
        # version: the numbers alone, as CMake takes them.
        "prefab/prefab.json": json.dumps(
            {"schema_version": PREFAB_SCHEMA, "name": MODULE, "version": release["version"],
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


def write_text(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def aar_artifact(release):
    return STAND_IN_ARTIFACT if release["stand_in"] else ARTIFACT


def release_name(r):
    """The name of the AAR's release folder: <version>[-glibc-standin]."""
    return r["version"] + (STAND_IN_SUFFIX if r["stand_in"] else "")


def version_of(name):
    """The version of the release folder name."""
    return name.removesuffix(STAND_IN_SUFFIX)


def release_dir(r):
    """The release folder of the AAR: releases/<version>[-glibc-standin]."""
    return os.path.join(r["out"], "releases", release_name(r))


def version_pointer(out, repo, version):
    """What one version's files in the repository lead through (see
    maven_layout): its run folders hold "maven/<artifact>", shown as the
    artifact's folder of the version. (A run folder an earlier version of
    this script made holds "releases/<name>" too, shown as
    out/releases/<name>, until migrate() moves it out.)"""
    def place_of(sub):
        top, name = sub.split(os.sep)
        return os.path.join(out, "releases", name) if top == "releases" \
            else repo.version_dir(name, version)
    return maven_layout.Pointer(os.path.join(repo.group_dir, maven_layout.STORE), version,
                                place_of, depth=2)


def is_maven_sub(sub):
    return sub.split(os.sep)[0] == "maven"


def release_pointer(out, name):
    """What the files of the release folder out/releases/<name> lead
    through: a pointer of its own, out/.releases/<name>, to the folder of
    the run that made them, named as that run's folder in the repository
    is; outside the repository, which carries Maven's files alone."""
    return maven_layout.Pointer(os.path.join(out, maven_layout.STORE), name,
                                lambda sub: os.path.join(out, "releases", name), depth=0)


def stage_aar(r, objects, symbols):
    """The AAR's release folder and Maven version, staged: {sub of the
    version's run folder: (folder, the file to name on standard output)}."""
    v, artifact = r["version"], aar_artifact(r)
    final = release_dir(r)
    release = os.path.join(r["staging"], "release")
    aar = os.path.join(release, f"quenlar-orvanta-{artifact}-{v}.aar")
    write_zip(aar, aar_entries(r["source"], r["jar"], r, objects))
    for b, name, stripped in objects:
        os.makedirs(os.path.join(release, "lib", b.name), exist_ok=True)
        shutil.copyfile(stripped, os.path.join(release, "lib", b.name, f"{name}.so"))
    if symbols:
        write_zip(os.path.join(release, "native-debug-symbols.zip"), symbols)
    if r["stand_in"]:
        name, description = STAND_IN_NAME, STAND_IN_DESCRIPTION + DESCRIPTION
    else:
        name, description = NAME, DESCRIPTION
    pom_file = write_text(os.path.join(r["staging"], f"{artifact}.pom"),
                          pom(artifact, v, "aar", name, description, r["meta"], True))
    d = r["repo"].stage(os.path.join(r["staging"], "maven"), artifact, v,
                        {".aar": aar, "-sources.jar": r["sources"],
                         "-javadoc.jar": r["javadoc"], ".pom": pom_file})
    stem = os.path.join(d, f"{artifact}-{v}")
    status = "integration" if r["stand_in"] else "release"
    write_text(stem + ".module", json.dumps(module(artifact, v, status, stem + ".aar",
                                                   stem + "-sources.jar",
                                                   stem + "-javadoc.jar"), indent=2) + "\n")
    maven_layout.with_checksums(stem + ".module")
    return {os.path.join("releases", release_name(r)):
            (release, os.path.join(final, os.path.basename(aar))),
            os.path.join("maven", artifact): (d, None)}


def stage_host(r, objects):
    """The host jar's Maven version, staged."""
    v = r["version"]
    jar = write_zip(os.path.join(r["staging"], "host.jar"), host_entries(r["jar"], objects))
    description = host_description({b.name for b, _, _ in objects}, r["glibc"])
    pom_file = write_text(os.path.join(r["staging"], "wishlist-host.pom"),
                          pom(HOST_ARTIFACT, v, "jar", HOST_NAME, description, r["meta"], False))
    d = r["repo"].stage(os.path.join(r["staging"], "maven"), HOST_ARTIFACT, v,
                        {".jar": jar, "-sources.jar": r["sources"], "-javadoc.jar": r["javadoc"],
                         ".pom": pom_file})
    final = r["repo"].version_dir(HOST_ARTIFACT, v)
    return {os.path.join("maven", HOST_ARTIFACT): (d, os.path.join(final,
                                                                   f"{HOST_ARTIFACT}-{v}.jar"))}


def places(r, builds):
    """The folders this run puts in place: (path, artifact or None)."""
    out = []
    if any(b.target == "android" for b in builds):
        out += [(release_dir(r), None),
                (r["repo"].version_dir(aar_artifact(r), r["version"]), aar_artifact(r))]
    if any(b.target == "host" for b in builds):
        out.append((r["repo"].version_dir(HOST_ARTIFACT, r["version"]), HOST_ARTIFACT))
    return out


def in_the_way(out, paths):
    """What stands where this run puts a folder, which it never replaces: a
    file or a symbolic link at one of the paths, or something other than a
    folder on the way there from out (a symbolic link to a folder, such as
    maven/ on another disk, is a folder)."""
    found = {p for p in paths if os.path.islink(p)}
    for path in paths:
        at = path
        while True:
            if os.path.lexists(at) and not os.path.isdir(at):
                found.add(at)
            if at == out or os.path.dirname(at) == at:
                break
            at = os.path.dirname(at)
    return sorted(found)


@contextlib.contextmanager
def locked(out, repo):
    """One run at a time in out and in its repository, whose lock is held
    in the repository itself (another output folder's maven/ may lead to
    the same one, on another file system too) until the run ends. Yields a
    function that makes sure the repository's is held: it is taken at once
    where the repository is there, else as the run first writes it, so that
    a run refused before then leaves no repository."""
    maven_layout.make_folders(out)
    with contextlib.ExitStack() as held:
        def hold(folder, busy):
            try:
                held.enter_context(maven_layout.holding(folder))
            except maven_layout.Busy:
                die(busy)

        hold(out, f"{out} is in use by another run of this script")
        repository_held = False

        def repository():
            nonlocal repository_held
            if not repository_held:
                maven_layout.make_folders(repo.root)
                hold(repo.root, f"{repo.root}: the repository is in use by another run of this "
                     "script (from another output folder whose maven/ leads there too?) or by "
                     "a mirror of it: run again once it has ended")
                repository_held = True
        if os.path.isdir(repo.root):
            repository()
        yield repository


def pointer_names(folder):
    """The pointers in folder, by the names of their run folders too."""
    return sorted({e.split(maven_layout.RUN)[0] for e in os.listdir(folder)
                   if not e.startswith(".")}) if os.path.isdir(folder) else []


def migrate(out, repo, pointer):
    """A version whose run folder in the repository holds its release
    folders too, as an earlier version of this script wrote it: each
    release folder taken over by its own pointer (the same bytes, no longer
    reached through the repository), then the version's Maven files in a
    run folder of their own. Each step changes nothing a consumer reads.
    Returns what it did, as sentences."""
    current = pointer.target()
    names = [s.split(os.sep, 1)[1] for s in pointer.subs(current)
             if not is_maven_sub(s)] if current else []
    if not names:
        return []
    for name in names:
        place = os.path.join(out, "releases", name)
        if not any(files for _, _, files in os.walk(place)):
            inside = os.path.join(current, "releases", name)
            die(f"{inside}: the release folder {name} as an earlier version of this script "
                f"left it, inside the repository, and no {place} that shows it: run this "
                f"script again from the output folder that made it, or copy it there first "
                f"(cp -rLT {inside} {place})")
        maven_layout.take_over(release_pointer(out, name), [""])
    maven_layout.publish(pointer, {}, keep=is_maven_sub)
    return [f"moved the release folders of {pointer.name} ({', '.join(names)}) out of the "
            "repository, where an earlier version of this script had put them"]


def settle(out, repo, name):
    """The release folder name turned to the run the repository shows its
    version from, where a run killed between the repository's turn and the
    release folder's left its folder there, whole; then the release
    folder's other run folders removed. Returns what it did, as sentences."""
    pointer, done = release_pointer(out, name), []
    shown = version_pointer(out, repo, version_of(name)).target()
    run = shown and pointer.run_of(maven_layout.run_id(shown))
    if run and os.path.isdir(run) and pointer.target() != run:
        pointer.show(run)
        maven_layout.turn(pointer, run, pointer.target())
        done.append(f"turned {pointer.place_of('')} to {run}, the run the repository shows, "
                    "as an interrupted run had not")
    return done + pointer.clean()


def clean_stale(out, repo):
    """What interrupted runs left in the folders a run writes into: staging,
    run folders no pointer leads to (with the links only they gave a
    target), a release folder not yet turned to the run the repository
    shows; and a version's release folders moved out of the repository,
    where an earlier version of this script put them."""
    folders = [out, os.path.join(out, "releases"), os.path.join(out, maven_layout.STORE)]
    debug = os.path.join(out, "debug", ".build-id")
    by_id = [os.path.join(debug, d) for d in sorted(os.listdir(debug))] \
        if os.path.isdir(debug) else []
    if os.path.isdir(repo.group_dir):
        folders += [os.path.join(repo.group_dir, d) for d in sorted(os.listdir(repo.group_dir))]
    done = [d for folder in folders + by_id for d in maven_layout.clean_stale(folder)]
    for folder in by_id:  # made just before a killed run's first debug file in it
        if os.path.isdir(folder) and not os.listdir(folder):
            os.rmdir(folder)
            done.append(f"removed {folder}, left empty by an interrupted run")
    for version in pointer_names(os.path.join(repo.group_dir, maven_layout.STORE)):
        pointer = version_pointer(out, repo, version)
        done += pointer.clean()
        done += migrate(out, repo, pointer)
    for name in pointer_names(os.path.join(out, maven_layout.STORE)):
        done += settle(out, repo, name)
    for artifact in repo.artifacts():
        done += repo.metadata_pointer(artifact).clean()
    for d in done:
        say(d)


def put_in_place(r, parts, debug_files, artifacts):
    """Everything made, put beside what out holds: the debug files, then the
    version's files in every place at once, then the metadata that lists
    them. parts: {sub: (staged folder, the file to name on standard output
    or None)}. Returns the files to name on standard output."""
    out, kept = r["out"], 0
    for bid, path in sorted(debug_files.items()):
        final = os.path.join(out, "debug", ".build-id", bid[:2], bid[2:] + ".debug")
        if os.path.exists(final):  # named by its build id: the same bytes
            kept += 1
            continue
        maven_layout.make_folders(os.path.dirname(final))
        maven_layout.copy_atomic(path, final)
    # One run's folders, named alike, staged and shown: the release
    # folders', then the repository's. Then the pointers are turned, the
    # repository's first (the one the next run goes by, see settle()), one
    # step after the other, and only then what they led to is removed.
    run_id = maven_layout.new_run_id()
    pointer = version_pointer(out, r["repo"], r["version"])
    there = {sub: os.path.isdir(pointer.place_of(sub)) for sub in parts}
    turns = []
    for sub in sorted(s for s in parts if not is_maven_sub(s)):
        release = release_pointer(out, sub.split(os.sep, 1)[1])
        turns.append((release, *maven_layout.stage_run(release, {"": parts[sub][0]}, run_id)))
    turns.insert(0, (pointer, *maven_layout.stage_run(
        pointer, {sub: d for sub, (d, _) in parts.items() if is_maven_sub(sub)}, run_id,
        keep=is_maven_sub)))
    for p, run, _ in turns:
        p.point(run)
    for p, _, current in turns:
        maven_layout.retire(p, current)
    for sub in sorted(parts):
        place = pointer.place_of(sub)
        say(f"replaced {place} (it held an earlier build of that version, now gone)"
            if there[sub] else f"wrote {place}")
    say(f"{len(debug_files)} debug files under {os.path.join(out, 'debug', '.build-id')}"
        + (f" ({kept} of them there already)" if kept else ""))
    for artifact in artifacts:
        versions = r["repo"].write_metadata(artifact, releases=artifact != STAND_IN_ARTIFACT)
        say(f"{GROUP}:{artifact} in {r['repo'].root}: {', '.join(versions)}")
    return [shown for _, shown in parts.values() if shown]


def add_release(r, stage, artifacts):
    """The release into r["out"]: under its lock and its repository's, once
    what killed runs left is cleaned up, stage(staging folder) makes its
    parts and debug files (see put_in_place()), which are put in place and
    the artifacts' metadata written. Returns the files to name on standard
    output."""
    with locked(r["out"], r["repo"]) as repository:
        clean_stale(r["out"], r["repo"])
        with tempfile.TemporaryDirectory(dir=r["out"], prefix=maven_layout.STAGING) as staging:
            parts, debug_files = stage(staging)
            repository()
            return put_in_place(r, parts, debug_files, artifacts)


def main():
    ap = argparse.ArgumentParser(description="Adds a release to a folder of releases.")
    ap.add_argument("--out", required=True)
    ap.add_argument("--abi", action="append", default=[], metavar="ABI=BUILD_DIR")
    ap.add_argument("--host", action="append", default=[], metavar="PLATFORM=BUILD_DIR")
    ap.add_argument("--api", type=int, help="API level for abi.json, for builds without one")
    ap.add_argument("--ndk", type=int, help="NDK major version for abi.json, for builds "
                    "without one")
    ap.add_argument("--glibc-stand-in", action="store_true",
                    help="accept objects built against glibc for Android ABIs, and publish "
                    f"the AAR as the stand-in it is ({GROUP}:{STAND_IN_ARTIFACT})")
    ap.add_argument("--license", help="the licence's name, for the POM")
    ap.add_argument("--license-url", help="the licence's text, for the POM")
    ap.add_argument("--scm-url", help="the repository, for the POM")
    ap.add_argument("--placeholders", action="store_true",
                    help="write the placeholder licence and SCM URL (never to be published)")
    ap.add_argument("--objcopy", help="objcopy for every build (default: each build's own)")
    a = ap.parse_args()

    builds = parse_builds(a)
    read_infos(builds, a)
    r = check_objects(builds, a)
    first = builds[0]
    out = os.path.abspath(a.out)
    r.update({"out": out, "source": first.info["source_dir"], "jar": first.file("classes_jar"),
              "repo": maven_layout.Repository(os.path.join(out, "maven"), GROUP),
              "meta": {"license": a.license or PLACEHOLDER_LICENSE,
                       "license_url": a.license_url,
                       "scm_url": a.scm_url or PLACEHOLDER_SCM_URL}})
    targets = places(r, builds)
    blocked = in_the_way(out, [p for p, _ in targets])
    if blocked:
        die("refused: in the way, a file or symbolic link where a folder goes (move it):",
            blocked)
    if r["stand_in"]:
        say(f"{STAND_IN_ARTIFACT}:{r['version']} is a STAND-IN: its Android objects are built "
            f"against glibc and no device loads them (no dependency on {ARTIFACT} resolves it)")

    def stage(staging):
        r["staging"] = staging
        objects, debug_files, symbols = strip_all(builds, a, staging)
        r["sources"], r["javadoc"] = docs_jars(r["source"], first.info["javadoc_classpath"],
                                               staging)
        parts = {}
        if objects["android"]:
            parts.update(stage_aar(r, objects["android"], symbols))
        if objects["host"]:
            parts.update(stage_host(r, objects["host"]))
        return parts, debug_files
    made = add_release(r, stage, [art for _, art in targets if art])
    for path in made:
        print(path)


if __name__ == "__main__":
    try:
        main()
    except OSError as e:  # a folder that cannot be written, a disk that is full
        die(f"{e.filename}: {e.strerror}" if e.filename else str(e))

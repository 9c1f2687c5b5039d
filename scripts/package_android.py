#!/usr/bin/env python3
"""Release artefacts from one build per Android ABI.

  package_android.py --out DIR --abi ABI=BUILD_DIR [--abi ABI=BUILD_DIR ...]
                     [--ndk MAJOR] [--api LEVEL] [--scm-url URL] [--objcopy TOOL]

ABI is one of x86_64, arm64-v8a, armeabi-v7a, x86, each at most once. Each
BUILD_DIR is a configured and built tree (the README's NDK loop) with the
Java API on (the first one's classes.jar is packaged); all must be builds
of one version, and each object must be of its ABI's ELF class and machine.
The API level and NDK major version in abi.json come from the NDK build;
for builds that stand in for one (host and cross builds, against glibc),
give --api and --ndk. Writes to DIR:

  lib/<abi>/<name>.so              the shipped and JNI objects, stripped
  debug/.build-id/xx/yyyy.debug    their debug information, by build id
                                   (none for a build without any, said so)
  native-debug-symbols.zip         the same as <abi>/<name>.so.dbg, the layout
                                   the Play Console takes for an app's release
  quenlar-orvanta-wishlist-<version>.aar
      AndroidManifest.xml (minSdkVersion 28), classes.jar, proguard.txt (the
      consumer rules a shrinking release build applies), R.txt,
      jni/<abi>/<name>.so, and a Prefab package under prefab/ so that C and
      C++ code of the app can find_package(tarvo) through the Android Gradle
      plugin.
  maven/com/quenlarorvanta/wishlist/
      maven-metadata.xml, and under <version>/ the AAR, its POM, its Gradle
      module metadata, -sources.jar and -javadoc.jar, each with the .md5,
      .sha1, .sha256 and .sha512 files of a Maven repository.
"""
import argparse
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

PACKAGE = "com.quenlarorvanta.wishlist"
MODULE = "tarvo"
CLIENT = "libquenlar-orvanta-wishlist-client"
JNI = "libquenlar-orvanta-wishlist-jni"
MIN_SDK = 28
GROUP = "com.quenlarorvanta"
ARTIFACT = "wishlist"
NAME = "Quenlar Orvanta wishlist client"
DESCRIPTION = ("The native library behind the music app's wishlist, with its Java API: "
               "hub URLs and wish requests, the mine response read into an in-memory "
               "wishlist, lookups, toggles and the export.")
LICENSE = "Proprietary"
SCM_URL = "https://git.quenlar-orvanta.example/wishlist"
# Each ABI's ELF class (1: 32-bit, 2: 64-bit) and machine (e_machine).
ABIS = {"x86_64": (2, 62), "arm64-v8a": (2, 183), "armeabi-v7a": (1, 40), "x86": (1, 3)}
ELF_CLASS = {1: "32-bit", 2: "64-bit"}
MACHINE = {62: "x86-64", 183: "AArch64", 40: "ARM", 3: "i386"}
MANIFEST = f"""<?xml version="1.0" encoding="utf-8"?>
<manifest xmlns:android="http://schemas.android.com/apk/res/android"
    package="{PACKAGE}">
    <uses-sdk android:minSdkVersion="{MIN_SDK}" />
</manifest>
"""


def die(msg):
    sys.exit(f"package_android: {msg}")


def cache_value(build, key):
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            m = re.match(rf"{re.escape(key)}:\w+=(.*)$", line.rstrip("\n"))
            if m:
                return m.group(1)
    return None


def build_id(path):
    out = subprocess.run(["readelf", "-n", path], check=True, capture_output=True,
                         text=True).stdout
    m = re.search(r"Build ID: ([0-9a-f]+)", out)
    if not m:
        die(f"{path} has no build id (link with --build-id)")
    return m.group(1)


def elf_kind(path):
    """The object's ELF class and machine, or None when it is no ELF object."""
    with open(path, "rb") as f:
        head = f.read(20)
    if len(head) < 20 or head[:4] != b"\x7fELF":
        return None
    order = "little" if head[5] == 1 else "big"
    return head[4], int.from_bytes(head[18:20], order)


def describe(kind):
    cls, machine = kind
    return f"{ELF_CLASS.get(cls, f'class {cls}')} {MACHINE.get(machine, f'machine {machine}')}"


def check_abi(path, abi):
    kind = elf_kind(path)
    if kind is None:
        die(f"{path} is not an ELF object")
    if kind != ABIS[abi]:
        die(f"{path} is a {describe(kind)} object, not {abi} ({describe(ABIS[abi])})")


def has_debug_info(path):
    sections = subprocess.run(["readelf", "-S", "-W", path], check=True, capture_output=True,
                              text=True).stdout
    return ".debug_info" in sections


def split_debug(objcopy, src, out_dir, abi):
    """Stripped copy under lib/<abi>/, debug file under debug/.build-id/;
    returns both paths (the second None for an object without debug)."""
    name = os.path.basename(src)
    stripped = os.path.join(out_dir, "lib", abi, name)
    os.makedirs(os.path.dirname(stripped), exist_ok=True)
    if has_debug_info(src):
        bid = build_id(src)
        debug = os.path.join(out_dir, "debug", ".build-id", bid[:2], bid[2:] + ".debug")
        os.makedirs(os.path.dirname(debug), exist_ok=True)
        subprocess.run([objcopy, "--only-keep-debug", src, debug], check=True)
    else:
        debug = None
        print(f"package_android: {src} has no debug information (a Release build): "
              "no debug file", file=sys.stderr)
    subprocess.run([objcopy, "--strip-all", src, stripped], check=True)
    return stripped, debug


def write_zip(path, entries):
    """A zip of entries (archive name -> bytes or a file path), reproducible."""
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


def tree_entries(root, prefix=""):
    out = {}
    for d, _, files in os.walk(root):
        for f in files:
            full = os.path.join(d, f)
            out[prefix + os.path.relpath(full, root).replace(os.sep, "/")] = full
    return out


DIGESTS = (("md5", hashlib.md5), ("sha1", hashlib.sha1), ("sha256", hashlib.sha256),
           ("sha512", hashlib.sha512))


def digests(path):
    with open(path, "rb") as f:
        data = f.read()
    return {name: fn(data).hexdigest() for name, fn in DIGESTS}


def with_checksums(path):
    """Writes path's .md5, .sha1, .sha256 and .sha512 files, as Maven does."""
    for name, value in digests(path).items():
        with open(f"{path}.{name}", "w", encoding="ascii") as f:
            f.write(value)


def pom(version, scm_url):
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<project xmlns="http://maven.apache.org/POM/4.0.0"
    xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"
    xsi:schemaLocation="http://maven.apache.org/POM/4.0.0 https://maven.apache.org/xsd/maven-4.0.0.xsd">
  <!-- This module was also published with a richer model, Gradle metadata, -->
  <!-- which should be used instead. Do not delete the following line which -->
  <!-- is to indicate to Gradle or any Gradle module metadata file consumer -->
  <!-- that they should prefer consuming it instead. -->
  <!-- do_not_remove: published-with-gradle-metadata -->
  <modelVersion>4.0.0</modelVersion>
  <groupId>{GROUP}</groupId>
  <artifactId>{ARTIFACT}</artifactId>
  <version>{escape(version)}</version>
  <packaging>aar</packaging>
  <name>{escape(NAME)}</name>
  <description>{escape(DESCRIPTION)}</description>
  <url>{escape(scm_url)}</url>
  <licenses>
    <license>
      <name>{escape(LICENSE)}</name>
      <distribution>repo</distribution>
    </license>
  </licenses>
  <scm>
    <connection>scm:git:{escape(scm_url)}</connection>
    <url>{escape(scm_url)}</url>
  </scm>
</project>
"""


def file_entry(path):
    d = digests(path)
    name = os.path.basename(path)
    return {"name": name, "url": name, "size": os.path.getsize(path), "sha512": d["sha512"],
            "sha256": d["sha256"], "sha1": d["sha1"], "md5": d["md5"]}


def module(version, aar, sources, javadoc):
    """Gradle module metadata, format 1.1: an Android library's variants."""
    lib = {"org.gradle.category": "library", "org.gradle.dependency.bundling": "external",
           "org.gradle.libraryelements": "aar"}
    docs = {"org.gradle.category": "documentation",
            "org.gradle.dependency.bundling": "external", "org.gradle.usage": "java-runtime"}
    return {
        "formatVersion": "1.1",
        "component": {"group": GROUP, "module": ARTIFACT, "version": version,
                      "attributes": {"org.gradle.status": "release"}},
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


def metadata(version):
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<metadata>
  <groupId>{GROUP}</groupId>
  <artifactId>{ARTIFACT}</artifactId>
  <versioning>
    <latest>{escape(version)}</latest>
    <release>{escape(version)}</release>
    <versions>
      <version>{escape(version)}</version>
    </versions>
    <lastUpdated>19800101000000</lastUpdated>
  </versioning>
</metadata>
"""


def javadoc_dir(source, classpath, out):
    javadoc = shutil.which("javadoc")
    if javadoc is None:
        die("javadoc (the JDK's) is needed for the -javadoc.jar")
    subprocess.run([javadoc, "-quiet", "-encoding", "UTF-8", "-notimestamp", "-d", out,
                    "-sourcepath", os.path.join(source, "java", "src", "main", "java"),
                    "-cp", os.pathsep.join(classpath), "-Xdoclint:all,-missing",
                    PACKAGE], check=True, stdout=subprocess.DEVNULL)


def publish_maven(out, version, aar, source, classpath, scm_url):
    base = os.path.join(out, "maven", *GROUP.split("."), ARTIFACT)
    d = os.path.join(base, version)
    os.makedirs(d)
    stem = os.path.join(d, f"{ARTIFACT}-{version}")
    shutil.copyfile(aar, stem + ".aar")
    write_zip(stem + "-sources.jar",
              tree_entries(os.path.join(source, "java", "src", "main", "java")))
    with tempfile.TemporaryDirectory() as tmp:
        javadoc_dir(source, classpath, tmp)
        write_zip(stem + "-javadoc.jar", tree_entries(tmp))
    with open(stem + ".pom", "w", encoding="utf-8") as f:
        f.write(pom(version, scm_url))
    with open(stem + ".module", "w", encoding="utf-8") as f:
        json.dump(module(version, stem + ".aar", stem + "-sources.jar", stem + "-javadoc.jar"),
                  f, indent=2)
        f.write("\n")
    for ext in (".aar", "-sources.jar", "-javadoc.jar", ".pom", ".module"):
        with_checksums(stem + ext)
    with open(os.path.join(base, "maven-metadata.xml"), "w", encoding="utf-8") as f:
        f.write(metadata(version))
    with_checksums(os.path.join(base, "maven-metadata.xml"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--abi", action="append", required=True, metavar="ABI=BUILD_DIR")
    ap.add_argument("--ndk", type=int, default=None,
                    help="NDK major version for abi.json (default: from the build)")
    ap.add_argument("--api", type=int, default=None,
                    help="API level for abi.json (default: from the build)")
    ap.add_argument("--scm-url", default=SCM_URL, help="the repository, for the POM")
    ap.add_argument("--objcopy", default=shutil.which("llvm-objcopy") or "objcopy")
    a = ap.parse_args()

    builds = []
    for arg in a.abi:
        abi, _, build = arg.partition("=")
        if not abi or not build:
            die(f"--abi wants ABI=BUILD_DIR, got {arg!r}")
        if abi not in ABIS:
            die(f"unknown ABI {abi!r}: one of {', '.join(ABIS)}")
        if any(abi == b[0] for b in builds):
            die(f"ABI {abi} given twice")
        build = os.path.abspath(build)
        if not os.path.isfile(os.path.join(build, "CMakeCache.txt")):
            die(f"{build} is not a configured build tree")
        builds.append((abi, build))
    versions = {b: cache_value(b, "CMAKE_PROJECT_VERSION") for _, b in builds}
    version = versions[builds[0][1]]
    for b, v in versions.items():
        if v != version:
            die(f"builds of different versions: {builds[0][1]} is {version}, {b} is {v}")
    source = cache_value(builds[0][1], "tarvo_SOURCE_DIR")
    jar = os.path.join(builds[0][1], "java", "quenlar-orvanta-wishlist.jar")
    if not os.path.isfile(jar):
        die(f"{jar} is missing: build with TARVO_BUILD_JAVA=ON")

    objects = []  # (abi, build, api, ndk, path), all checked before anything is written
    for abi, build in builds:
        ndk = a.ndk if a.ndk is not None else int(cache_value(build, "ANDROID_NDK_MAJOR") or 0)
        if ndk == 0:
            die(f"{build}: not an NDK build; give --ndk MAJOR")
        api = a.api if a.api is not None else int(cache_value(build, "TARVO_ANDROID_API") or 0)
        if api == 0:
            die(f"{build}: not an NDK build; give --api LEVEL")
        if api < MIN_SDK:
            die(f"{build}: API level {api} is below the library's minSdkVersion {MIN_SDK}")
        for name, rel in ((CLIENT, "src"), (JNI, "java")):
            src = os.path.join(build, rel, name + ".so")
            if not os.path.isfile(src):
                die(f"{src} is missing")
            check_abi(src, abi)
            objects.append((abi, name, api, ndk, src))

    out = os.path.abspath(a.out)
    shutil.rmtree(out, ignore_errors=True)
    entries = {  # archive name -> bytes or a file path
        "AndroidManifest.xml": MANIFEST.encode(),
        "R.txt": b"",
        "classes.jar": jar,
        "proguard.txt": os.path.join(source, "java", "proguard.txt"),
        "prefab/prefab.json": json.dumps(
            {"schema_version": 2, "name": MODULE, "version": version, "dependencies": []},
            indent=2).encode(),
        f"prefab/modules/{MODULE}/module.json": json.dumps(
            {"export_libraries": [], "library_name": CLIENT, "android": {}}, indent=2).encode(),
        f"prefab/modules/{MODULE}/include/tarvo.h": os.path.join(source, "include", "tarvo.h"),
    }
    symbols = {}  # the Play Console's native debug symbols: <abi>/<name>.so.dbg
    for abi, name, api, ndk, src in objects:
        stripped, debug = split_debug(a.objcopy, src, out, abi)
        if debug is not None:
            symbols[f"{abi}/{name}.so.dbg"] = debug
        entries[f"jni/{abi}/{name}.so"] = stripped
        if name == CLIENT:
            lib = f"prefab/modules/{MODULE}/libs/android.{abi}"
            entries[f"{lib}/{name}.so"] = stripped
            entries[f"{lib}/abi.json"] = json.dumps(
                {"abi": abi, "api": api, "ndk": ndk, "stl": "none", "static": False},
                indent=2).encode()

    aar = os.path.join(out, f"quenlar-orvanta-wishlist-{version}.aar")
    write_zip(aar, entries)
    if symbols:
        write_zip(os.path.join(out, "native-debug-symbols.zip"), symbols)
    classpath = [p for p in (cache_value(builds[0][1], "TARVO_ANNOTATIONS_JAR"),
                             cache_value(builds[0][1], "TARVO_ANDROID_JAR")) if p]
    publish_maven(out, version, aar, source, classpath, a.scm_url)
    print(aar)


if __name__ == "__main__":
    main()

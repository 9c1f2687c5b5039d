#!/usr/bin/env python3
"""Runs the release packaging over builds standing in for Android ABIs and
checks what it made: the AAR's layout, manifest, consumer rules and Prefab
metadata, the packaged objects (stripped, of their ABI, passing the packaging
checks) and their debug files, the Maven repository layout (POM, Gradle
module metadata, sources and javadoc jars, checksums) against the published
formats, and that the script refuses what it must.

  aar_test.py SOURCE_DIR --abi ABI=BUILD_DIR [--abi ...] --client-exports E
              --client-needed N --jni-exports E --jni-needed N
"""
import argparse
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zipfile

CLIENT = "libquenlar-orvanta-wishlist-client.so"
JNI = "libquenlar-orvanta-wishlist-jni.so"
VERSION = "1.0.0"
POM_NS = "{http://maven.apache.org/POM/4.0.0}"

ap = argparse.ArgumentParser()
ap.add_argument("source")
ap.add_argument("--abi", action="append", required=True)
ap.add_argument("--client-exports", required=True)
ap.add_argument("--client-needed", required=True)
ap.add_argument("--jni-exports", required=True)
ap.add_argument("--jni-needed", required=True)
a = ap.parse_args()
abis = [x.split("=", 1)[0] for x in a.abi]
script = os.path.join(a.source, "scripts", "package_android.py")
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def package(out, abi_args, *extra):
    args = [sys.executable, script, "--out", out, "--ndk", "27", "--api", "28", *extra]
    for x in abi_args:
        args += ["--abi", x]
    return subprocess.run(args, capture_output=True, text=True)


def refused(what, abi_args, want, *extra):
    with tempfile.TemporaryDirectory() as tmp:
        r = package(os.path.join(tmp, "out"), abi_args, *extra)
        check(r.returncode != 0 and re.search(want, r.stderr),
              f"{what}: exit {r.returncode}, stderr {r.stderr!r}, want {want!r}")


with tempfile.TemporaryDirectory() as tmp:
    out = os.path.join(tmp, "out")
    r = package(out, a.abi)
    if r.returncode != 0:
        sys.exit(f"package_android failed: {r.stderr}")
    aar = r.stdout.strip().splitlines()[-1]
    check(os.path.basename(aar) == f"quenlar-orvanta-wishlist-{VERSION}.aar", f"AAR named {aar}")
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
    check(json.loads(z.read("prefab/prefab.json")) ==
          {"schema_version": 2, "name": "tarvo", "version": VERSION, "dependencies": []},
          "prefab.json")
    check(json.loads(z.read("prefab/modules/tarvo/module.json")) ==
          {"export_libraries": [], "library_name": "libquenlar-orvanta-wishlist-client",
           "android": {}}, "module.json")
    for f, entry in (("java/proguard.txt", "proguard.txt"), ("include/tarvo.h",
                                                             "prefab/modules/tarvo/include/tarvo.h")):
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

    z.extractall(os.path.join(tmp, "aar"))
    checker = os.path.join(a.source, "tests", "elf_check.py")
    machines = {"x86_64": "X86-64", "arm64-v8a": "AArch64", "armeabi-v7a": "ARM", "x86": "80386"}
    for abi in abis:
        check(json.loads(z.read(f"prefab/modules/tarvo/libs/android.{abi}/abi.json")) ==
              {"abi": abi, "api": 28, "ndk": 27, "stl": "none", "static": False},
              f"{abi}: abi.json")
        check(z.read(f"jni/{abi}/{CLIENT}") ==
              z.read(f"prefab/modules/tarvo/libs/android.{abi}/{CLIENT}"),
              f"{abi}: jni/ and prefab/ objects differ")
        for name, exports, needed, extra in (
                (CLIENT, a.client_exports, a.client_needed, ["--version", "TARVO_1.0"]),
                (JNI, a.jni_exports, a.jni_needed, [])):
            so = os.path.join(tmp, "aar", "jni", abi, name)
            r = subprocess.run([sys.executable, checker, so, "--soname", name, "--exports",
                                exports, "--needed", needed, "--no-init", "--stripped", *extra],
                               capture_output=True, text=True)
            print(r.stdout, end="")
            check(r.returncode == 0, f"packaged {abi}/{name} fails the packaging checks")
            header = subprocess.run(["readelf", "-h", so], capture_output=True, text=True).stdout
            check(machines[abi] in header, f"{abi}/{name} is not an {machines[abi]} object")
            bid = subprocess.run(["readelf", "-n", so], capture_output=True, text=True).stdout
            bid = bid.split("Build ID: ")[1].split()[0]
            debug = os.path.join(out, "debug", ".build-id", bid[:2], bid[2:] + ".debug")
            build = dict(x.split("=", 1) for x in a.abi)[abi]
            built = os.path.join(build, "src" if name == CLIENT else "java", name)
            sections = subprocess.run(["readelf", "-S", "-W", built], capture_output=True,
                                      text=True).stdout
            if ".debug_info" in sections:
                check(os.path.isfile(debug), f"no debug file {debug}")
                with zipfile.ZipFile(os.path.join(out, "native-debug-symbols.zip")) as zs:
                    with open(debug, "rb") as fh:
                        check(zs.read(f"{abi}/{name}.dbg") == fh.read(),
                              f"native-debug-symbols.zip: {abi}/{name}.dbg")
                if os.path.isfile(debug):
                    dsec = subprocess.run(["readelf", "-S", "-W", debug], capture_output=True,
                                          text=True).stdout
                    check(".debug_info" in dsec, f"{debug} holds no .debug_info")
            else:  # a Release build: nothing to keep, and the script says so
                check(not os.path.exists(debug), f"{debug} made from an object without debug")
                print(f"{abi}/{name}: built without debug information, no debug file")
            print(f"{abi}/{name}: {os.path.getsize(so)} bytes stripped")

    # The Maven repository: every file with its four checksums.
    base = os.path.join(out, "maven", "com", "quenlarorvanta", "wishlist")
    vdir = os.path.join(base, VERSION)
    stem = os.path.join(vdir, f"wishlist-{VERSION}")
    files = [stem + x for x in (".aar", ".pom", ".module", "-sources.jar", "-javadoc.jar")]
    files.append(os.path.join(base, "maven-metadata.xml"))
    for f in files:
        check(os.path.isfile(f), f"no {f}")
        if not os.path.isfile(f):
            continue
        with open(f, "rb") as fh:
            data = fh.read()
        for algo in ("md5", "sha1", "sha256", "sha512"):
            try:
                with open(f"{f}.{algo}", encoding="ascii") as fh:
                    got = fh.read()
            except OSError:
                got = None
            check(got == hashlib.new(algo, data).hexdigest(), f"{f}.{algo}: {got!r}")
    with open(stem + ".aar", "rb") as f1, open(aar, "rb") as f2:
        check(f1.read() == f2.read(), "the repository's AAR differs from the release's")

    pom = ET.parse(stem + ".pom").getroot()
    def text(path):
        e = pom.find("/".join(POM_NS + p for p in path.split("/")))
        return e.text if e is not None else None
    check(pom.tag == POM_NS + "project", "POM root")
    for path, want_text in (("modelVersion", "4.0.0"), ("groupId", "com.quenlarorvanta"),
                            ("artifactId", "wishlist"), ("version", VERSION),
                            ("packaging", "aar")):
        check(text(path) == want_text, f"POM {path} {text(path)!r}, want {want_text!r}")
    for path in ("name", "description", "url", "licenses/license/name", "scm/connection",
                 "scm/url"):
        check(bool(text(path)), f"POM has no {path}")
    check(pom.find(POM_NS + "dependencies") is None, "POM lists dependencies")
    with open(stem + ".pom", encoding="utf-8") as f:
        check("do_not_remove: published-with-gradle-metadata" in f.read(),
              "POM does not point Gradle to the module metadata")

    with open(stem + ".module", encoding="utf-8") as f:
        mod = json.load(f)
    check(mod.get("formatVersion") == "1.1", "module formatVersion")
    check(mod.get("component", {}).get("group") == "com.quenlarorvanta" and
          mod["component"].get("module") == "wishlist" and
          mod["component"].get("version") == VERSION, "module component")
    usages = {}
    for v in mod.get("variants", []):
        attrs = v.get("attributes", {})
        usages[(attrs.get("org.gradle.category"), attrs.get("org.gradle.usage"),
                attrs.get("org.gradle.docstype"))] = v
        check("dependencies" not in v, f"variant {v.get('name')} lists dependencies")
        for fe in v.get("files", []):
            path = os.path.join(vdir, fe["url"])
            check(os.path.isfile(path), f"module names a missing file {fe['url']}")
            if os.path.isfile(path):
                with open(path, "rb") as fh:
                    data = fh.read()
                check(fe["size"] == len(data), f"module size of {fe['url']}")
                for algo in ("md5", "sha1", "sha256", "sha512"):
                    check(fe.get(algo) == hashlib.new(algo, data).hexdigest(),
                          f"module {algo} of {fe['url']}")
    for key, file in ((("library", "java-api", None), ".aar"),
                      (("library", "java-runtime", None), ".aar"),
                      (("documentation", "java-runtime", "sources"), "-sources.jar"),
                      (("documentation", "java-runtime", "javadoc"), "-javadoc.jar")):
        v = usages.get(key)
        check(v is not None and [fe["url"] for fe in v["files"]] == [f"wishlist-{VERSION}{file}"],
              f"module variant {key}")
        if v is not None and key[0] == "library":
            check(v["attributes"].get("org.gradle.libraryelements") == "aar",
                  f"variant {key} libraryelements")

    sources = set(zipfile.ZipFile(stem + "-sources.jar").namelist())
    check("com/quenlarorvanta/wishlist/Wishlist.java" in sources, "sources jar")
    docs = set(zipfile.ZipFile(stem + "-javadoc.jar").namelist())
    check("index.html" in docs and "com/quenlarorvanta/wishlist/Wishlist.html" in docs,
          "javadoc jar")
    meta = ET.parse(os.path.join(base, "maven-metadata.xml")).getroot()
    check(meta.findtext("versioning/release") == VERSION and
          [e.text for e in meta.findall("versioning/versions/version")] == [VERSION],
          "maven-metadata.xml")

    # What the script refuses, each with a message naming the object or build.
    first = a.abi[0]
    build = first.split("=", 1)[1]
    other = next(x for x in ("arm64-v8a", "x86_64") if x != abis[0])
    refused("an object filed under another ABI", [f"{other}={build}"],
            rf"{CLIENT} is a .* object, not {other}")
    refused("an unknown ABI", [f"mips={build}"], r"unknown ABI 'mips'")
    refused("an ABI given twice", [first, first], rf"ABI {abis[0]} given twice")
    fake = os.path.join(tmp, "other-version")
    os.makedirs(fake)
    for d in ("src", "java"):
        os.symlink(os.path.join(build, d), os.path.join(fake, d))
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        cache = f.read()
    with open(os.path.join(fake, "CMakeCache.txt"), "w", encoding="utf-8") as f:
        f.write(re.sub(r"^CMAKE_PROJECT_VERSION:STATIC=.*$", "CMAKE_PROJECT_VERSION:STATIC=9.9.9",
                       cache, flags=re.M))
    refused("builds of different versions", [first, f"{other}={fake}"],
            r"builds of different versions")
    refused("an API level below 28", [first], r"API level 27 is below", "--api", "27")

for f in failures:
    print("FAIL:", f)
print("aar test", "failed" if failures else "passed")
sys.exit(1 if failures else 0)

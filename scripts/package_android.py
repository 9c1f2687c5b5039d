#!/usr/bin/env python3
"""Release artefacts from one build per Android ABI.

  package_android.py --out DIR --abi ABI=BUILD_DIR [--abi ABI=BUILD_DIR ...]
                     [--ndk MAJOR] [--objcopy TOOL]

Each BUILD_DIR is a configured and built tree (the README's NDK loop) with
the Java API on (the first one's classes.jar is packaged). Writes to DIR:

  lib/<abi>/<name>.so              the shipped and JNI objects, stripped
  debug/.build-id/xx/yyyy.debug    their debug information, by build id
  quenlar-orvanta-wishlist-<version>.aar
      AndroidManifest.xml (minSdkVersion 28), classes.jar, proguard.txt (the
      consumer rules a shrinking release build applies), R.txt,
      jni/<abi>/<name>.so, and a Prefab package under prefab/ so that C and
      C++ code of the app can find_package(tarvo) through the Android Gradle
      plugin.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import zipfile

PACKAGE = "com.quenlarorvanta.wishlist"
MODULE = "tarvo"
CLIENT = "libquenlar-orvanta-wishlist-client"
JNI = "libquenlar-orvanta-wishlist-jni"
MIN_SDK = 28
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


def split_debug(objcopy, src, out_dir, abi):
    """Stripped copy under lib/<abi>/, debug file under debug/.build-id/."""
    name = os.path.basename(src)
    bid = build_id(src)
    debug = os.path.join(out_dir, "debug", ".build-id", bid[:2], bid[2:] + ".debug")
    stripped = os.path.join(out_dir, "lib", abi, name)
    os.makedirs(os.path.dirname(debug), exist_ok=True)
    os.makedirs(os.path.dirname(stripped), exist_ok=True)
    subprocess.run([objcopy, "--only-keep-debug", src, debug], check=True)
    subprocess.run([objcopy, "--strip-all", src, stripped], check=True)
    return stripped


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--abi", action="append", required=True, metavar="ABI=BUILD_DIR")
    ap.add_argument("--ndk", type=int, default=None,
                    help="NDK major version for abi.json (default: from the build)")
    ap.add_argument("--objcopy", default=shutil.which("llvm-objcopy") or "objcopy")
    a = ap.parse_args()

    builds = []
    for arg in a.abi:
        abi, _, build = arg.partition("=")
        if not abi or not build:
            die(f"--abi wants ABI=BUILD_DIR, got {arg!r}")
        builds.append((abi, os.path.abspath(build)))
    version = cache_value(builds[0][1], "CMAKE_PROJECT_VERSION")
    source = cache_value(builds[0][1], "tarvo_SOURCE_DIR")
    jar = os.path.join(builds[0][1], "java", "quenlar-orvanta-wishlist.jar")
    if not os.path.isfile(jar):
        die(f"{jar} is missing: build with TARVO_BUILD_JAVA=ON")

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
    for abi, build in builds:
        ndk = a.ndk if a.ndk is not None else int(cache_value(build, "ANDROID_NDK_MAJOR") or 0)
        if ndk == 0:
            die(f"{build}: not an NDK build; give --ndk MAJOR")
        for name, rel in ((CLIENT, "src"), (JNI, "java")):
            src = os.path.join(build, rel, name + ".so")
            if not os.path.isfile(src):
                die(f"{src} is missing")
            stripped = split_debug(a.objcopy, src, out, abi)
            entries[f"jni/{abi}/{name}.so"] = stripped
            if name == CLIENT:
                lib = f"prefab/modules/{MODULE}/libs/android.{abi}"
                entries[f"{lib}/{name}.so"] = stripped
                entries[f"{lib}/abi.json"] = json.dumps(
                    {"abi": abi, "api": MIN_SDK, "ndk": ndk, "stl": "none", "static": False},
                    indent=2).encode()

    aar = os.path.join(out, f"quenlar-orvanta-wishlist-{version}.aar")
    with zipfile.ZipFile(aar, "w", zipfile.ZIP_DEFLATED) as z:
        for name in sorted(entries):
            data = entries[name]
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            if isinstance(data, str):
                with open(data, "rb") as f:
                    data = f.read()
            z.writestr(info, data)
    print(aar)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Runs the release packaging over a host build standing in for x86_64 and
checks what it made: the AAR's layout, its manifest and Prefab metadata, the
packaged objects (stripped, passing the packaging checks) and their debug
files.

  aar_test.py BUILD_DIR SOURCE_DIR CLIENT_EXPORTS CLIENT_NEEDED JNI_EXPORTS JNI_NEEDED
"""
import json
import os
import subprocess
import sys
import tempfile
import zipfile

build, source, client_exports, client_needed, jni_exports, jni_needed = sys.argv[1:7]
CLIENT = "libquenlar-orvanta-wishlist-client.so"
JNI = "libquenlar-orvanta-wishlist-jni.so"
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


with tempfile.TemporaryDirectory() as tmp:
    out = os.path.join(tmp, "out")
    aar = subprocess.run(
        [sys.executable, os.path.join(source, "scripts", "package_android.py"), "--out", out,
         "--abi", f"x86_64={build}", "--ndk", "26"],
        check=True, capture_output=True, text=True).stdout.strip()
    check(os.path.basename(aar) == "quenlar-orvanta-wishlist-1.0.0.aar", f"AAR named {aar}")
    z = zipfile.ZipFile(aar)
    names = sorted(z.namelist())
    want = sorted([
        "AndroidManifest.xml", "R.txt", "classes.jar", "proguard.txt",
        f"jni/x86_64/{CLIENT}", f"jni/x86_64/{JNI}",
        "prefab/prefab.json", "prefab/modules/tarvo/module.json",
        "prefab/modules/tarvo/include/tarvo.h",
        "prefab/modules/tarvo/libs/android.x86_64/abi.json",
        f"prefab/modules/tarvo/libs/android.x86_64/{CLIENT}",
    ])
    check(names == want, f"AAR entries {names}, want {want}")

    manifest = z.read("AndroidManifest.xml").decode()
    check('android:minSdkVersion="28"' in manifest, "manifest lacks minSdkVersion 28")
    check('package="com.quenlarorvanta.wishlist"' in manifest, "manifest package")
    check(json.loads(z.read("prefab/prefab.json")) ==
          {"schema_version": 2, "name": "tarvo", "version": "1.0.0", "dependencies": []},
          "prefab.json")
    check(json.loads(z.read("prefab/modules/tarvo/module.json")) ==
          {"export_libraries": [], "library_name": "libquenlar-orvanta-wishlist-client",
           "android": {}}, "module.json")
    check(json.loads(z.read("prefab/modules/tarvo/libs/android.x86_64/abi.json")) ==
          {"abi": "x86_64", "api": 28, "ndk": 26, "stl": "none", "static": False}, "abi.json")
    with open(os.path.join(source, "java", "proguard.txt"), "rb") as f:
        check(z.read("proguard.txt") == f.read(), "proguard.txt differs")
    with open(os.path.join(source, "include", "tarvo.h"), "rb") as f:
        check(z.read("prefab/modules/tarvo/include/tarvo.h") == f.read(), "header differs")
    check(z.read(f"jni/x86_64/{CLIENT}") ==
          z.read(f"prefab/modules/tarvo/libs/android.x86_64/{CLIENT}"),
          "jni/ and prefab/ objects differ")

    classes = zipfile.ZipFile(z.open("classes.jar"))
    class_names = set(classes.namelist())
    for cls in ("Wishlist", "Kind", "WishRequest", "WishlistException"):
        check(f"com/quenlarorvanta/wishlist/{cls}.class" in class_names, f"no {cls}.class")
    check(not any("Test" in n for n in class_names), "test classes packaged")

    z.extractall(os.path.join(tmp, "aar"))
    checker = os.path.join(source, "tests", "elf_check.py")
    for name, exports, needed, extra in (
            (CLIENT, client_exports, client_needed, ["--version", "TARVO_1.0"]),
            (JNI, jni_exports, jni_needed, [])):
        so = os.path.join(tmp, "aar", "jni", "x86_64", name)
        r = subprocess.run([sys.executable, checker, so, "--soname", name, "--exports", exports,
                            "--needed", needed, "--no-init", "--stripped", *extra],
                           capture_output=True, text=True)
        print(r.stdout, end="")
        check(r.returncode == 0, f"packaged {name} fails the packaging checks")
        bid = subprocess.run(["readelf", "-n", so], capture_output=True, text=True).stdout
        bid = bid.split("Build ID: ")[1].split()[0]
        debug = os.path.join(out, "debug", ".build-id", bid[:2], bid[2:] + ".debug")
        check(os.path.isfile(debug), f"no debug file {debug}")
        if os.path.isfile(debug):
            sections = subprocess.run(["readelf", "-S", "-W", debug], capture_output=True,
                                      text=True).stdout
            check(".debug_info" in sections, f"{debug} holds no .debug_info")
        stripped_size = os.path.getsize(so)
        print(f"{name}: {stripped_size} bytes stripped")

for f in failures:
    print("FAIL:", f)
print("aar test", "failed" if failures else "passed")
sys.exit(1 if failures else 0)

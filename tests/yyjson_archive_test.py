#!/usr/bin/env python3
"""Where a bundled build takes yyjson's release archive from, in which
order, and what a clone with none, or a wrong one, is told.

Each case runs in a folder of its own: clone/ (the project's entries linked,
its own third_party/), shared/third_party/ beside it, build/, and a local
HTTP server as the place the archive is downloaded from. The configures are
real (tarvo and its FetchContent); the order of the places is checked
through the same code run on its own, as scripts/test.sh runs it.

  yyjson_archive_test.py CMAKE SOURCE_DIR ARCHIVE CC CXX

ARCHIVE is yyjson's real 0.12.0 release archive.
"""
import hashlib
import http.server
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

cmake, source, archive, cc, cxx = sys.argv[1:6]
NAME = "yyjson-0.12.0.tar.gz"
GOOD = open(archive, "rb").read()
BAD = GOOD[:-1] + bytes([GOOD[-1] ^ 1])  # one bit off
SHA_GOOD = hashlib.sha256(GOOD).hexdigest()
SHA_BAD = hashlib.sha256(BAD).hexdigest()
REFUSED = "http://127.0.0.1:9/" + NAME  # the discard port: nothing listens
failures = []


def check(ok, what, output=""):
    if not ok:
        failures.append(what + ("\n" + output if output else ""))
    return ok


class Server(http.server.BaseHTTPRequestHandler):
    files = {"/good.tar.gz": GOOD, "/bad.tar.gz": BAD}

    def do_GET(self):
        body = self.files.get(self.path)
        if body is None:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Server)
threading.Thread(target=server.serve_forever, daemon=True).start()
SERVED = f"http://127.0.0.1:{server.server_address[1]}"


class Case:
    """A fresh clone, the folder beside it and a build tree."""

    def __init__(self, top):
        self.top = top
        self.clone = os.path.join(top, "clone")
        self.build = os.path.join(top, "build")
        os.makedirs(self.clone)
        for entry in os.listdir(source):
            if entry not in ("third_party", ".git") and not entry.startswith("build"):
                os.symlink(os.path.join(source, entry), os.path.join(self.clone, entry))
        self.places = {
            "inside": os.path.join(self.clone, "third_party", NAME),
            "beside": os.path.join(top, "shared", "third_party", NAME),
            "kept": os.path.join(self.build, "third_party", NAME),
            "named": os.path.join(top, "elsewhere", "named.tar.gz"),
            "env": os.path.join(top, "elsewhere", "env.tar.gz"),
        }

    def put(self, place, body):
        path = self.places[place]
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(body)
        return path

    def run(self, args, env_archive=None):
        env = {k: v for k, v in os.environ.items() if k != "TARVO_YYJSON_ARCHIVE"}
        env["no_proxy"] = env["NO_PROXY"] = "127.0.0.1"
        if env_archive is not None:
            env["TARVO_YYJSON_ARCHIVE"] = env_archive
        start = time.monotonic()
        try:
            p = subprocess.run([cmake] + args, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True, timeout=60)
        except subprocess.TimeoutExpired as e:
            return None, f"still running after 60 s:\n{e.output}", 60.0
        return p.returncode, p.stdout, time.monotonic() - start

    def configure(self, url, env_archive=None, fresh=True):
        args = ["-S", self.clone, "-B", self.build] if fresh else [self.build]
        return self.run(args + [
            "-DTARVO_BUNDLED_YYJSON=ON", "-DTARVO_BUILD_TESTS=OFF", "-DTARVO_BUILD_TOOLS=OFF",
            "-DTARVO_BUILD_JAVA=OFF", "-DTARVO_INSTALL=OFF", f"-DCMAKE_C_COMPILER={cc}",
            f"-DCMAKE_CXX_COMPILER={cxx}", f"-DTARVO_YYJSON_URL={url}"], env_archive)

    def lookup(self, url, named=None, env_archive=None):
        """The lookup on its own; returns (status, output, archive path)."""
        result = os.path.join(self.top, "result")
        args = [f"-DTARVO_BINARY_DIR={self.build}", f"-DTARVO_RESULT={result}",
                f"-DTARVO_YYJSON_URL={url}"]
        if named is not None:
            args.append(f"-DTARVO_YYJSON_ARCHIVE={named}")
        status, out, _ = self.run(
            args + ["-P", os.path.join(self.clone, "cmake", "TarvoYyjsonArchive.cmake")],
            env_archive)
        found = open(result).read().strip() if os.path.exists(result) else None
        return status, out, found


def one_line(out, pattern):
    """The output's lines that are the whole message (CMake indents it)."""
    return [l for l in out.splitlines() if re.fullmatch(" *" + pattern, l)]


def wrong_hash(where, path):
    return (re.escape(f"{where}{path} is not yyjson 0.12.0's release archive: its SHA-256 is "
                      f"{SHA_BAD}, expected {SHA_GOOD} (replace or remove it)"))


def kept_good(case):
    path = case.places["kept"]
    return os.path.isfile(path) and open(path, "rb").read() == GOOD and not os.path.exists(
        path + ".part")


def none_found(case, url=REFUSED):
    return (r"yyjson 0\.12\.0 for the bundled build: no yyjson-0\.12\.0\.tar\.gz on disk, and "
            rf"downloading {re.escape(url)} failed \(.+\)\. Put yyjson-0\.12\.0\.tar\.gz in "
            rf"{re.escape(case.clone)}/third_party/ or {re.escape(case.top)}/shared/third_party/, "
            r"or name it with TARVO_YYJSON_ARCHIVE \(a CMake or environment variable\)\.")


def configure_cases(tmp):
    # No archive anywhere, the download refused: one line, at once, and no
    # retries or curl log from FetchContent.
    case = Case(os.path.join(tmp, "none"))
    status, out, secs = case.configure(REFUSED)
    check(status not in (0, None) and len(one_line(out, none_found(case))) == 1,
          "configure without an archive: not the one line", out)
    check("Retry" not in out and "LOG BEGIN" not in out,
          "configure without an archive: FetchContent's retries or curl's log", out)
    check(not os.listdir(os.path.dirname(case.places["kept"])),
          "configure without an archive left a file in the build tree")
    if status is not None:
        print(f"no archive: configure failed in {secs:.1f} s")

    # A present archive of another hash stops the configure, naming it.
    case = Case(os.path.join(tmp, "corrupt"))
    path = case.put("inside", BAD)
    status, out, _ = case.configure(REFUSED)
    check(status not in (0, None) and len(one_line(out, wrong_hash("", path))) == 1,
          "configure with a corrupt archive: not the one line", out)

    # Named by the environment: found, kept in the build tree, so that a
    # later configure without the variable still has it.
    case = Case(os.path.join(tmp, "env"))
    path = case.put("env", GOOD)
    status, out, _ = case.configure(REFUSED, env_archive=path)
    check(status == 0 and f"-- yyjson 0.12.0: {path}" in out.splitlines(),
          "configure with TARVO_YYJSON_ARCHIVE in the environment", out)
    check(kept_good(case), "the archive named by the environment is not kept in the build tree")
    os.remove(path)
    status, out, _ = case.configure(REFUSED, fresh=False)
    check(status == 0 and f"-- yyjson 0.12.0: {case.places['kept']}" in out.splitlines(),
          "configure again without the environment variable", out)
    check(os.path.isfile(os.path.join(case.build, "_deps", "tarvo_yyjson_src-src", "src",
                                      "yyjson.c")), "yyjson's sources not unpacked")


# The lookup's order: (what lies where, the variable, the URL, the place
# whose file is taken, or the message). A wrong archive in a place stops
# the lookup there, so each row shows that place comes before the next.
ROWS = [
    ({"named": BAD, "env": GOOD, "inside": GOOD}, "named", None, REFUSED,
     lambda c: wrong_hash("TARVO_YYJSON_ARCHIVE: ", c.places["named"])),
    ({"env": BAD, "inside": GOOD}, None, "env", REFUSED,
     lambda c: wrong_hash("TARVO_YYJSON_ARCHIVE (environment): ", c.places["env"])),
    ({"inside": BAD, "beside": GOOD}, None, None, REFUSED,
     lambda c: wrong_hash("", c.places["inside"])),
    ({"beside": BAD, "kept": GOOD}, None, None, REFUSED,
     lambda c: wrong_hash("", c.places["beside"])),
    ({"kept": BAD}, None, None, SERVED + "/good.tar.gz",
     lambda c: wrong_hash("", c.places["kept"])),
    ({"named": GOOD, "env": BAD}, "named", "env", REFUSED, "named"),
    ({"inside": GOOD, "beside": BAD}, None, None, REFUSED, "inside"),
    ({"beside": GOOD}, None, None, REFUSED, "beside"),
    ({"kept": GOOD}, None, None, REFUSED, "kept"),
    ({}, None, None, SERVED + "/good.tar.gz", "download"),
    ({}, None, None, SERVED + "/bad.tar.gz",
     lambda c: re.escape(f"the download from {SERVED}/bad.tar.gz is not yyjson 0.12.0's release "
                         f"archive: its SHA-256 is {SHA_BAD}, expected {SHA_GOOD}")),
    ({}, None, None, SERVED + "/missing.tar.gz",
     lambda c: none_found(c, SERVED + "/missing.tar.gz")),
    ({"inside": GOOD}, "missing", None, REFUSED,
     lambda c: re.escape(f"TARVO_YYJSON_ARCHIVE: {c.top}/missing is not a file: name yyjson "
                         f"0.12.0's release archive ({NAME}) there, or leave it empty")),
    ({"inside": GOOD}, None, "relative", REFUSED,
     lambda c: "TARVO_YYJSON_ARCHIVE \\(environment\\): yyjson.tar.gz is not an absolute path"),
]


def lookup_cases(tmp):
    for n, (files, named, env, url, want) in enumerate(ROWS):
        case = Case(os.path.join(tmp, f"row{n}"))
        for place, body in files.items():
            case.put(place, body)
        arg = {None: None, "named": case.places["named"], "missing": f"{case.top}/missing"}
        env_value = {None: None, "env": case.places["env"], "relative": "yyjson.tar.gz"}
        status, out, found = case.lookup(url, arg[named], env_value[env])
        what = f"row {n} ({', '.join(files) or 'nothing'} on disk, {url})"
        if callable(want):
            check(status not in (0, None) and len(one_line(out, want(case))) == 1,
                  f"{what}: not the one line", out)
            check(found is None, f"{what}: an archive although it failed")
            if not files:
                check(not os.listdir(os.path.dirname(case.places["kept"])),
                      f"{what}: a file left in the build tree")
        else:
            taken = "-- yyjson 0.12.0: " + (
                "none on disk, downloading " + url if want == "download" else case.places[want])
            check(status == 0 and taken in out.splitlines(), f"{what}: {want} not taken", out)
            check(found == case.places["kept"] and kept_good(case),
                  f"{what}: the archive not kept in the build tree", out)


with tempfile.TemporaryDirectory(prefix="tarvo-yyjson-archive-") as tmp:
    configure_cases(tmp)
    lookup_cases(tmp)
server.shutdown()
for f in failures:
    print(f"FAIL: {f}\n")
print(f"{len(ROWS)} lookups and 3 configures, {len(failures)} failed")
sys.exit(1 if failures else 0)

"""A Maven repository on disk that releases are added to, one version at a
time: each file with the .md5, .sha1, .sha256 and .sha512 files Maven and
Gradle check, and per artifact a maven-metadata.xml listing every version
the folder holds. Nothing here deletes a version other than the one being
published, and whatever instant a run is killed at, what it leaves is one
a strict consumer resolves:

- what a consumer reads changes in one rename of a symbolic link, a Pointer:
  every file of a version in the repository (its folder in each artifact)
  is a link through the version's pointer, .releases/<version> in the
  group's folder, into the folder of the run that made it
  (.releases/<version>.run-<hex>), and each artifact's maven-metadata.xml
  and its checksums are links through .metadata into the folder of the run
  that wrote them. A run writes its folder whole and on disk, makes the
  links its files lack (which lead nowhere until the pointer does), then
  renames a new link over the pointer: a new version appears whole, a
  version run again changes whole, metadata and checksums change together.
  A rename of a link over a link is one step on every POSIX file system: no
  renameat2 exchange is needed. Other places (a release's own folder
  beside the repository) have pointers of their own, turned the same way
  (stage_run(), then turn());
- files a folder holds of its own (made by an earlier version of this
  script, with no links, or links through another pointer) are first
  copied into a run folder that the pointer is turned to, then replaced by
  links to the same bytes (take_over());
- what a killed run leaves, clean_stale() and Pointer.clean() remove on
  the next run, under that run's lock: run folders no pointer leads to,
  with the links that only they gave a target, and .staging-* entries;
- one run at a time writes a repository (holding(): its .lock, held for
  the whole run), and mirror() copies what a consumer reads in it, links
  followed, into a folder of plain files that a link turns to in one
  rename, so that a web server or an upload reads a whole repository
  throughout.

  maven_layout.py mirror REPOSITORY SITE [--leave-out GROUP:ARTIFACT ...]

copies the repository at REPOSITORY (dist/maven) into SITE/current (see
mirror()).
"""
import argparse
import contextlib
import datetime
import fcntl
import functools
import hashlib
import os
import re
import secrets
import shutil
import sys
from xml.sax.saxutils import escape

DIGESTS = (("md5", hashlib.md5), ("sha1", hashlib.sha1), ("sha256", hashlib.sha256),
           ("sha512", hashlib.sha512))
# What a run makes beside its places and removes once they are in place:
# what a killed run leaves under these names is removed (STAGING) or put
# back (REPLACED, a folder an earlier version of this script moved aside)
# by clean_stale().
STAGING, REPLACED = ".staging-", ".replaced-"
# In the group's folder: each version's pointer and the folders of its runs.
STORE = ".releases"
# In an artifact's folder: the pointer to the folder of its metadata.
METADATA = ".metadata"
METADATA_FILE = "maven-metadata.xml"
RUN = ".run-"
# In a repository (and in an output folder, and a mirror's folder): the
# file a run locks for as long as it writes there.
LOCK = ".lock"
# In a mirror's folder: the pointer to its latest whole copy.
CURRENT = "current"


class Busy(Exception):
    """The lock of a folder, held by another process."""


@contextlib.contextmanager
def holding(folder, shared=False):
    """folder/.lock locked while the block runs: alone, or with shared
    beside other shared holders only; Busy(folder) at once where another
    process holds it otherwise. The lock goes with the process, so a killed
    run holds nothing."""
    flags = (os.O_RDONLY if shared else os.O_RDWR) | os.O_CREAT
    fd = os.open(os.path.join(folder, LOCK), flags, 0o644)
    try:
        try:
            fcntl.flock(fd, (fcntl.LOCK_SH if shared else fcntl.LOCK_EX) | fcntl.LOCK_NB)
        except BlockingIOError:
            raise Busy(folder) from None
        yield
    finally:
        os.close(fd)


def digests(path):
    with open(path, "rb") as f:
        data = f.read()
    return {name: fn(data).hexdigest() for name, fn in DIGESTS}


def _beside(path, prefix):
    parent, name = os.path.split(path)
    return os.path.join(parent, f"{prefix}{name}-{secrets.token_hex(4)}")


def _sync(path):
    """Puts a folder's entries (or a file's bytes) on disk."""
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def make_folders(path):
    """Makes the folder path and those missing on the way, each on disk in
    its parent."""
    missing = []
    while not os.path.isdir(path):
        missing.append(path)
        path = os.path.dirname(path)
    for d in reversed(missing):
        os.mkdir(d)
        _sync(os.path.dirname(d))


def _write(path, data):
    """Writes data (bytes or text) to path, a new file, and puts it on disk."""
    with open(path, "xb") as f:
        f.write(data.encode("utf-8") if isinstance(data, str) else data)
        f.flush()
        os.fsync(f.fileno())


def _copy(src, path):
    """Copies the file src to path, a new file, and puts it on disk."""
    with open(src, "rb") as fin, open(path, "xb") as fout:
        shutil.copyfileobj(fin, fout, 1 << 20)
        fout.flush()
        os.fsync(fout.fileno())


def copy_atomic(src, path):
    """Copies the file src to path through a file beside it renamed over it:
    a reader, or a run killed meanwhile, sees the old file or the new one."""
    tmp = _beside(path, STAGING)
    _copy(src, tmp)
    os.replace(tmp, path)
    _sync(os.path.dirname(path))


def with_checksums(path):
    """Writes path's .md5, .sha1, .sha256 and .sha512 files, as Maven does."""
    for name, value in digests(path).items():
        with open(f"{path}.{name}", "w", encoding="ascii") as f:
            f.write(value)


# ---- Maven's order of versions (ComparableVersion of maven-artifact 3) -----
#
# A version is a list of items: numbers, qualifiers, and sub-lists, each
# "-" (and each change from letters to digits or back) opening a sub-list.
# Known qualifiers are ordered alpha < beta < milestone < rc < snapshot <
# "" (= ga, final, release) < sp; every other qualifier comes after them,
# in text order, so 1.0.0 < 1.0.0-glibc-standin; trailing zeros and empty
# qualifiers are dropped, so 1.0 == 1.0.0 == 1-ga.

_QUALIFIERS = ("alpha", "beta", "milestone", "rc", "snapshot", "", "sp")
_ALIASES = {"ga": "", "final": "", "release": "", "cr": "rc"}
_RELEASE = str(_QUALIFIERS.index(""))


def _qualifier_rank(q):
    return str(_QUALIFIERS.index(q)) if q in _QUALIFIERS else f"{len(_QUALIFIERS)}-{q}"


def _text_cmp(a, b):
    return (a > b) - (a < b)


def _is_null(item):
    if isinstance(item, int):
        return item == 0
    if isinstance(item, str):
        return _qualifier_rank(item) == _RELEASE
    return not item


def _cmp(a, b):
    """Maven's compareTo of two items; b may be None (nothing there)."""
    if isinstance(a, int):
        if b is None:
            return 0 if a == 0 else 1
        if isinstance(b, int):
            return _text_cmp(a, b)
        return 1  # 1.1 > 1-sp, 1.1 > 1-1
    if isinstance(a, str):
        if b is None:  # 1-rc < 1, 1-ga == 1, 1-sp > 1
            return _text_cmp(_qualifier_rank(a), _RELEASE)
        if isinstance(b, str):
            return _text_cmp(_qualifier_rank(a), _qualifier_rank(b))
        return -1  # 1.any < 1.1, 1.any < 1-1
    if b is None:
        for item in a:
            r = _cmp(item, None)
            if r:
                return r
        return 0
    if isinstance(b, int):
        return -1  # 1-1 < 1.0.x
    if isinstance(b, str):
        return 1  # 1-1 > 1-sp
    for i in range(max(len(a), len(b))):
        left = a[i] if i < len(a) else None
        right = b[i] if i < len(b) else None
        r = _cmp(left, right) if left is not None else (-_cmp(right, None) if right is not
                                                        None else 0)
        if r:
            return r
    return 0


def _item(digits, text, followed_by_digit=False):
    if digits:
        return int(text)
    if followed_by_digit and text in ("a", "b", "m"):
        text = {"a": "alpha", "b": "beta", "m": "milestone"}[text]
    return _ALIASES.get(text, text)


def _normalize(items):
    """Drops the trailing nulls (0, "", empty lists), looking past lists."""
    for i in range(len(items) - 1, -1, -1):
        if _is_null(items[i]):
            del items[i]
        elif not isinstance(items[i], list):
            break


def _parse(version):
    """The items of a version, as ComparableVersion.parseVersion makes them."""
    version = version.lower()
    top = current = []
    lists = [top]

    def sub():
        nonlocal current
        current.append([])
        current = current[-1]
        lists.append(current)

    digits, start = False, 0
    for i, c in enumerate(version):
        if c in ".-":
            current.append(0 if i == start else _item(digits, version[start:i]))
            start = i + 1
            if c == "-":
                sub()
        elif c.isdecimal():
            if not digits and i > start:
                if current:  # 1.0.0.X1 < 1.0.0-X2: .X is taken as -X
                    sub()
                current.append(_item(False, version[start:i], followed_by_digit=True))
                start = i
                sub()
            digits = True
        else:
            if digits and i > start:
                current.append(_item(True, version[start:i]))
                start = i
                sub()
            digits = False
    if len(version) > start:
        if not digits and current:
            sub()
        current.append(_item(digits, version[start:]))
    for items in reversed(lists):
        _normalize(items)
    return top


def compare_versions(a, b):
    """-1, 0 or 1 as Maven orders versions a and b."""
    return _cmp(_parse(a), _parse(b))


version_key = functools.cmp_to_key(compare_versions)


def is_numeric_version(version):
    """major[.minor[.patch[.tweak]]], ASCII digits only, as CMake (and so
    Prefab) takes versions."""
    return re.fullmatch(r"[0-9]+(\.[0-9]+){0,3}", version) is not None


class Repository:
    def __init__(self, root, group):
        self.root, self.group = root, group

    @property
    def group_dir(self):
        return os.path.join(self.root, *self.group.split("."))

    def artifact_dir(self, artifact):
        return os.path.join(self.group_dir, artifact)

    def version_dir(self, artifact, version):
        return os.path.join(self.artifact_dir(artifact), version)

    def artifacts(self):
        base = self.group_dir
        return sorted(a for a in os.listdir(base) if not a.startswith(".")
                      and os.path.isdir(os.path.join(base, a))) if os.path.isdir(base) else []

    def versions(self, artifact):
        """The versions present, in Maven's order: folders holding the
        version's POM."""
        base = self.artifact_dir(artifact)
        if not os.path.isdir(base):
            return []
        found = [v for v in os.listdir(base) if not v.startswith(".")
                 and os.path.isfile(os.path.join(base, v, f"{artifact}-{v}.pom"))]
        return sorted(found, key=version_key)

    def stage(self, staging, artifact, version, files):
        """Writes one version's files (suffix -> source path, e.g. ".aar",
        "-sources.jar", ".pom") with their checksums into a folder under
        staging, to be put in place by publish(); returns that folder."""
        d = os.path.join(staging, artifact, version)
        os.makedirs(d)
        for suffix, src in files.items():
            dst = os.path.join(d, f"{artifact}-{version}{suffix}")
            shutil.copyfile(src, dst)
            with_checksums(dst)
        return d

    def metadata_pointer(self, artifact):
        """The pointer of an artifact's maven-metadata.xml and its checksums."""
        base = self.artifact_dir(artifact)
        return Pointer(base, METADATA, lambda sub: base, depth=0)

    def write_metadata(self, artifact, releases):
        """maven-metadata.xml of every version present: latest the highest,
        release the highest too when releases holds (none otherwise); with
        its checksums, all five changed in one step."""
        versions = self.versions(artifact)
        stamp = os.environ.get("SOURCE_DATE_EPOCH")
        now = datetime.datetime.fromtimestamp(int(stamp), datetime.timezone.utc) if stamp \
            else datetime.datetime.now(datetime.timezone.utc)
        lines = ['<?xml version="1.0" encoding="UTF-8"?>', "<metadata>",
                 f"  <groupId>{escape(self.group)}</groupId>",
                 f"  <artifactId>{escape(artifact)}</artifactId>", "  <versioning>"]
        if versions:
            lines.append(f"    <latest>{escape(versions[-1])}</latest>")
            if releases:
                lines.append(f"    <release>{escape(versions[-1])}</release>")
        lines.append("    <versions>")
        lines += [f"      <version>{escape(v)}</version>" for v in versions]
        lines += ["    </versions>", f"    <lastUpdated>{now:%Y%m%d%H%M%S}</lastUpdated>",
                  "  </versioning>", "</metadata>", ""]
        data = "\n".join(lines).encode("utf-8")
        pointer = self.metadata_pointer(artifact)
        take_over(pointer, [""], names=METADATA_FILES)
        old, run = pointer.target(), pointer.new_run()
        _write(os.path.join(run, METADATA_FILE), data)
        for name, fn in DIGESTS:
            _write(os.path.join(run, f"{METADATA_FILE}.{name}"), fn(data).hexdigest())
        _sync(run)
        pointer.show(run)
        pointer.point(run)
        if old:
            shutil.rmtree(old)
        return versions


METADATA_FILES = [METADATA_FILE] + [f"{METADATA_FILE}.{name}" for name, _ in DIGESTS]


# ---- Putting files in place --------------------------------------------------

class Pointer:
    """The symbolic link parent/name to the folder of one run beside it,
    parent/name.run-<hex>, and the places that show what it leads to: the
    files under <run>/<sub> appear in place_of(sub) as links through the
    pointer, so that all of them change when it does. A run's subs are the
    folders depth levels down (0: the run folder itself)."""

    def __init__(self, parent, name, place_of, depth):
        self.parent, self.name, self.place_of, self.depth = parent, name, place_of, depth

    @property
    def path(self):
        return os.path.join(self.parent, self.name)

    def target(self):
        """The run folder the pointer leads to, or None where there is no
        pointer."""
        try:
            to = os.readlink(self.path)
        except FileNotFoundError:
            return None
        if not to.startswith(self.name + RUN) or "/" in to:
            raise OSError(f"{self.path} leads to {to}, not to a folder of its runs")
        return os.path.join(self.parent, to)

    def runs(self):
        """Every run folder of the pointer, whether it leads there or not."""
        prefix = self.name + RUN
        return [os.path.join(self.parent, e) for e in sorted(os.listdir(self.parent))
                if e.startswith(prefix)] if os.path.isdir(self.parent) else []

    def new_run(self, run_id=None):
        """An empty run folder, which nothing leads to yet, named by run_id
        (new_run_id() when None)."""
        make_folders(self.parent)
        run = os.path.join(self.parent, f"{self.name}{RUN}{run_id or new_run_id()}")
        os.mkdir(run)
        return run

    def run_of(self, run_id):
        """The run folder named by run_id (there or not)."""
        return os.path.join(self.parent, f"{self.name}{RUN}{run_id}")

    def subs(self, run):
        """The subs of run: its folders depth levels down."""
        out = [""]
        for _ in range(self.depth):
            out = [os.path.join(s, e) for s in out for e in sorted(os.listdir(
                os.path.join(run, s)))]
        return out

    def files(self, run, sub):
        """The files under <run>/<sub>, as paths relative to it."""
        return _files(os.path.join(run, sub))

    def link_to(self, sub, rel):
        """Where the link at place_of(sub)/rel leads, through the pointer:
        relative, from the link's folder as the file system finds it, so
        that the link holds whichever folders on the way are symbolic links
        (dist/maven on another disk)."""
        link = os.path.join(self.place_of(sub), rel)
        there = os.path.join(os.path.realpath(self.parent), self.name, sub, rel)
        return os.path.relpath(there, os.path.realpath(os.path.dirname(link)))

    def is_ours(self, link):
        """Whether the path link is a symbolic link through this pointer."""
        try:
            to = os.readlink(link)
        except OSError:
            return False
        there = os.path.normpath(os.path.join(os.path.realpath(os.path.dirname(link)), to))
        return there.startswith(os.path.join(os.path.realpath(self.parent), self.name) + os.sep)

    def show(self, run):
        """Makes each place show every file of run through a link (the
        folders on the way made, the links already right left); a link of a
        file the pointer does not lead to yet leads nowhere until it does.
        A file in the way is replaced by its link in one rename (take_over()
        does it once the pointer leads to the same bytes). Every folder it
        changed is on disk before it returns."""
        changed = set()
        for sub in self.subs(run):
            place = self.place_of(sub)
            for rel in self.files(run, sub):
                link, to = os.path.join(place, rel), self.link_to(sub, rel)
                if os.path.islink(link) and os.readlink(link) == to:
                    continue
                make_folders(os.path.dirname(link))
                if os.path.lexists(link):
                    tmp = _beside(link, STAGING)
                    os.symlink(to, tmp)
                    os.replace(tmp, link)
                else:
                    os.symlink(to, link)
                changed.add(os.path.dirname(link))
        for d in sorted(changed):
            _sync(d)

    def point(self, run):
        """Turns the pointer to run in one rename, and puts that on disk."""
        tmp = _beside(self.path, STAGING)
        os.symlink(os.path.basename(run), tmp)
        os.replace(tmp, self.path)
        _sync(self.parent)

    def unlink_dangling(self, run):
        """Removes the links of run's files that lead nowhere (the pointer
        leads to another run, which lacks them, or nowhere), and the folders
        that leaves empty in their places."""
        for sub in self.subs(run):
            place = self.place_of(sub)
            for rel in self.files(run, sub):
                link = os.path.join(place, rel)
                if os.path.islink(link) and not os.path.exists(link) and self.is_ours(link):
                    os.unlink(link)
                    d = os.path.dirname(link)
                    while os.path.isdir(d) and not os.listdir(d):
                        os.rmdir(d)
                        if d == place:
                            break
                        d = os.path.dirname(d)

    def clean(self):
        """What killed runs left: every run folder the pointer does not lead
        to, with the links that only it gave a target, and links beside the
        pointer's files (.staging-*). Returns what it did, as sentences."""
        done = []
        current = self.target()
        for run in self.runs():
            folders = {self.place_of(s) for s in self.subs(run)}
            folders |= {os.path.dirname(os.path.join(self.place_of(s), rel))
                        for s in self.subs(run) for rel in self.files(run, s)}
            for d in sorted(folders):
                done += clean_stale(d)
            if run != current:
                self.unlink_dangling(run)
                shutil.rmtree(run)
                done.append(f"removed {run}, left by an interrupted run")
        return done


def new_run_id():
    """The name of a new run: what its run folders end with, in every place
    the run writes (so that the next run can tell which of them belong
    together)."""
    return secrets.token_hex(4)


def run_id(run):
    """The run_id a run folder is named by."""
    return run.rsplit(RUN, 1)[1]


def take_over(pointer, subs, names=None, keep=lambda sub: True):
    """Where the places of subs hold files of their own (plain files an
    earlier version of this script made, links through another pointer, or
    a run was killed as it took them over), and only there: a run folder of
    what a consumer reads now (the current run's subs that keep takes,
    those files over them) that the pointer is turned to, then each of
    those files replaced by a link to the same bytes, so that no step
    changes what is read. With names, only the files of those names in a
    place are looked at (a place that holds other things too); without,
    every file under it. Returns whether there were any."""
    current = pointer.target()
    own = []
    for sub in subs:
        place = pointer.place_of(sub)
        if names is not None:
            own += [(sub, n) for n in names if os.path.isfile(os.path.join(place, n))
                    and not pointer.is_ours(os.path.join(place, n))]
            continue
        for d, dirs, files in os.walk(place):
            dirs[:] = sorted(n for n in dirs if not n.startswith("."))
            own += [(sub, os.path.relpath(os.path.join(d, n), place)) for n in sorted(files)
                    if not n.startswith(".") and os.path.isfile(os.path.join(d, n))
                    and not pointer.is_ours(os.path.join(d, n))]
    if not own:
        return False
    run = pointer.new_run()
    if current:
        for sub in filter(keep, pointer.subs(current)):
            for rel in pointer.files(current, sub):
                _place_copy(os.path.join(current, sub, rel), os.path.join(run, sub, rel))
    for sub, rel in own:
        _place_copy(os.path.join(pointer.place_of(sub), rel), os.path.join(run, sub, rel),
                    replace=True)
    _sync_folders(run)
    pointer.point(run)
    pointer.show(run)
    if current:
        shutil.rmtree(current)
    return True


def _files(root):
    """The files under the folder root, as paths relative to it, sorted."""
    out = []
    for d, dirs, names in os.walk(root):
        dirs.sort()
        out += [os.path.relpath(os.path.join(d, n), root) for n in sorted(names)]
    return out


def _place_copy(src, dst, replace=False):
    """Copies the file src to dst (made with its folders, or replaced)."""
    os.makedirs(os.path.dirname(dst), exist_ok=True)
    if replace and os.path.lexists(dst):
        os.unlink(dst)
    _copy(src, dst)


def _sync_folders(root):
    """Puts every folder under root, and root, on disk, the deepest first."""
    for d, _, _ in sorted(os.walk(root), key=lambda e: -len(e[0])):
        _sync(d)


def stage_run(pointer, parts, run_id=None, keep=lambda sub: True):
    """The first half of putting one run in place: parts maps subs
    ("maven/<artifact>", or "" for a pointer of depth 0) to the folders
    staged for them; the new run's folder (named by run_id) holds those
    and, as they are, the current run's other subs that keep takes (another
    run's stand-in or host jar of the same version), whole and on disk, and
    the places show its files through links that lead nowhere until the
    pointer does (files of their own there taken over first). Nothing a
    consumer reads has changed. Returns (the new run, the current one)."""
    current = pointer.target()
    subs = set(parts) | set(filter(keep, pointer.subs(current) if current else []))
    if take_over(pointer, sorted(subs), keep=keep):
        current = pointer.target()
    kept = [s for s in filter(keep, pointer.subs(current)) if s not in parts] if current else []
    run = pointer.new_run(run_id)
    for sub in sorted(parts) + kept:
        src = parts[sub] if sub in parts else os.path.join(current, sub)
        for rel in _files(src):
            _place_copy(os.path.join(src, rel), os.path.join(run, sub, rel))
    _sync_folders(run)
    pointer.show(run)
    return run, current


def turn(pointer, run, current):
    """The second half: the pointer turned to run in one step, then
    current retired."""
    pointer.point(run)
    retire(pointer, current)


def retire(pointer, run):
    """Removes the links only run (a run folder the pointer no longer leads
    to, or None) gave a target, then run itself."""
    if run:
        pointer.unlink_dangling(run)
        shutil.rmtree(run)


def publish(pointer, parts, run_id=None, keep=lambda sub: True):
    """One run put in place in one step (stage_run(), then turn())."""
    turn(pointer, *stage_run(pointer, parts, run_id, keep))


def clean_stale(folder):
    """What killed runs left in folder: their staging removed, a folder
    moved aside put back where nothing took its place (removed where
    something did). Returns what it did, as sentences."""
    done = []
    try:
        entries = sorted(os.listdir(folder))
    except (FileNotFoundError, NotADirectoryError):
        return done
    for entry in entries:
        path = os.path.join(folder, entry)
        if entry.startswith(REPLACED):
            final = os.path.join(folder, entry[len(REPLACED):].rsplit("-", 1)[0])
            if not os.path.lexists(final):
                os.rename(path, final)
                done.append(f"put back {final}, which an interrupted run had moved aside")
                continue
        elif not entry.startswith(STAGING):
            continue
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        else:
            os.unlink(path)
        done.append(f"removed {path}, left by an interrupted run")
    return done


# ---- Mirroring -----------------------------------------------------------------

class MirrorError(Exception):
    """A mirror that cannot be made, with what to do."""


def consumer_files(root, leave_out=()):
    """(path relative to root, path) of each file a consumer reads in the
    repository at root, sorted: links followed, names starting with "."
    (the run folders, the pointers, the lock, a killed run's staging) and
    links that lead nowhere (a killed run's) left out, and so are the
    artifacts of leave_out ("group:artifact"). A folder reached by two
    paths (through a link) gives its files under both, as a consumer reads
    them; only a link back to a folder it lies in (a loop) is not followed.
    A folder that cannot be read is an OSError, never a file fewer."""
    skip = {os.path.join(*g.split("."), a) for g, a in (x.split(":", 1) for x in leave_out)}
    out = []

    def walk(path, rel, above):
        st = os.stat(path)
        here = (st.st_dev, st.st_ino)
        if here in above:
            return
        for name in sorted(os.listdir(path)):
            if name.startswith("."):
                continue
            full, r = os.path.join(path, name), os.path.normpath(os.path.join(rel, name))
            if os.path.isdir(full):
                if r not in skip:
                    walk(full, r, above | {here})
            elif os.path.isfile(full):
                out.append((r, full))

    walk(root, ".", frozenset())
    return sorted(out)


def _same_bytes(a, b):
    if os.path.getsize(a) != os.path.getsize(b):
        return False
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(1 << 20), fb.read(1 << 20)
            if x != y:
                return False
            if not x:
                return True


def mirror(root, site, leave_out=()):
    """Copies what a consumer reads in the repository at root (the files
    consumer_files() gives) into a new folder in site, on disk, then turns
    the link site/current to it in one rename and removes the copy it led
    to: a web server serving site/current, or an upload of its files, reads
    a whole repository at every instant, and its files are plain files (a
    file as it was in the last copy is a hard link to it). It holds the
    repository's lock shared (no run writes it meanwhile, other mirrors may
    read it) and site's alone; a mirror killed at any instant leaves
    site/current as it was, and the next one removes what it left.
    Returns (what it removed of a killed mirror, as sentences; files
    copied; files linked to the last copy's)."""
    if not os.path.isdir(root):
        raise MirrorError(f"{root}: no repository there")
    if (os.path.realpath(site) + os.sep).startswith(os.path.realpath(root) + os.sep):
        raise MirrorError(f"{site}: inside the repository it mirrors (give a folder outside it)")
    current = os.path.join(site, CURRENT)
    if os.path.lexists(current) and not os.path.islink(current):
        raise MirrorError(f"{current}: not the link a mirror turns (move it away)")
    make_folders(site)
    pointer = Pointer(site, CURRENT, lambda sub: site, depth=0)
    try:
        with holding(site), holding(root, shared=True):
            done = clean_stale(site)
            last = pointer.target()
            for run in pointer.runs():
                if run != last:
                    shutil.rmtree(run)
                    done.append(f"removed {run}, left by an interrupted mirror")
            run = pointer.new_run()
            copied = linked = 0
            for rel, src in consumer_files(root, leave_out):
                dst, before = os.path.join(run, rel), last and os.path.join(last, rel)
                if not os.path.isdir(os.path.dirname(dst)):
                    os.makedirs(os.path.dirname(dst))
                if before and os.path.isfile(before) and _same_bytes(src, before):
                    os.link(before, dst)
                    linked += 1
                else:
                    _copy(src, dst)
                    copied += 1
            _sync_folders(run)
            pointer.point(run)
            if last:
                shutil.rmtree(last)
    except Busy as e:
        raise MirrorError(f"{e.args[0]} is in use: " + (
            "another mirror is writing it" if e.args[0] == site else "a run of "
            "package_android.py is writing it; mirror it once the run has ended")) from None
    return done, copied, linked


def main(argv):
    ap = argparse.ArgumentParser(
        prog="maven_layout.py", description="Copies a repository as a consumer reads it.")
    sub = ap.add_subparsers(dest="command", required=True)
    m = sub.add_parser("mirror", help="copy REPOSITORY's files, links followed, into "
                       "SITE/current, a link turned in one rename")
    m.add_argument("repository", help="the repository (such as dist/maven)")
    m.add_argument("site", help="the folder whose current is served or uploaded")
    m.add_argument("--leave-out", action="append", default=[], metavar="GROUP:ARTIFACT",
                   help="an artifact left out of the copy (such as "
                   "com.quenlarorvanta:wishlist-glibc-standin)")
    a = ap.parse_args(argv)
    bad = [x for x in a.leave_out if not re.fullmatch(r"[\w.-]+:[\w.-]+", x)]
    if bad:
        ap.error(f"--leave-out wants GROUP:ARTIFACT, got {', '.join(map(repr, bad))}")
    try:
        done, copied, linked = mirror(os.path.abspath(a.repository), os.path.abspath(a.site),
                                      a.leave_out)
    except MirrorError as e:
        print(f"maven_layout: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"maven_layout: {e.filename}: {e.strerror}" if e.filename else
              f"maven_layout: {e}", file=sys.stderr)
        return 1
    for d in done:
        print(f"maven_layout: {d}", file=sys.stderr)
    print(f"maven_layout: {os.path.join(a.site, CURRENT)}: {copied + linked} files ({linked} as "
          "they were in the last copy, linked to it)", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

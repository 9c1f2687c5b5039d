"""A Maven repository on disk that releases are added to, one version at a
time: each file with the .md5, .sha1, .sha256 and .sha512 files Maven and
Gradle check, and per artifact a maven-metadata.xml listing every version
the folder holds. Nothing here deletes a version other than the one being
published, and nothing is lost to a run killed at any point:

- a folder is put in place by replace_dir(): copied beside its place
  (".staging-<name>-<random>", the same file system), then swapped in one
  rename; the old one is deleted only once the new one is in place;
- a file rewritten in place is written beside it and renamed over it
  (write_atomic());
- what a killed run leaves, clean_stale() removes (or puts back) on the
  next run, under that run's lock.
"""
import ctypes
import datetime
import errno
import functools
import hashlib
import os
import re
import secrets
import shutil
from xml.sax.saxutils import escape

DIGESTS = (("md5", hashlib.md5), ("sha1", hashlib.sha1), ("sha256", hashlib.sha256),
           ("sha512", hashlib.sha512))
# What a run makes beside its places and removes once they are in place:
# what a killed run leaves under these names is removed (STAGING) or put
# back (REPLACED, a folder moved aside) by clean_stale().
STAGING, REPLACED = ".staging-", ".replaced-"


def digests(path):
    with open(path, "rb") as f:
        data = f.read()
    return {name: fn(data).hexdigest() for name, fn in DIGESTS}


def _beside(path, prefix):
    parent, name = os.path.split(path)
    return os.path.join(parent, f"{prefix}{name}-{secrets.token_hex(4)}")


def write_atomic(path, data):
    """Writes data (bytes or text) to path through a file beside it renamed
    over it: a reader, or a run killed meanwhile, sees the old file or the
    new one."""
    tmp = _beside(path, STAGING)
    with open(tmp, "wb") as f:
        f.write(data.encode("utf-8") if isinstance(data, str) else data)
    os.replace(tmp, path)


def copy_atomic(src, path):
    """Copies the file src to path as write_atomic() writes."""
    tmp = _beside(path, STAGING)
    shutil.copyfile(src, tmp)
    os.replace(tmp, path)


def with_checksums(path):
    """Writes path's .md5, .sha1, .sha256 and .sha512 files, as Maven does."""
    for name, value in digests(path).items():
        write_atomic(f"{path}.{name}", value)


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
        staging, to be put at version_dir() by replace_dir(); returns that
        folder."""
        d = os.path.join(staging, artifact, version)
        os.makedirs(d)
        for suffix, src in files.items():
            dst = os.path.join(d, f"{artifact}-{version}{suffix}")
            shutil.copyfile(src, dst)
            with_checksums(dst)
        return d

    def write_metadata(self, artifact, releases):
        """maven-metadata.xml of every version present: latest the highest,
        release the highest too when releases holds (none otherwise)."""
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
        path = os.path.join(self.artifact_dir(artifact), "maven-metadata.xml")
        write_atomic(path, "\n".join(lines))
        with_checksums(path)
        return versions


# ---- Putting folders in place ----------------------------------------------

def _exchange(a, b):
    """Swaps the paths a and b in one step (renameat2 RENAME_EXCHANGE);
    False where the system or file system cannot."""
    fn = _renameat2()
    if fn is None:
        return False
    if fn(-100, os.fsencode(a), -100, os.fsencode(b), 2) == 0:  # AT_FDCWD, RENAME_EXCHANGE
        return True
    err = ctypes.get_errno()
    if err in (errno.EINVAL, errno.ENOSYS, errno.ENOTSUP, errno.EOPNOTSUPP):
        return False
    raise OSError(err, os.strerror(err), a, None, b)


@functools.lru_cache(maxsize=None)
def _renameat2():
    if os.environ.get("TARVO_NO_RENAME_EXCHANGE"):  # the tests' way to the fallback
        return None
    try:
        fn = ctypes.CDLL(None, use_errno=True).renameat2
    except (OSError, AttributeError):
        return None
    fn.argtypes = (ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_uint)
    return fn


def replace_dir(staged, final):
    """Puts a copy of the folder staged at final, replacing what final held;
    True when it replaced something. A run killed at any point leaves final
    as it was or as staged, never neither: the copy is made beside final and
    swapped in one rename (where the file system cannot swap, final is moved
    aside as .replaced-<name>-* first, and clean_stale() puts it back if the
    run ends there); the old folder is deleted last."""
    if os.path.islink(final) or os.path.lexists(final) and not os.path.isdir(final):
        raise OSError(errno.EEXIST, "in the way, and not a folder this script made", final)
    os.makedirs(os.path.dirname(final), exist_ok=True)
    new = _beside(final, STAGING)
    shutil.copytree(staged, new)
    if not os.path.isdir(final):
        os.rename(new, final)
        return False
    if _exchange(new, final):
        old = new
    else:
        old = _beside(final, REPLACED)
        os.rename(final, old)
        os.rename(new, final)
    shutil.rmtree(old)
    return True


def clean_stale(folder):
    """What killed runs left in folder: their staging removed, a folder
    moved aside put back where nothing took its place (removed where
    something did). Returns what it did, as sentences."""
    done = []
    try:
        entries = sorted(os.listdir(folder))
    except FileNotFoundError:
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

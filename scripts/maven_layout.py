"""A Maven repository on disk that releases are added to, one version at a
time: each file with the .md5, .sha1, .sha256 and .sha512 files Maven and
Gradle check, and per artifact a maven-metadata.xml listing every version
the folder holds. Nothing here deletes a version other than the one being
published.
"""
import datetime
import hashlib
import os
import re
import shutil
from xml.sax.saxutils import escape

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


def version_key(version):
    """Maven's order for the versions this project writes: numbers compared
    as numbers, and a version with a qualifier (1.0.0-glibc-standin) before
    the same numbers without one."""
    numbers, _, qualifier = version.partition("-")
    parts = tuple(int(p) if p.isdigit() else 0 for p in numbers.split("."))
    while parts and parts[-1] == 0:
        parts = parts[:-1]
    return (parts, 0 if qualifier else 1, qualifier)


class Repository:
    def __init__(self, root, group):
        self.root, self.group = root, group

    def artifact_dir(self, artifact):
        return os.path.join(self.root, *self.group.split("."), artifact)

    def version_dir(self, artifact, version):
        return os.path.join(self.artifact_dir(artifact), version)

    def versions(self, artifact):
        """The versions present: folders holding the version's POM."""
        base = self.artifact_dir(artifact)
        if not os.path.isdir(base):
            return []
        found = [v for v in os.listdir(base)
                 if os.path.isfile(os.path.join(base, v, f"{artifact}-{v}.pom"))]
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

    def write_metadata(self, artifact, is_release):
        """maven-metadata.xml of every version present: latest the highest,
        release the highest for which is_release(version) holds (none when
        no version does)."""
        versions = self.versions(artifact)
        releases = [v for v in versions if is_release(v)]
        stamp = os.environ.get("SOURCE_DATE_EPOCH")
        now = datetime.datetime.fromtimestamp(int(stamp), datetime.timezone.utc) if stamp \
            else datetime.datetime.now(datetime.timezone.utc)
        lines = ['<?xml version="1.0" encoding="UTF-8"?>', "<metadata>",
                 f"  <groupId>{escape(self.group)}</groupId>",
                 f"  <artifactId>{escape(artifact)}</artifactId>", "  <versioning>"]
        if versions:
            lines.append(f"    <latest>{escape(versions[-1])}</latest>")
        if releases:
            lines.append(f"    <release>{escape(releases[-1])}</release>")
        lines.append("    <versions>")
        lines += [f"      <version>{escape(v)}</version>" for v in versions]
        lines += ["    </versions>", f"    <lastUpdated>{now:%Y%m%d%H%M%S}</lastUpdated>",
                  "  </versioning>", "</metadata>", ""]
        path = os.path.join(self.artifact_dir(artifact), "maven-metadata.xml")
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(lines))
        with_checksums(path)
        return versions


def replace_dir(staged, final):
    """Puts the folder staged at final, replacing only what final held;
    True when it replaced something."""
    replaced = os.path.isdir(final)
    if replaced:
        shutil.rmtree(final)
    os.makedirs(os.path.dirname(final), exist_ok=True)
    os.replace(staged, final)
    return replaced


def is_numeric_version(version):
    """major[.minor[.patch[.tweak]]], all numbers, as CMake (and so Prefab)
    takes versions."""
    return re.fullmatch(r"\d+(\.\d+){0,3}", version) is not None

#!/usr/bin/env bash
# Runs tests/host_jar_test.sh over a Maven repository that stands in for the
# release's: the host artefact com.quenlarorvanta:wishlist-host:VERSION in
# its agreed layout, made here from one build's Java API and objects (the
# build machine's platform only), with the checksums Maven checks.
#   host_jar_fixture.sh BUILD_DIR VERSION
set -euo pipefail
build=$(cd "$1" && pwd) version=$2
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

case $(uname -m) in
  x86_64) platform=linux-x86_64 ;;
  aarch64) platform=linux-aarch64 ;;
  *) echo "host jar fixture: no host artefact for $(uname -m)"; exit 1 ;;
esac
natives="$work/jar/com/quenlarorvanta/wishlist/native/$platform"
mkdir -p "$natives"
cp "$build/src/libquenlar-orvanta-wishlist-client.so" "$build/java/libquenlar-orvanta-wishlist-jni.so" \
  "$natives/"
(cd "$natives" && sha256sum libquenlar-orvanta-wishlist-client.so libquenlar-orvanta-wishlist-jni.so \
  >SHA256SUMS)
(cd "$work/jar" && jar --extract --file "$build/java/quenlar-orvanta-wishlist.jar")

base="$work/repo/com/quenlarorvanta/wishlist-host"
dir="$base/$version"
mkdir -p "$dir"
jar --create --file "$dir/wishlist-host-$version.jar" -C "$work/jar" .
cat >"$dir/wishlist-host-$version.pom" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<project xmlns="http://maven.apache.org/POM/4.0.0">
  <modelVersion>4.0.0</modelVersion>
  <groupId>com.quenlarorvanta</groupId>
  <artifactId>wishlist-host</artifactId>
  <version>$version</version>
  <packaging>jar</packaging>
</project>
XML
cat >"$base/maven-metadata.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<metadata>
  <groupId>com.quenlarorvanta</groupId>
  <artifactId>wishlist-host</artifactId>
  <versioning><release>$version</release><versions><version>$version</version></versions></versioning>
</metadata>
XML
for f in "$dir"/* "$base/maven-metadata.xml"; do
  for algo in md5 sha1 sha256 sha512; do
    "${algo}sum" "$f" | cut -d' ' -f1 | tr -d '\n' >"$f.$algo"
  done
done
bash "$src/tests/host_jar_test.sh" "$work/repo" "$version"

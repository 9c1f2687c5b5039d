#!/usr/bin/env bash
# The host artefact as an app team's JVM unit tests take it: Maven 3.8
# resolves com.quenlarorvanta:wishlist-host:VERSION from the Maven
# repository REPO (offline, checksums enforced), compiles the JUnit 5 test
# tests/host/WishlistHostTest.java against that jar alone, and the test runs
# from an empty directory with a library path that holds nothing, so the
# natives can only come from the jar; then again with the jar's client alone
# on LD_LIBRARY_PATH, from where the loader must not take it. Each run has a
# java.io.tmpdir of its own, which it must leave empty, and the first one
# finds there what a killed JVM left, which it must remove; a
# java.io.tmpdir that others can write without the sticky bit is refused.
#   host_jar_test.sh REPO VERSION
# Needs Maven, Debian's Maven repository (/usr/share/maven-repo, for the
# compiler plugin and JUnit) and JUnit's console launcher.
set -euo pipefail
repo=$(cd "$1" && pwd) version=$2
src=$(cd "$(dirname "$0")/.." && pwd)
launcher=${JUNIT_CONSOLE:-/usr/share/java/junit-platform-console-standalone.jar}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/settings.xml" <<XML
<settings>
  <localRepository>$work/m2</localRepository>
  <mirrors>
    <mirror><id>debian</id><mirrorOf>central</mirrorOf><url>file:///usr/share/maven-repo</url></mirror>
  </mirrors>
</settings>
XML
mkdir -p "$work/app/src/test/java" "$work/empty"
cp "$src/tests/host/WishlistHostTest.java" "$work/app/src/test/java/"
cat >"$work/app/pom.xml" <<XML
<project xmlns="http://maven.apache.org/POM/4.0.0">
  <modelVersion>4.0.0</modelVersion>
  <groupId>com.example</groupId>
  <artifactId>app-unit-tests</artifactId>
  <version>1</version>
  <properties>
    <maven.compiler.source>8</maven.compiler.source>
    <maven.compiler.target>8</maven.compiler.target>
    <project.build.sourceEncoding>UTF-8</project.build.sourceEncoding>
  </properties>
  <repositories>
    <repository>
      <id>wishlist</id>
      <url>file://$repo</url>
      <releases><checksumPolicy>fail</checksumPolicy></releases>
    </repository>
  </repositories>
  <dependencies>
    <dependency>
      <groupId>com.quenlarorvanta</groupId>
      <artifactId>wishlist-host</artifactId>
      <version>$version</version>
      <scope>test</scope>
    </dependency>
    <dependency>
      <groupId>org.junit.jupiter</groupId>
      <artifactId>junit-jupiter-api</artifactId>
      <version>5.9.2</version>
      <scope>test</scope>
    </dependency>
  </dependencies>
</project>
XML
# Offline, with the file: repositories allowed; no other is named.
(cd "$work/app" && mvn -B -q -o -Daether.offline.protocols=file -s "$work/settings.xml" \
  org.apache.maven.plugins:maven-compiler-plugin:3.10.1:testCompile) ||
  { echo "host jar test: the consumer did not resolve or compile"; exit 1; }
jar="$work/m2/com/quenlarorvanta/wishlist-host/$version/wishlist-host-$version.jar"
[[ -f $jar ]] || { echo "host jar test: Maven resolved no $jar"; exit 1; }

# consumer TMPDIR JAVA_OPTION ENV... : the consumer's test in a JVM started
# with java.io.tmpdir TMPDIR, the option (or none, for "") and the
# environment ENV; its output in out.log.
consumer() {
  local tmpdir=$1 option=$2
  shift 2
  (cd "$work/empty" && env "$@" java -Xcheck:jni -Djava.io.tmpdir="$tmpdir" ${option:+"$option"} \
    -jar "$launcher" --disable-banner --disable-ansi-colors --details=tree --fail-if-no-tests \
    --class-path "$jar:$work/app/target/test-classes" --select-class WishlistHostTest 2>&1) |
    tee "$work/out.log"  # pipefail: the test's status
}
# run LABEL JAVA_OPTION ENV... : the consumer's test passes, and leaves its
# java.io.tmpdir empty.
run() {
  local label=$1 status=0
  shift
  echo "-- $label"
  rm -rf "$work/tmp" && mkdir -m 0700 "$work/tmp"
  if [[ -n ${LEFT:-} ]]; then mkdir -m 0700 "$work/tmp/$LEFT" && : >"$work/tmp/$LEFT/lock"; fi
  consumer "$work/tmp" "$@" || status=$?
  if grep -q "WARNING in native method" "$work/out.log"; then status=1; fi
  if [[ -n $(ls -A "$work/tmp") ]]; then echo "left in java.io.tmpdir: $(ls -A "$work/tmp")"; status=1; fi
  if [[ $status -ne 0 ]]; then echo "host jar test: failed ($label)"; exit 1; fi
}
# What a JVM killed as it unpacked leaves: a directory with a lock file no
# one holds.
LEFT=wishlist-natives-0123456789abcdef0123456789abcdef run \
  "no library path, a killed JVM's directory in java.io.tmpdir" \
  -Djava.library.path="$work/empty" -u LD_LIBRARY_PATH
# A client on LD_LIBRARY_PATH (which HotSpot puts on java.library.path) but
# no glue: both objects still come from the jar, never one of each.
case $(uname -m) in
  x86_64) platform=linux-x86_64 ;;
  aarch64) platform=linux-aarch64 ;;
  *) platform= ;;
esac
if [[ -n $platform ]]; then
  mkdir "$work/client-only"
  (cd "$work/client-only" &&
    unzip -q -j "$jar" "com/quenlarorvanta/wishlist/native/$platform/libquenlar-orvanta-wishlist-client.so")
  run "a client alone on LD_LIBRARY_PATH" "" LD_LIBRARY_PATH="$work/client-only"
fi
# Another user could swap the copies in this java.io.tmpdir: the first use
# of the API says so, and nothing is written there.
echo "-- a java.io.tmpdir that others can write, without the sticky bit"
mkdir -m 0777 "$work/open"
if consumer "$work/open" -Djava.library.path="$work/empty" -u LD_LIBRARY_PATH >/dev/null; then
  echo "host jar test: failed (a world-writable java.io.tmpdir was used)"; exit 1
fi
open=$(cd "$work/open" && pwd -P)  # as the loader names it
refusal="UnsatisfiedLinkError: refusing to unpack the wishlist's native libraries under $open:"
refusal+=" $open can be written by other users and has no sticky bit (mode 0777)"
grep -qF "$refusal" "$work/out.log" ||
  { cat "$work/out.log"; echo "host jar test: failed (no refusal of $work/open)"; exit 1; }
[[ -z $(ls -A "$work/open") ]] || { echo "host jar test: failed (written to $work/open)"; exit 1; }
echo "host jar test: passed"

#!/usr/bin/env bash
# Kotlin's view of the Java API: tests/kotlin/TypedApi.kt (properties,
# nullable parameters, read-only items) must compile against the jar, and
# tests/kotlin/NullableId.kt (a String? id) and MutableItems.kt (adding to
# items()) must not. (A List<String?> page for wishedAmong cannot be among
# them: this Kotlin reads no type-use annotation of a type argument from a
# class file, so List<@NotNull String> would compile it all the same; the
# Javadoc says the ids must not be null.)
#   kotlin_api_test.sh KOTLINC API_JAR SOURCE_DIR
set -uo pipefail
kotlinc=$1 jar=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! "$kotlinc" -nowarn -cp "$jar" -d "$work/ok" "$src/tests/kotlin/TypedApi.kt" >"$work/ok.log" 2>&1; then
  cat "$work/ok.log"
  echo "kotlin api test: TypedApi.kt does not compile"
  exit 1
fi
# Each must fail to compile, for the reason given: its compiler message.
for bad in "NullableId.kt:String?" "MutableItems.kt:unresolved reference: add"; do
  file=${bad%%:*} why=${bad#*:}
  if "$kotlinc" -nowarn -cp "$jar" -d "$work/bad" "$src/tests/kotlin/$file" >"$work/bad.log" 2>&1; then
    echo "kotlin api test: $file compiled"
    exit 1
  fi
  if ! grep -qF "$why" "$work/bad.log"; then
    cat "$work/bad.log"
    echo "kotlin api test: $file failed for another reason"
    exit 1
  fi
done
echo "kotlin api test: passed"

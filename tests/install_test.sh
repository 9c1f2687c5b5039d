#!/usr/bin/env bash
# Installs the build into a temporary prefix, then builds and runs a C
# consumer against it through CMake's find_package and through pkg-config,
# and runs the installed tarvo tool.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 src=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/prefix"

cmake --install "$build" --prefix "$prefix" >/dev/null
so=$(find "$prefix" -name 'libquenlar-orvanta-wishlist-client.so' -print -quit)
[[ -n "$so" ]] || { echo "no shared object installed"; exit 1; }
libdir=$(dirname "$so")
[[ -f "$prefix/include/tarvo.h" ]] || { echo "no header installed"; exit 1; }

echo "-- through find_package(tarvo CONFIG)"
cmake -S "$src/tests/consumer" -B "$tmp/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$tmp/cmake-build" >/dev/null
"$tmp/cmake-build/consumer"

echo "-- through pkg-config"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror -o "$tmp/consumer-pc" "$src/tests/consumer/main.c" \
  $(pkg-config --cflags --libs tarvo)
LD_LIBRARY_PATH="$libdir" "$tmp/consumer-pc"
[[ "$(pkg-config --modversion tarvo)" == 1.0.0 ]]

echo "-- the installed tool finds the installed library"
"$prefix/bin/tarvo" selftest | grep -qx 'selftest: 0'
echo "install test passed"

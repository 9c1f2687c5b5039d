#!/usr/bin/env bash
# Installs the build into a temporary prefix, then builds and runs a C
# consumer against it through CMake's find_package and through pkg-config,
# and runs the installed tarvo tool.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
# In a cross build, TARVO_TOOLCHAIN and TARVO_CC build the consumer for the
# target and TARVO_RUN (the emulator) runs it.
set -euo pipefail
build=$1 src=$2
read -r -a run <<<"${TARVO_RUN:-}"
read -r -a cc <<<"${TARVO_CC:-cc}"
toolchain=()
[[ -n "${TARVO_TOOLCHAIN:-}" ]] && toolchain=(-DCMAKE_TOOLCHAIN_FILE="$TARVO_TOOLCHAIN")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/prefix"

cmake --install "$build" --prefix "$prefix" >/dev/null
so=$(find "$prefix" -name 'libquenlar-orvanta-wishlist-client.so' -print -quit)
[[ -n "$so" ]] || { echo "no shared object installed"; exit 1; }
libdir=$(dirname "$so")
[[ -f "$prefix/include/tarvo.h" ]] || { echo "no header installed"; exit 1; }

echo "-- through find_package(tarvo CONFIG)"
# tarvo_DIR, not only the prefix: a cross toolchain looks for packages under
# its sysroot only.
config=$(dirname "$(find "$prefix" -name tarvoConfig.cmake -print -quit)")
cmake -S "$src/tests/consumer" -B "$tmp/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
  -Dtarvo_DIR="$config" "${toolchain[@]}" >/dev/null
cmake --build "$tmp/cmake-build" >/dev/null
LD_LIBRARY_PATH="$libdir" "${run[@]}" "$tmp/cmake-build/consumer"

echo "-- through pkg-config"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046
"${cc[@]}" -std=c99 -Wall -Werror -o "$tmp/consumer-pc" "$src/tests/consumer/main.c" \
  $(pkg-config --cflags --libs tarvo)
LD_LIBRARY_PATH="$libdir" "${run[@]}" "$tmp/consumer-pc"
[[ "$(pkg-config --modversion tarvo)" == 1.0.0 ]]

echo "-- the installed tool finds the installed library"
if [[ ${#run[@]} -gt 0 ]]; then
  # Under an emulator /proc/self/exe may name the emulator, not the tool:
  # the tool's fallback, the loader's search path, is what finds it then.
  LD_LIBRARY_PATH="$libdir" "${run[@]}" "$prefix/bin/tarvo" selftest | grep -qx 'selftest: 0'
else
  "$prefix/bin/tarvo" selftest | grep -qx 'selftest: 0'
fi
echo "install test passed"

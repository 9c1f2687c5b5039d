#!/usr/bin/env bash
# Runs the whole test suite: installs what is missing, then builds and tests
# the library in each configuration with warnings as errors.
#   release            the shipped configuration (g++), with the install,
#                      ABI and quick benchmark checks
#   asan               AddressSanitizer + UndefinedBehaviorSanitizer (clang)
#   tsan               ThreadSanitizer (clang), another default hub base
#   fuzz               the libFuzzer harnesses under ASan + UBSan, each run
#                      for TARVO_FUZZ_SECONDS (default 60)
#   lld                linked with lld, as the NDK links (clang)
#   emutls             thread_local as emulated TLS, as Android API 28 has it
#                      (clang, lld)
#   o3                 g++ Release (-O3), built only: its warnings differ
# Build trees go to build-ci/<name>. The output ends with ctest's summary of
# the release build.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build-ci"
jobs=$(nproc 2>/dev/null || echo 2)

bash "$root/scripts/install-deps.sh"

# build NAME [cmake options...]: configures and builds build-ci/NAME, showing
# the log only when something fails.
build() {
  local name=$1 dir="$out/$1"
  shift
  mkdir -p "$dir"
  printf '== %s: build\n' "$name"
  if ! { cmake -S "$root" -B "$dir" -DTARVO_WARNINGS_AS_ERRORS=ON "$@" &&
         cmake --build "$dir" -j "$jobs"; } >"$dir/build.log" 2>&1; then
    tail -n 60 "$dir/build.log"
    printf '== %s: build failed (log: %s)\n' "$name" "$dir/build.log"
    exit 1
  fi
}

# check NAME [ctest options...]: runs the suite of build-ci/NAME.
check() {
  local name=$1
  shift
  printf '== %s: test\n' "$name"
  ctest --test-dir "$out/$name" --output-on-failure -j "$jobs" "$@"
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
clang=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)

build asan "${clang[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVO_SANITIZE=address,undefined
check asan

# Also built with another default hub base: nothing may depend on its value.
build tsan "${clang[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVO_SANITIZE=thread \
  -DTARVO_DEFAULT_HUB_BASE=https://wishlist-hub.test:8443
check tsan

build fuzz "${clang[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVO_SANITIZE=address,undefined \
  -DTARVO_BUILD_FUZZERS=ON -DTARVO_BUILD_TESTS=OFF -DTARVO_BUILD_TOOLS=OFF \
  -DTARVO_FUZZ_SECONDS="${TARVO_FUZZ_SECONDS:-60}"
check fuzz

build lld "${clang[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld \
  -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld
check lld

build emutls "${clang[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVO_EMULATED_TLS=ON \
  -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld
check emutls

build o3 -DCMAKE_BUILD_TYPE=Release -DTARVO_BUILD_TESTS=OFF -DTARVO_BUILD_JAVA=OFF

build release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVO_BUILD_BENCHMARKS=ON
check release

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
#   o3                 g++ Release (-O3, no debug information), the suite
#   bundled            yyjson compiled in from its release archive, as on
#                      Android (x86_64, clang, lld, emulated TLS)
#   arm64-v8a, armeabi-v7a, x86
#                      the other Android architectures, as bundled, cross-
#                      built against Debian's sysroots and run under qemu-user
#                      (x86: on the host CPU through the sysroot's loader)
#   gnu-<abi>          the same objects linked by GNU ld (g++ cross), for
#                      the packaging checks only
#   aar                the four-ABI AAR (a glibc stand-in) from bundled and
#                      the three cross builds and the host jar from bundled
#                      and arm64-v8a, in the Maven repository build-ci/dist/maven,
#                      checked; two releases in turn into one repository
#   host jar           a JUnit 5 test of an app team, on the host jar from
#                      that repository alone
# Build trees go to build-ci/<name>. The output ends with ctest's summary of
# the release build.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build-ci"
jobs=$(nproc 2>/dev/null || echo 2)

bash "$root/scripts/install-deps.sh"

# The bundled builds compile yyjson from its release archive: it is found
# (or downloaded) once, before the first build, so that a clone without one
# learns it at once, with the places it may go (the README's Testing).
mkdir -p "$out"
printf '== yyjson archive\n'
cmake -DTARVO_BINARY_DIR="$out" -DTARVO_RESULT="$out/yyjson-archive" \
  -P "$root/cmake/TarvoYyjsonArchive.cmake"
archive=$(<"$out/yyjson-archive")

# build NAME [cmake options...]: configures and builds build-ci/NAME, showing
# the log only when something fails.
build() {
  local name=$1 dir="$out/$1"
  shift
  mkdir -p "$dir"
  printf '== %s: build\n' "$name"
  # -DBUILD_TARGET=T builds only target T (it is no CMake option).
  local args=() target=()
  for a in "$@"; do
    case $a in
      -DBUILD_TARGET=*) target=(--target "${a#-DBUILD_TARGET=}") ;;
      *) args+=("$a") ;;
    esac
  done
  if ! { cmake -S "$root" -B "$dir" -DTARVO_WARNINGS_AS_ERRORS=ON "${args[@]}" &&
         cmake --build "$dir" -j "$jobs" "${target[@]}"; } >"$dir/build.log" 2>&1; then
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
  ctest --test-dir "$out/$name" --output-on-failure --no-tests=error -j "$jobs" "$@"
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

build o3 -DCMAKE_BUILD_TYPE=Release -DTARVO_BUILD_TESTS=ON -DTARVO_BUILD_JAVA=ON
check o3

# yyjson compiled in, from the archive found above (checked again).
bundled=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVO_BUNDLED_YYJSON=ON -DTARVO_EMULATED_TLS=ON
  -DTARVO_YYJSON_ARCHIVE="$archive")

build bundled "${clang[@]}" "${bundled[@]}" -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld \
  -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld
check bundled

# GNU ld builds: g++ has no emulated TLS (nor does the library need it).
gnu=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVO_BUNDLED_YYJSON=ON -DTARVO_YYJSON_ARCHIVE="$archive")

# The other architectures: triple of the toolchain file, Android ABI.
cross=(aarch64-linux-gnu:arm64-v8a arm-linux-gnueabihf:armeabi-v7a i686-linux-gnu:x86)
for pair in "${cross[@]}"; do
  triple=${pair%%:*} abi=${pair#*:}
  build "$abi" "${bundled[@]}" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/$triple.cmake"
  check "$abi"
done
for pair in "${cross[@]}"; do
  triple=${pair%%:*} abi=${pair#*:}
  build "gnu-$abi" "${gnu[@]}" -DCMAKE_SYSTEM_NAME=Linux \
    -DCMAKE_SYSTEM_PROCESSOR="${triple%%-*}" -DCMAKE_C_COMPILER="$triple-gcc" \
    -DCMAKE_CXX_COMPILER="$triple-g++" -DTARVO_BUILD_JAVA=OFF -DTARVO_BUILD_TOOLS=OFF \
    -DTARVO_INSTALL=OFF -DTARVO_BUILD_TESTS=ON -DBUILD_TARGET=tarvo
  check "gnu-$abi" -R '^packaging$'
done

# The release packaging into build-ci/dist: the four-ABI AAR from bundled and
# the cross builds (glibc objects: the stand-in wishlist-glibc-standin 1.0.0)
# and the host jar from bundled and arm64-v8a (wishlist-host 1.0.0), checked;
# then two releases in turn, and a release beside a stand-in, resolved by
# Maven.
printf '== aar: test\n'
python3 "$root/tests/aar_test.py" "$root" --out "$out/dist" --releases --resolve \
  --abi x86_64="$out/bundled" --abi arm64-v8a="$out/arm64-v8a" \
  --abi armeabi-v7a="$out/armeabi-v7a" --abi x86="$out/x86" \
  --host linux-x86_64="$out/bundled" --host linux-aarch64="$out/arm64-v8a"

# The host jar as an app team's JVM unit test takes it from that repository.
printf '== host jar: test\n'
version=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["version"])' \
  "$out/bundled/tarvo-build.json")
bash "$root/tests/host_jar_test.sh" "$out/dist/maven" "$version"

build release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVO_BUILD_BENCHMARKS=ON
check release

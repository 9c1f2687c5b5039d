#!/usr/bin/env bash
# Records the public ABI of a built shared object as the baseline that the
# abi test compares against. Run it only for an intended interface change.
# One baseline per word size: abi/tarvo-64.abi from a 64-bit build (such as
# x86-64), abi/tarvo-32.abi from a 32-bit one (such as build-ci/armv7).
# Usage: scripts/update-abi-baseline.sh [BUILD_DIR]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
so="${1:-$root/build}/src/libquenlar-orvanta-wishlist-client.so"
[[ -f "$so" ]] || { echo "no $so: build first" >&2; exit 1; }
case "$(od -An -j4 -N1 -tu1 "$so" | tr -d ' ')" in  # EI_CLASS
  1) bits=32 ;;
  2) bits=64 ;;
  *) echo "$so: not an ELF object" >&2; exit 1 ;;
esac
abidw --exported-interfaces-only --no-corpus-path \
  --no-comp-dir-path --short-locs --no-elf-needed \
  --out-file "$root/abi/tarvo-$bits.abi" "$so"
echo "updated abi/tarvo-$bits.abi from $so"

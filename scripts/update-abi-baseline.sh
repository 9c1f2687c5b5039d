#!/usr/bin/env bash
# Records the public ABI of a built shared object as the baseline that the
# abi test compares against. Run it only for an intended interface change.
# Usage: scripts/update-abi-baseline.sh [BUILD_DIR]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
so="${1:-$root/build}/src/libquenlar-orvanta-wishlist-client.so"
[[ -f "$so" ]] || { echo "no $so: build first" >&2; exit 1; }
abidw --exported-interfaces-only --no-corpus-path \
  --no-comp-dir-path --short-locs --no-elf-needed \
  --out-file "$root/abi/tarvo.abi" "$so"
echo "updated abi/tarvo.abi from $so"

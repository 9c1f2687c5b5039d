#!/usr/bin/env bash
# The C and C++ sources as the repository's .clang-format lays them out, by
# clang-format 14 (another version lays some lines out otherwise). To lay
# them out so: clang-format-14 -i $(git ls-files '*.c' '*.cpp' '*.h').
#   format_test.sh ROOT
set -euo pipefail
root=$1
fmt=$(command -v clang-format-14 || command -v clang-format || true)
if [[ -z $fmt ]] || ! "$fmt" --version | grep -q 'version 14\.'; then
  echo "format_test: clang-format 14 not found (scripts/install-deps.sh installs clang-format-14)"
  exit 1
fi
cd "$root"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
else
  mapfile -t files < <(find bench examples fuzz include java src tests tools \
    \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -type f | sort)
fi
"$fmt" --dry-run -Werror "${files[@]}"
echo "format_test: ${#files[@]} files as .clang-format lays them out"

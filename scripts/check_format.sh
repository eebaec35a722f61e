#!/usr/bin/env bash
# Fails when a C++ file of the tree differs from what clang-format makes of it (root
# .clang-format). Lists the files; `clang-format -i FILE` mends one.
set -euo pipefail
cd "$(dirname "$0")/.."
# The tracked files; outside a git checkout (an exported tree) every C++ file under the sources.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
else
  mapfile -t files < <(find app runner tests bench fuzz tools \( -name '*.cpp' -o -name '*.h' \) -type f | sort)
fi
if [ ${#files[@]} -eq 0 ]; then
  echo "format check: no C++ files found"
  exit 1
fi
# One run over every file: each difference is reported as "file:line:column: error: ...".
mapfile -t unformatted < <(clang-format --dry-run --Werror "${files[@]}" 2>&1 |
  sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: .*/\1/p' | sort -u)
if [ ${#unformatted[@]} -gt 0 ]; then
  for file in "${unformatted[@]}"; do
    echo "$file: not formatted (clang-format -i $file)"
  done
  echo "format check: ${#unformatted[@]} of ${#files[@]} files not formatted"
  exit 1
fi
echo "format check: ${#files[@]} files formatted"

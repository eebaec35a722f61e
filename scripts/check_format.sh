#!/usr/bin/env bash
# Fails when a C++ file of the tree differs from what clang-format makes of it (root
# .clang-format). Lists the files; `clang-format -i FILE` mends one.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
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

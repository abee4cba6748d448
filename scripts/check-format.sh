#!/usr/bin/env bash
# Checks that every C and C++ file is as clang-format would write it
# (.clang-format, include/.clang-format); lists the lines that are not.
#   scripts/check-format.sh [CLANG_FORMAT]     default: clang-format
# Formats in place: clang-format -i $(git ls-files '*.c' '*.cpp' '*.h')
set -euo pipefail
cd "$(dirname "$0")/.."
format=${1:-clang-format}
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
else
  mapfile -t files < <(find include src tests tools bench fuzz -name '*.c' -o -name '*.cpp' -o -name '*.h')
fi
exec "$format" --dry-run --Werror "${files[@]}"

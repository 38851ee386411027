#!/usr/bin/env bash
# Formats every C and C++ file of the tree with .clang-format, or with
# --check only says which files differ and fails (the test command's check).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
ensure_packages $ZUVO_FORMAT_PACKAGES

mapfile -t files < <(git ls-files '*.c' '*.h' '*.cpp' '*.hpp')
if [ "${1:-}" = --check ]; then
  clang-format --dry-run -Werror "${files[@]}"
else
  clang-format -i "${files[@]}"
fi

#!/usr/bin/env bash
# Fails when a C or C++ file of the project differs from what .clang-format makes of it.
# Third-party sources built in cmake/ are not ours and keep their own style.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
mapfile -t files < <(git ls-files '*.c' '*.h' '*.cpp' '*.hpp' | grep -v '^cmake/')
if ! clang-format --dry-run --Werror "${files[@]}"; then
  echo "format: run 'clang-format -i' on the files above" >&2
  exit 1
fi

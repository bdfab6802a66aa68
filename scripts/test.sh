#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything from scratch and runs every test:
# the warnings-as-errors build, then the same tests under AddressSanitizer + UBSan.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/setup.sh

for preset in ci sanitize; do
  echo "== $preset build"
  rm -rf "build/$preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  echo "== $preset tests"
  ctest --preset "$preset"
done

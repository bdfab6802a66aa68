#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, checks the formatting (the C++ sources, and the front end's
# JavaScript and CSS with its linter), builds everything from scratch once (warnings as errors,
# AddressSanitizer and UndefinedBehaviorSanitizer together) and runs every test; then builds the
# fuzz targets with clang and runs each over its seeds for a bounded number of runs.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/setup.sh

echo "== format"
scripts/check-format.sh
scripts/check-web-format.sh

echo "== build"
rm -rf build/sanitize
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize
echo "== tests"
# As many tests at a time as the machine has cores (the presets name no number).
ctest --preset sanitize -j "$(nproc)"

echo "== fuzz"
rm -rf build/fuzz
scripts/fuzz.sh check

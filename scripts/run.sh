#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Kelvaris and starts it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target kelvaris
exec build/default/src/app/kelvaris "$@"

#!/usr/bin/env bash
# Fails when a JavaScript or CSS file of the front end, its tests or the benchmarks differs from
# what prettier makes of it (.prettierrc.json), or when eslint finds fault with one of the scripts
# (eslint.config.js). Both are the versions pinned in package-lock.json, which scripts/setup.sh
# installs; nothing is fetched here.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
if [ ! -x node_modules/.bin/prettier ] || [ ! -x node_modules/.bin/eslint ]; then
  echo "web format: prettier or eslint is not installed: run scripts/setup.sh" >&2
  exit 1
fi
mapfile -t styled < <(git ls-files 'web/*.js' 'web/*.mjs' 'web/*.css' 'bench/*.mjs' 'tests/*.mjs' \
  'eslint.config.js')
mapfile -t scripts < <(printf '%s\n' "${styled[@]}" | grep -v '\.css$')
failed=0
if ! node_modules/.bin/prettier --check --log-level warn "${styled[@]}"; then
  echo "web format: run 'npx prettier --write' on the files above" >&2
  failed=1
fi
if ! node_modules/.bin/eslint --max-warnings 0 "${scripts[@]}"; then
  echo "web format: eslint found the faults above" >&2
  failed=1
fi
exit "$failed"

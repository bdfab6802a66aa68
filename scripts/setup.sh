#!/usr/bin/env bash
# Installs every Debian package that building and testing Kelvaris needs, and the page's npm
# packages.
# Idempotent: when everything is present it changes nothing and asks no network.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

mapfile -t wanted < <(grep -v -E '^\s*(#|$)' "$here/packages.txt")
missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$pkg")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page's browser test drives Chromium with the npm package pinned in package-lock.json. npm ci
# runs only when node_modules is missing or was installed from another package.json or lock file,
# so a second run changes nothing and asks no network.
root="$(cd "$here/.." && pwd)"
if ! command -v npm >/dev/null; then
  echo "setup: installing npm"
  "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends npm
fi
stamp="$root/node_modules/.kelvaris-installed"
wanted_stamp=$(cat "$root/package.json" "$root/package-lock.json" | sha256sum | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$wanted_stamp" ]; then
  echo "setup: npm ci"
  (cd "$root" && npm ci --no-audit --no-fund --loglevel=error)
  echo "$wanted_stamp" >"$stamp"
fi

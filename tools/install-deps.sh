#!/usr/bin/env bash
# Installs the Debian packages listed in tools/debian-packages.txt that are missing,
# and the pinned npm test peers. Safe to run again: it does nothing when all is there.
set -euo pipefail
cd "$(dirname "$0")/.."
SUDO=""
[ "$(id -u)" = 0 ] || SUDO=sudo

mapfile -t wanted < <(grep -v '^\s*#' tools/debian-packages.txt | sed '/^\s*$/d')
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null | grep -q '^ii' || missing+=("$p")
done
# Node.js may come from elsewhere than Debian; only install Debian's when there is none.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# npm peers for interop tests, exactly as pinned by the lock file.
if [ ! -f tests/peers/node_modules/.package-lock.json ] ||
   ! cmp -s tests/peers/package-lock.json tests/peers/.installed-lock 2>/dev/null; then
  (cd tests/peers && npm ci --no-audit --no-fund --loglevel=error && cp package-lock.json .installed-lock)
fi

#!/usr/bin/env bash
# Fetches the pinned Space Mono font package (scripts/fonts) that the window
# embeds at build time, skipping it when node_modules already matches the lock
# file. Inter comes from Debian's fonts-inter (scripts/setup-deps.sh).
#   scripts/setup-fonts.sh
set -euo pipefail
cd "$(dirname "$0")/.."

dir=scripts/fonts
if ! command -v npm >/dev/null 2>&1; then
  echo "setup-fonts: npm not found; install nodejs and npm (scripts/setup-deps.sh)" >&2
  exit 1
fi
# npm writes node_modules/.package-lock.json on every install; when it is
# newer than the lock file the tree is what the lock file asks for.
marker="$dir/node_modules/.package-lock.json"
if [[ -f "$marker" && "$marker" -nt "$dir/package-lock.json" ]]; then
  echo "setup-fonts: $dir already installed"
  exit 0
fi
echo "setup-fonts: installing $dir"
(cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)

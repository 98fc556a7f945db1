#!/usr/bin/env bash
# Installs the pinned npm packages that tests run with node, skipping a
# directory whose node_modules already match its package-lock.json.
#   scripts/setup-node-tools.sh
# Today that is ganache (scripts/ganache), the local chain of the date-stamp
# end-to-end test. Without it that test skips itself.
set -euo pipefail
cd "$(dirname "$0")/.."

tool_dirs=(scripts/ganache)

if ! command -v npm >/dev/null 2>&1; then
  echo "setup-node-tools: npm not found; install nodejs and npm (scripts/setup-deps.sh)" >&2
  exit 1
fi

for dir in "${tool_dirs[@]}"; do
  # npm writes node_modules/.package-lock.json on every install; when it is
  # newer than the lock file the tree is what the lock file asks for.
  marker="$dir/node_modules/.package-lock.json"
  if [[ -f "$marker" && "$marker" -nt "$dir/package-lock.json" ]]; then
    echo "setup-node-tools: $dir already installed"
    continue
  fi
  echo "setup-node-tools: installing $dir"
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
done

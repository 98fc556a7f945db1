#!/usr/bin/env bash
# The core libraries stay free of Qt: the verifier and the tests link them
# without a GUI toolkit. Fails when any file under src/core, src/domain,
# src/viewer, src/report or src/cli includes a Qt header.
set -euo pipefail
cd "$(dirname "$0")/.."
if hits=$(grep -rnE '^\s*#\s*include\s*[<"](Q[A-Z]|Qt[A-Za-z]*/)' src/core src/domain src/viewer src/report src/cli); then
  echo "Qt headers included in the core libraries:"
  echo "$hits"
  exit 1
fi
echo "check-no-qt: core libraries include no Qt header"

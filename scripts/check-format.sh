#!/usr/bin/env bash
# Fails when a C++ file differs from what clang-format makes of it.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h' | grep -v '\.inc$')
if ((${#files[@]})); then
  clang-format --dry-run --Werror "${files[@]}"
fi
echo "check-format: ${#files[@]} files formatted"

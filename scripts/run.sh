#!/usr/bin/env bash
# Builds the viewer and runs it on a proof package: the README's run command.
#   scripts/run.sh [PACKAGE.dvnproof] [VERIFIER OPTIONS...]
#   scripts/run.sh [VERIFIER OPTIONS...]          the demo package
#   SKIP_SETUP=1   do not check or install packages
#
# With no package, the demo package made at build time (build/dev/demo/, its
# unlock-key note beside it) is used. Until the window exists, the package is
# verified with sigilmark-verify, which reads the unlock-key note beside the
# package (derravon-unlock-key.txt) when no --key is given; further options
# (for example --date-stamp or --save PATH) are passed on to it.
set -euo pipefail

# A package named relative to where the command was started.
package=""
if (($# > 0)) && [[ $1 != -* ]]; then
  package=$(realpath -m -- "$1")
  shift
fi

cd "$(dirname "$0")/.."

if [[ "${SKIP_SETUP:-0}" != 1 ]]; then
  scripts/setup-deps.sh
fi

cmake --preset dev
# Only what running needs; scripts/test.sh builds everything.
cmake --build --preset dev -j "$(nproc)" --target sigilmark-verify demo-package

if [[ -z "$package" ]]; then
  demo_dir=build/dev/demo
  package="$demo_dir/derravon-demo.dvnproof"
  if [[ ! -f "$package" || ! -f "$demo_dir/derravon-unlock-key.txt" ]]; then
    mkdir -p "$demo_dir"
    build/dev/tools/make-demo-package "$package"
  fi
  echo "run: demo package $package (unlock key in $demo_dir/derravon-unlock-key.txt)"
fi

exec build/dev/src/sigilmark-verify "$@" -- "$package"

#!/usr/bin/env bash
# Runs the built sigilmark-verify under valgrind (memcheck, full leak check) on
# a sample of corpus packages: inspection only, a version 1 and a version 2
# unlock with their keys, a wrong key, a signed record, and a save. Exits
# non-zero when valgrind reports any error or leak, when a run ends with
# another exit code than expected, or when a run leaves files in its TMPDIR.
#
# usage: scripts/valgrind-cli.sh path/to/sigilmark-verify
set -euo pipefail

verify=${1:?usage: valgrind-cli.sh path/to/sigilmark-verify}
here=$(cd "$(dirname "$0")/.." && pwd)
corpus="$here/tests/data/corpus"
work=$(mktemp -d "${TMPDIR:-/tmp}/sigilmark_valgrind_XXXXXX")
trap 'rm -rf "$work"' EXIT

command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }

failures=0
# run NAME EXPECTED-EXIT ARGS...
run() {
  local name=$1 expected=$2
  shift 2
  local tmp="$work/tmp-$name"
  mkdir -p "$tmp"
  local status=0
  TMPDIR="$tmp" valgrind --quiet --error-exitcode=99 --leak-check=full \
    --errors-for-leak-kinds=definite,indirect,possible --show-leak-kinds=definite,indirect,possible \
    --log-file="$work/$name.valgrind" "$verify" "$@" >"$work/$name.out" 2>"$work/$name.err" || status=$?
  if [[ $status -ne $expected ]]; then
    echo "FAIL $name: exit $status, expected $expected" >&2
    cat "$work/$name.valgrind" "$work/$name.err" >&2
    failures=$((failures + 1))
  elif [[ -n "$(ls -A "$tmp")" ]]; then
    echo "FAIL $name: files left in TMPDIR" >&2
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

key=harbour-wall-4417
run inspect-v1 0 --json "$corpus/container/v1-valid.dvnproof"
run inspect-v2 0 "$corpus/container/v2-valid.dvnproof"
run inspect-malformed 1 --json "$corpus/container/meta-invalid-json.dvnproof"
run unlock-v1 0 --json --key "$key" "$corpus/unlock/v1-right-key.dvnproof"
run unlock-v2 0 --key "$key" "$corpus/unlock/v2-right-key.dvnproof"
run wrong-key 1 --json --key wrong "$corpus/unlock/v2-wrong-key.dvnproof"
run signed 0 --json --key sigilmark-signature-corpus "$corpus/signatures/valid.dvnproof"
run save 0 --json --key "$key" --save "$work/saved.bin" "$corpus/unlock/v2-right-key.dvnproof"
[[ -s "$work/saved.bin" ]] || { echo "FAIL save: nothing saved" >&2; failures=$((failures + 1)); }

if [[ $failures -ne 0 ]]; then
  echo "$failures valgrind run(s) failed" >&2
  exit 1
fi
echo "all valgrind runs clean"

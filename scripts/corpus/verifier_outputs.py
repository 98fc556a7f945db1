#!/usr/bin/env python3
"""Prints what a sigilmark-verify binary says on every case of the corpus.

    scripts/corpus/verifier_outputs.py VERIFIER > outputs.txt

Run from the repository root. Each case of tests/data/corpus runs twice, with
the arguments of its sidecar (JSON) and with the same arguments less --json
(text), and each run prints its exit code, standard output and standard error
in one block. Two binaries' listings compared with diff show every case whose
output a change touched: the tests only check the parts a sidecar names.
Packages are named by their path relative to the repository; the save folder
and the temporary folder are fresh per run and printed as {out} and {tmp}.
"""

import json
import os
import pathlib
import subprocess
import sys
import tempfile

CORPUS = pathlib.Path("tests/data/corpus")


def run_case(verifier, sidecar_path, text_mode):
    sidecar = json.loads(sidecar_path.read_text(encoding="utf-8"))
    package = sidecar_path.with_suffix(".dvnproof")
    with tempfile.TemporaryDirectory() as out, tempfile.TemporaryDirectory() as tmp:
        places = {"{package}": str(package), "{dir}": str(package.parent), "{out}": out}
        args = []
        for arg in sidecar["args"]:
            for name, value in places.items():
                arg = arg.replace(name, value)
            args.append(arg)
        if text_mode:
            args = [arg for arg in args if arg != "--json"]
        env = dict(os.environ, TMPDIR=tmp)
        env.pop("SIGILMARK_POLYGON_RPC", None)
        done = subprocess.run([verifier, *args], input=sidecar.get("stdin", "").encode(),
                              capture_output=True, env=env, timeout=120)

        def clean(data):
            return data.decode("utf-8", "backslashreplace").replace(out, "{out}").replace(
                tmp, "{tmp}")

        return done.returncode, clean(done.stdout), clean(done.stderr)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: verifier_outputs.py VERIFIER")
    verifier = os.path.abspath(sys.argv[1])
    for sidecar_path in sorted(CORPUS.rglob("*.json")):
        for mode in ("json", "text"):
            code, out, err = run_case(verifier, sidecar_path, mode == "text")
            print(f"=== {sidecar_path.with_suffix('')} [{mode}] exit {code}")
            print(out, end="" if out.endswith("\n") or not out else "\n")
            if err:
                print("--- stderr")
                print(err, end="" if err.endswith("\n") else "\n")


if __name__ == "__main__":
    main()

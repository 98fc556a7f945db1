# Sourced by the bench scripts: builds the programs a benchmark runs, in the
# build folder it was given, when one of them is missing.
#   ensure_built BUILD_DIR TARGET=PATH...
# PATH is where TARGET's program lands in BUILD_DIR. A folder with no CMake
# cache is configured first (Ninja, RelWithDebInfo, as the dev preset).
ensure_built() {
  local build=$1
  shift
  local targets=() missing=0 pair
  for pair in "$@"; do
    targets+=("${pair%%=*}")
    [[ -x ${pair#*=} ]] || missing=1
  done
  ((missing)) || return 0
  if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  cmake --build "$build" --target "${targets[@]}" >/dev/null
}

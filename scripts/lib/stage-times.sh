# The time each stage of a script took, so that a stage that grows shows in
# any run's log. Source it, then:
#   stage NAME TITLE   starts a stage (ending the one before) and prints TITLE;
#   stage_summary HEADING STATUS
#                      ends the last stage (marked failed when STATUS is not 0)
#                      and prints every stage's seconds and their total.
# Call stage_summary from an EXIT trap, so a failed run shows its times too:
#   trap 'stage_summary "CI stage times" $?' EXIT
# Each stage's end also prints a line "== stage NAME: N s".

_stage_names=()
_stage_seconds=()
_stage_current=
_stage_started=0

_stage_end() {
  [[ -n "$_stage_current" ]] || return 0
  local took=$((SECONDS - _stage_started))
  _stage_names+=("$_stage_current${1:+ ($1)}")
  _stage_seconds+=("$took")
  echo "== stage $_stage_current: $took s${1:+ ($1)}"
  _stage_current=
}

stage() {
  _stage_end
  _stage_current=$1
  _stage_started=$SECONDS
  echo "== $2"
}

stage_summary() {
  local heading=$1 status=${2:-0}
  if ((status != 0)); then
    _stage_end failed
  else
    _stage_end
  fi
  local total=0 i
  echo "== $heading (seconds)"
  for i in "${!_stage_names[@]}"; do
    printf '   %-24s %6d\n' "${_stage_names[$i]}" "${_stage_seconds[$i]}"
    total=$((total + _stage_seconds[i]))
  done
  printf '   %-24s %6d\n' total "$total"
}

#!/usr/bin/env bash
# Checks that what a killed scripts/run.sh started ends through the
# supervisor alone: the owner is killed with -9, so nothing of run.sh's own
# way out runs. The folder stays, as after a Ctrl-C (the headless run keeps
# its snapshots and logs), but marked as stopped, so that no later sweep
# takes it for a run to end.
#
#   check-run-supervisor.sh SCRIPTS_DIR
set -uo pipefail
supervisor=${1:?scripts folder}/run-supervisor.sh
fail() { echo "check-run-supervisor: $*" >&2; exit 1; }

pids=()
folders=()
cleanup() {
  ((${#pids[@]})) && kill -KILL "${pids[@]}" 2>/dev/null
  ((${#folders[@]})) && rm -rf "${folders[@]}"
}
trap cleanup EXIT

# shellcheck source=scripts/process-start-time.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/process-start-time.sh"
running() { [[ -e /proc/$1 && $(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) != Z ]]; }

# A run folder as run.sh makes it: an owner, two processes written down (each
# in a session of its own) and one only marked by the run's environment, as
# the adb server Tavelo starts is. Sets: dir owner recorded1 recorded2 marked.
make_run() {
  dir=$(mktemp -d /tmp/tavelo-run-XXXXXX) || fail "no run folder"
  folders+=("$dir")
  sleep 120 &
  owner=$!
  echo "$owner $(start_time "$owner")" >"$dir/owner"
  setsid sleep 120 &
  recorded1=$!
  setsid sleep 120 &
  recorded2=$!
  bash "$supervisor" record "$dir" "$recorded1" one
  bash "$supervisor" record "$dir" "$recorded2" two
  TAVELO_RUN_DIR=$dir setsid sleep 120 &
  marked=$!
  pids+=("$owner" "$recorded1" "$recorded2" "$marked")
}

# Waits (bounded: the supervisor's own waits are a few seconds) for a pid.
await_end() {
  local pid=$1 what=$2
  for _ in $(seq 600); do running "$pid" || return 0; sleep 0.1; done
  fail "$what still runs 60 s on"
}

# 1. Watched: the owner killed -9; everything ends, the folder is marked as stopped.
make_run
env -u TAVELO_RUN_DIR setsid bash "$supervisor" watch "$dir" </dev/null >/dev/null 2>&1 &
watcher=$!
pids+=("$watcher")
kill -KILL "$owner"
await_end "$watcher" "the watcher"
for p in "$recorded1" "$recorded2" "$marked"; do running "$p" && fail "process $p of the run outlived it"; done
[[ -e $dir/owner || -e $dir/started ]] && fail "the stopped run's folder still names its owner or its processes"

# 2. Unwatched (the watcher killed with run.sh): the next start's sweep ends
# the dead run and passes a live run by.
make_run
dead=$dir dead_owner=$owner dead_procs=("$recorded1" "$recorded2" "$marked")
make_run
live=$dir live_procs=("$recorded1" "$recorded2" "$marked")
kill -KILL "$dead_owner"
await_end "$dead_owner" "the dead run's owner"
env -u TAVELO_RUN_DIR bash "$supervisor" sweep
for p in "${dead_procs[@]}"; do running "$p" && fail "process $p of the dead run outlived the sweep"; done
[[ -e $dead/owner ]] && fail "the sweep left the dead run's folder $dead as a run to end"
for p in "${live_procs[@]}"; do running "$p" || fail "the sweep ended process $p of a live run"; done
[[ -d $live && -f $live/owner ]] || fail "the sweep removed a live run's folder"

echo "check-run-supervisor: a killed run's processes ended; the sweep took only the dead run"

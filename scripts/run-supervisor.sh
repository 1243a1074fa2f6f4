#!/usr/bin/env bash
# Ends what one scripts/run.sh started, however run.sh ended. run.sh keeps,
# in its run folder, the file `owner` (its pid and start time) and the file
# `started` (one line per process it started: pid, start time, name; each in a
# process group of its own).
#
#   run-supervisor.sh stop DIR    ends the processes of DIR/started, newest first,
#                                 each with its group: SIGTERM, a bounded wait,
#                                 SIGKILL; then any other process of the run (by
#                                 its environment): the adb server Tavelo started
#                                 with the run's HOME (DIR/home), and only that one
#   run-supervisor.sh record DIR PID NAME
#                                 writes a process down in DIR/started
#   run-supervisor.sh watch DIR   waits until the owner has ended, then stops DIR
#                                 (run.sh starts it in a session of its own, so
#                                 that kill -9 of run.sh still ends everything)
#   run-supervisor.sh sweep       stops every run folder whose owner is gone
#                                 (what a machine crash or a killed watcher left)
set -uo pipefail

# shellcheck source=scripts/process-start-time.sh
source "$(dirname "${BASH_SOURCE[0]}")/process-start-time.sh"
alive() { [[ $(start_time "$1") == "$2" ]]; }

# pid, start time, tenths of a second to wait after SIGTERM.
end_group() {
  local pid=$1 start=$2 tenths=$3
  if alive "$pid" "$start"; then
    kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null
    for ((i = 0; i < tenths; i++)); do alive "$pid" "$start" || break; sleep 0.1; done
  fi
  # What is left of its group, the leader or not. A pid stays taken while a
  # group still bears it, so with no process of that pid the group, if any,
  # is ours; a process of that pid but another start time is someone else's.
  if alive "$pid" "$start" || [[ ! -e /proc/$pid ]]; then
    kill -KILL -- "-$pid" 2>/dev/null
  fi
  return 0
}

# Every process whose environment is this run's: TAVELO_RUN_DIR, which run.sh
# exports to all it starts, or the run's HOME. That is what no group holds:
# the adb server Tavelo started (adb puts it in a session of its own, parent
# 1; it inherits the run's HOME), and whatever was started too late to be
# written down. Not this script, nor the run.sh that called it.
end_marked() {
  local dir=$1 proc pid pids=()
  for proc in /proc/[0-9]*; do
    pid=${proc#/proc/}
    [[ $pid == "$$" || $pid == "$PPID" ]] && continue
    tr '\0' '\n' 2>/dev/null <"$proc/environ" |
      grep -qxF -e "TAVELO_RUN_DIR=$dir" -e "HOME=$dir/home" || continue
    pids+=("$pid")
  done
  ((${#pids[@]})) || return 0
  kill -TERM "${pids[@]}" 2>/dev/null
  for _ in $(seq 30); do kill -0 "${pids[@]}" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "${pids[@]}" 2>/dev/null
  return 0
}

stop_run() {
  local dir=$1 pid start name
  if [[ -f $dir/started ]]; then
    # Newest first, each gone before the next: the stand-in and the clients,
    # then Tavelo, whose own termination still needs its X server to take the
    # virtual monitor down, then the X server.
    while read -r pid start name; do
      [[ $pid =~ ^[0-9]+$ && $start =~ ^[0-9]+$ ]] || continue
      end_group "$pid" "$start" $([[ $name == tavelo ]] && echo 100 || echo 50)
    done < <(tac "$dir/started")
    rm -f "$dir/started"
  fi
  end_marked "$dir"
  # Stopped: a later sweep passes this folder by.
  rm -f "$dir/owner"
}

owner_gone() {
  local pid start
  read -r pid start <"$1/owner" 2>/dev/null || return 0
  ! alive "$pid" "$start"
}

case ${1-} in
  stop) stop_run "${2:?run folder}" ;;
  record)
    start=$(start_time "${3:?pid}") || exit 0  # gone already: nothing to end
    echo "$3 $start ${4:?name}" >>"${2:?run folder}/started"
    ;;
  watch)
    dir=${2:?run folder}
    trap '' INT HUP
    until owner_gone "$dir"; do sleep 0.5; done
    stop_run "$dir"
    ;;
  sweep)
    for dir in /tmp/tavelo-run-*/; do
      [[ -f $dir/owner && -O $dir/owner ]] || continue
      owner_gone "$dir" && stop_run "${dir%/}"
    done
    ;;
  *) echo "usage: run-supervisor.sh stop DIR | watch DIR | record DIR PID NAME | sweep" >&2; exit 2 ;;
esac
exit 0

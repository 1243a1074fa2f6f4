# shellcheck shell=bash
# Sourced, not run. start_time PID prints the start time of a process (field
# 22 of /proc/PID/stat, in clock ticks since boot): with the pid, it names the
# process, so a reused pid is never taken for it. Fails for no such process.
start_time() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  # shellcheck disable=SC2086
  set -- $stat
  echo "${20}"
}

#!/usr/bin/env bash
# Runs Tavelo. Installs what it needs (scripts/install-deps.sh) and builds a
# Release build into build-run/ first.
#
# With an X display (DISPLAY set and reachable) it starts Tavelo there.
# With none (a fresh server, CI), the embedded default: a private headless
# Xorg desktop (dummy driver, scripts/xorg-dummy.conf), Tavelo on it, a clock
# and a moving picture on the virtual monitor, and the phone stand-in, which
# saves what it sees as PNG and prints the frame rate and latency, until
# Ctrl-C. Every process it starts is stopped on the way out, and by the
# supervisor (scripts/run-supervisor.sh) when run.sh itself is killed; what a
# run left behind is stopped when the next one starts.
#
#   scripts/run.sh [--headless] [--size WxH]    (phone screen; default 2340x1080)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
HEADLESS=0
PHONE_SIZE=2340x1080
usage() {
  cat <<'USAGE'
usage: scripts/run.sh [--headless] [--size WxH]
  --headless   run on a private headless X server with the phone stand-in
               (the default when there is no reachable display)
  --size WxH   the phone screen the stand-in reports (default 2340x1080)
  -h, --help   print this and exit
USAGE
}
while (($#)); do
  case $1 in
    --headless) HEADLESS=1 ;;
    --size) PHONE_SIZE=${2:?--size needs WxH}; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
  shift
done

say() { printf 'run.sh: %s\n' "$*" >&2; }

SUPERVISOR=$ROOT/scripts/run-supervisor.sh
# What an earlier run left (its run.sh and its supervisor killed at once, or
# the machine stopped) ends first.
bash "$SUPERVISOR" sweep

# The package installation comes before the supervisor, which never cuts it
# short: dpkg would be left half-configured.
bash scripts/install-deps.sh

# Every process from here on is this run's: each is written down in the run
# folder, and each carries TAVELO_RUN_DIR in its environment, so that the
# supervisor, in a session of its own, ends them all when run.sh ends,
# however it ends.
RUN_DIR=$(mktemp -d /tmp/tavelo-run-XXXXXX)
export TAVELO_RUN_DIR=$RUN_DIR
echo "$$ $(cut -d' ' -f22 /proc/$$/stat)" >"$RUN_DIR/owner"
env -u TAVELO_RUN_DIR setsid bash "$SUPERVISOR" watch "$RUN_DIR" </dev/null >/dev/null 2>&1 &
WATCHER=$!
# Writes down the process just started ($!; in a session of its own, so its
# group is its pid) for the supervisor and the way out.
started() {
  bash "$SUPERVISOR" record "$RUN_DIR" "$1" "$2"
}
cleanup() {
  trap - INT TERM EXIT
  bash "$SUPERVISOR" stop "$RUN_DIR"
  kill "$WATCHER" 2>/dev/null || true
  { wait "$WATCHER"; } 2>/dev/null || true
  [[ ${KEEP_RUN_DIR:-0} == 1 ]] && say "stopped; snapshots and logs stay in $RUN_DIR"
  [[ ${KEEP_RUN_DIR:-0} == 1 ]] || rm -rf "$RUN_DIR"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p build-run
say "building (Release) into build-run/ ..."
# In the background and waited for, so that a Ctrl-C reaches the trap at once.
build() {
  cmake -S "$ROOT" -B build-run -DCMAKE_BUILD_TYPE=Release -DTAVELO_BUILD_TESTS=OFF \
    -DTAVELO_BUILD_BENCH=OFF >build-run/configure.log 2>&1 ||
    { cat build-run/configure.log; return 1; }
  cmake --build build-run -j"$(nproc)" --target tavelo tavelo-phone >build-run/build.log 2>&1 ||
    { tail -40 build-run/build.log; return 1; }
}
build &
started $! build
wait $! || exit 1
TAVELO=$(find build-run -type f -name tavelo -perm -u+x | head -n1)
PHONE=$(find build-run -type f -name tavelo-phone -perm -u+x | head -n1)
[[ -x $TAVELO && -x $PHONE ]] || { say "the build made no tavelo program"; exit 1; }

display_up() { timeout 5 xrandr -d "$1" -q >/dev/null 2>&1; }

if ((HEADLESS == 0)) && [[ -n ${DISPLAY:-} ]] && display_up "$DISPLAY"; then
  say "starting Tavelo on $DISPLAY (log: ${XDG_STATE_HOME:-~/.local/state}/tavelo/tavelo.log)"
  # The user's own Tavelo from here on: this run's folder and supervisor go.
  cleanup
  unset TAVELO_RUN_DIR
  exec "$TAVELO"
fi
KEEP_RUN_DIR=1

# ---- the embedded default: a private headless desktop ---------------------
SNAPSHOTS=$RUN_DIR/snapshots
mkdir -p "$RUN_DIR/conf.d" "$SNAPSHOTS"

# Why Xorg did not come up, in its own words, and what to do about it.
xorg_failed() {
  local why
  why=$(grep -h '^(EE) ' "$RUN_DIR/Xorg.log" 2>/dev/null |
    grep -vE 'Please (consult|also check)|wiki\.x\.org|for help|^\(EE\) *$|Fatal server error:' |
    head -n 4 || true)
  [[ -n $why ]] || why=$(grep -v '^[[:space:]]*$' "$RUN_DIR/Xorg.out" 2>/dev/null | tail -n 3 || true)
  say "the headless X server did not start; Xorg says:"
  printf '  %s\n' "${why:-(nothing)}" >&2
  if [[ $(id -u) -ne 0 ]]; then
    say "the dummy driver needs root here: run as root (sudo scripts/run.sh --headless), or let"
    say "users start Xorg: apt-get install xserver-xorg-legacy, then put allowed_users=anybody and"
    say "needs_root_rights=yes in /etc/X11/Xwrapper.config"
  fi
  say "Xorg's log: $RUN_DIR/Xorg.log"
}

NUM=90
while [[ -e /tmp/.X11-unix/X$NUM || -e /tmp/.X$NUM-lock ]]; do NUM=$((NUM + 1)); done
DISP=:$NUM
# Everything runs in a session of its own: Ctrl-C reaches only this script,
# which then stops them in order.
setsid Xorg "$DISP" -config "$ROOT/scripts/xorg-dummy.conf" -configdir "$RUN_DIR/conf.d" \
  -noreset -nolisten tcp -logfile "$RUN_DIR/Xorg.log" >"$RUN_DIR/Xorg.out" 2>&1 &
XORG_PID=$!
started "$XORG_PID" xorg
for _ in $(seq 100); do
  display_up "$DISP" && break
  kill -0 "$XORG_PID" 2>/dev/null || break
  sleep 0.1
done
display_up "$DISP" || { xorg_failed; exit 1; }
say "headless X server on $DISP"

# 127.0.0.1:27183 (hex 6A2F in /proc/net/tcp) in the listening state; with a
# pid, only when that process holds the socket.
listening() {
  local inode
  for inode in $(awk 'toupper($2) ~ /^(0100007F|00000000):6A2F$/ && $4 == "0A" {print $10}' \
    /proc/net/tcp); do
    [[ -z ${1:-} ]] && return 0
    ls -l "/proc/$1/fd" 2>/dev/null | grep -q "socket:\[$inode\]" && return 0
  done
  return 1
}
if listening; then
  say "127.0.0.1:27183 is taken by another program (another Tavelo?); stop it first"
  exit 1
fi

# Tavelo gets a HOME and runtime folder of its own here, so its settings, log
# and single-instance lock stay with this run and do not meet a Tavelo that
# runs on the user's own desktop.
mkdir -p "$RUN_DIR/home" "$RUN_DIR/runtime"
chmod 700 "$RUN_DIR/runtime"
HOME="$RUN_DIR/home" XDG_RUNTIME_DIR="$RUN_DIR/runtime" XDG_CONFIG_HOME="$RUN_DIR/home/.config" \
  DISPLAY=$DISP QT_QPA_PLATFORM=xcb setsid "$TAVELO" >"$RUN_DIR/tavelo.out" 2>&1 &
TAVELO_PID=$!
started "$TAVELO_PID" tavelo
for _ in $(seq 200); do listening "$TAVELO_PID" && break; sleep 0.1; done
listening "$TAVELO_PID" || { say "Tavelo did not start listening; see $RUN_DIR/tavelo.out"; exit 1; }
say "Tavelo is running (log: $RUN_DIR/home/.local/state/tavelo/tavelo.log)"

setsid "$PHONE" --size "$PHONE_SIZE" --out "$SNAPSHOTS" --stats-every 2 &
PHONE_PID=$!
started "$PHONE_PID" phone

# Something live on the virtual monitor once it has taken its preset's mode: a
# clock ticking every second and a moving picture, on a desktop-coloured root.
DISPLAY=$DISP xsetroot -solid '#2f5d7c' || true
LOG=$RUN_DIR/home/.local/state/tavelo/tavelo.log
for _ in $(seq 150); do grep -qE 'Tavelo: mode .* -> 0$' "$LOG" 2>/dev/null && break; sleep 0.1; done
monitor=""
for _ in $(seq 100); do
  # The geometry of the first monitor that is not DUMMY0; its name may hold spaces.
  monitor=$(xrandr -d "$DISP" --listmonitors | awk 'NR>1 && $NF != "DUMMY0"' |
    grep -oE '[0-9]+/[0-9]+x[0-9]+/[0-9]+[+-][0-9]+[+-][0-9]+' | head -n1 || true)
  [[ -n $monitor ]] && break
  sleep 0.1
done
if [[ -n $monitor ]]; then
  # "2340/619x1080/286+1920+0" -> width, height, x, y
  IFS='/x+' read -r mw _ mh _ mx my <<<"$monitor"
  DISPLAY=$DISP setsid xclock -update 1 \
    -geometry "$((mh / 2))x$((mh / 2))+$((mx + 40))+$((my + 40))" &
  started $! xclock
  DISPLAY=$DISP setsid ico -faces \
    -geometry "$((mw / 2))x$((mh / 2))+$((mx + mw / 2 - 40))+$((my + mh / 4))" >/dev/null 2>&1 &
  started $! ico
  say "virtual monitor ${mw}x${mh} at +${mx}+${my}: a clock and a moving picture are on it"
else
  say "no virtual monitor appeared; see $RUN_DIR/home/.local/state/tavelo/tavelo.log"
fi
say "PNG snapshots of what the phone stand-in sees: $SNAPSHOTS/latest.png (every second)"
say "frame rate and latency follow; Ctrl-C to stop"
wait "$PHONE_PID" || true

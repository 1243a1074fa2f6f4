#!/usr/bin/env bash
# Runs a command in a network namespace of its own: a loopback of its own, so
# that the fixed ports the tests listen on (27183, 27184, adb's 5037) never
# meet another run's, and a user-mode link (slirp4netns) out to Debian's
# mirror for the package test, with the host's own loopback out of reach.
# Needs root. Used to run several clones' test commands side by side:
#
#   scripts/in-own-network.sh bash .ci/run
set -euo pipefail
(($# > 0)) || { echo "usage: scripts/in-own-network.sh COMMAND [ARG...]" >&2; exit 2; }
name=tavelo-net-$$
ip netns add "$name"
slirp=""
cleanup() {
  [[ -n $slirp ]] && kill "$slirp" 2>/dev/null
  ip netns del "$name" 2>/dev/null || true
}
trap cleanup EXIT
ip netns exec "$name" ip link set lo up
# slirp4netns is given the namespace by its path: given a process, it can
# look before the process has entered the namespace and set its link up in
# the machine's own network instead (seen on a busy machine: the machine's
# default route went through it, and the run's namespace had no link).
slirp4netns --configure --mtu=65520 --disable-host-loopback --netns-type=path \
  "/run/netns/$name" tap0 >/dev/null 2>&1 &
slirp=$!
linked=0
for _ in $(seq 300); do
  ip netns exec "$name" ip -4 addr show tap0 2>/dev/null | grep -q inet && { linked=1; break; }
  sleep 0.1
done
((linked)) || { echo "in-own-network.sh: the namespace's link (slirp4netns) did not come up in 30 s" >&2; exit 1; }
ip netns exec "$name" "$@"

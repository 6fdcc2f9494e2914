#!/usr/bin/env bash
# Runs a command (the browser tests) in a network namespace of its own: the
# loopback interface, and a pair of linked interfaces with no route out so
# that the browser counts the machine as online, one of them holding
# 203.0.113.10 (a documentation address) for a test server standing in for a
# public one. Nothing in it reaches any other address. As root, or as the
# root of a user namespace.
#   e2e/web/netns.sh COMMAND [ARG...]
set -euo pipefail
ns=(unshare --net)
[ "$(id -u)" = 0 ] || ns=(unshare --net --map-root-user)
exec "${ns[@]}" sh -c '
  ip link set lo up
  ip link add zelk0 type veth peer name zelk1
  ip addr add 203.0.113.10/32 dev zelk0
  ip link set zelk0 up
  ip link set zelk1 up
  exec "$@"' netns "$@"

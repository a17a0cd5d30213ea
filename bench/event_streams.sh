#!/usr/bin/env bash
# What event streams cost, in one run on this machine, all on loopback, beside a plain node:http
# server of event streams held the same way in the same run (the machines are shared and noisy):
#   1. resident memory per open stream, with 10,000 streams open on bench/event_bench_server (the
#      server's event streams alone) and on bench/node_sse_peer.mjs;
#   2. the latency of one event to 1,000 open streams, from the moment it is published to each
#      stream's receipt: p50, p99 and the worst over 50 events, on each.
# Aims: under 8 KiB per open stream; p99 under 200 ms.
#
# usage: bench/event_streams.sh [build-dir]   (default: build; needs the targets event_bench_server
#                                             and event_clients; node, from tools/install-deps --browser)
# Starts its servers on ports of their own, so it may run beside the service, but run it in a network
# namespace of its own anyway on a shared machine:
#   unshare --net bash -c 'ip link set lo up; bench/event_streams.sh build'
# EVENTS_OPEN (10000) and EVENTS_FANOUT (1000) set the streams, EVENTS_ROUNDS (50) the events;
# EVENTS_KEEP=1 keeps the scratch directory. Stops by itself; everything it started is stopped on the
# way out.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/load_common.sh
source "$repo/bench/load_common.sh"
build=$(cd "${1:-$repo/build}" && pwd)
server_bin=$build/bench/event_bench_server
clients_bin=$build/bench/event_clients
open_streams=${EVENTS_OPEN:-10000}
fanout=${EVENTS_FANOUT:-1000}
rounds=${EVENTS_ROUNDS:-50}
for bin in "$server_bin" "$clients_bin"; do
  [[ -x $bin ]] || { echo "no $bin: build the targets event_bench_server and event_clients first" >&2; exit 1; }
done
command -v node >/dev/null || { echo "node is missing (tools/install-deps --browser)" >&2; exit 1; }
raise_descriptor_limit "$open_streams"

start_scratch EVENTS_KEEP

start_ours() {
  "$server_bin" 0 > "$work/ours.out" 2> "$work/ours.err" &
  server_pid=$!
  pids+=("$server_pid")
  for _ in $(seq 100); do grep -q '^port ' "$work/ours.out" 2>/dev/null && break; sleep 0.1; done
  server_port=$(awk '/^port / { print $2 }' "$work/ours.out")
  [[ -n $server_port ]] || { echo "the bench server did not start: $(cat "$work/ours.err")" >&2; exit 1; }
}
start_node() { start_node_peer "$repo/bench/node_sse_peer.mjs"; }

# Opens <n> streams on the server started last, runs <command> lines through the clients, and leaves
# the memory per stream in per_stream (KiB) and the clients' last line in result.
hold() {  # <n> <line for the clients>...
  local n=$1 before
  shift
  # one request first, so that what the first one sets up once is in the figure before
  (exec 3<>"/dev/tcp/127.0.0.1/$server_port"; printf 'GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n' >&3; cat <&3 >/dev/null)
  sleep 0.5
  before=$(rss_kib "$server_pid")
  coproc CLIENTS { "$clients_bin" "$server_port" "$n"; }
  hold_ready "$before" "$n" "$@"
}

echo "== $open_streams open streams: resident memory per stream"
compare_memory "tally http" "$open_streams"

echo "== one event to $fanout open streams, $rounds events: latency from publishing to receipt (ms)"
compare_latency "tally http" "$fanout" "publish $rounds"

print_stream_aims "$fanout"

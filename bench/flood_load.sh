#!/usr/bin/env bash
# What many connections cost the service, in one run on this machine, all on loopback, beside a plain
# node:http server held the same way in the same run (the machines are shared and noisy):
#   1. resident memory per idle keep-alive connection, at 1,000 and at 10,000 connections, each of
#      which has made one GET /getTasks and waits for its next request; the same for node:http;
#   2. floods: 10,000 such connections closed all at once while a fresh client makes requests (a new
#      connection each) back to back: the first one's latency, the median and the worst; then the
#      service's resident memory 10 s after the flood, beside what it was before it and at the start.
# Aims: under 8 KiB per idle connection (and under node's); every fresh request within 100 ms; memory
# 10 s after each flood within twice what it was before it.
#
# usage: bench/flood_load.sh [build-dir]   (default: build; needs the target tally; node for the peer,
#                                           from tools/install-deps --browser)
# Must run in a network namespace of its own, since the service listens on 127.0.0.1:8080:
#   unshare --net bash -c 'ip link set lo up; bench/flood_load.sh build'
# FLOOD_IDLE ("1000 10000") sets the idle rounds, FLOOD_REPEAT (3) the floods; FLOOD_PRELOAD puts a
# library before the service's own (LD_PRELOAD: another allocator, to compare), FLOOD_ENV adds
# NAME=VALUE words to its environment; FLOOD_KEEP=1 keeps the scratch directory. Stops by itself;
# everything it started is stopped on the way out.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/load_common.sh
source "$repo/bench/load_common.sh"
build=$(cd "${1:-$repo/build}" && pwd)
tally_bin=$build/tally
idle_rounds=${FLOOD_IDLE:-1000 10000}
floods=${FLOOD_REPEAT:-3}
flood_size=10000
[[ -x $tally_bin ]] || { echo "no $tally_bin: build the target tally first" >&2; exit 1; }
command -v node >/dev/null || { echo "node is missing (tools/install-deps --browser)" >&2; exit 1; }
if (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null; then
  echo "something already listens on 127.0.0.1:8080: run this in a network namespace of its own" >&2; exit 1
fi
# the servers and the clients each need a descriptor per connection
ulimit -n "$(ulimit -Hn)"
if (( $(ulimit -n) < flood_size + 100 )); then
  echo "the descriptor limit ($(ulimit -n)) is too low for $flood_size connections" >&2; exit 1
fi

start_scratch FLOOD_KEEP
threads_of() { awk '/^Threads:/ { print $2 }' "/proc/$1/status"; }

svc=$work/service
mkdir -p "$svc/database" "$svc/scripts"
cp -r "$repo/frontend" "$svc/frontend"
python3 - "$repo/database/schema.sql" "$svc/database/data.db" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[2])
db.executescript(open(sys.argv[1]).read())
db.executemany("INSERT INTO activities (name, points) VALUES (?, ?)", [(f"Task {i}", i) for i in range(1, 6)])
db.commit()
PY

env_words=(TALLY_MODE=release)
[[ -n ${FLOOD_PRELOAD:-} ]] && env_words+=("LD_PRELOAD=$FLOOD_PRELOAD")
read -r -a extra <<< "${FLOOD_ENV:-}"
env_words+=("${extra[@]}")
(cd "$svc" && exec env "${env_words[@]}" "$tally_bin" > /dev/null 2> "$work/tally.err") &
tally_pid=$!
pids+=("$tally_pid")
wait_for_port 8080

node_port=$(free_port)
node "$repo/bench/node_http_peer.mjs" "$node_port" > "$work/node.out" 2> "$work/node.err" &
node_pid=$!
pids+=("$node_pid")
wait_for_port "$node_port"

# One set of idle clients: holds <n> connections to <port>, each after one GET /getTasks; leaves the
# coprocess open in the globals, for release().
hold() {  # <port> <n>
  coproc clients { exec python3 "$repo/bench/http_idle_clients.py" "$1" "$2" /getTasks; }
  clients_pid=$clients_PID
  pids+=("$clients_pid")
  local ready=""
  read -r -t 600 ready <&"${clients[0]}" || true
  [[ $ready == ready ]] || { echo "the idle clients did not get their $2 connections" >&2; exit 1; }
}
release() {  # [<command>]: tells the clients what to do and leaves their one line of output in `said`
  echo "${1:-close}" >&"${clients[1]}"
  said=""
  read -r -t 600 said <&"${clients[0]}" || true
  wait "$clients_pid" 2>/dev/null || true
}
settle() {  # <pid>: until its resident memory stops moving (at most 10 s)
  local last now
  last=$(rss_kib "$1")
  for _ in $(seq 20); do
    sleep 0.5
    now=$(rss_kib "$1")
    (( now == last )) && return
    last=$now
  done
}

# each server answers once before its figure is taken, so that what a first request sets up is in it
for port in 8080 "$node_port"; do
  python3 - "$port" <<'PY'
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(b"GET /getTasks HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
while s.recv(65536): pass
PY
done
sleep 1
start_rss=$(rss_kib "$tally_pid")
start_threads=$(threads_of "$tally_pid")
# A first round of 200 connections for each server, not measured: what a first burst of requests at
# once sets up for good (the service's store connections, up to the 64 it keeps; node's compiled code)
# is then in the figure before, as on a server that has been up a while.
for port in 8080 "$node_port"; do
  hold "$port" 200
  release close
done
sleep 2
warm_rss=$(rss_kib "$tally_pid")

echo "cores: $(nproc); each connection made one GET /getTasks (node: answered \"ok\") and waits for its next request"
[[ -n ${FLOOD_PRELOAD:-} ]] && echo "the service runs with LD_PRELOAD=$FLOOD_PRELOAD"
[[ -n ${FLOOD_ENV:-} ]] && echo "the service's environment adds: $FLOOD_ENV"
echo "service at start: VmRSS $start_rss KiB, $start_threads threads; after a first round of 200 connections (not measured): $warm_rss KiB"
echo

per() { awk -v a="$1" -v b="$2" -v n="$3" 'BEGIN { printf "%.1f", (a - b) / n }'; }
verdict() {  # <value> <op> <bound>: "met" or "MISSED"
  awk -v v="$1" -v b="$3" -v op="$2" 'BEGIN {
    ok = (op == ">=") ? v >= b : (op == "<=") ? v <= b : (op == "<") ? v < b : v == b
    print ok ? "met" : "MISSED" }'
}

for n in $idle_rounds; do
  for server in tally node; do
    if [[ $server == tally ]]; then pid=$tally_pid; port=8080; else pid=$node_pid; port=$node_port; fi
    settle "$pid"
    before=$(rss_kib "$pid")
    hold "$port" "$n"
    sleep 1  # the last connections settle into their wait
    settle "$pid"
    after=$(rss_kib "$pid")
    threads=$(threads_of "$pid")
    release close
    per_tally=$(per "$after" "$before" "$n")
    if [[ $server == tally ]]; then tally_per=$per_tally; else node_per=$per_tally; fi
    printf '%-8s %6d idle connections: VmRSS %7d KiB before, %7d KiB with them, %5d threads: %6.1f KiB each\n' \
      "$server" "$n" "$before" "$after" "$threads" "$per_tally"
  done
  echo "  at $n: service $(verdict "$tally_per" "<" 8) under 8 KiB, $(verdict "$tally_per" "<" "$node_per") under node's"
done
echo

worst_probe=0
worst_ratio=0
worst_start_ratio=0
for round in $(seq "$floods"); do
  before=$(rss_kib "$tally_pid")
  hold 8080 "$flood_size"
  held=$(rss_kib "$tally_pid")
  release "probe 2"
  read -r _ count first p50 worst closing <<< "$said"
  sleep 10
  after=$(rss_kib "$tally_pid")
  ratio=$(awk -v a="$after" -v b="$before" 'BEGIN { printf "%.2f", a / b }')
  start_ratio=$(awk -v a="$after" -v b="$start_rss" 'BEGIN { printf "%.2f", a / b }')
  printf 'flood %d: VmRSS %d KiB before, %d KiB holding %d connections, which closed in %s ms; %d fresh requests meanwhile: first %s ms, p50 %s ms, worst %s ms\n' \
    "$round" "$before" "$held" "$flood_size" "$closing" "$count" "$first" "$p50" "$worst"
  printf '         10 s later VmRSS %d KiB: %s x before the flood, %s x the start; %d threads, %d descriptors\n' \
    "$after" "$ratio" "$start_ratio" "$(threads_of "$tally_pid")" "$(ls "/proc/$tally_pid/fd" | wc -l)"
  worst_probe=$(awk -v a="$worst" -v b="$worst_probe" 'BEGIN { print (a + 0 > b + 0) ? a : b }')
  worst_ratio=$(awk -v a="$ratio" -v b="$worst_ratio" 'BEGIN { print (a + 0 > b + 0) ? a : b }')
  worst_start_ratio=$(awk -v a="$start_ratio" -v b="$worst_start_ratio" 'BEGIN { print (a + 0 > b + 0) ? a : b }')
done
echo
echo "aims:"
echo "  a fresh request while $flood_size connections close: worst $worst_probe ms (under 100: $(verdict "$worst_probe" "<" 100))"
echo "  memory 10 s after a flood / before it: worst $worst_ratio (at most 2: $(verdict "$worst_ratio" "<=" 2)); / at start: worst $worst_start_ratio"
if [[ -s $work/tally.err ]]; then
  echo; echo "the service's standard error (first lines):"; head -5 "$work/tally.err"
fi

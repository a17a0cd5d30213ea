#!/usr/bin/env bash
# What a household's open pages cost the whole service with sessions on (TALLY_SESSIONS=on), in one
# run on this machine, all on loopback, beside a plain node:http server of the same routes
# (bench/node_live_peer.mjs: logins kept in a Map, no check, no file) in the same run:
#   1. resident memory per open stream of changes (GET /events), with 10,000 open, logged in as 625
#      users (16 streams each, the most a user may have), the memory after the logins being the base;
#   2. the latency of one completion's change to 1,000 open streams, from the moment the completion
#      is sent (POST /completeTask as an admin, stored and checked in the file) to each stream's
#      receipt of the change: p50, p99 and the worst over 50 completions, on each.
# Aims: under 8 KiB per open stream; p99 under 200 ms.
#
# usage: bench/live_streams.sh [build-dir]   (default: build; needs the targets tally and live_clients;
#                                            node, from tools/install-deps --browser)
# Must run in a network namespace of its own, since the service listens on 127.0.0.1:8080:
#   unshare --net bash -c 'ip link set lo up; bench/live_streams.sh build'
# LIVE_OPEN (10000) and LIVE_FANOUT (1000) set the streams, LIVE_ROUNDS (50) the completions;
# LIVE_KEEP=1 keeps the scratch directory. Stops by itself; everything it started is stopped on the
# way out.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/load_common.sh
source "$repo/bench/load_common.sh"
build=$(cd "${1:-$repo/build}" && pwd)
tally_bin=$build/tally
clients_bin=$build/bench/live_clients
open_streams=${LIVE_OPEN:-10000}
fanout=${LIVE_FANOUT:-1000}
rounds=${LIVE_ROUNDS:-50}
per_user=16
users=$(( (open_streams + per_user - 1) / per_user ))
for bin in "$tally_bin" "$clients_bin"; do
  [[ -x $bin ]] || { echo "no $bin: build the targets tally and live_clients first" >&2; exit 1; }
done
command -v node >/dev/null || { echo "node is missing (tools/install-deps --browser)" >&2; exit 1; }
if (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null; then
  echo "something already listens on 127.0.0.1:8080: run this in a network namespace of its own" >&2; exit 1
fi
raise_descriptor_limit "$open_streams"

start_scratch LIVE_KEEP

# the service's working directory: the schema, user1 an admin and the rest members (passwords as
# typed, so that 625 logins cost no argon2id), one task
svc=$work/service
mkdir -p "$svc/database" "$svc/scripts"
cp -r "$repo/frontend" "$svc/frontend"
python3 - "$repo/database/schema.sql" "$svc/database/data.db" "$users" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[2])
db.executescript(open(sys.argv[1]).read())
users = int(sys.argv[3])
db.executemany("INSERT INTO users (name, password, role) VALUES (?, 'pw', ?)",
               [(f"user{i}", "admin" if i == 1 else "member") for i in range(1, users + 1)])
db.execute("INSERT INTO activities (name, points) VALUES ('Dishes', 5)")
db.commit()
PY

start_ours() {
  (cd "$svc" && exec env TALLY_MODE=release TALLY_SESSIONS=on "$tally_bin" > /dev/null 2> "$work/tally.err") &
  server_pid=$!
  pids+=("$server_pid")
  server_port=8080
  wait_for_port "$server_port"
}
start_node() { start_node_peer "$repo/bench/node_live_peer.mjs"; }

# Logs the users in, opens <n> streams on the server started last, runs <command> lines through the
# clients, and leaves the memory per stream in per_stream (KiB) and the clients' last line in result.
hold() {  # <n> <line for the clients>...
  local n=$1 before line
  shift
  coproc CLIENTS { "$clients_bin" "$server_port" "$users"; }
  read -r -u "${CLIENTS[0]}" line
  [[ $line == logged-in ]] || { echo "the clients did not log in: $line $(cat "$work/tally.err")" >&2; exit 1; }
  sleep 0.5
  before=$(rss_kib "$server_pid")
  echo "open $n" >&"${CLIENTS[1]}"
  hold_ready "$before" "$n" "$@"
}

echo "== $open_streams open streams of changes ($users users): resident memory per stream"
compare_memory "tally" "$open_streams"

echo "== one completion's change to $fanout open streams, $rounds completions: latency from the request to receipt (ms)"
compare_latency "tally" "$fanout" "complete $rounds"

print_stream_aims "$fanout"

#!/usr/bin/env bash
# What slow clients cost the service, in memory and threads, each attack on a fresh start of it:
#   - heads: 2,000 connections that each send about 1 MB of a request head and stall;
#   - readers: 40 connections that ask for GET /getHistory of 100,000 rows and never read;
#   - tricklers: 18,000 connections that each send a head one byte every 5 s.
# For each: the service's resident memory (VmRSS) and threads before, while the clients hold on, and
# 2 s after they closed; and how many connections the service had ended by then (refused, timed out).
#
# usage: bench/slow_clients.sh [build-dir] [heads|readers|tricklers]...   (default: build, all three)
# Must run in a network namespace of its own, since the service listens on 127.0.0.1:8080:
#   unshare --net bash -c 'ip link set lo up; bench/slow_clients.sh build'
# SLOW_HEADS (2000), SLOW_HEAD_BYTES (1000000), SLOW_READERS (40), SLOW_ROWS (100000), SLOW_TRICKLERS
# (18000) and SLOW_HOLD (20, the seconds the tricklers are held) change the sizes; BENCH_ENV adds
# NAME=VALUE words to the service's environment; BENCH_KEEP=1 keeps the scratch directory. Stops by
# itself; everything it started is stopped on the way out.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/load_common.sh
source "$repo/bench/load_common.sh"
build=$(cd "${1:-$repo/build}" && pwd)
shift || true
attacks=("$@")
(( ${#attacks[@]} )) || attacks=(heads readers tricklers)
tally_bin=$build/tally
[[ -x $tally_bin ]] || { echo "no $tally_bin: build the target tally first" >&2; exit 1; }
if (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null; then
  echo "something already listens on 127.0.0.1:8080: run this in a network namespace of its own" >&2; exit 1
fi
ulimit -n "$(ulimit -Hn)"
heads=${SLOW_HEADS:-2000}
head_bytes=${SLOW_HEAD_BYTES:-1000000}
readers=${SLOW_READERS:-40}
rows=${SLOW_ROWS:-100000}
tricklers=${SLOW_TRICKLERS:-18000}
hold=${SLOW_HOLD:-20}

start_scratch BENCH_KEEP

svc=$work/service
mkdir -p "$svc/database" "$svc/scripts"
cp -r "$repo/frontend" "$svc/frontend"
python3 - "$repo/database/schema.sql" "$svc/database/data.db" "$rows" <<'PY'
import sqlite3, sys
schema, path, rows = sys.argv[1], sys.argv[2], int(sys.argv[3])
db = sqlite3.connect(path)
db.executescript(open(schema).read())
db.executemany("INSERT INTO history (uid, taskid, time, pointsGained) VALUES (?, ?, ?, ?)",
               [(1 + i % 20, 1 + i % 50, f"2024-05-{1 + i % 28:02}T10:{i % 60:02}:00.000Z", 5 * (1 + i % 50))
                for i in range(rows)])
db.commit()
PY

read -r -a service_env <<< "${BENCH_ENV:-}"
start_tally() {
  (cd "$svc" && exec env TALLY_MODE=release "${service_env[@]}" "$tally_bin" > /dev/null 2>> "$work/tally.err") &
  tally_pid=$!
  pids+=("$tally_pid")
  wait_for_port 8080
}
stop_tally() {
  kill "$tally_pid"
  wait "$tally_pid" 2>/dev/null || true
  while (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null; do sleep 0.1; done
}
status_of() {  # <field>: the service's line of /proc/<pid>/status, in MiB for memory
  awk -v f="$1:" '$1 == f { if ($3 == "kB") printf "%.0f MiB", $2 / 1024; else print $2 }' "/proc/$tally_pid/status"
}
snapshot() { printf '%-10s %10s %8s threads' "$1" "$(status_of VmRSS)" "$(status_of Threads)"; }

# One attack: the clients of `mode`, held until `hold_for` seconds have passed since they were ready.
attack() {  # <name> <mode> <count> <arg> <hold_for>
  local name=$1 mode=$2 count=$3 arg=$4 hold_for=$5
  start_tally
  echo "== $name"
  echo "   $(snapshot before)"
  coproc CLIENTS { python3 "$repo/bench/slow_clients.py" "$mode" 8080 "$count" "$arg"; }
  local ready closed peak_rss=0 peak_threads=0
  read -r -u "${CLIENTS[0]}" ready
  for _ in $(seq "$hold_for"); do
    sleep 1
    peak_rss=$(awk -v p="$peak_rss" '$1 == "VmRSS:" { print ($2 > p ? $2 : p) }' "/proc/$tally_pid/status")
    peak_threads=$(awk -v p="$peak_threads" '$1 == "Threads:" { print ($2 > p ? $2 : p) }' "/proc/$tally_pid/status")
  done
  echo "   $(snapshot holding)   (peak over the hold: $((peak_rss / 1024)) MiB, $peak_threads threads; clients: ${ready#ready })"
  echo close >&"${CLIENTS[1]}"
  read -r -u "${CLIENTS[0]}" closed
  wait "$CLIENTS_PID" 2>/dev/null || true
  sleep 2
  echo "   $(snapshot after)   (open/ended at close: ${closed#closed })"
  stop_tally
}

for a in "${attacks[@]}"; do
  case $a in
    heads) attack "$heads half-sent heads of $head_bytes bytes" heads "$heads" "$head_bytes" 5 ;;
    readers) attack "$readers clients that never read GET /getHistory ($rows rows)" readers "$readers" /getHistory 10 ;;
    tricklers) attack "$tricklers clients trickling a head byte every 5 s" tricklers "$tricklers" 5 "$hold" ;;
    *) echo "unknown attack $a (heads, readers, tricklers)" >&2; exit 2 ;;
  esac
done

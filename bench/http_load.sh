#!/usr/bin/env bash
# Load figures of the HTTP server, in one run on this machine, all on loopback:
#   1. requests per second and p99 latency of the bench server's "ok" under wrk, 64 keep-alive
#      connections, beside Debian's nginx serving a 2-byte file on another port the same way;
#   2. resident memory of the bench server holding 10,000 idle keep-alive connections.
# Aims: at least half of nginx's requests per second; under 64 KiB per idle connection.
#
# usage: bench/http_load.sh [build-dir]      (default: build; needs the target http_bench_server)
# HTTP_LOAD_SECONDS (10), HTTP_LOAD_IDLE (10000) change the run; HTTP_LOAD_KEEP=1 keeps its scratch directory.
# Stops by itself: every wait is bounded, and everything it started is stopped on the way out.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/load_common.sh
source "$repo/bench/load_common.sh"
build=${1:-$repo/build}
server_bin=$build/bench/http_bench_server
duration=${HTTP_LOAD_SECONDS:-10}
idle=${HTTP_LOAD_IDLE:-10000}
[[ -x $server_bin ]] || { echo "no $server_bin: build the target http_bench_server first" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is missing (Debian package wrk)" >&2; exit 1; }

# both the server and the idle clients need a descriptor per connection
ulimit -n "$(ulimit -Hn)"
if (( $(ulimit -n) < idle + 100 )); then
  echo "the descriptor limit ($(ulimit -n)) is too low for $idle connections" >&2; exit 1
fi

start_scratch HTTP_LOAD_KEEP

# wrk's "Requests/sec:" and the 99% line of its latency distribution
run_wrk() {  # <url> <name>
  wrk -t4 -c64 -d"${duration}s" --latency "$1" > "$work/$2.wrk"
  rps=$(awk '/^Requests\/sec:/ { print $2 }' "$work/$2.wrk")
  p99=$(awk '$1 == "99%" { print $2 }' "$work/$2.wrk")
  echo "$rps $p99"
}

# --- the bench server
"$server_bin" 0 > "$work/server.out" 2> "$work/server.err" &
server_pid=$!
pids+=("$server_pid")
for _ in $(seq 100); do
  grep -q '^port ' "$work/server.out" 2>/dev/null && break
  sleep 0.1
done
server_port=$(awk '/^port / { print $2 }' "$work/server.out")
[[ -n $server_port ]] || { echo "the bench server did not start: $(cat "$work/server.err")" >&2; exit 1; }

# --- nginx
nginx_port=$(free_port)
mkdir -p "$work/www"
printf 'ok' > "$work/www/ok"
start_nginx "$work/www" "$nginx_port" text/plain

echo "cores: $(nproc); wrk -t4 -c64 -d${duration}s --latency, keep-alive"
read -r server_rps server_p99 < <(run_wrk "http://127.0.0.1:$server_port/" server)
read -r nginx_rps nginx_p99 < <(run_wrk "http://127.0.0.1:$nginx_port/ok" nginx)
printf '%-28s %14s req/s   p99 %s\n' "http_bench_server" "$server_rps" "$server_p99"
printf '%-28s %14s req/s   p99 %s\n' "nginx (2-byte file)" "$nginx_rps" "$nginx_p99"
ratio=$(awk -v a="$server_rps" -v b="$nginx_rps" 'BEGIN { printf "%.2f", a / b }')
echo "server / nginx: $ratio (aim: at least 0.50)"

# --- idle connections
before=$(rss_kib "$server_pid")
coproc idle_clients { python3 "$repo/bench/http_idle_clients.py" "$server_port" "$idle"; }
pids+=("$idle_clients_PID")
read -r -t 300 ready <&"${idle_clients[0]}" || true
[[ ${ready:-} == ready ]] || { echo "the idle clients did not get their connections" >&2; exit 1; }
sleep 1  # let the last threads settle into their wait
after=$(rss_kib "$server_pid")
threads=$(awk '/^Threads:/ { print $2 }' "/proc/$server_pid/status")
echo "ready" >&"${idle_clients[1]}"
per=$(awk -v a="$after" -v b="$before" -v n="$idle" 'BEGIN { printf "%.1f", (a - b) / n }')
echo "idle: $idle keep-alive connections, $threads threads; VmRSS ${before} KiB before, ${after} KiB with them"
echo "per idle connection: $per KiB (aim: under 64)"

# What the load scripts of bench/ share; sourced, not run.

# A scratch directory in `work`, and an exit trap that stops everything whose pid is in `pids` and
# removes the directory (kept, and named, when the variable named <keep-variable> is set).
start_scratch() {  # <keep-variable>
  work=$(mktemp -d)
  chmod 755 "$work"
  pids=()
  keep_variable=$1
  trap stop_everything EXIT
}

stop_everything() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [[ -n ${!keep_variable:-} ]]; then echo "kept $work" >&2; else rm -rf "$work"; fi
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

wait_for_port() {  # <port>: until something accepts there, at most 10 s
  for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "nothing listens on port $1" >&2; return 1
}

# Debian's nginx serving <root> on 127.0.0.1:<port>, with a configuration and prefix of its own under
# $work/nginx, a worker per core, no access log. Leaves the master's pid in nginx_pid.
start_nginx() {  # <root> <port> <default type>
  local nginx_bin user_line=""
  nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
  [[ -x $nginx_bin ]] || { echo "nginx is missing (tools/install-deps --bench)" >&2; return 1; }
  mkdir -p "$work/nginx/logs"
  [[ $(id -u) == 0 ]] && user_line="user root;"
  cat > "$work/nginx/nginx.conf" <<CONF
$user_line
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  default_type $3;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$2;
    root $1;
  }
}
CONF
  "$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/logs/error.log" &
  nginx_pid=$!
  pids+=("$nginx_pid")
  wait_for_port "$2"
}

rss_kib() {  # <pid>: its resident memory, in KiB
  awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"
}

# What the scripts of event streams (event_streams.sh, live_streams.sh) share. Each defines
# start_ours, start_node (which may call start_node_peer) and hold, which leave server_pid and
# server_port, and per_stream and result; the ours_* and node_* figures are left for the aims.

raise_descriptor_limit() {  # <streams>: to the hard limit, which must leave room for them
  ulimit -n "$(ulimit -Hn)"
  if (( $(ulimit -n) < $1 + 100 )); then
    echo "the descriptor limit ($(ulimit -n)) is too low for $1 streams" >&2; exit 1
  fi
}

start_node_peer() {  # <script>: node running it on a free port, its output in $work/node.out
  server_port=$(free_port)
  node "$1" "$server_port" > "$work/node.out" 2>&1 &
  server_pid=$!
  pids+=("$server_pid")
  wait_for_port "$server_port"
}
stop_server() { kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; }

# The end of a hold, on the clients started as the coprocess CLIENTS: waits for their "ready", leaves
# the memory per stream since <before> (KiB) in per_stream, runs each <line> through them and leaves
# their last answer in result, and closes them.
hold_ready() {  # <before> <n> <line for the clients>...
  local before=$1 n=$2 after line
  shift 2
  read -r -u "${CLIENTS[0]}" line
  [[ $line == ready ]] || { echo "the clients did not get ready: $line" >&2; exit 1; }
  sleep 1
  after=$(rss_kib "$server_pid")
  per_stream=$(awk -v a="$after" -v b="$before" -v n="$n" 'BEGIN { printf "%.2f", (a - b) / n }')
  result=""
  for line in "$@"; do
    echo "$line" >&"${CLIENTS[1]}"
    read -r -u "${CLIENTS[0]}" result
  done
  echo close >&"${CLIENTS[1]}"
  wait "$CLIENTS_PID" 2>/dev/null || true
}

compare_memory() {  # <our label> <n>: per stream with <n> open, ours beside node's
  start_ours; hold "$2"; ours_mem=$per_stream; stop_server
  start_node; hold "$2"; node_mem=$per_stream; stop_server
  printf '   %-22s %8s KiB per stream\n' "$1" "$ours_mem" "node:http" "$node_mem"
}

compare_latency() {  # <our label> <n> <line for the clients>: the clients' latency line, ours beside node's
  start_ours; hold "$2" "$3"; read -r _ ours_p50 ours_p99 ours_max ours_missed <<< "$result"; stop_server
  start_node; hold "$2" "$3"; read -r _ node_p50 node_p99 node_max node_missed <<< "$result"; stop_server
  printf '   %-22s p50 %8s   p99 %8s   max %8s   missed %s\n' \
    "$1" "$ours_p50" "$ours_p99" "$ours_max" "$ours_missed" "node:http" "$node_p50" "$node_p99" "$node_max" "$node_missed"
}

verdict_under() { awk -v v="$1" -v b="$2" 'BEGIN { print (v < b) ? "met" : "MISSED" }'; }  # <value> <bound>
print_stream_aims() {  # <fanout>
  echo "== aims"
  echo "   under 8 KiB per open stream: $(verdict_under "$ours_mem" 8) ($ours_mem KiB; node:http $node_mem KiB)"
  echo "   p99 under 200 ms to $1 streams: $(verdict_under "$ours_p99" 200) ($ours_p99 ms; node:http $node_p99 ms)"
}

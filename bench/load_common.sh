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

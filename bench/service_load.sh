#!/usr/bin/env bash
# Load figures of the whole service, in one run on this machine, all on loopback, beside references
# measured in the same run (the machines are shared and noisy, so only ratios mean much):
#   - every JSON route under wrk at 64 keep-alive connections, on a data set of 50 tasks, 20 users
#     with plain-text passwords and 1,000 history rows: GET /getTasks, POST /login, GET /getHistory;
#   - POST /completeTask from 64 writers at once (every completion distinct), counting the 304s and
#     checking afterwards that every completion answered 200 is in the file; then from one writer;
#   - the 20 KiB file of the /scripts mount, beside nginx serving the same file; GET /getTasks and
#     GET /getHistory (answered from their kept replies while the file is unchanged) beside nginx
#     serving the same bytes as static files, nginx's runs right before and after each;
#   - the references: the service's cheapest reply (a GET of an unknown path: the same binary, layers
#     and log line), bench/http_bench_server (the HTTP server alone), and a raw SQLite autocommit insert
#     loop on the same disk with the service's pragmas (its rate, and one insert's latency);
#   - then a second service with TALLY_SESSIONS=on on the same file (on 127.0.0.1:8081), beside the
#     open one: GET /getTasks of each in turn, twice; then on it POST /login (each starts a session, a
#     write) beside the trivial route and beside a raw loop of the same write, each synced on its own
#     (one synced write per login), and
#     POST /completeTask from 64 writers, each wrk thread with a session of its own user, every
#     completion checked against it; then the open service's 64 writers once more, so that both modes'
#     completions are taken side by side.
# BENCH_COMPARE=<other build dir> runs POST /completeTask from 64 writers with that build's service and
# this one's in turn (three rounds each, on the same file) and gives the ratio of the medians: a
# change that must leave the writes as they were.
# The machine's load drifts within seconds, so the trivial route runs right before and right after
# each JSON route, and each route's ratio is taken to the mean of the two runs around it.
# For each: requests/s, p99, and CPU time per request (the server's user+system time from /proc over
# the requests served). Then the aims, as ratios.
#
# usage: bench/service_load.sh [build-dir]   (default: build; needs tally and http_bench_server)
# Must run in a network namespace of its own, since the service listens on 127.0.0.1:8080:
#   unshare --net bash -c 'ip link set lo up; bench/service_load.sh build'
# BENCH_SECONDS (10) sets each read run, BENCH_WRITE_SECONDS (30) the 64-writer run; BENCH_PRELOAD puts
# a library before the service's own (LD_PRELOAD: another allocator, to compare), BENCH_ENV adds
# NAME=VALUE words to the service's environment; BENCH_USERS=hashed stores the users' passwords as
# argon2id hashes (as tally-admin does), plain (the default) as typed; BENCH_KEEP=1 keeps the scratch directory. Stops by
# itself; everything it started is stopped on the way out.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/load_common.sh
source "$repo/bench/load_common.sh"
build=$(cd "${1:-$repo/build}" && pwd)
seconds=${BENCH_SECONDS:-10}
write_seconds=${BENCH_WRITE_SECONDS:-30}
tally_bin=$build/tally
server_bin=$build/bench/http_bench_server
for bin in "$tally_bin" "$server_bin"; do
  [[ -x $bin ]] || { echo "no $bin: build the targets tally and http_bench_server first" >&2; exit 1; }
done
command -v wrk >/dev/null || { echo "wrk is missing (tools/install-deps --bench)" >&2; exit 1; }
if (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null; then
  echo "something already listens on 127.0.0.1:8080: run this in a network namespace of its own" >&2; exit 1
fi
ulimit -n "$(ulimit -Hn)"

start_scratch BENCH_KEEP

ticks_per_second=$(getconf CLK_TCK)
cpu_ticks() {  # <pid>...: user + system time of the processes (all their threads), in clock ticks
  local total=0 pid
  for pid in "$@"; do
    # the command name (field 2) may hold spaces: count the fields after its closing parenthesis
    total=$((total + $(sed 's/.*) //' "/proc/$pid/stat" | awk '{ print $12 + $13 }')))
  done
  echo "$total"
}

to_ms() {  # a wrk latency such as 512.00us, 1.20ms or 2.01s, in milliseconds
  awk -v v="$1" 'BEGIN {
    n = v + 0; u = v; sub(/^[0-9.]+/, "", u)
    if (u == "us") n /= 1000; else if (u == "s") n *= 1000; else if (u == "m") n *= 60000
    printf "%.3f", n }'
}

runs=0
# One wrk run against <url> with the servers <pids>; leaves its figures in the globals rps, p50, p99
# (milliseconds), requests, cpu_us (per request), bad (replies with a status outside 2xx and 3xx).
measure() {  # <name> <connections> <duration> <url> <script or ""> <pid>...
  local name=$1 conns=$2 duration=$3 url=$4 script=$5
  shift 5
  local threads=$(( conns < 4 ? conns : 4 ))
  # a reply may take the store's whole 5,000 ms wait and more: wrk's default 2 s would drop it from
  # the latencies as a timeout
  local args=(-t"$threads" -c"$conns" -d"${duration}s" --latency --timeout 15s)
  [[ -n $script ]] && args+=(-s "$script")
  local before after out=$work/run$((++runs)).wrk
  before=$(cpu_ticks "$@")
  wrk "${args[@]}" "$url" > "$out"
  after=$(cpu_ticks "$@")
  rps=$(awk '/^Requests\/sec:/ { print $2 }' "$out")
  p50=$(to_ms "$(awk '$1 == "50%" { print $2 }' "$out")")
  p99=$(to_ms "$(awk '$1 == "99%" { print $2 }' "$out")")
  requests=$(awk '/requests in/ { print $1 }' "$out")
  bad=$(awk '/Non-2xx or 3xx responses:/ { print $5 }' "$out")
  bad=${bad:-0}
  socket_errors=$(awk '/Socket errors:/ { sub(/^ *Socket errors: */, ""); print }' "$out")
  cpu_us=$(awk -v t=$((after - before)) -v hz="$ticks_per_second" -v n="$requests" \
    'BEGIN { printf "%.1f", n ? t * 1e6 / hz / n : 0 }')
  printf '%-38s %10.0f req/s   p50 %8.3f ms   p99 %8.3f ms   CPU %7.1f us/req' "$name" "$rps" "$p50" "$p99" "$cpu_us"
  (( bad == 0 )) || printf '   (%s replies outside 2xx and 3xx)' "$bad"
  [[ -z $socket_errors ]] || printf '   (socket errors: %s)' "$socket_errors"
  printf '\n'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b ? a / b : 0 }'; }
verdict() {  # <value> <op> <bound>: "met" or "MISSED"
  awk -v v="$1" -v b="$3" -v op="$2" 'BEGIN {
    ok = (op == ">=") ? v >= b : (op == "<=") ? v <= b : (op == "<") ? v < b : v == b
    print ok ? "met" : "MISSED" }'
}

read -r -a service_env <<< "${BENCH_ENV:-}"
tally_port=8080
start_tally() {  # [VAR=value...]: the service in $svc on $tally_port, its pid in tally_pid
  start_tally_binary "$tally_bin" "$@"
}
start_tally_binary() {  # <binary> [VAR=value...]
  local bin=$1
  shift
  (cd "$svc" && exec env TALLY_MODE=release TALLY_LISTEN="127.0.0.1:$tally_port" LD_PRELOAD="${BENCH_PRELOAD:-}" \
     "${service_env[@]}" "$@" "$bin" > /dev/null 2>> "$work/tally.err") &
  tally_pid=$!
  pids+=("$tally_pid")
  wait_for_port "$tally_port"
}
stop_tally() {
  kill "$tally_pid"
  wait "$tally_pid" 2>/dev/null || true
  while (exec 3<>"/dev/tcp/127.0.0.1/$tally_port") 2>/dev/null; do sleep 0.1; done
}

# --- the service's working directory: the front end, a 20 KiB script, and the data set
svc=$work/service
mkdir -p "$svc/database" "$svc/scripts"
cp -r "$repo/frontend" "$svc/frontend"
head -c 20480 /dev/urandom | base64 -w 100 | head -c 20480 > "$svc/scripts/bench.js"
python3 - "$repo/database/schema.sql" "$svc/database/data.db" <<'PY'
import sqlite3, sys
schema, path = sys.argv[1], sys.argv[2]
db = sqlite3.connect(path)
db.executescript(open(schema).read())
db.executemany("INSERT INTO activities (name, points) VALUES (?, ?)",
               [(f"Task number {i} of the list", i * 5) for i in range(1, 51)])
db.executemany("INSERT INTO users (name, password, role) VALUES (?, ?, ?)",
               [(f"user{i:02}", f"pass{i:02}", "member" if i > 1 else "admin") for i in range(1, 21)])
db.executemany("INSERT INTO history (uid, taskid, time, pointsGained) VALUES (?, ?, ?, ?)",
               [(1 + i % 20, 1 + i % 50, f"2024-05-{1 + i % 28:02}T10:{i % 60:02}:00.000Z", 5 * (1 + i % 50))
                for i in range(1000)])
db.commit()
PY

# BENCH_USERS=hashed: the 20 passwords stored as tally-admin stores them (argon2id), so that each
# login pays a hash's check as a household's does
if [[ ${BENCH_USERS:-plain} == hashed ]]; then
  for i in $(seq -w 1 20); do
    printf 'pass%s\n' "$i" | "$build/tally-admin" --db "$svc/database/data.db" set-password "user$i" > /dev/null
  done
fi

start_tally

"$server_bin" 0 > "$work/server.out" 2> "$work/server.err" &
server_pid=$!
pids+=("$server_pid")
for _ in $(seq 100); do grep -q '^port ' "$work/server.out" 2>/dev/null && break; sleep 0.1; done
server_port=$(awk '/^port / { print $2 }' "$work/server.out")
[[ -n $server_port ]] || { echo "the bench server did not start: $(cat "$work/server.err")" >&2; exit 1; }

# nginx serving the service's working directory, so /scripts/bench.js is the same file
nginx_port=$(free_port)
start_nginx "$svc" "$nginx_port" application/octet-stream
sleep 0.5  # the workers start after the master listens
nginx_pids="$nginx_pid $(pgrep -d ' ' -P "$nginx_pid" || true)"

# --- wrk scripts
# Each login is of one of the 20 users in turn, from a client address of its own (X-Forwarded-For, which
# the service with sessions believes from the trusted proxy the bench stands for): the way many people
# log in, which the login throttle with sessions on counts apart (one client's 64 logins at once for one
# name would be counted as guesses before any of them is checked).
cat > "$work/login.lua" <<'LUA'
local n = 0
function request()
  n = n + 1
  local user = 1 + n % 20
  local body = string.format('{"name": "user%02d", "password": "pass%02d"}', user, user)
  return wrk.format("POST", "/login", { ["Content-Type"] = "application/json",
                                         ["X-Forwarded-For"] = string.format("10.0.%d.%d", n % 200, user) }, body)
end
LUA
# Every completion is distinct (writer number, request number); the time of each one answered 200 is
# taken from the echoed record and written out at the end, with the count of each status.
cat > "$work/complete.lua" <<'LUA'
local threads = {}
local next_id = 1
function setup(thread)
  thread:set("id", next_id)
  next_id = next_id + 1
  table.insert(threads, thread)
end
function init(args)
  sent = 0
  oks = {}
  statuses = {}
end
function request()
  sent = sent + 1
  -- with sessions, each thread records for its own user, a task of the list at its points
  local cookie = os.getenv("BENCH_COOKIE_" .. id)
  if cookie then
    local tid = 1 + sent % 50
    local body = string.format('{"uid": %s, "tid": %d, "time": "bench-s-%d-%d", "pointsGained": %d}',
                               os.getenv("BENCH_UID_" .. id), tid, id, sent, 5 * tid)
    return wrk.format("POST", "/completeTask", { ["Content-Type"] = "application/json", ["Cookie"] = cookie }, body)
  end
  local body = string.format('{"uid": %d, "tid": %d, "time": "bench-%d-%d", "pointsGained": 5}', id, sent, id, sent)
  return wrk.format("POST", "/completeTask", { ["Content-Type"] = "application/json" }, body)
end
function response(status, headers, body)
  statuses[status] = (statuses[status] or 0) + 1
  if status == 200 then
    oks[#oks + 1] = string.match(body, '"time": "([^"]*)"')
  end
end
function done(summary, latency, requests)
  local out = io.open(os.getenv("BENCH_ANSWERS"), "w")
  for _, thread in ipairs(threads) do
    for status, count in pairs(thread:get("statuses")) do out:write("status ", status, " ", count, "\n") end
    for _, time in ipairs(thread:get("oks")) do out:write("ok ", time, "\n") end
  end
  out:close()
end
LUA

# Counts the statuses a completeTask run got and the completions answered 200 that the file lacks.
check_answers() {  # <answers file>: sets ok_count, not_modified, other, missing
  read -r ok_count not_modified other missing < <(python3 - "$1" "$svc/database/data.db" <<'PY'
import sqlite3, sys
oks, statuses = [], {}
for line in open(sys.argv[1]):
    kind, rest = line.rstrip("\n").split(" ", 1)
    if kind == "ok":
        oks.append(rest)
    else:
        status, count = rest.split()
        statuses[int(status)] = statuses.get(int(status), 0) + int(count)
db = sqlite3.connect(sys.argv[2])
stored = {row[0] for row in db.execute("SELECT time FROM history WHERE time LIKE 'bench-%'")}
missing = sum(1 for t in oks if t not in stored)
other = sum(n for s, n in statuses.items() if s not in (200, 304))
print(len(oks), statuses.get(304, 0), other, missing)
PY
)
}

# A raw loop on the same disk, with the service's pragmas, each write its own synced transaction: a
# completion's insert (the default), or with "login" a login's write (the statements of
# accounts/session_store.cpp's start: expired sessions, the new one, the user's beyond 16) on a
# sessions table as full as the bench's (20 users with 16 sessions each). Rate and per-write latency.
raw_inserts() {  # <seconds> [login]: sets raw_rate, raw_p50, raw_p99 (milliseconds)
  rm -f "$work/raw.db"
  read -r raw_rate raw_p50 raw_p99 < <(python3 - "$work/raw.db" "$1" "$repo/database/schema.sql" "${2:-completion}" <<'PY'
import os, sqlite3, sys, time
path, seconds, schema, kind = sys.argv[1], float(sys.argv[2]), sys.argv[3], sys.argv[4]
db = sqlite3.connect(path, isolation_level=None)
db.executescript(open(schema).read())
db.execute("PRAGMA busy_timeout = 5000")
db.execute("PRAGMA locking_mode = NORMAL")
db.execute("PRAGMA synchronous = NORMAL")
now = int(time.time())
if kind == "login":
    db.execute("BEGIN")
    for uid in range(1, 21):
        for k in range(16):
            db.execute("INSERT INTO sessions VALUES (?, ?, ?, ?)", (os.urandom(32).hex(), uid, now - 100 + k, now + 2419200))
    db.execute("COMMIT")
def completion(n):
    db.execute("INSERT INTO history (uid, taskid, time, pointsGained) VALUES (?, ?, ?, ?)", (n % 20, n, f"raw-{n}", 5))
def login(n):
    uid = 1 + n % 20
    db.execute("BEGIN IMMEDIATE")
    db.execute("DELETE FROM sessions WHERE expires <= ?", (now,))
    db.execute("INSERT INTO sessions (id, uid, created, expires) VALUES (?, ?, ?, ?)", (os.urandom(32).hex(), uid, now + n, now + n + 2419200))
    db.execute("DELETE FROM sessions WHERE uid = ? AND id NOT IN "
               "(SELECT id FROM sessions WHERE uid = ? ORDER BY created DESC, id LIMIT ?)", (uid, uid, 16))
    db.execute("COMMIT")
write = login if kind == "login" else completion
times = []
start = time.perf_counter()
n = 0
while True:
    t0 = time.perf_counter()
    write(n)
    t1 = time.perf_counter()
    times.append(t1 - t0)
    n += 1
    if t1 - start >= seconds:
        break
times.sort()
print(f"{n / (t1 - start):.1f} {times[len(times) // 2] * 1000:.3f} {times[int(len(times) * 0.99)] * 1000:.3f}")
PY
)
}

base=http://127.0.0.1:8080
echo "cores: $(nproc); wrk at 64 keep-alive connections (4 threads); ${seconds}s per read run, ${write_seconds}s for 64 writers"
[[ -n ${BENCH_PRELOAD:-} ]] && echo "the service runs with LD_PRELOAD=$BENCH_PRELOAD"
[[ -n ${BENCH_ENV:-} ]] && echo "the service's environment adds: $BENCH_ENV"
echo "the users' passwords: ${BENCH_USERS:-plain}"
echo "CPU per request: the server's user+system time over the requests wrk saw answered"
echo

trivial() {  # one run of the trivial route; leaves its rate in the global trivial_rps
  measure "service, unknown path (trivial, 404)" 64 "$seconds" "$base/no/such/route" "" "$tally_pid"
  trivial_rps=$rps
}
mean() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (a + b) / 2 }'; }
# One route's run right after a trivial run and before the next; leaves the route's rate in route_rps
# and the mean of the two trivial runs in around_rps.
between_trivial() {  # <name> <url> <script or "">
  trivial; local before=$trivial_rps
  measure "$1" 64 "$seconds" "$2" "$3" "$tally_pid"
  route_rps=$rps
  trivial; around_rps=$(mean "$before" "$trivial_rps")
}

trivial
measure "http_bench_server" 64 "$seconds" "http://127.0.0.1:$server_port/" "" "$server_pid"
measure "nginx, 20 KiB file" 64 "$seconds" "http://127.0.0.1:$nginx_port/scripts/bench.js" "" $nginx_pids
nginx_rps=$rps; nginx_cpu=$cpu_us
measure "service, 20 KiB file (/scripts)" 64 "$seconds" "$base/scripts/bench.js" "" "$tally_pid"
static_rps=$rps; static_cpu=$cpu_us
between_trivial "GET /getTasks (50 rows)" "$base/getTasks" ""
tasks_rps=$route_rps; tasks_trivial=$around_rps
between_trivial "POST /login (${BENCH_USERS:-plain} password)" "$base/login" "$work/login.lua"
login_rps=$route_rps; login_trivial=$around_rps
between_trivial "GET /getHistory (1,000 rows)" "$base/getHistory" ""
history_rps=$route_rps; history_trivial=$around_rps

# The listings' replies as static files of nginx: the same bytes (its head differs, as a file's does).
mkdir -p "$svc/kept"
python3 - "$base" "$svc/kept" <<'PY'
import sys, urllib.request
for route in ("getTasks", "getHistory"):
    with urllib.request.urlopen(f"{sys.argv[1]}/{route}") as reply, open(f"{sys.argv[2]}/{route}.json", "wb") as out:
        out.write(reply.read())
PY
# One route of the service between two nginx runs of its bytes; leaves the route's rate in route_rps
# and the mean of the nginx runs in around_rps.
beside_nginx() {  # <name> <route>
  measure "nginx, $2's bytes" 64 "$seconds" "http://127.0.0.1:$nginx_port/kept/$2.json" "" $nginx_pids
  local before=$rps
  measure "$1" 64 "$seconds" "$base/$2" "" "$tally_pid"
  route_rps=$rps
  measure "nginx, $2's bytes" 64 "$seconds" "http://127.0.0.1:$nginx_port/kept/$2.json" "" $nginx_pids
  around_rps=$(mean "$before" "$rps")
}
beside_nginx "GET /getTasks (50 rows)" getTasks
tasks_nginx_ratio=$(ratio "$route_rps" "$around_rps")
beside_nginx "GET /getHistory (1,000 rows)" getHistory
history_nginx_ratio=$(ratio "$route_rps" "$around_rps")

# The disk is shared and its fsyncs vary from one second to the next: the raw loop runs right before
# and right after the one-writer run, on a table as small as the service's then, and the two are
# averaged.
raw_inserts "$seconds"
raw_rate_1=$raw_rate; raw_p50_1=$raw_p50; raw_p99_1=$raw_p99
BENCH_ANSWERS=$work/one.answers measure "POST /completeTask, 1 writer" 1 "$seconds" \
  "$base/completeTask" "$work/complete.lua" "$tally_pid"
one_p50=$p50
check_answers "$work/one.answers"
echo "    answered 200: $ok_count, 304: $not_modified, other: $other; answered 200 but not in the file: $missing"
raw_inserts "$seconds"
raw_rate=$(awk -v a="$raw_rate_1" -v b="$raw_rate" 'BEGIN { printf "%.1f", (a + b) / 2 }')
raw_p50=$(awk -v a="$raw_p50_1" -v b="$raw_p50" 'BEGIN { printf "%.3f", (a + b) / 2 }')
raw_p99=$(awk -v a="$raw_p99_1" -v b="$raw_p99" 'BEGIN { printf "%.3f", (a + b) / 2 }')
printf '%-38s %10.0f ins/s   p50 %8.3f ms   p99 %8.3f ms   (mean of the runs before and after)\n' \
  "raw SQLite autocommit insert loop" "$raw_rate" "$raw_p50" "$raw_p99"

BENCH_ANSWERS=$work/many.answers measure "POST /completeTask, 64 writers" 64 "$write_seconds" \
  "$base/completeTask" "$work/complete.lua" "$tally_pid"
many_rps=$rps; many_p99=$p99
check_answers "$work/many.answers"
echo "    answered 200: $ok_count, 304: $not_modified, other: $other; answered 200 but not in the file: $missing"
many_304=$not_modified; many_missing=$missing; many_other=$other

# --- with sessions on, a second service on the same file beside the open one; then the open service's
# 64 writers again. The bench speaks as a trusted proxy, so that each login's X-Forwarded-For is a
# client of its own.
open_pid=$tally_pid; open_base=$base
tally_port=8081
start_tally TALLY_SESSIONS=on TALLY_TRUSTED_PROXIES=127.0.0.1
sessions_pid=$tally_pid; base=http://127.0.0.1:8081
session_cookie() {  # <name> <password>: logs in and gives the session cookie's "name=value"
  python3 - "$base" "$1" "$2" <<'PY'
import json, sys, urllib.request
request = urllib.request.Request(f"{sys.argv[1]}/login", method="POST",
                                 data=json.dumps({"name": sys.argv[2], "password": sys.argv[3]}).encode(),
                                 headers={"Content-Type": "application/json"})
with urllib.request.urlopen(request) as answer:
    print(answer.headers["Set-Cookie"].split(";")[0])
PY
}
tasks_cookie=$(session_cookie user01 pass01)
cat > "$work/session.lua" <<LUA
wrk.headers["Cookie"] = "$tasks_cookie"
LUA
echo
echo "with TALLY_SESSIONS=on (a second service on 127.0.0.1:8081, the same file), beside the open one:"
# a second's run of each first: the threads and connections the measured runs start with
wrk -t4 -c64 -d1s "$open_base/getTasks" > /dev/null
wrk -t4 -c64 -d1s -s "$work/session.lua" "$base/getTasks" > /dev/null
open_sum=0; session_sum=0
for round in 1 2; do
  measure "GET /getTasks (50 rows), open" 64 "$seconds" "$open_base/getTasks" "" "$open_pid"
  open_sum=$(awk -v a="$open_sum" -v b="$rps" 'BEGIN { print a + b }')
  measure "GET /getTasks (50 rows), session" 64 "$seconds" "$base/getTasks" "$work/session.lua" "$sessions_pid"
  session_sum=$(awk -v a="$session_sum" -v b="$rps" 'BEGIN { print a + b }')
done
# the logins between two runs of the raw loop of a login's write, each synced (the disk's fsyncs vary
# from one second to the next)
raw_inserts "$seconds" login
raw_login_1=$raw_rate
between_trivial "POST /login, starting a session" "$base/login" "$work/login.lua"
s_login_rps=$route_rps; s_login_trivial=$around_rps
raw_inserts "$seconds" login
s_login_raw=$(mean "$raw_login_1" "$raw_rate")
printf '%-38s %10.0f wr/s    (mean of the runs before and after)\n' "raw loop of a login's write, synced" "$s_login_raw"
# the sessions of the writers, made after the logins above, which keep only each user's newest 16
# a session for each wrk thread's user: uid i is user0i, whose password is pass0i
for i in 1 2 3 4; do
  cookie=$(session_cookie "user0$i" "pass0$i")
  export "BENCH_COOKIE_$i=$cookie" "BENCH_UID_$i=$i"
done
BENCH_ANSWERS=$work/sessions.answers measure "POST /completeTask, 64 writers, checked" 64 "$write_seconds" \
  "$base/completeTask" "$work/complete.lua" "$tally_pid"
s_many_rps=$rps; s_many_p99=$p99
check_answers "$work/sessions.answers"
echo "    answered 200: $ok_count, 304: $not_modified, other: $other; answered 200 but not in the file: $missing"
s_many_other=$other; s_many_missing=$missing
stop_tally
for i in 1 2 3 4; do unset "BENCH_COOKIE_$i" "BENCH_UID_$i"; done
tally_port=8080; tally_pid=$open_pid; base=$open_base
BENCH_ANSWERS=$work/again.answers measure "POST /completeTask, 64 writers, open" 64 "$write_seconds" \
  "$base/completeTask" "$work/complete.lua" "$tally_pid"
open_many_rps=$(mean "$many_rps" "$rps")
check_answers "$work/again.answers"
echo "    answered 200: $ok_count, 304: $not_modified, other: $other; answered 200 but not in the file: $missing"

# --- the 64 writers of another build's service and of this one's, in turn, on the same file
if [[ -n ${BENCH_COMPARE:-} ]]; then
  other_bin=$(cd "$BENCH_COMPARE" && pwd)/tally
  [[ -x $other_bin ]] || { echo "no $other_bin" >&2; exit 1; }
  stop_tally
  echo
  echo "POST /completeTask from 64 writers, $other_bin (other) and this build's in turn:"
  other_rates=(); own_rates=(); compare_304=0; compare_missing=0
  for round in 1 2 3; do
    for which in other own; do
      if [[ $which == other ]]; then start_tally_binary "$other_bin"; else start_tally; fi
      BENCH_ANSWERS=$work/compare.answers measure "POST /completeTask, 64 writers, $which" 64 "$write_seconds" \
        "$base/completeTask" "$work/complete.lua" "$tally_pid"
      if [[ $which == other ]]; then other_rates+=("$rps"); else own_rates+=("$rps"); fi
      check_answers "$work/compare.answers"
      compare_304=$((compare_304 + not_modified)); compare_missing=$((compare_missing + missing))
      stop_tally
    done
  done
  median3() { printf '%s\n' "$@" | sort -g | sed -n 2p; }
  compare_ratio=$(ratio "$(median3 "${own_rates[@]}")" "$(median3 "${other_rates[@]}")")
fi
echo
echo "aims (ratios within this run):"
echo "  (each JSON route to the mean of the trivial runs right before and after it)"
r=$(ratio "$tasks_rps" "$tasks_trivial");     echo "  getTasks / trivial route:            $r (at least 0.60: $(verdict "$r" ">=" 0.6))"
r=$(ratio "$login_rps" "$login_trivial");     echo "  login / trivial route:               $r (at least 0.60: $(verdict "$r" ">=" 0.6))"
r=$(ratio "$history_rps" "$history_trivial"); echo "  getHistory / trivial route:          $r (at least 0.15: $(verdict "$r" ">=" 0.15))"
echo "  completeTask, 64 writers: 304s      $many_304 (zero: $(verdict "$many_304" "==" 0)); other failures $many_other; 200s not stored $many_missing (zero: $(verdict "$many_missing" "==" 0))"
r=$(ratio "$many_rps" "$raw_rate");       echo "  completeTask / raw insert loop:      $r (at least 10: $(verdict "$r" ">=" 10))"
echo "  completeTask, 64 writers: p99       $many_p99 ms (under 50: $(verdict "$many_p99" "<" 50))"
r=$(ratio "$one_p50" "$raw_p50");         echo "  one writer's p50 / one raw insert:   $r (at most 1.50: $(verdict "$r" "<=" 1.5))"
r=$(ratio "$static_rps" "$nginx_rps");    echo "  20 KiB file / nginx:                 $r (at least 0.80: $(verdict "$r" ">=" 0.8))"
r=$(ratio "$static_cpu" "$nginx_cpu");    echo "  20 KiB file CPU per request / nginx: $r"
echo "  (each listing to the mean of nginx's runs of its bytes right before and after it)"
echo "  getTasks / nginx, the same bytes:    $tasks_nginx_ratio (at least 0.90: $(verdict "$tasks_nginx_ratio" ">=" 0.9))"
echo "  getHistory / nginx, the same bytes:  $history_nginx_ratio (at least 0.90: $(verdict "$history_nginx_ratio" ">=" 0.9))"
echo "  with sessions, to the open service's (getTasks: the two services in turn, the sum of two runs each;"
echo "  login to the trivial route's, each mode's; completeTask to the mean of the open runs before and after):"
r=$(ratio "$session_sum" "$open_sum")
echo "  getTasks, session / open:            $r (at least 0.95: $(verdict "$r" ">=" 0.95))"
r=$(ratio "$(ratio "$s_login_rps" "$s_login_trivial")" "$(ratio "$login_rps" "$login_trivial")")
echo "  login, session / open:               $r"
r=$(ratio "$s_login_rps" "$s_login_raw")
echo "  logins of 64 clients / a login's write synced each (the raw loop before and after): $r (at least 10: $(verdict "$r" ">=" 10))"
r=$(ratio "$s_many_rps" "$open_many_rps")
echo "  completeTask 64 writers, checked / open: $r (at least 0.80: $(verdict "$r" ">=" 0.8)); refused or failed $s_many_other, 200s not stored $s_many_missing"
echo "  completeTask 64 writers, checked: p99 $s_many_p99 ms"
if [[ -n ${BENCH_COMPARE:-} ]]; then
  echo "  completeTask 64 writers, this build / other (medians of three): $compare_ratio; 304s $compare_304, 200s not stored $compare_missing"
fi
if [[ -s $work/tally.err ]]; then
  echo; echo "the service's standard error (first lines):"; head -5 "$work/tally.err"
fi

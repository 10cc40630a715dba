#!/usr/bin/env bash
# Dorivo's loopback server against nginx on the same machine, one run, side by side:
#   1. static files with wrk: 1 KiB and 256 KiB files at 8 and 32 keep-alive connections,
#      requests per second and p99 latency for both servers, and our/nginx ratios;
#   2. event latency from broadcastAction to the bytes at 1 and 16 open streams (p50, p99), and
#      relay latency both ways with 1 and 4 docks, and an 8 MiB relay message to four docks;
#   3. the headless dorivo's peak threads and resident memory, idle and under the wrk load.
# Usage: bench/run.sh [seconds per wrk run, default 10] [rounds, default 3].
# The two servers take turns (ours, nginx, ours, nginx, ...) for every file and connection count,
# so a neighbour's load falls on both alike; the table gives the median of the rounds.
# Needs wrk and nginx-light (Debian), installed here when missing.
# Both servers listen on 127.0.0.1 only, on free ports, from a temporary folder.
set -euo pipefail
seconds=${1:-10}
rounds=${2:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${DORIVO_BENCH_BUILD:-$root/build/bench}
jobs=${DORIVO_JOBS:-2}

missing=()
command -v wrk >/dev/null || missing+=(wrk)
[ -x /usr/sbin/nginx ] || missing+=(nginx-light)
command -v curl >/dev/null || missing+=(curl)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null ||
    { $sudo apt-get update >/dev/null && $sudo apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null; }
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target dorivo dorivo_hub -j "$jobs" >/dev/null
g++ -O2 -std=c++20 -I"$root" "$root/bench/event_latency_posix.cpp" "$build/libdorivo_hub.a" \
  "$build/libdorivo_http.a" "$build/libdorivo_config.a" "$build/libdorivo_base.a" \
  "$build/libdorivo_platform.a" -pthread -o "$build/event_latency"
cmake --build "$build" --target dorivo_relay -j "$jobs" >/dev/null
g++ -O2 -std=c++20 -I"$root" "$root/bench/relay_latency_posix.cpp" "$build/libdorivo_relay.a" \
  "$build/libdorivo_hub.a" "$build/libdorivo_http.a" "$build/libdorivo_config.a" \
  "$build/libdorivo_base.a" "$build/libdorivo_platform.a" -pthread -o "$build/relay_latency"

work=$(mktemp -d /tmp/dorivo-bench.XXXXXX)
chmod 755 "$work"  # nginx's workers may run as another user when started by root
dorivo_pid=""
nginx_pid=""
cleanup() {
  [ -n "$dorivo_pid" ] && kill -TERM "$dorivo_pid" 2>/dev/null && wait "$dorivo_pid" 2>/dev/null
  [ -n "$nginx_pid" ] && kill -QUIT "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# The program folder: the binary, app.json with a free port, the pair folder and one tool whose
# public folder both servers serve.
port=$(free_port)
mkdir -p "$work/exe/pair" "$work/exe/tools/bench/public"
cp "$build/dorivo" "$work/exe/"
printf '{"name": "Dorivo", "version": "bench", "port": %s}\n' "$port" >"$work/exe/app.json"
printf '{"id": "bench", "name": "bench", "version": "1", "dock": "/1k.txt", "view": "/1k.txt", "howto": []}\n' \
  >"$work/exe/tools/bench/tool.json"
public=$work/exe/tools/bench/public
head -c 768 /dev/urandom | base64 -w 0 >"$public/1k.txt"        # 1024 bytes
head -c 196608 /dev/urandom | base64 -w 0 >"$public/256k.txt"  # 262144 bytes

"$work/exe/dorivo" --console --data-dir "$work/data" >"$work/dorivo.out" 2>&1 &
dorivo_pid=$!
for _ in $(seq 100); do grep -q '^bench ' "$work/dorivo.out" 2>/dev/null && break; sleep 0.1; done
key=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["key"])' "$work/data/settings.json")
host="bench-$key.localhost:$port"

nginx_port=$(free_port)
mkdir -p "$work/nginx/logs"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
daemon off;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  keepalive_requests 100000000;
  keepalive_timeout 15;
  types { text/plain txt; }
  server {
    listen 127.0.0.1:$nginx_port;
    root $public;
    add_header Cache-Control no-store;
  }
}
CONF
/usr/sbin/nginx -e "$work/nginx/logs/error.log" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$nginx_port/1k.txt" && break; sleep 0.1; done

# Both answer the same bytes before anything is timed.
cmp <(curl -s -H "Host: $host" "http://127.0.0.1:$port/256k.txt") "$public/256k.txt"
cmp <(curl -s "http://127.0.0.1:$nginx_port/256k.txt") "$public/256k.txt"

status_value() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/status"; }
idle_threads=$(status_value "$dorivo_pid" Threads)
idle_rss=$(status_value "$dorivo_pid" VmRSS)

# A percentile ("50%", "99%") from wrk's latency distribution, in milliseconds.
percentile_ms() {
  awk -v p="$1" '$1 == p {v = $2; u = v; gsub(/[0-9.]/, "", u); sub(/[a-z]+$/, "", v);
       if (u == "us") v /= 1000; else if (u == "s") v *= 1000; printf "%.3f", v}'
}
rps() { awk '$1 == "Requests/sec:" {printf "%.0f", $2}'; }
median() { tr ' ' '\n' | grep . | sort -g | awk '{v[NR] = $1} END {m = int((NR + 1) / 2); print (NR % 2) ? v[m] : (v[m] + v[m + 1]) / 2}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

# Sampled through both servers' turns alike by one light process (see the script).
python3 "$root/bench/sample_process.py" "$dorivo_pid" "$work/samples" &
sampler=$!
run_wrk() {  # conns, url, [host]: wrk's output, errors reported
  local output
  if [ -n "${3:-}" ]; then
    output=$(wrk -t2 -c"$1" -d"${seconds}s" --latency -H "Host: $3" "$2")
  else
    output=$(wrk -t2 -c"$1" -d"${seconds}s" --latency "$2")
  fi
  if grep -q "Non-2xx\|Socket errors" <<<"$output"; then echo "errors in a run:" >&2; echo "$output" >&2; fi
  echo "$output"
}

echo
echo "machine: $(nproc) cores, $(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo)"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); $rounds rounds of ${seconds}s per server, taking turns"
printf '\n%-9s %5s | %9s %7s %7s | %9s %7s %7s | %6s %6s %6s\n' file conns "ours rps" "p50 ms" "p99 ms" \
  "nginx rps" "p50 ms" "p99 ms" "rps x" "p50 x" "p99 x"
for file in 1k.txt 256k.txt; do
  for conns in 8 32; do
    our_rps=""; our_p50=""; our_p99=""; their_rps=""; their_p50=""; their_p99=""
    for _ in $(seq "$rounds"); do
      ours=$(run_wrk "$conns" "http://127.0.0.1:$port/$file" "$host")
      theirs=$(run_wrk "$conns" "http://127.0.0.1:$nginx_port/$file")
      our_rps+=" $(rps <<<"$ours")"; our_p50+=" $(percentile_ms 50% <<<"$ours")"
      our_p99+=" $(percentile_ms 99% <<<"$ours")"
      their_rps+=" $(rps <<<"$theirs")"; their_p50+=" $(percentile_ms 50% <<<"$theirs")"
      their_p99+=" $(percentile_ms 99% <<<"$theirs")"
    done
    a=$(median <<<"$our_rps"); b=$(median <<<"$our_p50"); c=$(median <<<"$our_p99")
    d=$(median <<<"$their_rps"); e=$(median <<<"$their_p50"); f=$(median <<<"$their_p99")
    printf '%-9s %5s | %9.0f %7.2f %7.2f | %9.0f %7.2f %7.2f | %6s %6s %6s\n' "$file" "$conns" "$a" "$b" "$c" \
      "$d" "$e" "$f" "$(ratio "$a" "$d")" "$(ratio "$b" "$e")" "$(ratio "$c" "$f")"
    if [ -n "${DORIVO_BENCH_VERBOSE:-}" ]; then  # every round's figures, on standard error
      echo "  rps ours:$our_rps nginx:$their_rps; p99 ours:$our_p99 nginx:$their_p99" >&2
    fi
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
kill "$sampler" 2>/dev/null; wait "$sampler" 2>/dev/null || true
# Dorivo is idle during nginx's turns, so the highest samples are from its own.
read -r peak_threads peak_rss < <(awk -v t="$idle_threads" -v r="$idle_rss" \
  '{if ($1 > t) t = $1; if ($2 > r) r = $2} END {print t, r}' "$work/samples")

echo
echo "dorivo threads: idle $idle_threads, peak under load $peak_threads"
echo "dorivo resident memory: idle $idle_rss kB, peak under load $peak_rss kB (VmHWM $(status_value "$dorivo_pid" VmHWM) kB)"

# Pinned: each server on core 1 alone (dorivo's every thread, nginx with one worker), wrk with one
# thread on core 0, so the ratio is work per request on one core rather than a share of two
# cores won by 32 threads against nginx's two workers. Taking turns as above.
nginx1_port=$(free_port)
mkdir -p "$work/nginx1/logs"
sed -e "s/^worker_processes auto;/worker_processes 1;/" -e "s|$work/nginx/|$work/nginx1/|g" \
  -e "s/127.0.0.1:$nginx_port/127.0.0.1:$nginx1_port/" "$work/nginx/nginx.conf" >"$work/nginx1/nginx.conf"
kill -QUIT "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
taskset -c 1 /usr/sbin/nginx -e "$work/nginx1/logs/error.log" -p "$work/nginx1" -c "$work/nginx1/nginx.conf" &
nginx_pid=$!
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$nginx1_port/1k.txt" && break; sleep 0.1; done
taskset -a -p -c 1 "$dorivo_pid" >/dev/null
pinned_wrk() {  # conns, url, [host]
  local output
  if [ -n "${3:-}" ]; then
    output=$(taskset -c 0 wrk -t1 -c"$1" -d"${seconds}s" -H "Host: $3" "$2")
  else
    output=$(taskset -c 0 wrk -t1 -c"$1" -d"${seconds}s" "$2")
  fi
  if grep -q "Non-2xx\|Socket errors" <<<"$output"; then echo "errors in a run:" >&2; echo "$output" >&2; fi
  echo "$output"
}
# What one process and its threads have used so far: CPU ticks (user + system) and context
# switches (voluntary + involuntary), of the threads alive now and those already joined, as
# counted in the process's own totals for ended threads.
process_counts() {
  local pids=("$@") ticks=0 switches=0 pid
  for pid in "${pids[@]}"; do
    ticks=$((ticks + $(awk '{print $14 + $15 + $16 + $17}' "/proc/$pid/stat")))
    switches=$((switches + $(cat /proc/"$pid"/task/*/status 2>/dev/null |
      awk '/^(voluntary|nonvoluntary)_ctxt_switches/ {s += $2} END {print s + 0}')))
  done
  echo "$ticks $switches"
}
nginx_workers() { pgrep -P "$nginx_pid" | tr '\n' ' '; }
echo
echo "pinned (server on core 1, wrk -t1 on core 0), 1k.txt; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%5s | %9s %9s | %6s\n' conns "ours rps" "nginx rps" "rps x"
for conns in 32 8; do
  our_rps=""; their_rps=""
  for _ in $(seq "$rounds"); do
    ours=$(pinned_wrk "$conns" "http://127.0.0.1:$port/1k.txt" "$host")
    theirs=$(pinned_wrk "$conns" "http://127.0.0.1:$nginx1_port/1k.txt")
    our_rps+=" $(rps <<<"$ours")"; their_rps+=" $(rps <<<"$theirs")"
  done
  a=$(median <<<"$our_rps"); d=$(median <<<"$their_rps")
  printf '%5s | %9.0f %9.0f | %6s\n' "$conns" "$a" "$d" "$(ratio "$a" "$d")"
  if [ -n "${DORIVO_BENCH_VERBOSE:-}" ]; then
    echo "  rps ours:$our_rps nginx:$their_rps" >&2
  fi
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

# Counts per request that a neighbour's load does not change: CPU time and context switches of
# the server's process (one pinned run each, 32 connections, read from /proc around the run, the
# connection threads' share read while wrk still holds them), and system calls per request from
# strace -c over a shorter run (strace slows the server; the count per request stays).
hz=$(getconf CLK_TCK)
per_request() {  # name, url, host-or-empty, pids...
  local name=$1 url=$2 host=$3
  shift 3
  local before after output requests
  before=$(process_counts "$@")
  output=$(pinned_wrk 32 "$url" "$host" &
    sleep "$(awk -v s="$seconds" 'BEGIN {print s * 0.9}')"; process_counts "$@" >"$work/during"; wait)
  after=$(process_counts "$@")
  requests=$(awk '/requests in/ {print $1}' <<<"$output")
  # Threads that ended with the run took their switches with them; the reading taken while wrk
  # still held its connections has them.
  read -r t0 s0 <<<"$before"; read -r t1 s1 <<<"$after"; read -r _ s2 <"$work/during"
  [ "$s2" -gt "$s1" ] && s1=$s2
  awk -v n="$name" -v r="$requests" -v t="$((t1 - t0))" -v s="$((s1 - s0))" -v hz="$hz" \
    'BEGIN {printf "%-6s %9d requests: %6.2f us CPU per request, %5.2f context switches per request\n", n, r, t * 1e6 / hz / r, s / r}'
}
echo
per_request ours "http://127.0.0.1:$port/1k.txt" "$host" "$dorivo_pid"
# shellcheck disable=SC2046
per_request nginx "http://127.0.0.1:$nginx1_port/1k.txt" "" $(nginx_workers)
if command -v strace >/dev/null; then
  for server in ours nginx; do
    if [ "$server" = ours ]; then
      target=$dorivo_pid; args=(-H "Host: $host" "http://127.0.0.1:$port/1k.txt")
    else
      target=$(nginx_workers); target=${target%% *}; args=("http://127.0.0.1:$nginx1_port/1k.txt")
    fi
    strace -c -f -q -p "$target" -o "$work/strace.$server" &
    strace_pid=$!
    sleep 0.5
    output=$(taskset -c 0 wrk -t1 -c32 -d3s "${args[@]}")
    kill -INT "$strace_pid"; wait "$strace_pid" 2>/dev/null || true
    requests=$(awk '/requests in/ {print $1}' <<<"$output")
    # strace -c rows: % time, seconds, usecs/call, calls, [errors], name.
    awk -v n="$server" -v r="$requests" '$1 ~ /^[0-9.]+$/ && NF >= 5 {
        if ($NF == "total") total = $4; else if ($4 / r >= 0.05) top = top sprintf("%s%s %.2f", top == "" ? "" : ", ", $NF, $4 / r) }
      END {printf "%-6s %.2f system calls per request (%s)\n", n, total / r, top}' "$work/strace.$server"
  done
fi

echo
"$build/event_latency" 2000
"$build/relay_latency" 2000

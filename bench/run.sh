#!/usr/bin/env bash
# Dorivo's loopback server against nginx on the same machine, one run, side by side:
#   1. static files with wrk: 1 KiB and 256 KiB files at 8 and 32 keep-alive connections,
#      requests per second and p99 latency for both servers, and our/nginx ratios;
#   2. event latency from broadcastAction to the bytes at 1 and 16 open streams (p50, p99), and
#      relay latency both ways with 1 and 4 docks, and an 8 MiB relay message to four docks;
#   3. the headless dorivo's peak threads and resident memory, idle and under the wrk load.
# Usage: bench/run.sh [seconds per wrk run, default 10]. Needs wrk and nginx-light (Debian).
# Both servers listen on 127.0.0.1 only, on free ports, from a temporary folder.
set -euo pipefail
seconds=${1:-10}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${DORIVO_BENCH_BUILD:-$root/build/bench}
jobs=${DORIVO_JOBS:-2}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target dorivo dorivo_hub -j "$jobs" >/dev/null
g++ -O2 -std=c++20 -I"$root" "$root/bench/event_latency_posix.cpp" "$build/libdorivo_hub.a" \
  "$build/libdorivo_http.a" "$build/libdorivo_config.a" "$build/libdorivo_base.a" \
  "$build/libdorivo_platform.a" -pthread -o "$build/event_latency"
cmake --build "$build" --target dorivo_features -j "$jobs" >/dev/null
g++ -O2 -std=c++20 -I"$root" "$root/bench/relay_latency_posix.cpp" "$build/libdorivo_features.a" \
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

# p99 from wrk's latency distribution, in milliseconds.
p99_ms() {
  awk '$1 == "99%" {v = $2; u = v; gsub(/[0-9.]/, "", u); sub(/[a-z]+$/, "", v);
       if (u == "us") v /= 1000; else if (u == "s") v *= 1000; printf "%.2f", v}'
}
rps() { awk '$1 == "Requests/sec:" {printf "%.0f", $2}'; }

peak_threads=$idle_threads
peak_rss=$idle_rss
sample_dorivo() {
  while kill -0 "$dorivo_pid" 2>/dev/null; do
    echo "$(status_value "$dorivo_pid" Threads) $(status_value "$dorivo_pid" VmRSS)"
    sleep 0.1
  done
}

printf '\n%-9s %5s | %12s %9s | %12s %9s | %9s %9s\n' file conns "dorivo rps" "p99 ms" "nginx rps" "p99 ms" "rps x" "p99 x"
for file in 1k.txt 256k.txt; do
  for conns in 8 32; do
    sample_dorivo >"$work/samples" &
    sampler=$!
    ours=$(wrk -t2 -c"$conns" -d"${seconds}s" --latency -H "Host: $host" "http://127.0.0.1:$port/$file")
    kill "$sampler" 2>/dev/null; wait "$sampler" 2>/dev/null || true
    read -r t r < <(awk 'BEGIN {t = 0; r = 0} {if ($1 > t) t = $1; if ($2 > r) r = $2} END {print t, r}' "$work/samples")
    [ "$t" -gt "$peak_threads" ] && peak_threads=$t
    [ "$r" -gt "$peak_rss" ] && peak_rss=$r
    theirs=$(wrk -t2 -c"$conns" -d"${seconds}s" --latency "http://127.0.0.1:$nginx_port/$file")
    our_rps=$(rps <<<"$ours"); our_p99=$(p99_ms <<<"$ours")
    their_rps=$(rps <<<"$theirs"); their_p99=$(p99_ms <<<"$theirs")
    for output in "$ours" "$theirs"; do
      if grep -q "Non-2xx\|Socket errors" <<<"$output"; then echo "errors in a run:"; echo "$output"; fi
    done
    printf '%-9s %5s | %12s %9s | %12s %9s | %9s %9s\n' "$file" "$conns" "$our_rps" "$our_p99" \
      "$their_rps" "$their_p99" "$(awk -v a="$our_rps" -v b="$their_rps" 'BEGIN {printf "%.2f", a / b}')" \
      "$(awk -v a="$our_p99" -v b="$their_p99" 'BEGIN {printf "%.2f", a / b}')"
  done
done

echo
echo "dorivo threads: idle $idle_threads, peak under load $peak_threads"
echo "dorivo resident memory: idle $idle_rss kB, peak under load $peak_rss kB (VmHWM $(status_value "$dorivo_pid" VmHWM) kB)"
echo
"$build/event_latency" 2000
"$build/relay_latency" 2000

#!/usr/bin/env bash
# The iPad relay on a real home network, made of network namespaces: the headless dorivo runs in
# a "PC" namespace whose home-network adapter leads to an "iPad" namespace, beside a second,
# gateway-less private adapter that must never be chosen. Checks that the relay session picks the
# home-network address, that pairing, the iPad page and messages both ways work from the iPad's
# address, that other devices of the home network knocking without pause delay neither the
# pairing page nor the paired iPad's messages for long (the waits are printed), that a
# connection from a non-private address is closed without an answer, and that
# without a default gateway there is no session. Every link ends in a namespace made here, so no
# packet can leave them.
# Usage (as root, Linux): tests/netns/run.sh DIST    (DIST: the staged dist/linux folder)
# Prints SKIP and exits 0 where namespaces can't be made; exits non-zero when a check fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dist=${1:?usage: tests/netns/run.sh DIST_FOLDER}
dist=$(cd "$dist" && pwd)

skip() {
  echo "SKIP: $*"
  exit 0
}
[ -x "$dist/dorivo" ] || { echo "FAIL: $dist/dorivo is missing" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || skip "network namespaces need root"
command -v ip >/dev/null || skip "no ip command (iproute2)"
command -v python3 >/dev/null || skip "no python3"

# Names unique to this run, so that runs side by side never meet.
suffix=$$-$(od -An -N3 -tx1 /dev/urandom | tr -d ' \n')
pc=dv-pc-$suffix
ipad=dv-ipad-$suffix
side=dv-side-$suffix
made=()
program_pid=
tmp=$(mktemp -d "${TMPDIR:-/tmp}/dorivo-netns.XXXXXX")

cleanup() {
  local rc=$?
  if [ -n "$program_pid" ]; then
    kill "$program_pid" 2>/dev/null || true
    wait "$program_pid" 2>/dev/null || true
  fi
  local ns
  for ns in "${made[@]}"; do
    ip netns del "$ns" 2>/dev/null || true
  done
  rm -rf "$tmp"
  exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

make_ns() {
  ip netns add "$1" || return 1
  made+=("$1")
  ip -n "$1" link set lo up
}
if ! make_ns "$pc" 2>"$tmp/netns.err"; then
  skip "can't make a network namespace: $(head -n1 "$tmp/netns.err")"
fi
make_ns "$side"
make_ns "$ipad"

# The gateway-less adapter first, so the system lists it before the home network: a private
# network of its own (a cable to another device, a virtual machine's switch). Its far end is up,
# so the adapter is up and running and only the missing gateway rules it out.
ip link add side0 netns "$pc" type veth peer name side1 netns "$side"
ip -n "$pc" addr add 10.99.0.1/24 dev side0
ip -n "$side" addr add 10.99.0.2/24 dev side1
ip -n "$pc" link set side0 up
ip -n "$side" link set side1 up

# The home network: the PC at .1 with its router at .254 (which is never there: the link leads to
# the iPad only), the iPad at .2 and, on the same link, a public address the PC can answer.
ip link add lan0 netns "$pc" type veth peer name lan1 netns "$ipad"
ip -n "$pc" addr add 192.168.77.1/24 dev lan0
ip -n "$ipad" addr add 192.168.77.2/24 dev lan1
ip -n "$ipad" addr add 203.0.113.2/32 dev lan1
# Other devices of the home network, which may knock on the relay's listener too.
for n in 3 4 5 $(seq 10 29); do ip -n "$ipad" addr add "192.168.77.$n/24" dev lan1; done
ip -n "$pc" link set lan0 up
ip -n "$ipad" link set lan1 up
ip -n "$pc" route add default via 192.168.77.254 dev lan0
ip -n "$pc" route add 203.0.113.2/32 dev lan0
echo "namespaces $pc, $ipad, $side ready"

# A tool with an iPad page, in a tools folder of its own.
tool=relaytest
ipad_text='<!doctype html><title>iPad</title><p>中継テストの iPad ページ'
mkdir -p "$tmp/tools/$tool/public" "$tmp/data"
cat >"$tmp/tools/$tool/tool.json" <<JSON
{"id":"$tool","name":"中継テスト","version":"1","dock":"/dock.html","view":"/view.html",
 "ipad":"/ipad.html","howto":["iPad で描く"]}
JSON
echo '<!doctype html><title>dock</title>' >"$tmp/tools/$tool/public/dock.html"
echo '<!doctype html><title>view</title>' >"$tmp/tools/$tool/public/view.html"
printf '%s' "$ipad_text" >"$tmp/tools/$tool/public/ipad.html"

# ip netns exec runs the program in place of itself, so its process is the program's.
ip netns exec "$pc" "$dist/dorivo" --console --test-hooks --data-dir "$tmp/data" \
  --tools-dir "$tmp/tools" >"$tmp/out.log" 2>"$tmp/err.log" </dev/null &
program_pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's|^Dorivo [^:]*: http://127\.0\.0\.1:\([0-9]*\)/$|\1|p' "$tmp/out.log" | head -n1)
  [ -n "$port" ] && [ -s "$tmp/data/settings.json" ] && break
  kill -0 "$program_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "FAIL: dorivo did not start" >&2
  cat "$tmp/out.log" "$tmp/err.log" >&2
  exit 1
fi
key=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1], encoding="utf-8"))["key"])' \
  "$tmp/data/settings.json")
echo "dorivo runs in $pc on 127.0.0.1:$port"

rc=0
python3 "$here/relay_check.py" "$pc" "$ipad" "$port" "$key" "$tool" "$ipad_text" || rc=$?
if ! kill -0 "$program_pid" 2>/dev/null; then
  echo "FAIL: dorivo ended during the checks" >&2
  rc=1
fi
if [ "$rc" -ne 0 ]; then
  echo "--- dorivo's output" >&2
  cat "$tmp/out.log" "$tmp/err.log" >&2
  exit "$rc"
fi
echo "relay on the home network: all checks passed"

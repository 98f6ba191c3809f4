#!/usr/bin/env bash
# Start-up of the desktop program under Xvfb: the time from process start to the
# page's first vault_status call (median of several runs), then the idle resident
# memory of the program and of its WebKit processes.
#   bench/startup.sh [path/to/wrenfold] [runs]
# Each run starts with an empty data directory (the first-run screen) and the
# caches a previous run left (shader and font caches, as on a user's machine; one
# uncounted run fills them). The call is seen by a preloaded probe
# (bench/startup_probe.c) as the request arrives in the core.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/bin/wrenfold}")
runs=${2:-9}

if [[ -z ${DISPLAY:-} ]]; then
  exec xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session -- "$0" "$bin" "$runs"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -Wall -shared -fPIC -o "$work/probe.so" bench/startup_probe.c -ldl
mkdir -p "$work/cache"

start_app() {  # $1: home directory, then the command; leaves the pid in $app_pid
  env HOME="$1" XDG_DATA_HOME="$1/data" XDG_CACHE_HOME="$work/cache" \
    XDG_CONFIG_HOME="$1/config" WF_STARTUP_PROBE="$1/mark" "${@:2}" >/dev/null 2>&1 &
  app_pid=$!
}

times=()
for ((i = 0; i <= runs; i++)); do
  home="$work/run$i"
  mkdir -p "$home"
  t0=$(date +%s%N)
  start_app "$home" env LD_PRELOAD="$work/probe.so" "$bin"
  for ((w = 0; w < 200; w++)); do
    [[ -s $home/mark ]] && break
    sleep 0.02
  done
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  if [[ ! -s $home/mark ]]; then
    echo "run $i: the page never asked vault_status" >&2
    exit 1
  fi
  ((i == 0)) && continue  # fills the caches
  times+=($((($(cat "$home/mark") - t0) / 1000000)))
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
median=$(printf '%s\n' "$sorted" | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
echo "start to first vault_status: median ${median} ms over ${runs} runs (all: $(echo $sorted))"

# Idle memory: a plain run, left alone for a few seconds after the page loaded.
home="$work/idle"
mkdir -p "$home"
start_app "$home" "$bin"
sleep 6
rss_of() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
descendants() {
  local p
  for p in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    echo "$p"
    descendants "$p"
  done
}
main_kib=$(rss_of "$app_pid")
total_kib=$main_kib
for p in $(descendants "$app_pid"); do
  total_kib=$((total_kib + $(rss_of "$p")))
done
kill "$app_pid" 2>/dev/null || true
wait "$app_pid" 2>/dev/null || true
echo "idle resident memory: program $((main_kib / 1024)) MiB, with its WebKit processes $((total_kib / 1024)) MiB"

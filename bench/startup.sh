#!/usr/bin/env bash
# Start-up of the desktop program under Xvfb: the time from process start to the
# page's first vault_status call (median of several runs), then the idle resident
# memory of the program and of its WebKit processes.
#   bench/startup.sh [path/to/wrenfold] [runs]
# The call is seen as the status check of vault.json that follows the start of
# the web process, traced with strace's seccomp filter (only execve and the stat
# calls stop the program, so the figure is a slight overestimate).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/bin/wrenfold}")
runs=${2:-9}

if [[ -z ${DISPLAY:-} ]]; then
  exec xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session -- "$0" "$bin" "$runs"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

start_app() {  # $1: home directory; prints nothing, leaves the pid in $app_pid
  env HOME="$1" XDG_DATA_HOME="$1/data" XDG_CACHE_HOME="$1/cache" XDG_CONFIG_HOME="$1/config" \
    "${@:2}" >/dev/null 2>&1 &
  app_pid=$!
}

times=()
for ((i = 0; i < runs; i++)); do
  home="$work/run$i"
  mkdir -p "$home"
  trace="$work/trace$i"
  start_app "$home" strace -f -qq -ttt --seccomp-bpf -e trace=execve,newfstatat,statx,stat \
    -o "$trace" "$bin"
  ms=""
  for ((w = 0; w < 200; w++)); do
    sleep 0.05
    ms=$(awk '
      /execve\(/ && t0 == "" { t0 = $2 }
      /execve\(.*WebKitWebProcess/ { web = 1 }
      web && /vault\.json/ { printf "%d", ($2 - t0) * 1000; exit }
    ' "$trace" 2>/dev/null || true)
    [[ -n $ms ]] && break
  done
  # strace leaves its tracee running when it goes: end the program itself.
  prog=$(awk 'NR == 1 { print $1 }' "$trace")
  [[ -n $prog ]] && kill "$prog" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  if [[ -z $ms ]]; then
    echo "run $i: the page never asked vault_status" >&2
    exit 1
  fi
  times+=("$ms")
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

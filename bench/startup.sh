#!/usr/bin/env bash
# Start-up time and idle memory of the desktop program under Xvfb, side by side
# with KeePassXC (a different desktop password manager) measured in the same run.
#   bench/startup.sh [path/to/wrenfold] [runs]
# - Start-up (median of several runs): ours from process start to the page's first
#   vault_status call, seen by a preloaded probe (bench/startup_probe.c) as the
#   request arrives in the core, and to our mapped window; KeePassXC's to its
#   mapped window (bench/window_probe.c watches the X root window).
# - Idle memory: proportional set size (PSS, /proc/PID/smaps_rollup) of each
#   program and its child processes (ours: the WebKit web and network
#   processes), a few seconds after start on its lock screen, left alone.
# Each run starts with empty data and configuration directories (our first-run
# screen, KeePassXC's welcome screen) and the caches an earlier run left (one
# uncounted run of each fills them). KeePassXC (Debian package keepassxc) is
# installed here when missing, for this benchmark only.
# Our program is not dumpable, so reading its smaps_rollup needs root (or a
# build configured with -DWF_DEBUGGABLE=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/bin/wrenfold}")
runs=${2:-9}

if ! command -v keepassxc >/dev/null; then
  echo "bench: installing keepassxc, the peer of this benchmark" >&2
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
    -o DPkg::Lock::Timeout=600 --no-install-recommends keepassxc >&2
fi

if [[ -z ${DISPLAY:-} ]]; then
  exec xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session -- "$0" "$bin" "$runs"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -Wall -shared -fPIC -o "$work/probe.so" bench/startup_probe.c -ldl
cc -O2 -Wall -o "$work/window_probe" bench/window_probe.c -lX11
mkdir -p "$work/cache"

start_app() {  # $1: home directory, then the command; leaves the pid in $app_pid
  env HOME="$1" XDG_DATA_HOME="$1/data" XDG_CACHE_HOME="$work/cache" \
    XDG_CONFIG_HOME="$1/config" WF_STARTUP_PROBE="$1/mark" "${@:2}" >/dev/null 2>&1 &
  app_pid=$!
}

stop_app() {
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
}

# Starts the window probe; its output goes to $1.
watch_windows() {
  "$work/window_probe" >"$1" &
  probe_pid=$!
  for ((w = 0; w < 250; w++)); do
    grep -q ready "$1" 2>/dev/null && return
    sleep 0.02
  done
  echo "the window probe did not start" >&2
  exit 1
}

# Waits up to ~10 s for the probe's mapped-window time; prints ms since $1 (ns).
mapped_ms() {
  local out=$2
  for ((w = 0; w < 500; w++)); do
    [[ $(wc -l <"$out") -ge 2 ]] && break
    sleep 0.02
  done
  kill "$probe_pid" 2>/dev/null || true
  wait "$probe_pid" 2>/dev/null || true
  local t
  t=$(sed -n 2p "$out")
  [[ -n $t ]] || { echo "no window was mapped" >&2; exit 1; }
  echo $(((t - $1) / 1000000))
}

median() {
  printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
}

status_times=()
window_times=()
for ((i = 0; i <= runs; i++)); do
  home="$work/run$i"
  mkdir -p "$home"
  watch_windows "$home/windows"
  t0=$(date +%s%N)
  start_app "$home" env LD_PRELOAD="$work/probe.so" "$bin"
  for ((w = 0; w < 250; w++)); do
    [[ -s $home/mark ]] && break
    sleep 0.02
  done
  window=$(mapped_ms "$t0" "$home/windows")
  stop_app
  if [[ ! -s $home/mark ]]; then
    echo "run $i: the page never asked vault_status" >&2
    exit 1
  fi
  ((i == 0)) && continue  # fills the caches
  status_times+=($((($(cat "$home/mark") - t0) / 1000000)))
  window_times+=("$window")
done

peer_times=()
for ((i = 0; i <= runs; i++)); do
  home="$work/peer$i"
  mkdir -p "$home"
  watch_windows "$home/windows"
  t0=$(date +%s%N)
  start_app "$home" keepassxc
  window=$(mapped_ms "$t0" "$home/windows")
  stop_app
  ((i == 0)) && continue
  peer_times+=("$window")
done

# Proportional memory of a process and all its descendants, in KiB.
descendants() {
  local p
  for p in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    echo "$p"
    descendants "$p"
  done
}
pss_of() {
  local kib
  if ! kib=$(awk '/^Pss:/ { print $2 }' "/proc/$1/smaps_rollup" 2>/dev/null) || [[ -z $kib ]]; then
    echo "cannot read /proc/$1/smaps_rollup (run as root)" >&2
    exit 1
  fi
  echo "$kib"
}
tree_pss() {  # prints "total main"
  local main total p
  main=$(pss_of "$1")
  total=$main
  for p in $(descendants "$1"); do
    [[ -r /proc/$p/smaps_rollup ]] || continue  # a helper that just ended
    total=$((total + $(pss_of "$p")))
  done
  echo "$total $main"
}

# Idle: each program on its lock screen with a small vault of its own, the state
# a returning user leaves it in. (The first-run screen is no idle state for us:
# it calibrates the key derivation, 256 MiB for about a second.)
idle_secs=6
home="$work/idle"
mkdir -p "$home"
/usr/bin/python3 - "$(dirname "$bin")/wrenfold-bridge" "$home" <<'PY'
import sys
sys.path.insert(0, "tests")
from wfbridge import CHEAP_KDF, Bridge
exe, home = sys.argv[1:]
b = Bridge(home, {"XDG_DATA_HOME": home + "/data"}, exe=exe, kdf=CHEAP_KDF)
b.ok("vault_create", {"password": "bench password 1"})
sys.exit(b.close())
PY
start_app "$home" "$bin"
sleep "$idle_secs"
read -r ours ours_main < <(tree_pss "$app_pid")
ours_procs=$((1 + $(descendants "$app_pid" | wc -l)))
stop_app

home="$work/peer-idle"
mkdir -p "$home"
printf 'bench password 1\nbench password 1\n' |
  keepassxc-cli db-create -q -p -t 100 "$home/bench.kdbx" >/dev/null 2>&1
start_app "$home" keepassxc "$home/bench.kdbx"
sleep "$idle_secs"
read -r peer _ < <(tree_pss "$app_pid")
stop_app

mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
ours_status=$(median "${status_times[@]}")
ours_window=$(median "${window_times[@]}")
peer_window=$(median "${peer_times[@]}")
echo "start-up, median of $runs runs:"
echo "  Wrenfold  first vault_status $ours_status ms, window mapped $ours_window ms" \
  "(vault_status all: $(printf '%s\n' "${status_times[@]}" | sort -n | xargs))"
echo "  KeePassXC window mapped $peer_window ms (all: $(printf '%s\n' "${peer_times[@]}" | sort -n | xargs))"
echo "  ratio     our first vault_status / its mapped window:" \
  "$(awk -v a="$ours_status" -v b="$peer_window" 'BEGIN { printf "%.2f", a / b }') (target <= 1)"
echo "idle proportional memory (PSS), ${idle_secs} s after start on the lock screen:"
echo "  Wrenfold  $(mib "$ours") MiB in $ours_procs processes (program itself $(mib "$ours_main") MiB)"
echo "  KeePassXC $(mib "$peer") MiB"
echo "  ratio     $(awk -v a="$ours" -v b="$peer" 'BEGIN { printf "%.2f", a / b }') (target <= 2)"

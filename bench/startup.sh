#!/usr/bin/env bash
# Start-up time and idle memory of the desktop program under Xvfb, side by side
# with KeePassXC (a different desktop password manager) measured in the same run.
#   bench/startup.sh [path/to/wrenfold] [runs]
# - Start-up (median of several runs): ours from process start to the page's first
#   vault_status call, seen by a preloaded probe (bench/startup_probe.c) as the
#   request arrives in the core, and to our mapped window; KeePassXC's to its
#   mapped window (bench/window_probe.c watches the X root window).
# - Idle memory: per process, from /proc/PID/smaps_rollup, a few seconds after
#   start on its lock screen, left alone (median of as many starts as runs):
#   proportional set size (PSS), private pages and anonymous pages of each
#   program and its child processes (ours: the WebKit web and network
#   processes), and the page's JavaScript heap as JavaScriptCore last reported
#   it (JSC_logGC).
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
    XDG_CONFIG_HOME="$1/config" WF_STARTUP_PROBE="$1/mark" "${@:2}" >/dev/null 2>"${app_log:-/dev/null}" &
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

# A process and all its descendants.
descendants() {
  local p
  for p in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    echo "$p"
    descendants "$p"
  done
}
# One line per process: "name pss private anonymous" in KiB, from smaps_rollup.
# Private counts pages only this process maps; anonymous those backed by no
# file (heaps, JavaScript heap, stacks), whether shared or not.
mem_of() {
  local line
  if ! line=$(awk -v name="$2" '
      /^Pss:/ { pss = $2 } /^Private_(Clean|Dirty):/ { priv += $2 } /^Anonymous:/ { anon = $2 }
      END { if (pss != "") print name, pss, priv, anon }' "/proc/$1/smaps_rollup" 2>/dev/null) ||
    [[ -z $line ]]; then
    echo "cannot read /proc/$1/smaps_rollup (run as root)" >&2
    exit 1
  fi
  echo "$line"
}
tree_mem() {  # $1: pid, $2: name for it; its descendants go by their command name
  local p
  mem_of "$1" "$2"
  for p in $(descendants "$1"); do
    [[ -r /proc/$p/smaps_rollup ]] || continue  # a helper that just ended
    mem_of "$p" "$(cat "/proc/$p/comm" 2>/dev/null || echo "?")"
  done
}

# Idle: each program on its lock screen with a small vault of its own, the state
# a returning user leaves it in. (The first-run screen is no idle state for us:
# it calibrates the key derivation, 256 MiB for about a second.) Each sample is a
# fresh start; per process, the median over the samples of each figure.
idle_secs=6
samples=$runs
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
peer_home="$work/peer-idle"
mkdir -p "$peer_home"
printf 'bench password 1\nbench password 1\n' |
  keepassxc-cli db-create -q -p -t 100 "$peer_home/bench.kdbx" >/dev/null 2>&1
for ((i = 0; i < samples; i++)); do
  # JavaScriptCore reports each collection of the page's heap on stderr; the
  # last one's live size is what the page holds in JavaScript.
  app_log="$work/ours.$i.log" start_app "$home" env JSC_logGC=1 "$bin"
  sleep "$idle_secs"
  tree_mem "$app_pid" wrenfold >"$work/ours.$i.mem"
  stop_app
  sed -n 's/.*=> \([0-9]*\)kb,.*END\]$/\1/p' "$work/ours.$i.log" | tail -n 1 >"$work/ours.$i.js"
  start_app "$peer_home" keepassxc "$peer_home/bench.kdbx"
  sleep "$idle_secs"
  tree_mem "$app_pid" keepassxc >"$work/peer.$i.mem"
  stop_app
done

ours_status=$(median "${status_times[@]}")
ours_window=$(median "${window_times[@]}")
peer_window=$(median "${peer_times[@]}")
echo "start-up, median of $runs runs:"
echo "  Wrenfold  first vault_status $ours_status ms, window mapped $ours_window ms" \
  "(vault_status all: $(printf '%s\n' "${status_times[@]}" | sort -n | xargs))"
echo "  KeePassXC window mapped $peer_window ms (all: $(printf '%s\n' "${peer_times[@]}" | sort -n | xargs))"
echo "  ratio     our first vault_status / its mapped window:" \
  "$(awk -v a="$ours_status" -v b="$peer_window" 'BEGIN { printf "%.2f", a / b }') (target <= 1)"
echo "idle memory, ${idle_secs} s after start on the lock screen, median of $samples starts:"
/usr/bin/python3 - "$work" "$samples" <<'PY'
import statistics, sys
work, samples = sys.argv[1], int(sys.argv[2])

def load(prog):
    """Per sample: {process name: [pss, private, anonymous]} in KiB, same names summed."""
    out = []
    for i in range(samples):
        procs = {}
        for line in open(f"{work}/{prog}.{i}.mem"):
            name, *kib = line.split()
            acc = procs.setdefault(name, [0, 0, 0])
            for k, v in enumerate(kib):
                acc[k] += int(v)
        procs["total"] = [sum(v[k] for v in procs.values()) for k in range(3)]
        out.append(procs)
    return out

def medians(runs):
    names = dict.fromkeys(["total"] + [n for r in runs for n in r])
    return {n: [statistics.median_low(r.get(n, [0, 0, 0])[k] for r in runs) for k in range(3)]
            for n in names}

ours, peer = medians(load("ours")), medians(load("peer"))
js = [int(t) for i in range(samples) if (t := open(f"{work}/ours.{i}.js").read().strip())]
mib = lambda k: f"{k / 1024:8.1f}"
print(f"  {'MiB':28}{'PSS':>8} {'private':>8} {'anon':>8}")
for title, m in (("Wrenfold", ours), ("KeePassXC", peer)):
    for name, v in m.items():
        label = f"{title} (all processes)" if name == "total" else f"  {name}"
        print(f"  {label:28}{mib(v[0])} {mib(v[1])} {mib(v[2])}")
        if name.startswith("WebKitWebProc") and js:
            print(f"  {'    its JavaScript heap':28}{mib(statistics.median_low(js))}"
                  f"  live after the last collection ({len(js)} of {samples} starts)")
ratio = lambda k: ours["total"][k] / peer["total"][k]
print(f"  ratio     PSS {ratio(0):.2f} (target <= 2), private {ratio(1):.2f},"
      f" anonymous {ratio(2):.2f} (target <= 2.5)")
PY

#!/usr/bin/env python3
"""What the window's lists cost at 10,000 items through wrenfold-bridge: for
items_list, security_report and security_summary, the time from the request
written to its whole reply line read (not parsed: the page's parse is its own
cost), and the bridge's CPU time per call. The vault is made by importing a
CSV export (a quarter of the passwords shared, three items to a password).
Usage: bench/lists_bridge.py [bridge] [items]   (default build/bin/wrenfold-bridge, 10000)"""
import csv
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from wfbridge import CHEAP_KDF, Bridge  # noqa: E402

PASSWORD = "correct horse battery"
HOSTS = ["github.com", "mail.google.com", "gitlab.com", "aws.example.org", "stripe.com", ""]
WORDS = ["alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india"]
TARGETS = {"items_list": 60, "security_report": 30, "security_summary": 30}


def make_vault(exe, home, count):
    path = os.path.join(home, "export.csv")
    with open(path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["name", "url", "username", "password", "notes"])
        for i in range(count):
            word, host = WORDS[i % len(WORDS)], HOSTS[i % len(HOSTS)]
            password = f"shared-{i // 12}-{word}" if i % 4 == 0 else f"Xq9!vB{i}#kLm2@pQ7zR-{word}"
            w.writerow([f"{word} {WORDS[(i * 7) % len(WORDS)]} {i:05d}",
                        f"https://{host}/" if host else "", f"user{i}", password, ""])
    b = Bridge(home, exe=exe, kdf=CHEAP_KDF, timeout=600)
    try:
        b.ok("vault_create", {"password": PASSWORD})
        b.harness_ok("dialogs", {"answers": [path]})
        b.ok("import_preview", {})
        b.ok("import_commit", {"folderName": "Imported"})
    finally:
        b.close()


class Raw:
    """The bridge driven line by line, so a reply's time ends when its text is in."""

    def __init__(self, exe, home):
        env = {k: v for k, v in os.environ.items() if k != "XDG_DATA_HOME"}
        env["HOME"] = home
        self.proc = subprocess.Popen([exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        self.n = 0

    def call(self, name, args=None, harness=False):
        self.n += 1
        msg = {"id": self.n, "harness" if harness else "cmd": name, "args": args or {}}
        start = time.perf_counter()
        self.proc.stdin.write((json.dumps(msg) + "\n").encode())
        self.proc.stdin.flush()
        prefix = b'{"id":%d,' % self.n
        while True:
            line = self.proc.stdout.readline()
            if not line:
                raise RuntimeError("the bridge closed its output")
            if line.startswith(prefix):
                if b'"error"' in line[:len(prefix) + 10]:
                    raise RuntimeError(line[:300])
                return (time.perf_counter() - start) * 1000, len(line)

    def cpu_ms(self):
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) * 1000 / os.sysconf("SC_CLK_TCK")

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def main():
    exe = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/bin/wrenfold-bridge")
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    home = tempfile.mkdtemp(prefix="wf-bench-lists-", dir=os.environ.get("WF_BENCH_DIR"))
    try:
        make_vault(exe, home, count)
        raw = Raw(exe, home)
        raw.call("kdf", CHEAP_KDF, harness=True)
        raw.call("vault_unlock", {"password": PASSWORD})
        print(f"lists through wrenfold-bridge, {count} items (median of 15; CPU is the bridge's)")
        for name, target in TARGETS.items():
            try:
                raw.call(name)
            except RuntimeError as e:  # an older bridge, for a before figure
                print(f"  {name:17} {e}")
                continue
            walls, size = [], 0
            before = raw.cpu_ms()
            for _ in range(15):
                wall, size = raw.call(name)
                walls.append(wall)
            cpu = (raw.cpu_ms() - before) / 15
            walls.sort()
            print(f"  {name:17} reply in {walls[7]:6.1f} ms (p95 {walls[14]:6.1f})  CPU {cpu:5.1f} ms"
                  f"  {size / 1e6:4.2f} MB  target < {target} ms")
        raw.close()
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Time to import CSV exports of growing size through wrenfold-bridge: preview and
commit, each on a fresh vault. Cost per row should stay flat (linear growth);
the target is 10,000 rows committed in under 15 s.
Usage: bench/import_rows.py [bridge] (default build/bin/wrenfold-bridge)"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time


def run(exe, home, csv_path):
    env = {k: v for k, v in os.environ.items() if k != "XDG_DATA_HOME"}
    env["HOME"] = home
    proc = subprocess.Popen([exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env,
                            text=True, bufsize=1)
    counter = [0]

    def call(message):
        counter[0] += 1
        proc.stdin.write(json.dumps(dict(message, id=counter[0])) + "\n")
        proc.stdin.flush()
        while True:
            msg = json.loads(proc.stdout.readline())
            if msg.get("id") == counter[0]:
                if "ok" not in msg:
                    raise RuntimeError(msg)
                return msg["ok"]

    call({"harness": "kdf", "args": {"memoryKib": 65536, "iterations": 2}})
    call({"cmd": "vault_create", "args": {"password": "correct horse battery"}})
    call({"harness": "dialogs", "args": {"answers": [csv_path]}})
    start = time.perf_counter()
    call({"cmd": "import_preview", "args": {}})
    preview = time.perf_counter() - start
    start = time.perf_counter()
    done = call({"cmd": "import_commit", "args": {"folderName": "Imported"}})
    commit = time.perf_counter() - start
    call({"harness": "exit", "args": {}})
    proc.communicate()
    return preview, commit, done


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    exe = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build", "bin", "wrenfold-bridge")
    work = tempfile.mkdtemp(prefix="wf-bench-import-")
    try:
        print(f"{'rows':>7}{'preview s':>11}{'commit s':>10}{'µs/row':>9}")
        for n in (2500, 5000, 10000):
            path = os.path.join(work, f"{n}.csv")
            with open(path, "w") as f:
                f.write("name,url,username,password,note\n")
                for i in range(n):
                    f.write(f"site {i},https://s{i}.example.com/login,user{i},"
                            f"pw-{os.urandom(9).hex()},\n")
            home = os.path.join(work, f"home{n}")
            os.makedirs(home)
            preview, commit, done = run(exe, home, path)
            assert done == {"imported": n, "failed": 0}, done
            print(f"{n:>7}{preview:>11.2f}{commit:>10.2f}{commit / n * 1e6:>9.0f}")
        print("target: 10,000 rows committed in under 15 s, µs/row flat")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

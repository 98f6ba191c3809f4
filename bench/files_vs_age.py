#!/usr/bin/env python3
"""The figures behind bench/files_vs_age.sh: one bridge run per scenario (store,
export), age timed on the same file. Memory is the bridge's own high-water mark
(VmHWM), reset after the unlock: the unlock's key derivation would otherwise be
the peak that /usr/bin/time -v reports."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

PASSWORD = "correct horse battery"


def vm_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {field}")


def bridge_run(exe, home, steps):
    """Runs the bridge; steps(call, mark) does the work and returns timings, calling
    mark() once the vault is unlocked. Answers (timings, resident KiB at mark,
    peak resident KiB after mark)."""
    env = {k: v for k, v in os.environ.items() if k != "XDG_DATA_HOME"}
    env["HOME"] = home
    proc = subprocess.Popen([exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env,
                            text=True, bufsize=1)
    counter = [0]
    at_mark = [0]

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

    def mark():
        with open(f"/proc/{proc.pid}/clear_refs", "w") as f:
            f.write("5")  # resets VmHWM to the current resident size
        at_mark[0] = vm_kib(proc.pid, "VmRSS")

    timings = steps(call, mark)
    peak = vm_kib(proc.pid, "VmHWM")
    call({"harness": "exit", "args": {}})
    proc.communicate()
    return timings, at_mark[0], peak


def timed(cmd):
    start = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    exe, mib = sys.argv[1], int(sys.argv[2])
    work = tempfile.mkdtemp(prefix="wf-bench-files-", dir=os.environ.get("WF_BENCH_DIR"))
    try:
        src = os.path.join(work, "input.bin")
        with open(src, "wb") as f:
            for _ in range(mib):
                f.write(os.urandom(1 << 20))
        subprocess.run(["sync"], check=True)
        home = os.path.join(work, "home")
        os.makedirs(home)

        def unlock(call, create=False):
            call({"harness": "kdf", "args": {"memoryKib": 65536, "iterations": 2}})
            if create:
                call({"cmd": "vault_create", "args": {"password": PASSWORD}})
            else:
                call({"cmd": "vault_unlock", "args": {"password": PASSWORD}})

        def create(call, mark):
            unlock(call, create=True)
            return {}

        def store(call, mark):
            unlock(call)
            call({"cmd": "files_list", "args": {}})
            mark()
            call({"harness": "dialogs", "args": {"answers": [[src]]}})
            start = time.perf_counter()
            (file_id,) = call({"cmd": "file_add_dialog", "args": {"attachedTo": None}})
            return {"store": time.perf_counter() - start, "id": file_id}

        def export(call, mark):
            unlock(call)
            (row,) = call({"cmd": "files_list", "args": {}})
            mark()
            dest = os.path.join(work, "exported.bin")
            call({"harness": "dialogs", "args": {"answers": [dest]}})
            start = time.perf_counter()
            call({"cmd": "file_export", "args": {"id": row["id"]}})
            return {"export": time.perf_counter() - start}

        bridge_run(exe, home, create)
        stored, store_idle, store_peak = bridge_run(exe, home, store)
        exported, export_idle, export_peak = bridge_run(exe, home, export)
        same = subprocess.run(["cmp", "-s", src, os.path.join(work, "exported.bin")]).returncode == 0
        os.unlink(os.path.join(work, "exported.bin"))

        key = os.path.join(work, "age.key")
        subprocess.run(["age-keygen", "-o", key], check=True, stderr=subprocess.DEVNULL)
        recipient = subprocess.run(["age-keygen", "-y", key], check=True, capture_output=True,
                                   text=True).stdout.strip()
        enc = os.path.join(work, "input.age")
        dec = os.path.join(work, "age-out.bin")
        age_enc = timed(["age", "-r", recipient, "-o", enc, src])
        age_dec = timed(["age", "-d", "-i", key, "-o", dec, enc])

        store_t, export_t = stored["store"], exported["export"]
        print(f"file of {mib} MiB (export identical: {same})")
        print(f"{'':32}{'seconds':>10}")
        print(f"{'wrenfold store (enc+verify+sha)':32}{store_t:10.2f}")
        print(f"{'wrenfold export':32}{export_t:10.2f}")
        print(f"{'age encrypt':32}{age_enc:10.2f}")
        print(f"{'age decrypt':32}{age_dec:10.2f}")
        print(f"store / (age enc + dec) = {store_t / (age_enc + age_dec):.2f}  (target 1.5)")
        print(f"export / age dec        = {export_t / age_dec:.2f}  (target 1.2)")
        print(f"resident KiB, unlocked and idle -> peak: store {store_idle} -> {store_peak} "
              f"(+{store_peak - store_idle}), export {export_idle} -> {export_peak} "
              f"(+{export_peak - export_idle})  (target under +65536)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

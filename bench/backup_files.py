#!/usr/bin/env python3
"""Backup of a vault holding large files: create, verify and restore timed
through wrenfold-bridge, with `tar` copying the same vault folder in the same
run as the reference for moving those bytes. Memory is the bridge's high-water
mark (VmHWM) reset after the unlock, so it shows whether the archive is
streamed or held.
Usage: bench/backup_files.py [--mask-sha] <wrenfold-bridge> [files] [MiB per file]
--mask-sha (or WF_BENCH_MASK_SHA=1): SHA-256 as on a CPU without sha_ni."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from files_vs_age import (PASSWORD, bridge_run, cpu_kind, take_mask_option,  # noqa: E402
                          timed, unlock)


def main():
    argv = take_mask_option(sys.argv[1:])
    exe = argv[0]
    count = int(argv[1]) if len(argv) > 1 else 2
    mib = int(argv[2]) if len(argv) > 2 else 512
    work = tempfile.mkdtemp(prefix="wf-bench-backup-", dir=os.environ.get("WF_BENCH_DIR"))
    try:
        sources = []
        for n in range(count):
            src = os.path.join(work, f"input{n}.bin")
            with open(src, "wb") as f:
                for _ in range(mib):
                    f.write(os.urandom(1 << 20))
            sources.append(src)
        home = os.path.join(work, "home")
        os.makedirs(home)
        archive = os.path.join(work, "vault.wfbak")

        def fill(b, mark):
            unlock(b, create=True)
            b.harness_ok("dialogs", {"answers": [sources]})
            b.ok("file_add_dialog", {"attachedTo": None})
            return {}

        def backup(b, mark):
            unlock(b)
            mark()
            out = {}
            b.harness_ok("dialogs", {"answers": [archive]})
            start = time.perf_counter()
            info = b.ok("backup_create", {"masterPassword": None, "backupPassphrase": None})
            out["create"] = time.perf_counter() - start
            out["bytes"] = info["totalBytes"]
            b.harness_ok("dialogs", {"answers": [archive]})
            start = time.perf_counter()
            b.ok("backup_verify", {"passphrase": PASSWORD})
            out["verify"] = time.perf_counter() - start
            b.harness_ok("dialogs", {"answers": [archive]})
            start = time.perf_counter()
            b.ok("backup_restore", {"passphrase": PASSWORD, "replaceExisting": True})
            out["restore"] = time.perf_counter() - start
            return out

        bridge_run(exe, home, fill)
        subprocess.run(["sync"], check=True)
        got, idle, peak = bridge_run(exe, home, backup)
        vault = os.path.join(home, ".local", "share", "com.tidewell.wrenfold", "vaults")
        tar_out = os.path.join(work, "vault.tar")
        tar_create = timed(["sh", "-c", f"tar -cf {tar_out} -C {vault} default && sync"])
        restore_dir = os.path.join(work, "untar")
        os.makedirs(restore_dir)
        tar_extract = timed(["sh", "-c", f"tar -xf {tar_out} -C {restore_dir} && sync"])

        gib = got["bytes"] / (1 << 30)
        print(cpu_kind())
        print(f"vault of {count} files x {mib} MiB ({gib:.2f} GiB of objects)")
        print(f"{'':28}{'seconds':>10}{'MiB/s':>10}")
        for name, secs in [("wrenfold backup_create", got["create"]),
                           ("wrenfold backup_verify", got["verify"]),
                           ("wrenfold backup_restore", got["restore"]),
                           ("tar -c + sync", tar_create), ("tar -x + sync", tar_extract)]:
            print(f"{name:28}{secs:10.2f}{got['bytes'] / (1 << 20) / secs:10.0f}")
        print(f"create / tar -c  = {got['create'] / tar_create:.2f}  (target 1.5)")
        print(f"restore / tar -x = {got['restore'] / tar_extract:.2f}  (target 1.5)")
        print(f"bridge peak resident above unlocked idle: {(peak - idle) / 1024:.1f} MiB "
              f"(idle {idle / 1024:.1f} MiB)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

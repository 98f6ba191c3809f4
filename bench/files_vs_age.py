#!/usr/bin/env python3
"""The figures behind bench/files_vs_age.sh: one bridge run per scenario (store,
export), age timed on the same file. Memory is the bridge's own high-water mark
(VmHWM), reset after the unlock: the unlock's key derivation would otherwise be
the peak that /usr/bin/time -v reports."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from wfbridge import CHEAP_KDF, Bridge  # noqa: E402

PASSWORD = "correct horse battery"
BENCH_TIMEOUT = 3600  # a request may move gigabytes
# Clears OpenSSL's SHA-extensions bit: SHA-256 runs as on a CPU without sha_ni.
SHA_MASK = ":~0x20000000"


def take_mask_option(argv):
    """Removes --mask-sha from argv; with it (or WF_BENCH_MASK_SHA=1) the bridge,
    which inherits this environment, hashes without the SHA extensions. The
    peers (age, tar) do not use OpenSSL and run the same either way."""
    if "--mask-sha" in argv:
        argv.remove("--mask-sha")
        os.environ["OPENSSL_ia32cap"] = SHA_MASK
    elif os.environ.get("WF_BENCH_MASK_SHA") == "1":
        os.environ["OPENSSL_ia32cap"] = SHA_MASK
    return argv


def cpu_kind():
    """One line naming the CPU's SHA extensions and whether OpenSSL is told to
    leave them unused."""
    with open("/proc/cpuinfo") as f:
        has = any("sha_ni" in line.split() for line in f if line.startswith("flags"))
    cap = os.environ.get("OPENSSL_ia32cap", "")
    masked = has and "~0x20000000" in cap
    kind = "without sha_ni" if not has or masked else "with sha_ni"
    return (f"CPU {kind} (sha_ni {'present' if has else 'absent'}, "
            f"{'masked: OPENSSL_ia32cap=' + cap if masked else 'not masked'})")


def bridge_run(exe, home, steps):
    """Runs the bridge; steps(b, mark) does the work and returns timings, calling
    mark() once the vault is unlocked. Answers (timings, resident KiB at mark,
    peak resident KiB after mark)."""
    b = Bridge(home, exe=exe, kdf=CHEAP_KDF, timeout=BENCH_TIMEOUT)
    at_mark = [0]

    def mark():
        b.reset_peak()
        at_mark[0] = b.memory_kib("VmRSS")

    try:
        timings = steps(b, mark)
        peak = b.memory_kib("VmHWM")
    finally:
        b.close()
    return timings, at_mark[0], peak


def unlock(b, create=False):
    b.ok("vault_create" if create else "vault_unlock", {"password": PASSWORD})


def timed(cmd):
    start = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    argv = take_mask_option(sys.argv[1:])
    exe, mib = argv[0], int(argv[1])
    work = tempfile.mkdtemp(prefix="wf-bench-files-", dir=os.environ.get("WF_BENCH_DIR"))
    try:
        src = os.path.join(work, "input.bin")
        with open(src, "wb") as f:
            for _ in range(mib):
                f.write(os.urandom(1 << 20))
        subprocess.run(["sync"], check=True)
        home = os.path.join(work, "home")
        os.makedirs(home)

        def create(b, mark):
            unlock(b, create=True)
            return {}

        def store(b, mark):
            unlock(b)
            b.ok("files_list", {})
            mark()
            b.harness_ok("dialogs", {"answers": [[src]]})
            start = time.perf_counter()
            (file_id,) = b.ok("file_add_dialog", {"attachedTo": None})
            return {"store": time.perf_counter() - start, "id": file_id}

        def export(b, mark):
            unlock(b)
            (row,) = b.ok("files_list", {})
            mark()
            dest = os.path.join(work, "exported.bin")
            b.harness_ok("dialogs", {"answers": [dest]})
            start = time.perf_counter()
            b.ok("file_export", {"id": row["id"]})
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
        print(cpu_kind())
        print(f"file of {mib} MiB (export identical: {same})")
        print(f"{'':32}{'seconds':>10}")
        print(f"{'wrenfold store (enc+verify+sha)':32}{store_t:10.2f}")
        print(f"{'wrenfold export':32}{export_t:10.2f}")
        print(f"{'age encrypt':32}{age_enc:10.2f}")
        print(f"{'age decrypt':32}{age_dec:10.2f}")
        print(f"store / age enc         = {store_t / age_enc:.2f}  (target 1.25)")
        print(f"export / age dec        = {export_t / age_dec:.2f}  (target 0.9)")
        print(f"store / (age enc + dec) = {store_t / (age_enc + age_dec):.2f}")
        print(f"resident KiB, unlocked and idle -> peak: store {store_idle} -> {store_peak} "
              f"(+{store_peak - store_idle}), export {export_idle} -> {export_peak} "
              f"(+{export_peak - export_idle})  (target under +65536)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

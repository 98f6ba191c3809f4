#!/usr/bin/env python3
"""Time to import CSV exports of growing size through wrenfold-bridge: preview and
commit, each on a fresh vault. Cost per row should stay flat (linear growth);
the target is 10,000 rows committed in under 15 s. Then the same 10,000 entries
as a KeePass database made by keepassxc-cli (its key derivation set to its
smallest, about 100 ms, which the preview includes), beside the CSV.
With --memory: peak resident size and time of the bridge previewing and
committing sparse files (one record of 8 MiB of commas, 8 MiB of
records of 1,024 empty cells, 8 records of 1,000,000 columns),
measured with /usr/bin/time -v; the target is a small multiple of the file.
Usage: bench/import_rows.py [--memory] [bridge] (default build/bin/wrenfold-bridge)"""
import base64
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from wfbridge import CHEAP_KDF, Bridge  # noqa: E402


def run(exe, home, csv_path, timed=None, args=None):
    # No vault under the memory measurement: its key derivation's peak would hide
    # the import's. The commit is refused then, and measured all the same.
    wrapper = ["/usr/bin/time", "-v", "-o", timed] if timed else []
    b = Bridge(home, exe=exe, wrapper=wrapper, timeout=3600)
    try:
        if not timed:
            b.harness_ok("kdf", CHEAP_KDF)
            b.ok("vault_create", {"password": "correct horse battery"})
        b.harness_ok("dialogs", {"answers": [csv_path]})
        start = time.perf_counter()
        b.ok("import_preview", args or {})
        preview = time.perf_counter() - start
        start = time.perf_counter()
        done = b.call("import_commit", {"folderName": "Imported"})
        commit = time.perf_counter() - start
    finally:
        b.close()
    if not timed and "ok" not in done:
        raise RuntimeError(done)
    return preview, commit, done.get("ok", done)


def peak_rss_mib(report):
    with open(report) as f:
        for line in f:
            if "Maximum resident set size" in line:
                return int(line.rsplit(":", 1)[1]) / 1024
    raise RuntimeError("no peak in " + report)


def memory(exe, work):
    size = 8 * 1024 * 1024
    shapes = {  # the first: what the bridge takes without an import
        "header only": "name,username,password,notes\n",
        "8 MiB of commas": "," * size,
        "8 MiB of empty cells": "name,username,password,notes\n" + (("," * 1023 + "\n") * (size // 1024)),
        "8 x 1,000,000 columns": ("," * 999_999 + "\n") * 8,
    }
    print(f"{'file':<24}{'MiB':>6}{'preview s':>11}{'commit s':>10}{'peak RSS MiB':>14}")
    for label, text in shapes.items():
        path = os.path.join(work, "sparse.csv")
        with open(path, "w") as f:
            f.write(text)
        home = tempfile.mkdtemp(dir=work)
        report = os.path.join(work, "time.txt")
        preview, commit, _ = run(exe, home, path, timed=report)
        print(f"{label:<24}{len(text) / 2**20:>6.1f}{preview:>11.2f}{commit:>10.2f}"
              f"{peak_rss_mib(report):>14.0f}")


def kdbx(exe, work, n):
    entries = "".join(
        f"<Entry><UUID>{base64.b64encode((i + 1).to_bytes(16, 'big')).decode()}</UUID>"
        f"<String><Key>Title</Key><Value>site {i}</Value></String>"
        f"<String><Key>UserName</Key><Value>user{i}</Value></String>"
        f"<String><Key>URL</Key><Value>https://s{i}.example.com/login</Value></String>"
        f"<String><Key>Password</Key><Value ProtectInMemory=\"True\">pw-{os.urandom(9).hex()}"
        "</Value></String></Entry>" for i in range(n))
    xml = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><KeePassFile><Meta><Generator>bench"
           "</Generator></Meta><Root><Group><UUID>AAAAAAAAAAAAAAAAAAAAAA==</UUID><Name>Root</Name>" + entries +
           "</Group></Root></KeePassFile>")
    src = os.path.join(work, "in.xml")
    with open(src, "w") as f:
        f.write(xml)
    db = os.path.join(work, "bench.kdbx")
    subprocess.run(["keepassxc-cli", "import", "-q", "-p", "-t", "100", src, db],
                   input=b"pw\npw\n", check=True, stdout=subprocess.DEVNULL)
    home = os.path.join(work, "home-kdbx")
    os.makedirs(home)
    preview, commit, done = run(exe, home, db, args={"kind": "kdbx", "password": "pw"})
    assert (done["imported"], done["failed"]) == (n, 0), done
    print(f"KeePass database, {n:,} entries: preview {preview:.2f} s, commit {commit:.2f} s "
          f"({commit / n * 1e6:.0f} µs/entry)")


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    args = [a for a in sys.argv[1:] if a != "--memory"]
    exe = args[0] if args else os.path.join(root, "build", "bin", "wrenfold-bridge")
    work = tempfile.mkdtemp(prefix="wf-bench-import-")
    try:
        if "--memory" in sys.argv[1:]:
            memory(exe, work)
            return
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
            assert (done["imported"], done["failed"]) == (n, 0), done
            print(f"{n:>7}{preview:>11.2f}{commit:>10.2f}{commit / n * 1e6:>9.0f}")
        print("target: 10,000 rows committed in under 15 s, µs/row flat")
        if shutil.which("keepassxc-cli"):
            kdbx(exe, work, 10000)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

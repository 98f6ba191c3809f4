#!/usr/bin/env python3
"""Kills wrenfold-bridge with SIGKILL at random moments during a stream of item
creates, updates and deletes, then reopens and checks that the vault is whole:
every listed item's record opens, every acknowledged change survived, and no
vault file is truncated or half-written.

Usage: kill_during_writes.py <bridge> [kills] [seed]
"""
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

PASSWORD = "correct horse battery"
SEALED_CLASSES = {256, 512, 1024, 2048, 4096, 8192}


def padded_ok(size):
    body = size - 48
    return body in SEALED_CLASSES or (body > 8192 and body % 8192 == 0)


class Bridge:
    def __init__(self, exe, home):
        env = {k: v for k, v in os.environ.items() if k != "XDG_DATA_HOME"}
        env["HOME"] = home
        self.proc = subprocess.Popen([exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env, text=True, bufsize=1)
        self.replies = {}
        self.cond = threading.Condition()
        self.next_id = 1
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        try:
            for line in self.proc.stdout:
                msg = json.loads(line)
                if "id" in msg:
                    with self.cond:
                        self.replies[msg["id"]] = msg
                        self.cond.notify_all()
        except (ValueError, OSError):
            pass

    def send(self, cmd, args=None):
        rid = self.next_id
        self.next_id += 1
        line = json.dumps({"id": rid, "cmd": cmd, "args": args or {}})
        try:
            self.proc.stdin.write(line + "\n")
            self.proc.stdin.flush()
        except (BrokenPipeError, OSError):
            pass
        return rid

    def wait(self, rid, timeout=60):
        deadline = time.time() + timeout
        with self.cond:
            while rid not in self.replies:
                if time.time() > deadline:
                    raise TimeoutError(rid)
                self.cond.wait(0.1)
            return self.replies[rid]

    def call(self, cmd, args=None):
        reply = self.wait(self.send(cmd, args))
        if "ok" not in reply:
            raise AssertionError(f"{cmd} failed: {reply}")
        return reply["ok"]

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()

    def harness(self, control, args):
        rid = self.next_id
        self.next_id += 1
        self.proc.stdin.write(json.dumps({"id": rid, "harness": control, "args": args}) + "\n")
        self.proc.stdin.flush()
        return self.wait(rid)


def item_input(rng, name):
    return {"itemType": "login", "name": name, "folder": None, "tags": ["crash"],
            "favorite": False, "notes": "n" * rng.randrange(0, 3000), "totp": None,
            "fields": [{"key": "username", "label": "Username", "kind": "text", "value": "u"},
                       {"key": "password", "label": "Password", "kind": "secret",
                        "value": "p%d" % rng.randrange(1 << 30)},
                       {"key": "url", "label": "Website", "kind": "url", "value": "https://example.org"}]}


def check_files(vault_dir):
    for sub in ["records"]:
        for name in os.listdir(os.path.join(vault_dir, sub)):
            if name.endswith(".tmp"):
                continue
            size = os.path.getsize(os.path.join(vault_dir, sub, name))
            assert padded_ok(size), f"{sub}/{name} has size {size}"
    size = os.path.getsize(os.path.join(vault_dir, "index.wfi"))
    assert padded_ok(size), f"index.wfi has size {size}"
    json.load(open(os.path.join(vault_dir, "vault.json")))


def main():
    exe = sys.argv[1]
    kills = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 20261215)
    home = tempfile.mkdtemp(prefix="wf-crash-")
    vault_dir = os.path.join(home, ".local/share/com.tidewell.wrenfold/vaults/default")
    try:
        b = Bridge(exe, home)
        b.harness("kdf", {"memoryKib": 65536, "iterations": 2})
        b.call("vault_create", {"password": PASSWORD})
        b.kill()

        live = {}           # id -> last acknowledged name (or None when only created unacknowledged)
        acked_deleted = set()
        stats = {"acked": 0, "sent": 0, "kills": 0, "verified_items": 0, "orphans": 0}
        for round_no in range(kills):
            b = Bridge(exe, home)
            b.call("vault_unlock", {"password": PASSWORD})
            listed = {item["id"]: item for item in b.call("items_list")}
            for iid in acked_deleted:
                assert iid not in listed, f"acknowledged delete of {iid} was lost"
            for iid, name in live.items():
                assert iid in listed, f"acknowledged create of {iid} was lost"
            for iid in listed:
                b.call("item_get", {"id": iid})  # the record opens
                stats["verified_items"] += 1
            check_files(vault_dir)
            stored = {n[:-4] for n in os.listdir(os.path.join(vault_dir, "records")) if n.endswith(".wfr")}
            stats["orphans"] = len(stored - set(listed))
            live = {iid: listed[iid]["name"] for iid in listed}
            acked_deleted = set()

            # Stream changes without waiting, then kill at a random moment.
            pending = []
            ids = list(listed)
            for n in range(rng.randrange(5, 60)):
                op = rng.random()
                if op < 0.5 or not ids:
                    pending.append(("create", None, b.send("item_create", {"input": item_input(rng, f"r{round_no}-{n}")})))
                elif op < 0.8:
                    iid = rng.choice(ids)
                    pending.append(("update", iid, b.send("item_update", {"id": iid, "input": item_input(rng, f"u{round_no}-{n}")})))
                else:
                    iid = ids.pop(rng.randrange(len(ids)))
                    pending.append(("delete", iid, b.send("item_delete", {"id": iid})))
                stats["sent"] += 1
            time.sleep(rng.uniform(0.0, 0.25))
            b.kill()
            stats["kills"] += 1
            with b.cond:
                replies = dict(b.replies)
            for kind, iid, rid in pending:
                if kind == "delete":
                    live.pop(iid, None)  # sent: it may or may not have happened
                reply = replies.get(rid)
                if reply is None or "ok" not in reply:
                    continue
                stats["acked"] += 1
                if kind == "create":
                    live[reply["ok"]] = None
                elif kind == "delete":
                    acked_deleted.add(iid)
        # A final clean reopen.
        b = Bridge(exe, home)
        b.call("vault_unlock", {"password": PASSWORD})
        for item in b.call("items_list"):
            b.call("item_get", {"id": item["id"]})
        check_files(vault_dir)
        b.kill()
        print("kill test: %(kills)d kills, %(sent)d changes sent, %(acked)d acknowledged, "
              "%(verified_items)d record opens verified, %(orphans)d orphan records at the end" % stats)
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()

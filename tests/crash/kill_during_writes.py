#!/usr/bin/env python3
"""Kills wrenfold-bridge with SIGKILL at random moments during a stream of item
creates, updates and deletes, then reopens and checks that the vault is whole:
every listed item's record opens, every acknowledged change survived (an
acknowledged update with its exact content), and no vault file is truncated or
half-written. Then starts two copies at once on the same home, many times:
exactly one may hold the vault, and nothing it acknowledged is lost.

Usage: kill_during_writes.py <bridge> [kills] [seed]
"""
import json
import os
import shutil
import tempfile
import time

from killing import PASSWORD, arguments, create_vault, start, vault_dir

SEALED_CLASSES = {256, 512, 1024, 2048, 4096, 8192}


def padded_ok(size):
    body = size - 48
    return body in SEALED_CLASSES or (body > 8192 and body % 8192 == 0)


def item_input(rng, name):
    return {"itemType": "login", "name": name, "folder": None, "tags": ["crash"],
            "favorite": False, "notes": "n" * rng.randrange(0, 3000), "totp": None,
            "fields": [{"key": "username", "label": "Username", "kind": "text", "value": "u"},
                       {"key": "password", "label": "Password", "kind": "secret",
                        "value": "p%d" % rng.randrange(1 << 30)},
                       {"key": "url", "label": "Website", "kind": "url", "value": "https://example.org"}]}


def check_files(vault):
    for sub in ["records"]:
        for name in os.listdir(os.path.join(vault, sub)):
            if name.endswith(".tmp"):
                continue
            size = os.path.getsize(os.path.join(vault, sub, name))
            assert padded_ok(size), f"{sub}/{name} has size {size}"
    size = os.path.getsize(os.path.join(vault, "index.wfi"))
    assert padded_ok(size), f"index.wfi has size {size}"
    json.load(open(os.path.join(vault, "vault.json")))


def race_copies(exe, home, vault, rng, rounds, stats):
    """Two copies started in the same instant: one holds the vault and writes,
    the other is refused; both are killed; what the holder acknowledged stays."""
    acked = set()
    for _ in range(rounds):
        copies = [start(exe, home), start(exe, home)]
        unlocks = [(c, c.send("vault_unlock", {"password": PASSWORD})) for c in copies]
        answers = [c.answer(rid) for c, rid in unlocks]
        holders = [c for c, a in zip(copies, answers) if "ok" in a]
        refused = [a["error"]["code"] for a in answers if "error" in a]
        assert len(holders) == 1 and refused == ["already_open"], answers
        holder, other = holders[0], [c for c in copies if c is not holders[0]][0]
        listed = {item["id"] for item in holder.ok("items_list")}
        missing = acked - listed
        assert not missing, f"acknowledged creates lost: {missing}"
        # The refused copy may not write either.
        assert other.answer(other.send("item_create", {"input": item_input(rng, "x")}))["error"]["code"] in (
            "locked", "already_open")
        sent = [holder.send("item_create", {"input": item_input(rng, "race")})
                for _ in range(rng.randrange(1, 8))]
        time.sleep(rng.uniform(0.0, 0.05))
        for c in copies:
            c.kill()
        for rid in sent:
            reply = holder.replies.get(rid)
            if reply is not None and "ok" in reply:
                acked.add(reply["ok"])
        check_files(vault)
        stats["races"] += 1


def main():
    exe, kills, rng = arguments(200)
    home = tempfile.mkdtemp(prefix="wf-crash-")
    vault = vault_dir(home)
    try:
        create_vault(exe, home).kill()

        live = {}           # id -> last acknowledged name (or None when only created unacknowledged)
        acked_deleted = set()
        # id -> (names, passwords) the item may show: its last acknowledged update,
        # and every update sent after it that may have landed unacknowledged.
        expect = {}
        stats = {"acked": 0, "sent": 0, "kills": 0, "verified_items": 0, "orphans": 0,
                 "updates_verified": 0, "races": 0}
        for round_no in range(kills):
            b = start(exe, home)
            b.ok("vault_unlock", {"password": PASSWORD})
            listed = {item["id"]: item for item in b.ok("items_list")}
            for iid in acked_deleted:
                assert iid not in listed, f"acknowledged delete of {iid} was lost"
            for iid, name in live.items():
                assert iid in listed, f"acknowledged create of {iid} was lost"
            for iid in listed:
                b.ok("item_get", {"id": iid})  # the record opens
                stats["verified_items"] += 1
                if iid in expect:
                    names, passwords = expect[iid]
                    assert listed[iid]["name"] in names, f"acknowledged update of {iid} was lost"
                    shown = b.ok("item_reveal_field", {"id": iid, "fieldKey": "password"})
                    assert shown in passwords, f"record of {iid} lost an acknowledged update"
                    stats["updates_verified"] += 1
            expect = {}
            check_files(vault)
            stored = {n[:-4] for n in os.listdir(os.path.join(vault, "records")) if n.endswith(".wfr")}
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
                    change = item_input(rng, f"u{round_no}-{n}")
                    pending.append(("update", (iid, change["name"], change["fields"][1]["value"]),
                                    b.send("item_update", {"id": iid, "input": change})))
                else:
                    iid = ids.pop(rng.randrange(len(ids)))
                    pending.append(("delete", iid, b.send("item_delete", {"id": iid})))
                stats["sent"] += 1
            time.sleep(rng.uniform(0.0, 0.25))
            b.kill()
            stats["kills"] += 1
            replies = b.replies
            for kind, iid, rid in pending:
                reply = replies.get(rid)
                acked = reply is not None and "ok" in reply
                if kind == "update":
                    iid, name, password = iid
                    if acked:
                        expect[iid] = ({name}, {password})
                    elif iid in expect:
                        expect[iid][0].add(name)
                        expect[iid][1].add(password)
                if kind == "delete":
                    live.pop(iid, None)  # sent: it may or may not have happened
                    expect.pop(iid, None)
                if not acked:
                    continue
                stats["acked"] += 1
                if kind == "create":
                    live[reply["ok"]] = None
                elif kind == "delete":
                    acked_deleted.add(iid)
        race_copies(exe, home, vault, rng, max(10, kills // 4), stats)
        # A final clean reopen.
        b = start(exe, home)
        b.ok("vault_unlock", {"password": PASSWORD})
        for item in b.ok("items_list"):
            b.ok("item_get", {"id": item["id"]})
        check_files(vault)
        b.kill()
        print("kill test: %(kills)d kills, %(sent)d changes sent, %(acked)d acknowledged, "
              "%(verified_items)d record opens verified (%(updates_verified)d with their last "
              "acknowledged update), %(orphans)d orphan records at the end; %(races)d rounds of "
              "two copies started together" % stats)
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()

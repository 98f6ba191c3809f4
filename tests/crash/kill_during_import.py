#!/usr/bin/env python3
"""Kills wrenfold-bridge with SIGKILL at random moments while an import
commits thousands of folders (saved in batches, one index save each) and
items, then starts it again: the vault must unlock, its files whole; every
folder an item names is listed; no folder name is there twice; every listed
item opens. A commit answered before its kill kept all its folders.

Usage: kill_during_import.py <bridge> [rounds] [seed]
"""
import json
import os
import shutil
import tempfile
import time

from killing import PASSWORD, arguments, create_vault, start, vault_dir

FOLDERS = 2500
SEALED_CLASSES = {256, 512, 1024, 2048, 4096, 8192}


def padded_ok(size):
    body = size - 48
    return body in SEALED_CLASSES or (body > 8192 and body % 8192 == 0)


def check_files(vault):
    for name in os.listdir(os.path.join(vault, "records")):
        if not name.endswith(".tmp"):
            size = os.path.getsize(os.path.join(vault, "records", name))
            assert padded_ok(size), f"records/{name} has size {size}"
    size = os.path.getsize(os.path.join(vault, "index.wfi"))
    assert padded_ok(size), f"index.wfi has size {size}"


def write_export(path):
    """A Bitwarden JSON export: one login in each of FOLDERS folders."""
    folders = [{"id": f"f{i}", "name": f"Group {i}"} for i in range(FOLDERS)]
    items = [{"type": 1, "name": f"Entry {i}", "folderId": f"f{i}",
              "login": {"username": "u", "password": f"pw{i}"}} for i in range(FOLDERS)]
    with open(path, "w") as f:
        json.dump({"encrypted": False, "folders": folders, "items": items}, f)


def commit(b, export, outer):
    """Sends the commit of the export into folders under `outer`; answers its request id."""
    b.harness("dialogs", {"answers": [export]})
    b.ok("import_preview", {"kind": "bitwarden_json"}, timeout=120)
    return b.send("import_commit", {"folderName": outer})


def check(b, rng, whole_rounds):
    """The unlocked vault after a kill: answers the folder names per round."""
    folders = {f["id"]: f["name"] for f in b.ok("folders_list")}
    lowered = [n.lower() for n in folders.values()]
    assert len(set(lowered)) == len(lowered), "a folder name is there twice"
    items = b.ok("items_list")
    for item in items:
        assert item["folder"] in folders, f"{item['name']} names a folder not listed"
    for item in rng.sample(items, min(40, len(items))):
        b.ok("item_get", {"id": item["id"]})  # the record opens
    per_round = {}
    for name in folders.values():
        per_round.setdefault(name.split(" / ")[0], set()).add(name)
    for outer in whole_rounds:
        assert len(per_round.get(outer, ())) == FOLDERS, f"an answered commit lost folders: {outer}"
    return per_round


def main():
    exe, rounds, rng = arguments(30)
    home = tempfile.mkdtemp(prefix="wf-crash-import-")
    vault = vault_dir(home)
    export = os.path.join(home, "export.json")
    write_export(export)
    stats = {"rounds": 0, "answered": 0, "partial": 0, "none": 0}
    try:
        # The items come in once; later commits into new outer folders find them
        # all there already, so they make folders (and skip the items as duplicates).
        b = create_vault(exe, home)
        assert b.answer(commit(b, export, "Setup"), 300)["ok"]["imported"] == FOLDERS
        started = time.monotonic()
        assert b.answer(commit(b, export, "Measure"), 300)["ok"]["folders"] == FOLDERS
        span = time.monotonic() - started
        b.kill()

        whole = {"Setup", "Measure"}
        for round_no in range(rounds):
            b = start(exe, home)
            b.ok("vault_unlock", {"password": PASSWORD})
            check_files(vault)
            check(b, rng, whole)
            outer = f"Round {round_no}"
            rid = commit(b, export, outer)
            time.sleep(rng.uniform(0.0, span * 1.1))
            b.kill()
            reply = b.replies.get(rid)
            if reply is not None:
                assert "ok" in reply, f"round {round_no}: the commit failed: {reply}"
                whole.add(outer)
                stats["answered"] += 1
            stats["rounds"] += 1

        b = start(exe, home)
        b.ok("vault_unlock", {"password": PASSWORD})
        check_files(vault)
        per_round = check(b, rng, whole)
        for outer, names in per_round.items():
            if outer in whole:
                continue
            stats["partial" if names else "none"] += 1
        b.kill()
        print("import kill test: %(rounds)d kills during commits of %(folders)d folders; "
              "%(answered)d commits answered before their kill, %(partial)d left some "
              "folders" % dict(stats, folders=FOLDERS))
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()

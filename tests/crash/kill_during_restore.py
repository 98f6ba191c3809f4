#!/usr/bin/env python3
"""Kills wrenfold-bridge with SIGKILL at random moments while a backup is
restored over a vault holding items and files, then starts it again: the
start must always find a vault, and it must be whole — either the vault as it
was before the restore (with the item added just before it) or the restored
one. Both unlock, list their items exactly, and export every file with its
exact bytes (SHA-256). Nothing of the restore's own folders is left beside
the vault after a start.

Usage: kill_during_restore.py <bridge> [rounds] [seed]
"""
import os
import shutil
import time

from killing import PASSWORD, arguments, create_vault, export_sha, scratch, start, vault_dir


def add_item(b, name):
    b.ok("item_create", {"input": {"itemType": "login", "name": name, "tags": [],
                                   "favorite": False, "fields": [], "notes": ""}})


def contents(b, out_dir):
    """The unlocked vault as (item names, {file name: SHA-256 of its export})."""
    items = frozenset(i["name"] for i in b.ok("items_list"))
    files = {}
    for row in b.ok("files_list"):
        files[row["name"]] = export_sha(b, row["id"], out_dir)
    return items, files


def main():
    exe, rounds, rng = arguments(50)
    home, src_dir, out_dir = scratch("wf-crash-restore-")
    vaults = os.path.dirname(vault_dir(home))
    backup = os.path.join(home, "b.wfbak")
    stats = {"rounds": 0, "kept": 0, "restored": 0, "answered": 0}
    try:
        # The vault the backup holds: two items and a few small files.
        b = create_vault(exe, home)
        for name in ("Mail", "Bank"):
            add_item(b, name)
        paths = []
        for i, size in enumerate((1, 5000, 262144 + 7, 600000)):
            path = os.path.join(src_dir, f"f{i}.bin")
            with open(path, "wb") as f:
                f.write(os.urandom(size))
            paths.append(path)
        b.harness("dialogs", {"answers": [paths]})
        assert len(b.ok("file_add_dialog", {"attachedTo": None})) == len(paths)
        backed_up = contents(b, out_dir)
        b.harness("dialogs", {"answers": [backup]})
        b.ok("backup_create", {"masterPassword": None, "backupPassphrase": None})
        # How long one restore takes here, to spread the kills over it.
        add_item(b, "before")
        started = time.monotonic()
        b.harness("dialogs", {"answers": [backup]})
        b.ok("backup_restore", {"passphrase": PASSWORD, "replaceExisting": True})
        span = time.monotonic() - started
        b.kill()

        live = backed_up
        for round_no in range(rounds):
            b = start(exe, home)
            status = b.ok("vault_status")
            assert status["exists"] is True, f"round {round_no}: no vault after the kill: {status}"
            b.ok("vault_unlock", {"password": PASSWORD})
            now = contents(b, out_dir)
            if now == backed_up:
                stats["restored"] += 1
            else:
                assert now == live, f"round {round_no}: neither vault, whole: {now}"
                stats["kept"] += 1
            leftovers = [n for n in os.listdir(vaults) if n.startswith(".restore")]
            assert not leftovers, f"round {round_no}: left beside the vault: {leftovers}"
            assert not os.path.exists(os.path.join(vaults, "default", ".restore-marker"))

            # The item that tells the vault before the restore from the restored one.
            add_item(b, f"round {round_no}")
            live = (now[0] | {f"round {round_no}"}, now[1])
            b.harness("dialogs", {"answers": [backup]})
            rid = b.send("backup_restore", {"passphrase": PASSWORD, "replaceExisting": True})
            time.sleep(rng.uniform(0.0, span * 1.5))
            b.kill()
            reply = b.replies.get(rid)
            if reply is not None:
                assert "ok" in reply, f"round {round_no}: the restore failed: {reply}"
                stats["answered"] += 1
                live = backed_up
            stats["rounds"] += 1
        print("restore kill test: %(rounds)d kills; the next start found the vault as it was "
              "%(kept)d times and the restored one %(restored)d times (%(answered)d restores "
              "answered before their kill)" % stats)
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()

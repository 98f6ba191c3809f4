#!/usr/bin/env python3
"""Kills wrenfold-bridge with SIGKILL at random moments while files are added,
replaced, renamed and deleted, then reopens and checks that nothing was lost:
every acknowledged add exports with its exact bytes (SHA-256), every replace
shows the old or the new content in full, every acknowledged rename and delete
holds, and no key record is left with a missing or short blob. Blobs and key
records that no index entry names are reported as orphans.

Usage: kill_during_file_writes.py <bridge> [rounds] [seed]
"""
import os
import shutil
import threading
import time

from killing import (PASSWORD, arguments, create_vault, export_sha, scratch, sha_file, start,
                     vault_dir)

CHUNK = 262144
SEALED_CHUNK = CHUNK + 16


def blob_size_ok(size):
    """A whole blob: header, full chunks, and a final chunk of 16 to 262,159 bytes."""
    if size < 27 + 16:
        return False
    return (size - 27) % SEALED_CHUNK >= 16


def main():
    exe, rounds, rng = arguments(120)
    home, src_dir, out_dir = scratch("wf-crash-files-")
    vault = vault_dir(home)
    stats = {"rounds": 0, "sent": 0, "acked": 0, "exports": 0, "orphan_blobs": 0,
             "orphan_keys": 0, "leftover_tmp": 0, "kept_previous": 0, "replaces_seen_old": 0}
    try:
        create_vault(exe, home).kill()

        # id -> {"names": acceptable names, "shas": acceptable contents}
        expect = {}
        gone = set()          # acknowledged deletes
        maybe_gone = set()    # deletes sent but not acknowledged
        pending_adds = {}     # name -> sha of adds sent but not acknowledged
        serial = 0
        for round_no in range(rounds):
            b = start(exe, home)
            b.ok("vault_unlock", {"password": PASSWORD})
            listed = {row["id"]: row for row in b.ok("files_list")}
            for fid in gone:
                assert fid not in listed, f"acknowledged delete of {fid} was lost"
            for fid, e in list(expect.items()):
                if fid not in listed:
                    assert fid in maybe_gone, f"acknowledged file {fid} was lost"
                    del expect[fid]
                    continue
                assert listed[fid]["name"] in e["names"], f"rename of {fid} lost: {listed[fid]['name']}"
                digest = export_sha(b, fid, out_dir)
                stats["exports"] += 1
                assert digest in e["shas"], f"content of {fid} is neither old nor new"
                if len(e["shas"]) > 1 and digest != e["last"]:
                    stats["replaces_seen_old"] += 1
                expect[fid] = {"names": {listed[fid]["name"]}, "shas": {digest}, "last": digest}
            for fid, row in listed.items():
                if fid in expect:
                    continue
                # An add that landed without its answer: whole, under its own name.
                assert row["name"] in pending_adds, f"unexpected file {row['name']}"
                digest = export_sha(b, fid, out_dir)
                stats["exports"] += 1
                assert digest == pending_adds[row["name"]], f"unacknowledged add {fid} is partial"
                expect[fid] = {"names": {row["name"]}, "shas": {digest}, "last": digest}
            pending_adds = {}
            maybe_gone = set()

            # Disk: every key record has a whole blob; count what no entry names.
            for k in ("orphan_blobs", "orphan_keys", "leftover_tmp"):
                stats[k] = 0  # what the vault holds now, not a sum over rounds
            blobs = os.listdir(os.path.join(vault, "blobs"))
            keys = os.listdir(os.path.join(vault, "blobkeys"))
            for k in keys:
                if not k.endswith(".wfk"):
                    stats["leftover_tmp"] += 1
                    continue
                fid = k[:-4]
                candidates = [os.path.join(vault, "blobs", fid + ext) for ext in (".wfb", ".wfb.old")]
                sizes = [os.path.getsize(p) for p in candidates if os.path.exists(p)]
                assert any(blob_size_ok(s) for s in sizes), f"key record {fid} has no whole blob: {sizes}"
                if fid not in listed:
                    stats["orphan_keys"] += 1
            for name in blobs:
                if name.endswith(".wfb"):
                    if name[:-4] not in listed:
                        stats["orphan_blobs"] += 1
                else:
                    stats["leftover_tmp"] += 1

            # A stream of changes, one at a time; the kill comes at a random moment.
            ops = []  # (kind, data, rid)
            stop = threading.Event()

            def run():
                try:
                    changes()
                except EOFError:
                    pass  # killed while a dialog answer was being set

            def changes():
                nonlocal serial
                ids = list(expect)
                for _ in range(rng.randrange(3, 12)):
                    if stop.is_set():
                        return
                    roll = rng.random()
                    if roll < 0.4 or not ids:
                        serial += 1
                        name = f"f{serial}.bin"
                        path = os.path.join(src_dir, name)
                        with open(path, "wb") as f:
                            f.write(os.urandom(rng.choice([0, 1, 5000, CHUNK, CHUNK + 7, 600000])))
                        data = (name, sha_file(path))
                        b.harness("dialogs", {"answers": [[path]]})
                        rid = b.send("file_add_dialog", {"attachedTo": None})
                        ops.append(("add", data, rid))
                    elif roll < 0.65:
                        fid = rng.choice(ids)
                        serial += 1
                        path = os.path.join(src_dir, f"r{serial}.bin")
                        with open(path, "wb") as f:
                            f.write(os.urandom(rng.choice([3, 9000, CHUNK, 400000])))
                        b.harness("dialogs", {"answers": [path]})
                        rid = b.send("file_replace", {"id": fid})
                        ops.append(("replace", (fid, sha_file(path)), rid))
                    elif roll < 0.85:
                        fid = rng.choice(ids)
                        serial += 1
                        name = f"renamed{serial}.txt"
                        rid = b.send("file_rename", {"id": fid, "name": name})
                        ops.append(("rename", (fid, name), rid))
                    else:
                        fid = ids.pop(rng.randrange(len(ids)))
                        rid = b.send("file_delete", {"id": fid})
                        ops.append(("delete", fid, rid))
                    stats["sent"] += 1
                    if b.wait_reply(rid, 120) is None:
                        return

            worker = threading.Thread(target=run)
            worker.start()
            time.sleep(rng.uniform(0.0, 0.4))
            b.kill()
            stop.set()
            worker.join()
            replies = b.replies
            for kind, data, rid in ops:
                reply = replies.get(rid)
                acked = reply is not None and "ok" in reply
                if reply is not None and "error" in reply:
                    raise AssertionError(f"{kind} failed: {reply}")
                stats["acked"] += acked
                if kind == "add":
                    name, digest = data
                    if acked:
                        (fid,) = reply["ok"]
                        expect[fid] = {"names": {name}, "shas": {digest}, "last": digest}
                    else:
                        pending_adds[name] = digest
                elif kind == "replace":
                    fid, digest = data
                    if acked:
                        expect[fid]["shas"] = {digest}
                    else:
                        expect[fid]["shas"].add(digest)
                    expect[fid]["last"] = digest
                elif kind == "rename":
                    fid, name = data
                    if acked:
                        expect[fid]["names"] = {name}
                    else:
                        expect[fid]["names"].add(name)
                else:
                    if acked:
                        gone.add(data)
                        expect.pop(data, None)
                    else:
                        maybe_gone.add(data)
            stats["rounds"] += 1
        print("file kill test: %(rounds)d kills, %(sent)d changes sent, %(acked)d acknowledged, "
              "%(exports)d exports compared by SHA-256 (%(replaces_seen_old)d unacknowledged "
              "replaces showed the previous content); orphans at the last reopen: "
              "%(orphan_blobs)d blobs, %(orphan_keys)d key records, %(leftover_tmp)d temporary "
              "or previous blobs" % stats)
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()

"""File jobs and the lock: a lock during an add, a replace or an export answers at
once and the job answers locked, leaving the vault whole; only regular files are
read from picks and drops; exports go only outside the data folder, through a
temporary file of their own, readable only by the user."""
import os
import stat
import time

import pytest

PASSWORD = "correct horse battery"
LOCKED = {"code": "locked", "message": "The vault is locked."}
UNREADABLE = {"code": "open_failed", "message": "That file cannot be read."}
NOT_WRITABLE = {"code": "open_failed", "message": "That location cannot be written to."}
SKIPPED_UNREADABLE = "Nothing was added: files that could not be read were skipped."
LOCK_BOUND = 0.2  # seconds a lock may take whatever runs
MIB = 1 << 20


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return str(path)


def sparse(path, size):
    """Random first and last MiB, a hole between: cheap to make, slow enough to store."""
    with open(path, "wb") as f:
        f.write(os.urandom(MIB))
        f.seek(size - MIB)
        f.write(os.urandom(MIB))
    return str(path)






def wait_until(found, timeout=120):
    deadline = time.time() + timeout
    while time.time() < deadline:
        got = found()
        if got:
            return got
        time.sleep(0.005)
    pytest.fail("the job did not get under way")


def first_progress(b, timeout=120):
    deadline = time.time() + timeout
    while True:
        e = b.next_event(timeout=max(0.01, deadline - time.time()))
        if e["event"] == "files:progress" and 0 < e["payload"]["done"] < e["payload"]["total"]:
            return


def growing(folder, suffix, at_least):
    """A file in `folder` ending in `suffix` that holds at least `at_least` bytes."""
    try:
        names = os.listdir(folder)
    except FileNotFoundError:
        return None
    for n in names:
        if n.endswith(suffix):
            try:
                if os.stat(os.path.join(folder, n)).st_size >= at_least:
                    return n
            except FileNotFoundError:
                pass
    return None


def timed_lock(b):
    start = time.monotonic()
    assert b.ok("vault_lock") is None
    return time.monotonic() - start


def vault_files(b):
    """Every name under the vault's blobs and blobkeys folders."""
    out = set()
    for sub in ("blobs", "blobkeys"):
        folder = os.path.join(b.vault_dir, sub)
        if os.path.isdir(folder):
            out |= {f"{sub}/{n}" for n in os.listdir(folder)}
    return out


def listed_files(b, rows):
    return {f"blobs/{r['id']}.wfb" for r in rows} | {f"blobkeys/{r['id']}.wfk" for r in rows}


def reopen_whole(b, expected_rows):
    """Unlocks again; the listing is as before and nothing else is stored."""
    assert b.ok("vault_unlock", {"password": PASSWORD}) is None
    rows = b.ok("files_list")
    assert rows == expected_rows
    assert vault_files(b) == listed_files(b, rows)


def test_a_lock_stops_add_replace_and_export_at_once(vault, tmp_path):
    small = write(tmp_path / "kept.txt", b"kept")
    vault.harness("dialogs", {"answers": [[small]]})
    [kept] = vault.ok("file_add_dialog", {"attachedTo": None})
    big = sparse(tmp_path / "big.bin", 1 << 30)

    # Add: the first file is listed, the 1 GiB one being stored when the lock comes is not.
    rows = vault.ok("files_list")
    vault.harness("dialogs", {"answers": [[small, big]]})
    vault.queued_events()
    rid = vault.send("file_add_dialog", {"attachedTo": None})
    first_progress(vault)
    assert timed_lock(vault) < LOCK_BOUND
    assert vault.answer(rid, 120)["error"] == LOCKED
    assert vault.ok("vault_unlock", {"password": PASSWORD}) is None
    after = vault.ok("files_list")
    assert len(after) == 2 and {r["name"] for r in after} == {"kept.txt"}
    assert vault_files(vault) == listed_files(vault, after)
    rows = after

    # Replace with 1 GiB: the previous content stays.
    vault.harness("dialogs", {"answers": [big]})
    rid = vault.send("file_replace", {"id": kept})
    wait_until(lambda: growing(os.path.join(vault.vault_dir, "blobs"), ".wfb.tmp", 8 * MIB))
    assert timed_lock(vault) < LOCK_BOUND
    assert vault.answer(rid, 120)["error"] == LOCKED
    reopen_whole(vault, rows)
    out = tmp_path / "out"
    out.mkdir()
    vault.harness("dialogs", {"answers": [str(out / "kept.txt")]})
    assert vault.ok("file_export", {"id": kept}) == str(out / "kept.txt")
    assert (out / "kept.txt").read_bytes() == b"kept"

    # Export of a large stored file: no partial copy, nothing over the destination.
    vault.harness("dialogs", {"answers": [[sparse(tmp_path / "mid.bin", 256 * MIB)]]})
    [mid] = vault.ok("file_add_dialog", {"attachedTo": None}, timeout=300)
    rows = vault.ok("files_list")
    dest = out / "mid.bin"
    write(dest, b"in the way")
    vault.harness("dialogs", {"answers": [str(dest)]})
    rid = vault.send("file_export", {"id": mid})
    wait_until(lambda: growing(out, ".wfexport.tmp", 4 * MIB))
    assert timed_lock(vault) < LOCK_BOUND
    assert vault.answer(rid, 120)["error"] == LOCKED
    assert sorted(os.listdir(out)) == ["kept.txt", "mid.bin"]
    assert dest.read_bytes() == b"in the way"
    reopen_whole(vault, rows)


def test_only_regular_files_are_read(vault, tmp_path):
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    ok = write(tmp_path / "ok.txt", b"ok")

    # Add dialog: skipped as unreadable; with another file, that one is added.
    vault.harness("dialogs", {"answers": [[str(fifo)]]})
    assert vault.call("file_add_dialog", {"attachedTo": None}, timeout=10)["error"] == {
        "code": "add_failed", "message": SKIPPED_UNREADABLE}
    vault.harness("dialogs", {"answers": [["/dev/zero", str(fifo), ok]]})
    [file_id] = vault.ok("file_add_dialog", {"attachedTo": None}, timeout=10)

    # Dropped: the same.
    vault.queued_events()
    vault.harness("window", {"event": "files_dropped", "paths": [str(fifo)]})
    deadline = time.time() + 10
    while True:
        e = vault.next_event(timeout=max(0.01, deadline - time.time()))
        if e["event"] in ("files:added", "files:add-failed"):
            break
    assert e == {"event": "files:add-failed", "payload": SKIPPED_UNREADABLE}

    # Replace: refused, the content unchanged.
    for chosen in (str(fifo), "/dev/zero", str(tmp_path)):
        vault.harness("dialogs", {"answers": [chosen]})
        assert vault.call("file_replace", {"id": file_id}, timeout=10)["error"] == UNREADABLE
    assert [r["size"] for r in vault.ok("files_list")] == [2]


def test_export_destinations_and_the_copy(vault, tmp_path):
    content = os.urandom(300000)
    vault.harness("dialogs", {"answers": [[write(tmp_path / "notes.txt", content)]]})
    [file_id] = vault.ok("file_add_dialog", {"attachedTo": None})

    # Into the data folder, over the vault's own index: refused, the vault intact.
    index = os.path.join(vault.vault_dir, "index.wfi")
    before = open(index, "rb").read()
    for dest in (index, os.path.join(vault.vault_dir, "blobs", "x.bin")):
        vault.harness("dialogs", {"answers": [dest]})
        assert vault.call("file_export", {"id": file_id})["error"] == NOT_WRITABLE
    assert open(index, "rb").read() == before
    assert vault.ok("vault_lock") is None
    assert vault.ok("vault_unlock", {"password": PASSWORD}) is None
    assert [r["id"] for r in vault.ok("files_list")] == [file_id]

    # A link and a user's file at the temporary name stay as they are.
    out = tmp_path / "out"
    out.mkdir()
    target = write(tmp_path / "target.txt", b"not yours")
    os.symlink(target, out / "notes.txt.wfexport.tmp")
    vault.harness("dialogs", {"answers": [str(out / "notes.txt")]})
    assert vault.ok("file_export", {"id": file_id}) == str(out / "notes.txt")
    assert (out / "notes.txt").read_bytes() == content
    # Whatever the umask the bridge started with (022 here), only the user may read it.
    assert stat.S_IMODE(os.lstat(out / "notes.txt").st_mode) == 0o600
    assert os.readlink(out / "notes.txt.wfexport.tmp") == target
    assert open(target, "rb").read() == b"not yours"
    assert sorted(os.listdir(out)) == ["notes.txt", "notes.txt.wfexport.tmp"]


def test_a_listed_file_without_its_blob_is_damaged(vault, tmp_path):
    vault.harness("dialogs", {"answers": [[write(tmp_path / "a.txt", b"a")]]})
    [file_id] = vault.ok("file_add_dialog", {"attachedTo": None})
    os.remove(os.path.join(vault.vault_dir, "blobs", file_id + ".wfb"))
    assert vault.error("file_preview", {"id": file_id})["code"] == "corrupted"
    vault.harness("dialogs", {"answers": [str(tmp_path / "copy.txt")]})
    assert vault.error("file_export", {"id": file_id})["code"] == "corrupted"
    assert not os.path.exists(tmp_path / "copy.txt")

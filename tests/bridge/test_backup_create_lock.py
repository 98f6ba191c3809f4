"""backup_create against the lock and the file system: a lock during the archive
write or the passphrase's key derivation is answered at once and the create
answers locked leaving nothing behind; a vault changed during the write gives a
backup of the vault as it stands afterwards; destinations in the data folder,
stale temporary archives and links at their name."""
import hashlib
import os
import stat
import time

import pytest

from test_backup import LOCKED, PASSWORD, PHRASE, create, names, new_vault

LOCK_BOUND_S = 0.2
# An object no index names but the archive carries like any vault file.
BIG_BLOB = "ab" * 16 + ".wfb"


@pytest.fixture
def vault(bridge):
    new_vault(bridge)
    return bridge






def start_create(b, path, master=None, phrase=None):
    b.harness("dialogs", {"answers": [str(path)]})
    return b.send("backup_create", {"masterPassword": master, "backupPassphrase": phrase})


def plant_sparse_blob(b, size):
    path = os.path.join(b.vault_dir, "blobs", BIG_BLOB)
    with open(path, "wb") as f:
        f.truncate(size)
    return path


def wait_for_size(path, at_least, timeout=60):
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            if os.stat(path).st_size >= at_least:
                return
        except FileNotFoundError:
            pass
        time.sleep(0.005)
    raise AssertionError(f"{path} did not reach {at_least} bytes")


def vault_files(b):
    """Every vault file (relative name -> digest; the planted blob's length),
    the lock file aside."""
    out = {}
    root = b.vault_dir
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            if name == BIG_BLOB:
                out[name] = os.path.getsize(path)
            elif name != ".lock":
                with open(path, "rb") as f:
                    out[os.path.relpath(path, root)] = hashlib.sha256(f.read()).hexdigest()
    return out


def timed_lock(b):
    began = time.monotonic()
    assert b.ok("vault_lock") is None
    return time.monotonic() - began


@pytest.mark.parametrize("phrase", [None, PHRASE], ids=["vault key", "own passphrase"])
def test_a_lock_during_the_write_is_answered_at_once(vault, tmp_path, phrase):
    plant_sparse_blob(vault, 2**30)
    before = vault_files(vault)
    target = tmp_path / "out.wfbak"
    temp = tmp_path / "out.wfbak.tmp"
    rid = start_create(vault, target, PASSWORD if phrase else None, phrase)
    wait_for_size(temp, 8 << 20)
    waited = timed_lock(vault)
    assert vault.answer(rid)["error"] == LOCKED
    assert waited < LOCK_BOUND_S
    assert not target.exists() and not temp.exists()
    assert vault_files(vault) == before
    assert vault.ok("vault_unlock", {"password": PASSWORD}) is None
    assert names(vault) == ["Bank", "Mail"]


def test_a_lock_during_the_passphrase_derivation_is_answered_at_once(vault, tmp_path):
    # Costs that make the backup key's derivation last well over a second.
    vault.harness("kdf", {"memoryKib": 262144, "iterations": 8})
    target = tmp_path / "own.wfbak"
    rid = start_create(vault, target, PASSWORD, PHRASE)
    # Past the dialog and the master password's check (the vault's own cheap
    # costs), inside the derivation: nothing is written before it ends.
    time.sleep(0.5)
    assert not (tmp_path / "own.wfbak.tmp").exists()
    waited = timed_lock(vault)
    assert vault.answer(rid)["error"] == LOCKED
    assert waited < LOCK_BOUND_S
    assert not target.exists() and not (tmp_path / "own.wfbak.tmp").exists()
    assert vault.ok("vault_unlock", {"password": PASSWORD}) is None
    assert names(vault) == ["Bank", "Mail"]


def test_a_vault_changed_during_the_write_is_backed_up_as_it_ends(vault, tmp_path, make_bridge):
    plant_sparse_blob(vault, 128 << 20)
    target = tmp_path / "out.wfbak"
    rid = start_create(vault, target)
    wait_for_size(tmp_path / "out.wfbak.tmp", 4 << 20)
    vault.ok("item_create", {"input": {
        "itemType": "login", "name": "Added meanwhile", "tags": [], "favorite": False,
        "fields": [], "notes": ""}})
    info = vault.answer(rid)["ok"]
    assert (info["itemCount"], info["objectCount"]) == (3, 5)
    assert not (tmp_path / "out.wfbak.tmp").exists()
    # Restored elsewhere, the archive opens whole and holds the item added meanwhile.
    (tmp_path / "elsewhere").mkdir()
    other = make_bridge(at_home=tmp_path / "elsewhere")
    other.harness("dialogs", {"answers": [str(target)]})
    assert other.ok("backup_restore", {"passphrase": PASSWORD, "replaceExisting": False})
    assert other.ok("vault_unlock", {"password": PASSWORD}) is None
    assert names(other) == ["Added meanwhile", "Bank", "Mail"]


def test_destinations_in_the_data_folder_are_refused(vault, tmp_path):
    data = vault.data_dir
    os.symlink(data, tmp_path / "link")
    refused = {"code": "open_failed", "message": "That location cannot be written to."}
    for dest in (os.path.join(vault.vault_dir, "vault.json"),
                 os.path.join(vault.vault_dir, "index.wfi"),
                 os.path.join(data, "backup.wfbak"),
                 tmp_path / "link" / "vaults" / "default" / "vault.json"):
        before = vault_files(vault)
        assert create(vault, dest)["error"] == refused, dest
        assert vault_files(vault) == before, dest
    vault.ok("vault_lock")
    assert vault.ok("vault_unlock", {"password": PASSWORD}) is None
    assert names(vault) == ["Bank", "Mail"]


def test_temporary_archives_left_at_the_destination(vault, tmp_path):
    # A stale one of ours, wider than owner-only, beside an old archive: both
    # are replaced by a new owner-only archive.
    stale = tmp_path / "a.wfbak.tmp"
    stale.write_bytes(b"left by a kill")
    stale.chmod(0o644)
    (tmp_path / "a.wfbak").write_bytes(b"old")
    (tmp_path / "a.wfbak").chmod(0o644)
    assert create(vault, tmp_path / "a.wfbak")["ok"]["itemCount"] == 2
    assert not stale.exists()
    assert stat.S_IMODE((tmp_path / "a.wfbak").stat().st_mode) == 0o600

    # A link at the temporary name is left alone and its target untouched.
    victim = tmp_path / "victim.txt"
    victim.write_bytes(b"keep me")
    victim.chmod(0o644)
    link = tmp_path / "b.wfbak.tmp"
    os.symlink(victim, link)
    assert create(vault, tmp_path / "b.wfbak")["error"]["code"] == "storage_error"
    assert os.path.islink(link) and os.readlink(link) == str(victim)
    assert victim.read_bytes() == b"keep me"
    assert stat.S_IMODE(victim.stat().st_mode) == 0o644
    assert not (tmp_path / "b.wfbak").exists()


@pytest.mark.parametrize("phrase", ["", " ", "eleven byte"])
def test_a_short_passphrase_is_named(vault, tmp_path, phrase):
    assert create(vault, tmp_path / "a.wfbak", PASSWORD, phrase)["error"] == {
        "code": "weak_master_password", "message": "That backup passphrase is too short."}
    assert not (tmp_path / "a.wfbak").exists() and not (tmp_path / "a.wfbak.tmp").exists()

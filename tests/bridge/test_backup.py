"""Encrypted backups through the bridge: create, verify, restore (with the
set-aside of the vault that was there) and the reminder."""
import datetime
import os
import time

import pytest

from wfbridge import CHEAP_KDF

PASSWORD = "correct horse battery"
PHRASE = "a backup passphrase of its own"
DAY = 86_400_000
FILTER = [{"name": "Wrenfold backup", "extensions": ["wfbak"]}]
LOCKED = {"code": "locked", "message": "The vault is locked."}


def today():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d")


def new_vault(b, password=PASSWORD, names=("Mail", "Bank")):
    b.harness("kdf", CHEAP_KDF)
    assert b.ok("vault_create", {"password": password}) is None
    for name in names:
        b.ok("item_create", {"input": {
            "itemType": "login", "name": name, "tags": [], "favorite": False,
            "fields": [{"key": "password", "label": "Password", "kind": "secret",
                        "value": "pw of " + name}],
            "notes": ""}})
    b.queued_events()


def create(b, path, master=None, phrase=None):
    b.harness("dialogs", {"answers": [str(path)]})
    return b.call("backup_create", {"masterPassword": master, "backupPassphrase": phrase})


def verify(b, path, passphrase):
    b.harness("dialogs", {"answers": [str(path)]})
    return b.call("backup_verify", {"passphrase": passphrase})


def restore(b, path, passphrase, replace=True):
    b.harness("dialogs", {"answers": [str(path)]})
    return b.call("backup_restore", {"passphrase": passphrase, "replaceExisting": replace})


def names(b):
    return sorted(i["name"] for i in b.ok("items_list"))


@pytest.fixture
def vault(bridge):
    new_vault(bridge)
    return bridge


def test_create_and_verify(vault, tmp_path):
    target = tmp_path / "out.wfbak"
    info = create(vault, target)["ok"]
    assert list(info) == ["createdAt", "itemCount", "fileCount", "objectCount", "totalBytes",
                          "sameVault"]
    assert (info["itemCount"], info["fileCount"], info["objectCount"], info["sameVault"]) == (
        2, 0, 3, True)
    assert vault.queued_dialogs() == [{"kind": "save_file", "title": "Save encrypted backup",
                                       "suggestedName": f"Wrenfold-{today()}.wfbak",
                                       "filters": [], "message": None}]
    assert target.stat().st_size > info["totalBytes"]
    assert target.stat().st_mode & 0o077 == 0
    assert not (tmp_path / "out.wfbak.tmp").exists()

    got = verify(vault, target, PASSWORD)["ok"]
    assert got == {"structurallyValid": True, "info": info, "path": str(target)}
    assert vault.queued_dialogs()[0] == {"kind": "pick_file", "title": "Verify backup",
                                         "filters": FILTER, "suggestedName": None, "message": None}
    assert verify(vault, target, "not the password")["error"]["code"] == "wrong_password"
    # Verification works locked and writes nothing.
    vault.ok("vault_lock")
    assert verify(vault, target, PASSWORD)["ok"]["info"]["sameVault"] is True


def test_create_refusals_and_cancel(vault, tmp_path):
    assert vault.ok("backup_create", {"masterPassword": None, "backupPassphrase": None}) is None
    assert create(vault, "relative.wfbak")["error"] == {
        "code": "open_failed", "message": "That location cannot be written to."}
    assert create(vault, tmp_path / "a.wfbak", phrase=PHRASE)["error"] == {
        "code": "master_password_required",
        "message": "Sealing a backup with its own passphrase needs your master password too."}
    assert create(vault, tmp_path / "a.wfbak", "wrong one", PHRASE)["error"]["code"] == (
        "wrong_password")
    assert create(vault, tmp_path / "a.wfbak", PASSWORD, "too short")["error"]["code"] == (
        "weak_master_password")
    assert create(vault, tmp_path / "nowhere" / "a.wfbak")["error"]["code"] == "storage_error"
    assert not (tmp_path / "a.wfbak").exists()
    vault.ok("vault_lock")
    assert create(vault, tmp_path / "a.wfbak")["error"] == LOCKED


def test_own_passphrase_backup_opens_only_with_it(vault, tmp_path):
    target = tmp_path / "own.wfbak"
    assert create(vault, target, PASSWORD, PHRASE)["ok"]["itemCount"] == 2
    assert verify(vault, target, PASSWORD)["error"]["code"] == "wrong_password"
    assert verify(vault, target, PHRASE)["ok"]["info"]["sameVault"] is True
    # Restored, it opens with the phrase and not with the master password.
    assert restore(vault, target, PHRASE)["ok"]["sameVault"] is False
    assert vault.error("vault_unlock", {"password": PASSWORD})["code"] == "wrong_password"
    assert vault.ok("vault_unlock", {"password": PHRASE}) is None
    assert names(vault) == ["Bank", "Mail"]


def test_restore_sets_the_vault_aside_and_puts_it_back_on_failure(vault, tmp_path):
    backup = tmp_path / "b.wfbak"
    create(vault, backup)
    vault.ok("item_create", {"input": {"itemType": "login", "name": "Later", "tags": [],
                                       "favorite": False, "fields": [], "notes": ""}})
    vault.queued_events()

    assert restore(vault, backup, PASSWORD, replace=False)["error"] == {
        "code": "vault_exists",
        "message": "A vault already exists on this computer. Restoring will set it aside first "
                   "— confirm to continue."}
    assert vault.queued_dialogs()[0] == {"kind": "pick_file", "title": "Restore backup",
                                         "filters": FILTER, "suggestedName": None, "message": None}
    # A wrong passphrase: the vault is back under its own name, still open.
    assert restore(vault, backup, "wrong passphrase")["error"]["code"] == "wrong_password"
    assert names(vault) == ["Bank", "Later", "Mail"]
    vaults = os.path.dirname(vault.vault_dir)
    assert sorted(os.listdir(vaults)) == ["default"]

    info = restore(vault, backup, PASSWORD)["ok"]
    assert (info["itemCount"], info["sameVault"]) == (2, False)
    events = vault.queued_events()
    assert {"event": "vault:locked", "payload": "restored"} in events
    assert vault.ok("vault_status")["unlocked"] is False
    assert vault.error("items_list") == LOCKED
    assert vault.ok("vault_unlock", {"password": PASSWORD}) is None
    assert names(vault) == ["Bank", "Mail"]

    # Twice on one day: the second set-aside takes the next free name.
    assert restore(vault, backup, PASSWORD)["ok"]["itemCount"] == 2
    aside = sorted(os.listdir(vaults))
    assert aside == ["default", f"replaced-{today()}", f"replaced-{today()}-2"]
    # The first one set aside is the vault with the later item, whole.
    b2 = tmp_path / "b2.wfbak"
    assert vault.ok("vault_unlock", {"password": PASSWORD}) is None
    assert os.path.isfile(os.path.join(vaults, f"replaced-{today()}", "vault.json"))
    # The restored vault is this process's: it can be written and backed up again.
    assert create(vault, b2)["ok"]["itemCount"] == 2


def test_the_set_aside_vault_is_offered_once_unlocked_and_deleted_on_request(vault, tmp_path):
    backup = tmp_path / "b.wfbak"
    create(vault, backup)
    vaults = os.path.dirname(vault.vault_dir)
    # Nothing set aside yet; the offer needs an unlocked vault.
    assert vault.ok("backup_set_aside") is None
    assert vault.error("backup_set_aside_delete")["code"] == "not_found"
    assert restore(vault, backup, PASSWORD)["ok"]["itemCount"] == 2
    assert vault.error("backup_set_aside") == LOCKED
    assert vault.error("backup_set_aside_delete") == LOCKED
    assert vault.ok("vault_unlock", {"password": PASSWORD}) is None
    aside = os.path.join(vaults, f"replaced-{today()}")
    offer = vault.ok("backup_set_aside")
    assert offer["path"] == aside and offer["bytes"] > 0
    # Only that folder goes; the restored vault stays whole.
    assert vault.ok("backup_set_aside_delete") is None
    assert sorted(os.listdir(vaults)) == ["default"]
    assert names(vault) == ["Bank", "Mail"]
    assert vault.ok("backup_set_aside") is None

    # Kept: the offer ends and the folder stays.
    assert restore(vault, backup, PASSWORD)["ok"]["itemCount"] == 2
    assert vault.ok("vault_unlock", {"password": PASSWORD}) is None
    assert vault.ok("backup_set_aside_keep") is None
    assert vault.ok("backup_set_aside") is None
    assert sorted(os.listdir(vaults)) == ["default", f"replaced-{today()}"]

    # A recorded folder that was swapped for something else is refused and left alone.
    assert restore(vault, backup, PASSWORD)["ok"]["itemCount"] == 2
    assert vault.ok("vault_unlock", {"password": PASSWORD}) is None
    second = os.path.join(vaults, f"replaced-{today()}-2")
    assert vault.ok("backup_set_aside")["path"] == second
    os.rename(second, second + "-moved")
    os.symlink(os.path.join(vaults, f"replaced-{today()}"), second)
    assert vault.error("backup_set_aside_delete")["code"] == "not_found"
    assert os.path.isfile(os.path.join(vaults, f"replaced-{today()}", "vault.json"))
    assert os.path.isfile(os.path.join(second + "-moved", "vault.json"))


def test_backup_opens_with_the_password_it_was_made_with(vault, tmp_path):
    backup = tmp_path / "b.wfbak"
    create(vault, backup)
    assert vault.ok("vault_change_password",
                    {"oldPassword": PASSWORD, "newPassword": "a brand new master pw"}) is None
    assert verify(vault, backup, "a brand new master pw")["error"]["code"] == "wrong_password"
    restore(vault, backup, PASSWORD)
    assert vault.ok("vault_unlock", {"password": PASSWORD}) is None


def test_restore_and_verify_without_a_vault(make_bridge, tmp_path):
    maker = make_bridge(at_home=tmp_path / "one")
    new_vault(maker)
    backup = tmp_path / "b.wfbak"
    create(maker, backup)

    empty = make_bridge(at_home=tmp_path / "two")
    assert verify(empty, backup, PASSWORD)["ok"]["info"]["sameVault"] is False
    assert restore(empty, backup, PASSWORD, replace=False)["ok"]["itemCount"] == 2
    assert sorted(os.listdir(os.path.dirname(empty.vault_dir))) == ["default"]
    assert empty.ok("vault_unlock", {"password": PASSWORD}) is None
    assert names(empty) == ["Bank", "Mail"]

    # Another vault's backup verifies, but is not the same vault.
    other = make_bridge(at_home=tmp_path / "three")
    new_vault(other, names=())
    assert verify(other, backup, PASSWORD)["ok"]["info"]["sameVault"] is False


def test_damaged_backups_are_refused(vault, tmp_path):
    backup = tmp_path / "b.wfbak"
    create(vault, backup)
    data = bytearray(backup.read_bytes())
    data[-1] ^= 1
    (tmp_path / "bad.wfbak").write_bytes(bytes(data))
    assert verify(vault, tmp_path / "bad.wfbak", PASSWORD)["error"]["code"] == "corrupted"
    (tmp_path / "junk.wfbak").write_bytes(b"not a backup at all")
    assert verify(vault, tmp_path / "junk.wfbak", PASSWORD)["error"]["code"] == (
        "unsupported_version")
    assert restore(vault, tmp_path / "bad.wfbak", PASSWORD)["error"]["code"] == "corrupted"
    assert names(vault) == ["Bank", "Mail"]
    assert verify(vault, tmp_path / "missing.wfbak", PASSWORD)["error"]["code"] == "not_found"


def test_reminder_rules(bridge, tmp_path):
    assert bridge.error("backup_reminder")["code"] == "no_vault"
    new_vault(bridge, names=())
    # An empty vault is never due.
    assert bridge.ok("backup_reminder") == {"lastBackupAt": None, "due": False}
    bridge.ok("item_create", {"input": {"itemType": "login", "name": "x", "tags": [],
                                        "favorite": False, "fields": [], "notes": ""}})
    assert bridge.ok("backup_reminder") == {"lastBackupAt": None, "due": True}

    made = create(bridge, tmp_path / "b.wfbak")["ok"]["createdAt"]
    assert bridge.ok("backup_reminder") == {"lastBackupAt": made, "due": False}

    def due_at(offset_ms):
        bridge.harness("clock", {"wallOffsetMs": offset_ms})
        return bridge.ok("backup_reminder")["due"]

    assert due_at(13 * DAY) is False
    assert due_at(14 * DAY + 1000) is True
    # A snooze holds for three days ...
    assert bridge.ok("backup_reminder_snooze") is None
    assert due_at(14 * DAY + 2 * DAY) is False
    assert due_at(14 * DAY + 3 * DAY + 1000) is True
    # ... and one that lies further ahead than that (a clock set back) is ignored.
    bridge.harness("clock", {"wallOffsetMs": 20 * DAY})
    assert bridge.ok("backup_reminder_snooze") is None
    assert due_at(16 * DAY) is True
    # A last backup more than a day in the future does not count either.
    assert due_at(-2 * DAY) is True
    assert due_at(-DAY + 60_000) is False
    bridge.ok("vault_lock")
    assert bridge.error("backup_reminder") == LOCKED
    assert bridge.error("backup_reminder_snooze") == LOCKED


def test_restore_brings_the_biometric_mirror_in_line(vault, tmp_path):
    vault.harness("keychain", {"accessControl": True})
    assert vault.ok("biometric_enroll", {"masterPassword": PASSWORD}) is None
    enrolled, sealed = tmp_path / "enrolled.wfbak", tmp_path / "sealed.wfbak"
    create(vault, enrolled)
    create(vault, sealed, PASSWORD, PHRASE)  # an own passphrase drops the biometric wrap
    restore(vault, sealed, PHRASE)
    assert vault.ok("vault_status")["biometricEnrolled"] is False
    restore(vault, enrolled, PASSWORD)
    assert vault.ok("vault_status")["biometricEnrolled"] is True
    assert vault.ok("vault_unlock_biometric") is None


def vaults_dir(b):
    return os.path.dirname(b.vault_dir)


def test_lock_during_a_restore_stops_it_and_keeps_the_vault(vault, tmp_path):
    # Files large enough that the restore is still writing when the lock comes;
    # the sources are sparse.
    paths = []
    for i in range(3):
        p = tmp_path / f"big{i}.bin"
        with open(p, "wb") as f:
            f.truncate(32 << 20)
        paths.append(str(p))
    vault.harness("dialogs", {"answers": [paths]})
    assert len(vault.ok("file_add_dialog", {"attachedTo": None}, timeout=600)) == 3
    backup = tmp_path / "b.wfbak"
    assert create(vault, backup)["ok"]["fileCount"] == 3
    vault.ok("item_create", {"input": {"itemType": "login", "name": "Later", "tags": [],
                                       "favorite": False, "fields": [], "notes": ""}})
    vault.queued_events()

    vault.harness("dialogs", {"answers": [str(backup)]})
    rid = vault.send("backup_restore", {"passphrase": PASSWORD, "replaceExisting": True})
    # The archive is checked and unlocked first; then the vault leaves its slot
    # and the restore writes.
    while not vault.harness("unlock")["ok"]["running"]:
        with vault.cond:
            assert rid not in vault.replies, vault.replies[rid]
    started = time.monotonic()
    assert vault.ok("vault_lock") is None
    took = time.monotonic() - started
    assert took < 0.2, took
    assert vault.answer(rid)["error"] == LOCKED

    # The vault as it was, locked, with nothing of the restore beside it.
    assert {"event": "vault:locked", "payload": "manual"} in vault.queued_events()
    assert vault.ok("vault_status")["unlocked"] is False
    assert sorted(os.listdir(vaults_dir(vault))) == ["default"]
    assert vault.ok("vault_unlock", {"password": PASSWORD}) is None
    assert names(vault) == ["Bank", "Later", "Mail"]
    assert len(vault.ok("files_list")) == 3


def test_restore_from_a_fifo_is_refused_at_once(vault, tmp_path):
    fifo = tmp_path / "pipe.wfbak"
    os.mkfifo(fifo)
    # No writer ever opens it: a restore that waited for one would never answer.
    assert restore(vault, fifo, PASSWORD)["error"] == {
        "code": "storage_error",
        "message": "That is not a regular file, so it cannot be restored from."}
    assert names(vault) == ["Bank", "Mail"]
    assert sorted(os.listdir(vaults_dir(vault))) == ["default"]


def test_start_puts_back_a_vault_an_interrupted_restore_set_aside(make_bridge, tmp_path):
    first = make_bridge()
    new_vault(first)
    first.close()
    # What a kill between the set-aside and the swap leaves: the vault under its
    # set-aside name, and the restore's folder with its marker.
    vaults = os.path.join(first.data_dir, "vaults")
    os.rename(os.path.join(vaults, "default"), os.path.join(vaults, "replaced-2026-12-15"))
    os.mkdir(os.path.join(vaults, ".restore-1"))
    with open(os.path.join(vaults, ".restore-1", ".restore-marker"), "w") as f:
        f.write("replaced-2026-12-15")

    second = make_bridge()
    status = second.ok("vault_status")
    assert (status["exists"], status["restoreInterrupted"]) == (True, "kept")
    assert sorted(os.listdir(vaults)) == ["default"]
    assert second.ok("vault_unlock", {"password": PASSWORD}) is None
    assert names(second) == ["Bank", "Mail"]
    # Told once: gone after the vault was opened.
    assert "restoreInterrupted" not in second.ok("vault_status")

"""Creating, unlocking, locking and re-keying a vault; lock-out; auto-lock."""
import json
import os
import time

from wfbridge import CHEAP_KDF

PASSWORD = "correct horse battery"


def create(b, password=PASSWORD):
    b.harness("kdf", CHEAP_KDF)
    assert b.ok("vault_create", {"password": password}) is None
    assert b.next_event() == {"event": "vault:unlocked", "payload": None}


def test_create_lock_unlock_round_trip(bridge):
    create(bridge)
    status = bridge.ok("vault_status")
    assert status["exists"] and status["unlocked"] and status["permissions"] == "private"
    vd = bridge.vault_dir
    for name in ["vault.json", "index.wfi"]:
        assert os.stat(os.path.join(vd, name)).st_mode & 0o777 == 0o600
    for sub in ["", "records", "blobs", "blobkeys"]:
        assert os.stat(os.path.join(vd, sub)).st_mode & 0o777 == 0o700
    header = open(os.path.join(vd, "vault.json")).read()
    assert not header.endswith("\n") and json.loads(header)["kdf"]["m_cost_kib"] == 65536
    assert bridge.ok("vault_lock") is None
    assert bridge.next_event() == {"event": "vault:locked", "payload": "manual"}
    assert bridge.ok("vault_status")["unlocked"] is False
    err = bridge.error("vault_unlock", {"password": "not the password"})
    assert err == {"code": "wrong_password", "message": "That master password did not unlock the vault."}
    assert bridge.ok("vault_unlock", {"password": PASSWORD}) is None
    assert bridge.next_event() == {"event": "vault:unlocked", "payload": None}
    assert bridge.ok("vault_status")["unlocked"] is True


def test_create_refusals(bridge):
    bridge.harness("kdf", CHEAP_KDF)
    assert bridge.error("vault_create", {"password": "x" * 11})["code"] == "weak_master_password"
    assert not os.path.exists(os.path.join(bridge.vault_dir, "vault.json"))
    assert bridge.error("vault_unlock", {"password": PASSWORD})["code"] == "no_vault"
    # Twelve bytes in six two-byte characters are enough.
    assert bridge.ok("vault_create", {"password": "é" * 6}) is None
    assert bridge.error("vault_create", {"password": PASSWORD}) == {
        "code": "vault_exists", "message": "A vault already exists on this computer."}


def test_two_creates_at_once_make_one_vault(bridge):
    bridge.harness("kdf", CHEAP_KDF)
    bridge.send_line(json.dumps({"id": 500, "cmd": "vault_create", "args": {"password": PASSWORD}}))
    bridge.send_line(json.dumps({"id": 501, "cmd": "vault_create", "args": {"password": "another password!"}}))
    replies = {}
    while len(replies) < 2:
        msg = bridge.raw.get(timeout=60)
        if msg.get("id") in (500, 501):
            replies[msg["id"]] = msg
    oks = [r for r in replies.values() if "ok" in r]
    errs = [r["error"] for r in replies.values() if "error" in r]
    assert len(oks) == 1 and len(errs) == 1
    assert errs[0]["code"] == "vault_exists"
    # The surviving vault opens with the password of the call that succeeded.
    winner = PASSWORD if "ok" in replies[500] else "another password!"
    bridge.ok("vault_lock")
    assert bridge.ok("vault_unlock", {"password": winner}) is None


def test_lock_out_after_five_failures(make_bridge):
    b = make_bridge()
    create(b)
    b.ok("vault_lock")
    for _ in range(5):
        assert b.error("vault_unlock", {"password": "wrong password!"})["code"] == "wrong_password"
    assert "retryAfterSecs" not in b.ok("vault_status")
    assert b.error("vault_unlock", {"password": "wrong password!"})["code"] == "wrong_password"
    err = b.error("vault_unlock", {"password": PASSWORD})
    assert err["code"] == "rate_limited" and err["message"] == "Too many failed attempts."
    assert 1 <= err["retryAfterSecs"] <= 10
    assert 1 <= b.ok("vault_status")["retryAfterSecs"] <= 10
    # Waiting out the lock-out (the wall clock moved 11 s) lets the right password in.
    b.harness("clock", {"wallOffsetMs": 11000})
    assert b.ok("vault_unlock", {"password": PASSWORD}) is None
    b.ok("vault_lock")
    # The count was reset: five more failures are answered without a wait.
    for _ in range(5):
        assert b.error("vault_unlock", {"password": "wrong password!"})["code"] == "wrong_password"
    b.error("vault_unlock", {"password": "wrong password!"})
    assert b.error("vault_unlock", {"password": PASSWORD})["code"] == "rate_limited"
    b.close()
    # A restart forgets the lock-out.
    b2 = make_bridge()
    b2.harness("kdf", CHEAP_KDF)
    assert b2.ok("vault_unlock", {"password": PASSWORD}) is None


def test_change_password_while_locked(bridge):
    create(bridge)
    bridge.ok("vault_lock")
    err = bridge.error("vault_change_password", {"oldPassword": "wrong password!", "newPassword": "new password 123"})
    assert err == {"code": "wrong_password", "message": "That is not the current master password."}
    assert bridge.error("vault_change_password", {"oldPassword": PASSWORD, "newPassword": "short"})["code"] == "weak_master_password"
    assert bridge.ok("vault_change_password", {"oldPassword": PASSWORD, "newPassword": "new password 123"}) is None
    assert bridge.ok("vault_status")["unlocked"] is False
    header = json.load(open(os.path.join(bridge.vault_dir, "vault.json")))
    assert header["bio_wrapped_mvk"] is None
    assert bridge.error("vault_unlock", {"password": PASSWORD})["code"] == "wrong_password"
    assert bridge.ok("vault_unlock", {"password": "new password 123"}) is None
    # Failed change-password attempts never counted towards the lock-out.
    assert "retryAfterSecs" not in bridge.ok("vault_status")


def test_lock_during_unlock_key_derivation(bridge):
    create(bridge)
    bridge.ok("vault_lock")
    bridge.queued_events()
    # The header's own costs decide how long an unlock derives: make them costly.
    header_path = os.path.join(bridge.vault_dir, "vault.json")
    bridge.harness("kdf", {"memoryKib": 262144, "iterations": 8})
    bridge.ok("vault_change_password", {"oldPassword": PASSWORD, "newPassword": PASSWORD})
    assert json.load(open(header_path))["kdf"]["t_cost"] == 8
    bridge.send_line(json.dumps({"id": "unlock", "cmd": "vault_unlock", "args": {"password": PASSWORD}}))
    # Lock only once the unlock has the vault out of its slot.
    deadline = time.monotonic() + 60
    while not bridge.harness("unlock")["ok"]["running"]:
        assert time.monotonic() < deadline, "the unlock never started"
        time.sleep(0.005)
    assert bridge.ok("vault_lock") is None
    assert bridge.events.empty()  # nothing was unlocked yet
    reply = None
    while reply is None:
        msg = bridge.raw.get(timeout=120)
        if msg.get("id") == "unlock":
            reply = msg
    assert reply["error"] == {"code": "locked_during_unlock",
                              "message": "The vault was locked while it was being unlocked. Try again."}
    assert bridge.next_event() == {"event": "vault:locked", "payload": "manual"}
    assert bridge.ok("vault_status")["unlocked"] is False


def test_focus_loss_and_auto_lock(bridge):
    create(bridge)
    bridge.ok("settings_set", {"settings": {"lockOnBlur": True}})
    bridge.harness("window", {"event": "focus_lost"})
    assert bridge.next_event() == {"event": "vault:locked", "payload": "appHidden"}
    bridge.ok("vault_unlock", {"password": PASSWORD})
    assert bridge.next_event()["event"] == "vault:unlocked"
    # A wall clock that jumps a minute ahead of the monotonic clock reads as sleep.
    bridge.harness("clock", {"wallOffsetMs": 60000})
    assert bridge.next_event(timeout=5) == {"event": "vault:locked", "payload": "sleep"}
    bridge.ok("vault_unlock", {"password": PASSWORD})
    assert bridge.next_event()["event"] == "vault:unlocked"
    bridge.ok("settings_set", {"settings": {"autoLockSecs": 0}})
    assert bridge.next_event(timeout=5) == {"event": "vault:locked", "payload": "inactivity"}


def test_unreadable_header_is_reported_by_unlock(make_bridge, home):
    cases = [("not json", "storage_error"),
             (None, "unsupported_version"),
             ("bad-salt", "corrupted")]
    b = make_bridge()
    create(b)
    b.close()
    path = home / ".local/share/com.tidewell.wrenfold/vaults/default/vault.json"
    good = json.loads(path.read_text())
    for content, code in cases:
        if content is None:
            h = dict(good, format="WF2")
            path.write_text(json.dumps(h))
        elif content == "bad-salt":
            h = json.loads(json.dumps(good))
            h["kdf"]["salt"] = "g" * 32
            path.write_text(json.dumps(h))
        else:
            path.write_text(content)
        b = make_bridge()
        status = b.ok("vault_status")
        assert status["exists"] is True and status["permissions"] == "unknown"
        assert b.error("vault_unlock", {"password": PASSWORD})["code"] == code, content
        b.close()


def test_a_folder_where_the_header_goes_is_refused_before_anything_is_written(bridge):
    """vault.json a folder: creation says so and writes nothing, so that it
    works once the folder is gone instead of refusing over its own index."""
    bridge.harness("kdf", CHEAP_KDF)
    header = os.path.join(bridge.vault_dir, "vault.json")
    os.makedirs(header)
    for _ in range(2):
        assert bridge.error("vault_create", {"password": PASSWORD}) == {
            "code": "storage_error",
            "message": "Files of an earlier vault (vault.json) are still in the vault folder; "
                       "move them away before creating a new vault."}
        assert not os.path.exists(os.path.join(bridge.vault_dir, "index.wfi"))
    os.rmdir(header)
    create(bridge)
    assert bridge.ok("vault_status")["unlocked"] is True

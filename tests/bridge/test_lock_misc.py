"""A lock never waits for a key derivation; nothing copied stays in memory after
clipboard_clear or a lock; network requests end at a time limit of our own."""
import os
import time

import pytest

from wfbridge import CHEAP_KDF

PASSWORD = "correct horse battery staple"
# Slow enough that the derivation still runs once its memory is in place.
MEASURABLE = {"memoryKib": 131072, "iterations": 8}
LOCK_BOUND_S = 0.2
LOCKED = {"code": "locked", "message": "The vault is locked."}


def wait_for_kdf_memory(b, base_kib, timeout=120):
    """Waits until the derivation holds its memory: it is running. (While the memory
    is being mapped, the kernel holds the process's address-space lock, which freeing
    the session's guarded pages also needs; the lock is measured after that.)"""
    deadline = time.time() + timeout
    while b.memory_kib("VmRSS") < base_kib + MEASURABLE["memoryKib"] * 9 // 10:
        assert time.time() < deadline, "the derivation never took its memory"
        time.sleep(0.002)


def header_bytes(b):
    with open(os.path.join(b.vault_dir, "vault.json"), "rb") as f:
        return f.read()


def create(b, kdf=CHEAP_KDF, password=PASSWORD):
    b.harness("kdf", kdf)
    assert b.ok("vault_create", {"password": password}) is None
    b.queued_events()


# ---- key derivations run without the session lock ----

def change_password(b):
    return "vault_change_password", {"oldPassword": PASSWORD, "newPassword": "a brand new phrase 1"}


def enrol(b):
    assert b.harness("keychain", {"accessControl": True})["ok"]
    assert b.ok("biometric_status")["supported"] is True
    return "biometric_enroll", {"masterPassword": PASSWORD}


@pytest.mark.parametrize("command", [change_password, enrol], ids=["change", "enrol"])
def test_a_lock_during_the_derivation_answers_at_once_and_cancels_it(bridge, command):
    create(bridge, MEASURABLE)
    before = header_bytes(bridge)
    cmd, args = command(bridge)
    base = bridge.memory_kib("VmRSS")
    rid = bridge.send(cmd, args)
    wait_for_kdf_memory(bridge, base)
    started = time.monotonic()
    assert bridge.ok("vault_lock") is None
    took = time.monotonic() - started
    assert took < LOCK_BOUND_S, f"vault_lock took {took:.3f} s"
    assert bridge.answer(rid) == {"id": rid, "error": LOCKED}
    assert header_bytes(bridge) == before
    assert bridge.ok("biometric_status")["enrolled"] is False
    assert bridge.ok("vault_unlock", {"password": PASSWORD}) is None


def test_a_password_change_seeing_a_changed_header_writes_nothing(bridge):
    create(bridge)
    first = bridge.send("vault_change_password",
                 {"oldPassword": PASSWORD, "newPassword": "first new phrase 1"})
    second = bridge.send("vault_change_password",
                  {"oldPassword": PASSWORD, "newPassword": "second new phrase 2"})
    answers = [bridge.answer(first), bridge.answer(second)]
    # Both derive from the same header; the one that writes second finds it changed
    # (or, started after the first one wrote, no longer knows the old password).
    # Never may both answer success while only one password opens the vault.
    assert sorted("ok" in a for a in answers) == [False, True], answers
    failed = next(a for a in answers if "error" in a)
    assert failed["error"]["code"] in ("vault_changed", "wrong_password")
    winner = "first new phrase 1" if "ok" in answers[0] else "second new phrase 2"
    bridge.ok("vault_lock")
    assert bridge.error("vault_unlock", {"password": PASSWORD})["code"] == "wrong_password"
    assert bridge.ok("vault_unlock", {"password": winner}) is None


# ---- no copied value stays in memory ----


def test_clipboard_clear_wipes_the_copied_value(bridge):
    bridge.ok("settings_set", {"settings": {"clipboardClearSecs": 300}})
    value = "Copied-" + os.urandom(8).hex()
    assert bridge.ok("clipboard_copy", {"value": value}) is None
    assert bridge.ok("clipboard_clear") is None
    bridge.ok("vault_status")
    assert bridge.found_in_memory([value]) == []


def test_a_lock_wipes_the_copied_value(bridge):
    create(bridge)
    bridge.ok("settings_set", {"settings": {"clipboardClearSecs": 300}})
    secret = "Copied-item-" + os.urandom(8).hex()
    item = bridge.ok("item_create", {"input": {
        "itemType": "login", "name": "Copy", "tags": [], "favorite": False,
        "fields": [{"key": "password", "label": "Password", "kind": "secret", "value": secret}],
        "notes": ""}})
    assert bridge.ok("item_copy_field", {"id": item, "fieldKey": "password"}) is None
    assert bridge.ok("vault_lock") is None
    bridge.ok("vault_status")
    assert bridge.found_in_memory([secret]) == []
    assert bridge.harness("clipboard")["ok"]["text"] == ""


# ---- network requests end at our own time limit ----

MARK = "4242.25"  # the sleep's argument, to find it among processes
HANGING_CURL = f"#!/bin/sh\nsleep {MARK}\n"


def hanging_curl(tmp_path):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    script = bin_dir / "curl"
    script.write_text(HANGING_CURL)
    script.chmod(0o755)
    return {"PATH": f"{bin_dir}:{os.environ['PATH']}"}


def sleeping_children():
    found = []
    for pid in os.listdir("/proc"):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if MARK.encode() in f.read():
                    found.append(pid)
        except OSError:
            pass
    return found


def update_check(b):
    b.harness("dialogs", {"answers": [True]})
    b.ok("update_set_enabled", {"enabled": True})
    return b.call("update_check", timeout=60)["error"] == {
        "code": "update_unavailable",
        "message": "The update service could not be reached. Everything else works offline."}


def breach_scan(b):
    create(b)
    b.ok("item_create", {"input": {
        "itemType": "login", "name": "A", "tags": [], "favorite": False,
        "fields": [{"key": "password", "label": "Password", "kind": "secret", "value": "pw"}],
        "notes": ""}})
    b.harness("dialogs", {"answers": [True]})
    b.ok("breach_set_enabled", {"enabled": True})
    return b.ok("breach_scan", timeout=60) == {"checked": 0, "hits": [], "unchecked": 1}


@pytest.mark.parametrize("check", [update_check, breach_scan], ids=["update", "breach"])
def test_a_curl_that_never_ends_is_killed_at_the_limit(make_bridge, tmp_path, check):
    b = make_bridge(hanging_curl(tmp_path))
    assert b.harness("network", {"timeLimitMs": 300}) == {"id": b.next_id - 1, "ok": None}
    assert check(b)
    # The script and what it started are killed: a SIGKILLed grandchild can still
    # show its command line for a moment while it exits, so allow it that moment.
    deadline = time.time() + 10
    while sleeping_children() and time.time() < deadline:
        time.sleep(0.05)
    assert sleeping_children() == []
    assert "error" in b.harness("network", {"timeLimitMs": 0})

"""Start-up, the instance lock, vault_status and the focus-lost handler."""
import os
import subprocess

from wfbridge import CHEAP_KDF

STATUS_KEYS = ["exists", "unlocked", "itemCount", "autoLockSecs", "lockOnBlur",
               "clipboardClearSecs", "biometricEnrolled", "possibleRollback", "permissions",
               "settingsUnreadable", "alreadyOpen"]


def test_first_start_on_a_clean_account(bridge):
    status = bridge.ok("vault_status")
    assert list(status) == STATUS_KEYS
    assert status == {"exists": False, "unlocked": False, "itemCount": 0, "autoLockSecs": 300,
                      "lockOnBlur": False, "clipboardClearSecs": 20, "biometricEnrolled": False,
                      "possibleRollback": False, "permissions": "unknown",
                      "settingsUnreadable": False, "alreadyOpen": False}
    assert os.path.isdir(bridge.vault_dir)
    assert open(os.path.join(bridge.vault_dir, ".lock")).read() == str(bridge.proc.pid)
    # No settings file until the first update.
    assert not os.path.exists(os.path.join(bridge.data_dir, "settings.json"))


def test_xdg_data_home_is_used_when_absolute(make_bridge, home):
    xdg = home / "xdg"
    b = make_bridge({"XDG_DATA_HOME": str(xdg)})
    assert b.ok("vault_path") == str(xdg / "com.tidewell.wrenfold" / "vaults" / "default")
    b2 = make_bridge({"XDG_DATA_HOME": "relative/dir"}, at_home=home / "other")
    assert b2.ok("vault_path") == str(home / "other" / ".local/share/com.tidewell.wrenfold/vaults/default")


def dead_pid():
    p = subprocess.Popen(["true"])
    p.wait()
    return p.pid


def test_stale_and_garbage_lock_files_are_replaced(make_bridge, home):
    vdir = home / ".local/share/com.tidewell.wrenfold/vaults/default"
    vdir.mkdir(parents=True)
    for content in [str(dead_pid()), "abc", "", "+", "99999999999"]:
        (vdir / ".lock").write_text(content)
        b = make_bridge()
        assert b.ok("vault_status")["alreadyOpen"] is False, content
        assert (vdir / ".lock").read_text() == str(b.proc.pid)
        b.close()


def test_second_copy_reports_already_open_and_leaves_the_lock(make_bridge, home):
    first = make_bridge()
    first.ok("vault_status")
    lock = os.path.join(first.vault_dir, ".lock")
    second = make_bridge()
    assert second.ok("vault_status")["alreadyOpen"] is True
    assert first.ok("vault_status")["alreadyOpen"] is False
    second.close()
    assert open(lock).read() == str(first.proc.pid)


def test_exists_reports_a_regular_vault_json_even_when_unopened(bridge):
    os.makedirs(bridge.vault_dir, exist_ok=True)
    path = os.path.join(bridge.vault_dir, "vault.json")
    os.mkdir(path)
    assert bridge.ok("vault_status")["exists"] is False
    os.rmdir(path)
    open(path, "w").write("{}")
    status = bridge.ok("vault_status")
    assert status["exists"] is True and status["unlocked"] is False
    assert status["permissions"] == "unknown"


def test_focus_lost_with_lock_on_blur_off_does_nothing(bridge):
    assert bridge.harness("window", {"event": "focus_lost"})["ok"] is None
    bridge.ok("settings_set", {"settings": {"lockOnBlur": True}})
    assert bridge.harness("window", {"event": "focus_lost"})["ok"] is None
    # Locked (no vault): nothing was unlocked, so no event is sent.
    assert bridge.events.empty()
    assert bridge.ok("vault_lock") is None
    assert bridge.ok("vault_activity") is None
    assert bridge.events.empty()


def test_the_lock_screen_learns_how_long_unlocking_takes(make_bridge):
    b = make_bridge()
    b.harness("kdf", CHEAP_KDF)
    assert b.ok("vault_create", {"password": "correct horse battery"}) is None
    assert "unlockMs" not in b.ok("vault_status")
    b.ok("vault_lock")
    assert b.error("vault_unlock", {"password": "not the password"})["code"] == "wrong_password"
    assert "unlockMs" not in b.ok("vault_status")  # a refused password measures nothing
    assert b.ok("vault_unlock", {"password": "correct horse battery"}) is None
    took = b.ok("vault_status")["unlockMs"]
    assert isinstance(took, int) and took >= 0
    b.close()
    # Kept for the next start's lock screen.
    assert make_bridge().ok("vault_status")["unlockMs"] == took

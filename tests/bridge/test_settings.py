"""settings_get / settings_set and the settings file."""
import json
import os

DEFAULTS = {"autoLockSecs": 300, "lockOnBlur": False, "clipboardClearSecs": 20,
            "keepPasswordHistory": True, "breachCheckEnabled": False, "seenIndexVersion": {},
            "updateCheckEnabled": False, "biometricEnrolled": False, "backupLog": {},
            "quickUnlockDays": 14, "lastPasswordUnlockAt": None, "sshAgentKeys": {}}


def settings_path(b):
    return os.path.join(b.data_dir, "settings.json")


def test_defaults_and_member_order(bridge):
    got = bridge.ok("settings_get")
    assert got == DEFAULTS and list(got) == list(DEFAULTS)


def test_set_writes_then_reads_back_normalised(bridge):
    got = bridge.ok("settings_set", {"settings": {"autoLockSecs": 45, "clipboardClearSecs": 2,
                                                  "lockOnBlur": True, "unknown": 1}})
    assert got["autoLockSecs"] == 300 and got["clipboardClearSecs"] == 5 and got["lockOnBlur"] is True
    text = open(settings_path(bridge)).read()
    assert json.loads(text)["autoLockSecs"] == 45  # stored as given
    assert text.startswith('{\n  "autoLockSecs": 45,\n')
    assert oct(os.stat(settings_path(bridge)).st_mode & 0o777) == "0o600"
    status = bridge.ok("vault_status")
    assert status["lockOnBlur"] is True and status["clipboardClearSecs"] == 5
    # Missing patch members take their defaults, not the current values.
    assert bridge.ok("settings_set", {"settings": {}}) == DEFAULTS


def test_kept_members_survive_a_patch(make_bridge, home):
    data = home / ".local/share/com.tidewell.wrenfold"
    data.mkdir(parents=True)
    kept = {"breachCheckEnabled": True, "updateCheckEnabled": True, "biometricEnrolled": True,
            "seenIndexVersion": {"0" * 32: 7},
            "backupLog": {"0" * 32: {"lastBackupAt": 5, "snoozedUntil": None}}}
    (data / "settings.json").write_text(json.dumps(kept))
    b = make_bridge()
    got = b.ok("settings_set", {"settings": {"autoLockSecs": 3600}})
    for k, v in kept.items():
        assert got[k] == v, k
    assert got["autoLockSecs"] == 3600


def test_unreadable_settings_are_kept_aside_once(make_bridge, home):
    data = home / ".local/share/com.tidewell.wrenfold"
    data.mkdir(parents=True)
    (data / "settings.json").write_bytes(b"not json")
    b = make_bridge()
    assert b.ok("vault_status")["settingsUnreadable"] is True
    assert b.ok("settings_get") == DEFAULTS
    assert (data / "settings.json.unreadable").read_bytes() == b"not json"
    b.close()
    (data / "settings.json").write_bytes(b'{"autoLockSecs": 1, "autoLockSecs": 2}')
    b = make_bridge()
    assert b.ok("vault_status")["settingsUnreadable"] is True
    assert (data / "settings.json.unreadable").read_bytes() == b"not json"
    # The next update replaces the unreadable file.
    b.ok("settings_set", {"settings": {}})
    b.close()
    b = make_bridge()
    assert b.ok("vault_status")["settingsUnreadable"] is False

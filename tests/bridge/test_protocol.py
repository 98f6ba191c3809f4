"""The bridge protocol and the dispatcher's plain-string errors."""
import json
import os

import pytest

from wfbridge import CHEAP_KDF


def test_malformed_lines_answer_with_null_id(bridge):
    for line in ["not json", "[1,2]", '{"cmd": "vault_status"}', '{"id": 1, "a": 1, "a": 2}',
                 '{"id": 2}', '{"id": 3, "cmd": "vault_status", "harness": "exit"}']:
        bridge.send_line(line)
        msg = bridge.raw.get(timeout=10)
        assert msg["id"] is None and isinstance(msg["error"], str), (line, msg)
    # The bridge keeps serving after bad lines.
    assert bridge.ok("vault_path").endswith(os.path.join("com.tidewell.wrenfold", "vaults", "default"))


def test_unknown_and_case_mismatched_names_are_plain_strings(bridge):
    for name in ["no_such_command", "Vault_Status", "VAULT_STATUS"]:
        err = bridge.error(name)
        assert isinstance(err, str) and name in err


@pytest.mark.parametrize("cmd,args,expected", [
    ("password_strength", {}, "command password_strength missing required key password"),
    ("password_strength", None, "command password_strength missing required key password"),
    ("password_strength", {"password": 5},
     "invalid args `password` for command `password_strength`: invalid type: integer `5`, expected a string"),
    ("settings_set", {}, "command settings_set missing required key settings"),
    ("settings_set", {"settings": {"autoLockSecs": -1}},
     "invalid args `settings` for command `settings_set`: invalid value: integer `-1`, expected u64"),
    ("settings_set", {"settings": {"lockOnBlur": "yes"}},
     "invalid args `settings` for command `settings_set`: invalid type: string \"yes\", expected a boolean"),
    ("generate_password", {"request": {"lowercase": True}},
     "invalid args `request` for command `generate_password`: missing field `length`"),
    ("generate_password", {"request": {"length": 1.5, "lowercase": True, "uppercase": True,
                                       "digits": True, "symbols": True}},
     "invalid args `request` for command `generate_password`: invalid type: floating point `1.5`, expected u32"),
    ("generate_passphrase", {"request": {"words": 5}},
     "invalid args `request` for command `generate_passphrase`: missing field `separator`"),
])
def test_argument_errors_are_exact_plain_strings(bridge, cmd, args, expected):
    assert bridge.error(cmd, args) == expected


def test_main_commands_answer_in_input_order(bridge):
    ids = []
    for i in range(20):
        bridge.send_line(json.dumps({"id": 100 + i, "cmd": "vault_path"}))
        ids.append(100 + i)
    got = [bridge.raw.get(timeout=10)["id"] for _ in ids]
    assert got == ids


def test_task_command_answers_and_exit_releases_lock(make_bridge, home):
    b = make_bridge()
    b.harness("kdf", CHEAP_KDF)
    lock = os.path.join(b.vault_dir, ".lock")
    assert open(lock).read() == str(b.proc.pid)
    assert b.harness("exit") == {"id": b.next_id - 1, "ok": None}
    assert b.proc.wait(timeout=30) == 0
    assert not os.path.exists(lock)


def test_harness_controls(bridge):
    assert bridge.harness("clipboard", {})["ok"] == {"text": None}
    assert bridge.harness("clipboard", {"set": "copied by the user"})["ok"] is None
    assert bridge.harness("clipboard", {})["ok"] == {"text": "copied by the user"}
    assert bridge.harness("opened", {})["ok"] == []
    assert bridge.harness("clock", {"wallOffsetMs": 3600000})["ok"] is None
    assert bridge.harness("keychain", {"accessControl": False, "add": -34018, "items": {"a": "00ff"}})["ok"] == {
        "items": {"a": "00ff"}, "calls": [], "readsWaiting": 0}
    assert "error" in bridge.harness("keychain", {"items": {"a": "xyz"}})
    assert bridge.harness("dialogs", {"answers": [None, "/tmp/x", True]})["ok"] is None
    assert "error" in bridge.harness("kdf", {"memoryKib": 1024, "iterations": 2})
    assert "error" in bridge.harness("no_such_control", {})


def test_calibration_runs_as_a_task_while_main_commands_answer(bridge):
    bridge.send_line(json.dumps({"id": 900, "cmd": "vault_calibrate"}))
    bridge.send_line(json.dumps({"id": 901, "cmd": "vault_path"}))
    first = bridge.raw.get(timeout=60)
    assert first["id"] == 901
    result = bridge.raw.get(timeout=120)
    assert result["id"] == 900
    ok = result["ok"]
    assert list(ok) == ["memoryMib", "iterations", "measuredMs"]
    assert ok["memoryMib"] == 256 and 4 <= ok["iterations"] <= 12 and ok["measuredMs"] >= 0

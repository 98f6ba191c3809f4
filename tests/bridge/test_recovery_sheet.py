"""Saving the recovery sheet: the save dialog, the exact bytes, cancelling and
write failures."""
import json
import os

import pytest

from wfbridge import CHEAP_KDF

PATH = "/home/someone/.local/share/com.tidewell.wrenfold/vaults/default"


def sheet(path):
    """The sheet as onboarding composes it: 21 lines, each ended by a line feed."""
    lines = [
        "Wrenfold — recovery sheet",
        "",
        "Keep this somewhere physically safe. Anyone holding both this sheet and a copy",
        "of the vault file can open it.",
        "",
        "MASTER PASSWORD (write by hand)",
        "",
        "  " + "_" * 62,
        "",
        "  Left blank on purpose. This app never writes your password to a file.",
        "",
        "VAULT FILE",
        "",
        "  " + path,
        "",
        "TO RESTORE",
        "",
        "  Install Wrenfold on the new computer, copy the vault folder back to the path",
        "  above, and unlock with the passphrase. Settings > Backup makes an encrypted",
        "  copy you can keep off this machine.",
        "",
    ]
    return "".join(line + "\n" for line in lines)


@pytest.fixture
def out(tmp_path):
    """A folder of its own for the chosen paths (the bridge's HOME is tmp_path)."""
    d = tmp_path / "out"
    d.mkdir()
    return d


def dialog_event(bridge):
    event = bridge.next_event()
    assert event["event"] == "harness:dialog"
    return event["payload"]


@pytest.mark.parametrize("body", [
    sheet(PATH),
    # Nothing is converted: CR LF, a lone CR, no final line feed, astral characters.
    "line one\r\nline two\rno end 🗝",
    "",
], ids=["sheet", "line-ends-and-astral", "empty"])
def test_writes_the_body_byte_for_byte_to_the_chosen_path(bridge, out, body):
    target = out / "my sheet.txt"
    bridge.harness("dialogs", {"answers": [str(target)]})
    assert bridge.ok("recovery_sheet_save", {"body": body}) == str(target)
    assert dialog_event(bridge) == {"kind": "save_file", "title": "Save recovery sheet",
                                    "suggestedName": "wrenfold-recovery-sheet.txt",
                                    "filters": [], "message": None}
    assert target.read_bytes() == body.encode("utf-8")


def test_the_sheet_sent_as_raw_utf8_arrives_unchanged(bridge, out):
    # The same sheet on a request line that carries its UTF-8 unescaped.
    target = out / "raw.txt"
    bridge.harness("dialogs", {"answers": [str(target)]})
    body = sheet("/tmp/Ünïcode — path")
    line = json.dumps({"id": 999, "cmd": "recovery_sheet_save", "args": {"body": body}},
                      ensure_ascii=False)
    bridge.send_line(line)
    reply = bridge.raw.get(timeout=30)
    while reply.get("id") != 999:
        reply = bridge.raw.get(timeout=30)
    assert reply == {"id": 999, "ok": str(target)}
    assert target.read_bytes() == body.encode("utf-8")


def test_an_existing_file_is_truncated_and_the_mode_follows_the_umask(bridge, out):
    target = out / "old.txt"
    target.write_bytes(b"x" * 10_000)
    target.chmod(0o640)
    bridge.harness("dialogs", {"answers": [str(target)]})
    assert bridge.ok("recovery_sheet_save", {"body": "short\n"}) == str(target)
    assert target.read_bytes() == b"short\n"

    fresh = out / "fresh.txt"
    bridge.harness("dialogs", {"answers": [str(fresh)]})
    old = os.umask(0)
    os.umask(old)
    bridge.ok("recovery_sheet_save", {"body": "x"})
    assert fresh.stat().st_mode & 0o777 == 0o666 & ~old


@pytest.mark.parametrize("answer", [None, "", "sheet.txt", 42])
def test_cancelled_or_not_a_local_path_answers_null_and_writes_nothing(
        make_bridge, monkeypatch, out, answer):
    monkeypatch.chdir(out)  # where a relative path would land
    b = make_bridge()
    b.harness("dialogs", {"answers": [answer]})
    assert b.ok("recovery_sheet_save", {"body": sheet(PATH)}) is None
    assert list(out.iterdir()) == []


def test_works_while_the_vault_is_locked(bridge, out):
    b = bridge
    b.harness("kdf", CHEAP_KDF)
    assert b.ok("vault_create", {"password": "correct horse battery staple"}) is None
    assert b.ok("vault_lock") is None
    target = out / "locked.txt"
    b.harness("dialogs", {"answers": [str(target)]})
    assert b.ok("recovery_sheet_save", {"body": "ok\n"}) == str(target)
    assert target.read_bytes() == b"ok\n"


@pytest.mark.parametrize("where, cause", [
    ("/dev/full", "No space left on device"),
    ("{tmp}", "Is a directory"),
    ("{tmp}/missing/sheet.txt", "No such file or directory"),
])
def test_write_failures_answer_io_with_the_system_text(bridge, out, where, cause):
    bridge.harness("dialogs", {"answers": [where.format(tmp=out)]})
    assert bridge.error("recovery_sheet_save", {"body": sheet(PATH)}) == {
        "code": "io", "message": "Could not write the sheet: " + cause}
    assert list(out.iterdir()) == []


@pytest.mark.parametrize("args, text", [
    ({}, "command recovery_sheet_save missing required key body"),
    ({"body": 7},
     "invalid args `body` for command `recovery_sheet_save`: invalid type: integer `7`, "
     "expected a string"),
])
def test_argument_errors_come_before_any_dialog(bridge, args, text):
    assert bridge.error("recovery_sheet_save", args) == text
    assert bridge.events.empty()

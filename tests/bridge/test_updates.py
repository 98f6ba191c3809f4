"""The opt-in update check, with a scripted curl first on the bridge's PATH."""
import json
import os

import pytest

UNREACHABLE = {"code": "update_unavailable",
               "message": "The update service could not be reached. Everything else works offline."}
UNEXPECTED = {"code": "update_unavailable", "message": "The update service replied unexpectedly."}
HOST = "updates.wrenfold.org"
URL = f"https://{HOST}/latest.json"

FAKE_CURL = """#!/bin/sh
printf '%s\\n' "$@" > "$FAKE_CURL_ARGS"
cat "$FAKE_CURL_REPLY"
exit "${FAKE_CURL_EXIT:-0}"
"""


@pytest.fixture
def curl(make_bridge, tmp_path):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    script = bin_dir / "curl"
    script.write_text(FAKE_CURL)
    script.chmod(0o755)
    reply = tmp_path / "reply"
    reply.write_text("")
    args = tmp_path / "args"
    home = tmp_path / "home"
    home.mkdir()
    b = make_bridge({"PATH": f"{bin_dir}:{os.environ['PATH']}", "FAKE_CURL_REPLY": str(reply),
                     "FAKE_CURL_ARGS": str(args)}, at_home=home)
    b.reply, b.args = reply, args
    return b


def enable(b):
    b.harness("dialogs", {"answers": [True]})
    assert b.ok("update_set_enabled", {"enabled": True})["updateCheckEnabled"] is True


def test_disclosure_and_turning_it_on_and_off(curl):
    b = curl
    assert b.ok("update_disclosure") == {"enabled": False, "host": HOST, "url": URL,
                                         "current": "0.1.2"}
    assert b.error("update_check") == {
        "code": "update_check_disabled",
        "message": "Update checking is turned off. Enable it in Settings first."}
    b.harness("dialogs", {"answers": [False]})
    assert b.ok("update_set_enabled", {"enabled": True}) == b.ok("settings_get")
    assert b.ok("settings_get")["updateCheckEnabled"] is False
    (dialog,) = b.queued_dialogs()
    assert dialog["kind"] == "confirm" and dialog["title"] == "Turn on update checking?"
    assert dialog["message"] == (
        f"Update checking asks {HOST} whether a newer version exists. It sends nothing about you "
        "or your vault, and it never downloads or installs anything — if there is an update, you "
        "fetch it yourself. Turn it on?")
    enable(b)
    assert b.ok("update_disclosure")["enabled"] is True
    assert b.ok("update_set_enabled", {"enabled": True})["updateCheckEnabled"] is True
    assert b.ok("update_set_enabled", {"enabled": False})["updateCheckEnabled"] is False
    assert len(b.queued_dialogs()) == 1  # only the first turning on asked
    assert not b.args.exists()  # nothing was fetched


def doc(**members):
    return json.dumps(members)


@pytest.mark.parametrize("reply,want", [
    (doc(version="0.1.2", url=f"https://{HOST}/dl", notes="n"),
     {"latest": "0.1.2", "newerAvailable": False, "url": None, "notes": None}),
    (doc(version="0.2", url=f"https://{HOST}/dl"),
     {"latest": "0.2", "newerAvailable": True, "url": f"https://{HOST}/dl", "notes": None}),
    (doc(version="0.1.2.1", url=f"https://{HOST}/dl", notes="Fixes", extra=[1]),
     {"latest": "0.1.2.1", "newerAvailable": True, "url": f"https://{HOST}/dl",
      "notes": "Fixes"}),
    (doc(notes=None, url=f"https://{HOST}/dl", version="00.01.10"),
     {"latest": "00.01.10", "newerAvailable": True, "url": f"https://{HOST}/dl", "notes": None}),
    (doc(version="0.1.1", url=f"https://{HOST}/dl"),
     {"latest": "0.1.1", "newerAvailable": False, "url": None, "notes": None}),
    (doc(version="0.1.2.0", url=f"https://{HOST}/dl"),
     {"latest": "0.1.2.0", "newerAvailable": False, "url": None, "notes": None}),
] + [(r, UNEXPECTED) for r in [
    doc(version="1.2.3-beta", url=f"https://{HOST}/"), doc(version="v1.2", url=f"https://{HOST}/"),
    doc(version="1..2", url=f"https://{HOST}/"), doc(version="1.2.3.4.5", url=f"https://{HOST}/"),
    doc(version="123456789", url=f"https://{HOST}/"), doc(version="", url=f"https://{HOST}/"),
    doc(version="0.0.1", url=f"http://{HOST}/dl"), doc(version="9", url=f"https://{HOST}/", notes=3),
    doc(version="9"), '{"version":"9","version":"9","url":"https://%s/"}' % HOST,
    doc(version="9", url=f"https://{HOST}/") + " x", '["9"]', "", "\xff",
    # The page to open is on the service's own host, plainly written.
    doc(version="9", url="https://evil.example/dl"),
    doc(version="9", url=f"https://{HOST}.evil.example/dl"),
    doc(version="9", url=f"https://{HOST}@evil.example/dl"),
    doc(version="9", url=f"https://user@{HOST}/dl"),
    doc(version="9", url=f"https://{HOST}\\@evil.example/dl"),
    doc(version="9", url=f"https://{HOST}:444/dl"),
]])
def test_replies(curl, reply, want):
    enable(curl)
    curl.reply.write_bytes(reply.encode("utf-8", "surrogateescape") if reply != "\xff" else b"\xff")
    if "code" in want:
        assert curl.error("update_check") == want
    else:
        assert curl.ok("update_check") == dict(current="0.1.2", **want)
    assert curl.args.read_text().splitlines() == [
        "--silent", "--show-error", "--fail", "--max-time", "10", "--proto", "=https",
        "--tlsv1.2", "--user-agent", "Wrenfold", "--", URL]


def test_reply_size_limit_and_unreachable_service(curl, make_bridge, tmp_path):
    enable(curl)
    body = doc(version="1.0", url=f"https://{HOST}/dl")
    curl.reply.write_text(body + " " * (4096 - len(body)))
    assert curl.ok("update_check")["newerAvailable"] is True
    curl.reply.write_text(body + " " * (4097 - len(body)))
    assert curl.error("update_check") == UNEXPECTED

    failing = make_bridge({"PATH": str(tmp_path / "bin"), "FAKE_CURL_EXIT": "22",
                           "FAKE_CURL_REPLY": str(curl.reply),
                           "FAKE_CURL_ARGS": str(curl.args)}, at_home=tmp_path / "home")
    assert failing.error("update_check") == UNREACHABLE
    nowhere = tmp_path / "empty-bin"
    nowhere.mkdir()
    missing = make_bridge({"PATH": str(nowhere)}, at_home=tmp_path / "home")
    assert missing.error("update_check") == UNREACHABLE

"""The opt-in breach check, with a scripted curl first on the bridge's PATH: what
it sends, what it makes of replies, and that no request holds the session lock."""
import hashlib
import os
import threading
import time

import pytest

from wfbridge import CHEAP_KDF

HOST = "api.pwnedpasswords.com"

# Serves the reply file for every prefix; counts requests; the request numbered
# $FAKE_CURL_HOLD waits for the file "release" after creating "held".
FAKE_CURL = """#!/bin/sh
dir="$FAKE_CURL_DIR"
n=$(( $(cat "$dir/count" 2>/dev/null || echo 0) + 1 ))
echo "$n" > "$dir/count"
printf '%s\\n' "$@" > "$dir/args"
for a in "$@"; do last="$a"; done
echo "$last" >> "$dir/urls"
if [ "$n" = "${FAKE_CURL_HOLD:-0}" ]; then
  touch "$dir/held"
  while [ ! -e "$dir/release" ]; do sleep 0.02; done
fi
cat "$dir/reply"
exit "${FAKE_CURL_EXIT:-0}"
"""


def sha1(password):
    return hashlib.sha1(password.encode()).hexdigest().upper()


class Curl:
    def __init__(self, tmp_path):
        self.dir = tmp_path / "curl"
        self.dir.mkdir()
        self.bin = tmp_path / "bin"
        self.bin.mkdir()
        script = self.bin / "curl"
        script.write_text(FAKE_CURL)
        script.chmod(0o755)
        self.reply({})

    def reply(self, counts, lower=False):
        """A reply with padding lines and one line per known password."""
        lines = ["0" * 35 + ":0", "F" * 35 + ":0"]
        for password, count in counts.items():
            suffix = sha1(password)[5:]
            lines.append(f"{suffix.lower() if lower else suffix}:{count}")
        (self.dir / "reply").write_text("\r\n".join(lines) + "\r\n")

    def count(self):
        path = self.dir / "count"
        return int(path.read_text()) if path.exists() else 0

    def env(self, **extra):
        env = {"PATH": f"{self.bin}:{os.environ['PATH']}", "FAKE_CURL_DIR": str(self.dir)}
        env.update(extra)
        return env


@pytest.fixture
def curl(tmp_path):
    return Curl(tmp_path)


def start(make_bridge, curl, **env):
    b = make_bridge(curl.env(**env))
    b.harness("kdf", CHEAP_KDF)
    b.ok("vault_create", {"password": "correct horse battery"})
    b.harness("dialogs", {"answers": [True]})
    assert b.ok("breach_set_enabled", {"enabled": True})["breachCheckEnabled"] is True
    b.queued_events()
    return b


def item(b, name, password, item_type="login"):
    fields = [{"key": "password", "label": "Password", "kind": "secret", "value": password}]
    return b.ok("item_create", {"input": {"itemType": item_type, "name": name, "tags": [],
                                          "favorite": False, "fields": fields, "notes": ""}})


def test_disclosure_switch_and_dialog(make_bridge, curl):
    b = make_bridge(curl.env())
    assert b.ok("breach_disclosure") == {"enabled": False, "host": HOST, "prefixChars": 5,
                                         "hashChars": 40}
    assert b.error("breach_scan") == {
        "code": "breach_check_disabled",
        "message": "Breach checking is turned off. Enable it in Settings first."}
    b.harness("dialogs", {"answers": [False]})
    assert b.ok("breach_set_enabled", {"enabled": True})["breachCheckEnabled"] is False
    (dialog,) = b.queued_dialogs()
    assert dialog["title"] == "Turn on breach checking?"
    assert dialog["message"] == (
        f"Breach checking sends the first 5 characters of a hash of each password to {HOST} and "
        "compares the result on this computer. Your passwords never leave this device. Turn it on?")
    b.harness("dialogs", {"answers": [True]})
    assert b.ok("breach_set_enabled", {"enabled": True})["breachCheckEnabled"] is True
    b.queued_events()
    assert b.ok("breach_set_enabled", {"enabled": True})["breachCheckEnabled"] is True
    assert b.ok("breach_set_enabled", {"enabled": False})["breachCheckEnabled"] is False
    assert b.queued_dialogs() == []
    assert b.error("breach_scan")["code"] == "breach_check_disabled"


def test_no_vault_locked_and_an_empty_vault(make_bridge, curl):
    b = make_bridge(curl.env())
    b.harness("dialogs", {"answers": [True]})
    b.ok("breach_set_enabled", {"enabled": True})
    assert b.error("breach_scan")["code"] == "no_vault"
    b.harness("kdf", CHEAP_KDF)
    b.ok("vault_create", {"password": "correct horse battery"})
    item(b, "Note", "", "secure_note")
    b.queued_events()
    assert b.ok("breach_scan") == {"checked": 0, "hits": [], "unchecked": 0}
    assert [e["event"] for e in b.queued_events()] == ["breach:done"]
    assert curl.count() == 0
    b.ok("vault_lock")
    assert b.error("breach_scan")["code"] == "locked"


def test_hits_sorted_shared_passwords_cost_one_request(make_bridge, curl):
    b = start(make_bridge, curl)
    ids = [item(b, "A", "shared-pw"), item(b, "B", "known-10"), item(b, "C", "shared-pw"),
           item(b, "D", "unknown"), item(b, "E", "shared-pw")]
    curl.reply({"shared-pw": 3, "known-10": 10}, lower=True)
    b.queued_events()
    result = b.ok("breach_scan")
    assert result == {"checked": 5, "unchecked": 0, "hits": [
        {"itemId": ids[1], "itemName": "B", "count": 10},
        {"itemId": ids[0], "itemName": "A", "count": 3},
        {"itemId": ids[2], "itemName": "C", "count": 3},
        {"itemId": ids[4], "itemName": "E", "count": 3}]}
    events = b.queued_events()
    assert events == [{"event": "breach:progress", "payload": [k, 5]} for k in range(5)] + [
        {"event": "breach:done", "payload": None}]
    assert curl.count() == 3  # shared-pw once, known-10, unknown
    assert (curl.dir / "args").read_text().splitlines()[:-1] == [
        "--silent", "--show-error", "--fail", "--max-time", "10", "--proto", "=https",
        "--tlsv1.2", "--header", "Add-Padding: true", "--user-agent", "Wrenfold", "--"]
    urls = (curl.dir / "urls").read_text().split()
    assert urls == [f"https://{HOST}/range/{sha1(p)[:5]}"
                    for p in ("shared-pw", "known-10", "unknown")]


def test_failed_requests_leave_candidates_unchecked(make_bridge, curl, tmp_path):
    b = start(make_bridge, curl, FAKE_CURL_EXIT="22")
    item(b, "A", "one")
    item(b, "B", "two")
    assert b.ok("breach_scan") == {"checked": 0, "hits": [], "unchecked": 2}
    nowhere = tmp_path / "empty"
    nowhere.mkdir()
    missing = make_bridge({"PATH": str(nowhere)}, at_home=tmp_path / "other")
    missing.harness("kdf", CHEAP_KDF)
    missing.ok("vault_create", {"password": "correct horse battery"})
    missing.harness("dialogs", {"answers": [True]})
    missing.ok("breach_set_enabled", {"enabled": True})
    item(missing, "A", "one")
    assert missing.ok("breach_scan") == {"checked": 0, "hits": [], "unchecked": 1}


def wait_for(path, seconds=30):
    end = time.time() + seconds
    while not path.exists():
        assert time.time() < end, f"{path} never appeared"
        time.sleep(0.01)


def test_requests_never_hold_the_lock_and_a_lock_stops_the_scan(make_bridge, curl):
    b = start(make_bridge, curl, FAKE_CURL_HOLD="2")
    ids = [item(b, name, f"pw-{name}") for name in "ABCDE"]
    curl.reply({"pw-A": 1, "pw-B": 2})
    answer = {}
    scan = threading.Thread(target=lambda: answer.update(b.call("breach_scan", timeout=60)))
    scan.start()
    wait_for(curl.dir / "held")  # the second request is out
    # Vault commands answer while it is: the session lock is free.
    assert len(b.ok("items_list", timeout=5)) == 5
    b.ok("vault_lock")
    (curl.dir / "release").touch()
    scan.join(60)
    assert answer["ok"] == {"checked": 2, "unchecked": 3, "hits": [
        {"itemId": ids[1], "itemName": "", "count": 2},
        {"itemId": ids[0], "itemName": "A", "count": 1}]}
    assert curl.count() == 2


def test_a_thousand_items_with_a_hundred_sharing_one_password(make_bridge, curl, tmp_path):
    b = start(make_bridge, curl)
    export = tmp_path / "many.csv"
    rows = [f"item {i},user,{'shared-secret' if i % 10 == 0 else f'own-{i}'}" for i in range(1000)]
    export.write_text("name,username,password\n" + "\n".join(rows) + "\n")
    b.harness("dialogs", {"answers": [str(export)]})
    assert b.ok("import_preview")["total"] == 1000
    done = b.ok("import_commit", {"folderName": None})
    assert (done["imported"], done["failed"]) == (1000, 0)
    curl.reply({"shared-secret": 5})
    result = b.ok("breach_scan", timeout=300)
    assert (result["checked"], result["unchecked"], len(result["hits"])) == (1000, 0, 100)
    assert curl.count() == 901

"""Browser filling over the control socket: a paired extension's signed
requests (Python's Ed25519 plays the extension), the pairing dialog, and the
real wrenfold-browser-host relaying native messages."""
import base64
import hashlib
import json
import os
import secrets
import shutil
import struct
import subprocess
import time

import pytest
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

from control_util import PASSWORD, SEED, Raw, Served, events_now, login, serve
from wfbridge import CHEAP_KDF, default_exe

HOST = os.path.join(os.path.dirname(default_exe()), "wrenfold-browser-host")
PREFIX = b"wrenfold-browser-v1\n"


class Ext:
    """The extension's side: its key, its pairing, signed requests."""

    def __init__(self, conn, seed=None):
        self.conn = conn
        self.key = (Ed25519PrivateKey.from_private_bytes(seed) if seed
                    else Ed25519PrivateKey.generate())
        self.public = base64.b64encode(self.key.public_key().public_bytes(
            Encoding.Raw, PublicFormat.Raw)).decode()
        self.pairing = ""

    def signed(self, cmd, args=None, ts=None, nonce=None, with_key=False):
        payload = json.dumps({"cmd": cmd, "args": args or {},
                              "ts": int(time.time() * 1000) if ts is None else ts,
                              "nonce": nonce or secrets.token_hex(16)})
        sig = base64.b64encode(self.key.sign(PREFIX + payload.encode())).decode()
        out = {"pairing": self.pairing, "payload": payload, "sig": sig}
        if with_key or cmd == "pair_start":
            out["key"] = self.public
        return out

    def send(self, request):
        return self.conn.call("browser", request)

    def call(self, cmd, args=None, **kw):
        return self.send(self.signed(cmd, args, **kw))

    def ok(self, cmd, args=None, **kw):
        reply = self.call(cmd, args, **kw)
        assert "ok" in reply, reply
        return reply["ok"]

    def code(self, cmd, args=None, **kw):
        reply = self.call(cmd, args, **kw)
        assert "error" in reply, reply
        return reply["error"]["code"]


def answer_dialogs(b, *answers):
    b.harness_ok("dialogs", {"answers": list(answers)})


def dialogs(b):
    return [e["payload"] for e in events_now(b)
            if e["event"] == "harness:dialog" and e["payload"]["kind"] == "approval"]


def pair(b, ext, name="Chromium on test"):
    answer_dialogs(b, True)
    started = ext.ok("pair_start", {"name": name})
    ext.pairing = started["pairing"]
    assert ext.ok("pair_status") == {"state": "paired"}
    return started


@pytest.fixture
def app(home):
    b = serve(home)
    b.sock = Raw(b.socket)
    yield b
    b.sock.close()
    b.close()


@pytest.fixture
def ext(app):
    e = Ext(app.sock)
    pair(app, e)
    return e


def test_pairing_confirmed_in_the_window_and_kept_in_settings(app):
    e = Ext(app.sock, seed=bytes(range(32)))
    started = pair(app, e, "Chromium on host")
    [asked] = dialogs(app)
    assert asked["title"] == "Pair a browser?" and asked["program"] == "Chromium on host"
    assert started["phrase"] in asked["message"] and len(started["phrase"].split()) == 4
    assert len(started["pairing"]) == 32
    [listed] = app.ok("browser_pairings_list")
    assert listed["id"] == e.pairing and listed["name"] == "Chromium on host"
    assert listed["phrase"] == started["phrase"]
    saved = json.load(open(os.path.join(app.data_dir, "settings.json")))["browserPairings"]
    assert [(p["id"], p["publicKey"]) for p in saved] == [(e.pairing, e.public)]
    assert e.ok("status") == {"state": "unlocked"}


def test_a_refused_or_unanswered_pairing_serves_nothing(app):
    for answer in ([False], []):
        e = Ext(app.sock)
        answer_dialogs(app, *answer)
        e.pairing = e.ok("pair_start", {"name": "Firefox"})["pairing"]
        assert e.ok("pair_status") == {"state": "refused"}
        assert e.code("status") == "unpaired"
        assert e.code("logins", {"url": "https://github.com/", "domain": "github.com"}) == "unpaired"
    assert app.ok("browser_pairings_list") == []


def test_a_pairing_flood_raises_one_dialog_that_outlives_its_relay_until_its_time_ends(app):
    app.harness_ok("dialogs", {"answers": ["hold"]})
    first = Ext(app.sock)
    first.pairing = first.ok("pair_start", {"name": "Firefox"})["pairing"]
    # 199 more, each with a key of its own, from the same relay: refused at once.
    codes = [Ext(app.sock).code("pair_start", {"name": "Firefox"}) for _ in range(199)]
    assert codes == ["busy"] * 199
    [asked] = dialogs(app)
    assert app.harness_ok("approvals") == {"held": [asked["id"]]}
    assert first.ok("pair_status") == {"state": "pending"}
    # The relay's connection closes (its popup closed as the user turned to the
    # window): the dialog stays, and the pairing still waits for the answer.
    app.sock.close()
    time.sleep(0.3)
    app.sock = first.conn = Raw(app.socket)
    assert app.harness_ok("approvals") == {"held": [asked["id"]]}
    assert first.ok("pair_status") == {"state": "pending"}
    # Once the pairing's time is over, the next request withdraws its dialog.
    offset = 5 * 60 * 1000 + 1000
    app.harness("clock", {"wallOffsetMs": offset})
    now = int(time.time() * 1000) + offset
    assert first.ok("pair_status", ts=now) == {"state": "refused"}
    assert app.harness_ok("approvals") == {"held": []}
    assert app.ok("browser_pairings_list") == []


def test_pairing_works_while_locked_and_answers_locked_after(app):
    app.ok("vault_lock")
    e = Ext(app.sock)
    pair(app, e)
    assert e.ok("status") == {"state": "locked"}
    for cmd, args in [("logins", {"url": "https://github.com/", "domain": "github.com"}),
                      ("search", {"query": "git"}),
                      ("fill", {"id": app.ids["GitHub"][0], "url": "https://github.com/"}),
                      ("save", {"url": "https://a.example/", "username": "u", "password": "p"})]:
        assert e.code(cmd, args) == "locked", cmd
    assert e.ok("present") == {"state": "locked"}


def test_logins_are_prefiltered_by_host_and_domain(app, ext):
    def names(url, domain):
        return sorted((x["name"], x["username"])
                      for x in ext.ok("logins", {"url": url, "domain": domain})["logins"])
    assert names("https://github.com/login", "github.com") == [("GitHub", "alice")]
    assert names("https://www.example.com/", "example.com") == [("Mail", "carol"),
                                                               ("Mail", "dave")]
    assert names("https://mail.example.com:8443/x", "") == [("Mail", "carol")]
    assert names("https://evil-example.com/", "evil-example.com") == []
    [gh] = ext.ok("logins", {"url": "https://github.com/", "domain": "github.com"})["logins"]
    assert gh["urls"] == ["https://github.com/"] and gh["id"] == app.ids["GitHub"][0]
    assert gh["lastUsedMs"] is None and gh["hasTotp"] is True
    for url in ["ftp://github.com/", "github.com", "javascript:alert(1)", ""]:
        assert ext.code("logins", {"url": url, "domain": "github.com"}) == "bad_request", url
    # A domain that is not the page's own is refused, not widened to.
    assert ext.code("logins", {"url": "https://evil.com/", "domain": "github.com"}) == "bad_request"


def test_search_fill_totp_and_copy(app, ext):
    found = ext.ok("search", {"query": "mail"})["logins"]
    assert sorted(x["username"] for x in found) == ["carol", "dave"]
    assert [x["name"] for x in ext.ok("search", {"query": "ALICE"})["logins"]] == ["GitHub"]
    github = app.ids["GitHub"][0]
    page = {"url": "https://github.com/session", "domain": "github.com"}
    assert ext.ok("fill", dict(page, id=github)) == {
        "username": "alice", "password": PASSWORD, "hasTotp": True}
    # Another site's page does not get it, whatever id it names.
    assert ext.code("fill", {"id": github, "url": "https://gitlab.com/", "domain": "gitlab.com"}) \
        == "not_found"
    assert ext.code("fill", {"id": "zz", "url": "https://github.com/"}) == "bad_request"
    code = ext.ok("totp", dict(page, id=github))
    assert len(code["code"]) == 6 and 0 < code["secondsRemaining"] <= 30
    # Checking a typed password answers only same or not, and leaves no trace.
    for typed, same in [(PASSWORD, True), (PASSWORD + "x", False), (PASSWORD[:-1], False),
                        ("", False)]:
        assert ext.ok("check", dict(page, id=github, password=typed)) == {"same": same}
    assert ext.code("check", {"id": github, "url": "https://gitlab.com/", "domain": "gitlab.com",
                              "password": PASSWORD}) == "not_found"
    app.harness_ok("clipboard", {"holdTimers": True})
    assert ext.ok("copy", {"id": github, "field": "username"})["field"] == "username"
    assert app.harness_ok("clipboard") == {"text": "alice"}
    [gh] = ext.ok("logins", {"url": "https://github.com/", "domain": "github.com"})["logins"]
    assert isinstance(gh["lastUsedMs"], int)
    log = app.ok("clients_report")["accessLog"]
    assert [(e["program"], e["item"], e["action"]) for e in log] == [
        ("Browser: Chromium on test", "GitHub", "copied"),
        ("Browser: Chromium on test", "GitHub", "code"),
        ("Browser: Chromium on test", "GitHub", "filled")]
    app.harness_ok("clipboard", {"runTimers": True})


def test_save_creates_a_login_and_updates_one_keeping_history(app, ext):
    made = ext.ok("save", {"url": "https://shop.example.org/account/new?x=1",
                           "username": "erin", "password": "first-Pass-1"})
    assert made["created"] is True
    view = app.ok("item_get", {"id": made["id"]})
    assert view["name"] == "shop.example.org"
    assert ext.ok("fill", {"id": made["id"], "url": "https://shop.example.org/login",
                           "domain": "example.org"}) == {
        "username": "erin", "password": "first-Pass-1", "hasTotp": False}
    [url] = [f for f in app.ok("item_get_editable", {"id": made["id"]})["fields"]
             if f["key"] == "url"]
    assert url["value"] == "https://shop.example.org/"

    github = app.ids["GitHub"][0]
    updated = ext.ok("save", {"id": github, "url": "https://github.com/settings",
                              "domain": "github.com", "username": "alice",
                              "password": "second-Pass-2"})
    assert updated == {"id": github, "created": False}
    assert app.ok("item_reveal_history", {"id": github, "index": 0}) == PASSWORD
    ed = app.ok("item_get_editable", {"id": github})
    assert ed["totp"] == SEED and ed["name"] == "GitHub"
    assert {f["key"]: f["value"] for f in ed["fields"]}["password"] == "second-Pass-2"
    # Updating a login of another site is refused and changes nothing.
    assert ext.code("save", {"id": app.ids["GitLab"][0], "url": "https://github.com/",
                             "username": "x", "password": "y"}) == "not_found"
    assert ext.code("save", {"url": "https://a.example/", "username": "u",
                             "password": ""}) == "bad_request"


def test_signatures_times_and_nonces(app, ext):
    other = Ext(app.sock)
    pair(app, other)
    request = ext.signed("status")
    assert ext.send(request)["ok"] == {"state": "unlocked"}
    assert ext.send(request)["error"]["code"] == "replayed"
    now = int(time.time() * 1000)
    assert ext.code("status", ts=now - 200_000) == "replayed"
    assert ext.code("status", ts=now + 200_000) == "replayed"
    altered = ext.signed("status")
    altered["payload"] = altered["payload"].replace("status", "present")
    assert ext.send(altered)["error"]["code"] == "bad_signature"
    # Signed by another paired browser's key, sent as this pairing.
    forged = other.signed("status")
    forged["pairing"] = ext.pairing
    assert ext.send(forged)["error"]["code"] == "bad_signature"
    stranger = ext.signed("status")
    stranger["pairing"] = "0" * 32
    assert ext.send(stranger)["error"]["code"] == "unpaired"
    for bad in [dict(ext.signed("status"), sig="***"), dict(ext.signed("status"), payload="[]"),
                dict(ext.signed("status"), pairing="nope")]:
        assert ext.send(bad)["error"]["code"] == "bad_request"
    assert ext.code("status", nonce="short") == "bad_request"
    assert ext.code("frobnicate") == "bad_request"


def test_a_removed_pairing_is_refused(app, ext):
    assert ext.ok("status") == {"state": "unlocked"}
    assert app.ok("browser_pairing_remove", {"id": ext.pairing}) == []
    assert ext.code("status") == "unpaired"
    assert ext.code("pair_status") == "unpaired"


def test_pairings_survive_a_restart(home):
    b = serve(home)
    raw = Raw(b.socket)
    e = Ext(raw)
    pair(b, e)
    raw.close()
    b.close()
    b = Served(home, kdf=CHEAP_KDF)
    try:
        b.ok("vault_unlock", {"password": "correct horse battery"})
        e.conn = Raw(b.socket)
        assert e.ok("status") == {"state": "unlocked"}
        assert [p["id"] for p in b.ok("browser_pairings_list")] == [e.pairing]
        e.conn.close()
    finally:
        b.close()


class Host:
    """wrenfold-browser-host as the browser runs it: native messages on its pipes."""

    def __init__(self, run):
        self.p = subprocess.Popen([HOST], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  env=dict(os.environ, XDG_RUNTIME_DIR=run))

    def send_bytes(self, payload):
        self.p.stdin.write(struct.pack("=I", len(payload)) + payload)
        self.p.stdin.flush()

    def call(self, cmd, args):
        self.send_bytes(json.dumps({"v": 1, "cmd": cmd, "args": args}).encode())
        return self.receive()

    def receive(self):
        head = self.p.stdout.read(4)
        assert len(head) == 4
        return json.loads(self.p.stdout.read(struct.unpack("=I", head)[0]))

    def close(self):
        self.p.stdin.close()
        return self.p.wait(timeout=30)


def test_through_the_host(app):
    host = Host(app.run)
    try:
        e = Ext(host)
        pair(app, e)
        assert e.ok("status") == {"state": "unlocked"}
        # Oversize: refused by the host, which stays in step for the next message.
        host.send_bytes(b" " * (64 * 1024 + 1))
        assert host.receive()["error"]["code"] == "bad_request"
        fill = e.ok("fill", {"id": app.ids["GitHub"][0], "url": "https://github.com/"})
        assert fill["password"] == PASSWORD
    finally:
        assert host.close() == 0


def test_the_host_answers_not_running_without_the_app(tmp_path):
    host = Host(str(tmp_path))
    e = Ext(host)
    for _ in range(2):
        assert e.call("status") == {"v": 1, "error": {
            "code": "not_running", "message": "Wrenfold is not running."}}
    assert host.close() == 0


def test_a_pairing_that_cannot_be_saved_is_refused(app):
    """The settings file cannot be replaced (a folder stands in its place):
    the confirmed pairing is not kept, and the browser hears it was refused."""
    settings = os.path.join(app.data_dir, "settings.json")
    if os.path.exists(settings):
        os.remove(settings)
    os.mkdir(settings)
    e = Ext(app.sock)
    answer_dialogs(app, True)
    e.pairing = e.ok("pair_start", {"name": "Chromium"})["pairing"]
    assert e.ok("pair_status") == {"state": "refused"}
    assert e.code("status") == "unpaired"
    assert app.ok("browser_pairings_list") == []
    os.rmdir(settings)


def test_the_host_follows_the_app_stopping_and_starting_again(home):
    b = serve(home)
    run = b.run
    b.own_run = False
    host = Host(run)
    try:
        e = Ext(host)
        pair(b, e)
        assert e.ok("status") == {"state": "unlocked"}
        b.close()
        # The connection it held has gone; the host says so and keeps going.
        assert e.code("status") == "not_running"
        b = Served(home, run=run, kdf=CHEAP_KDF)
        b.ok("vault_unlock", {"password": "correct horse battery"})
        assert e.ok("status") == {"state": "unlocked"}
    finally:
        assert host.close() == 0
        b.close()
        shutil.rmtree(run, ignore_errors=True)


REPO = os.path.join(os.path.dirname(__file__), "..", "..")
WORDS = [w for w in open(os.path.join(REPO, "data", "wordlist.txt")).read().split("\n") if w]


def words_of(public_key):
    """The pairing words of a key, as the extension derives them from its own."""
    h = hashlib.sha256(base64.b64decode(public_key)).digest()
    return " ".join(WORDS[(h[2 * i] << 8 | h[2 * i + 1]) % len(WORDS)] for i in range(4))


def test_the_pairing_words_are_the_shared_vectors(app):
    vectors = json.load(open(os.path.join(REPO, "tests", "fixtures", "pairing-words.json")))
    for v in vectors["vectors"]:
        assert words_of(v["key"]) == v["words"]
    e = Ext(app.sock)
    started = pair(app, e)
    assert started["phrase"] == words_of(e.public)


def test_a_key_swapped_on_the_way_shows_other_words_in_the_app(app):
    """A rogue host (or manifest) puts its own key in the extension's request and
    signs it again: the app asks about the words of the key it received, which
    are not the words the extension shows for its own key."""
    own, rogue = Ext(app.sock), Ext(app.sock)
    payload = own.signed("pair_start", {"name": "Chromium"})["payload"]
    swapped = {"pairing": "", "payload": payload, "key": rogue.public,
               "sig": base64.b64encode(rogue.key.sign(PREFIX + payload.encode())).decode()}
    answer_dialogs(app, False)
    assert "phrase" in own.send(swapped)["ok"]
    [asked] = dialogs(app)
    assert words_of(rogue.public) in asked["message"]
    assert words_of(own.public) not in asked["message"]
    assert words_of(own.public) != words_of(rogue.public)


# (saved address, the host the browser fills it on); the vault lists a host in Unicode
TRICKY_ADDRESSES = [
    ("https://evil.example\\@github.com/", "evil.example"),
    ("https://github.com\\@evil.example/", "github.com"),
    ("https://evil.example#@github.com", "evil.example"),
    ("https://evil.example?@github.com", "evil.example"),
    ("https://evil.example%5c@github.com/", "github.com"),
    ("evil.example\\@github.com", "evil.example"),
    ("https://GitHub.COM./login", "github.com"),
    ("https://b\u00fccher.de/", "xn--bcher-kva.de"),
]


def test_the_vault_and_the_browser_read_one_host(app, ext):
    """The index (and so search and the terminal client) names the host the
    browser fills a login on, whatever tricks its address plays."""
    made = {}
    for n, (url, host) in enumerate(TRICKY_ADDRESSES):
        made[app.ok("item_create", {"input": login(f"Tricky {n}", "mallory", "pw-1", url)})] = host
    shown = {h: h for h in made.values()} | {"xn--bcher-kva.de": "b\u00fccher.de"}
    hosts = {i["id"]: i["urlHost"] for i in app.ok("items_list")}
    assert {i: hosts[i] for i in made} == {i: shown[h] for i, h in made.items()}
    for item, host in made.items():
        offered = {x["id"] for x in ext.ok("logins", {"url": f"https://{host}/",
                                                      "domain": host})["logins"]}
        assert item in offered, (item, host)
        other = "evil.example" if host == "github.com" else "github.com"
        offered = {x["id"] for x in ext.ok("logins", {"url": f"https://{other}/",
                                                      "domain": other})["logins"]}
        assert item not in offered, (item, host)
    # The terminal client lists and finds them by that host too.
    answer_dialogs(app, True, True)
    code, out, _ = app.cli("ls", "Tricky")
    assert code == 0
    listed = {line.split("\t")[2]: line.split("\t")[1] for line in out.splitlines()}
    assert listed == {i: shown[h] for i, h in made.items()}
    code, out, _ = app.cli("ls", "evil.example")
    assert sorted(line.split("\t")[2] for line in out.splitlines()) == sorted(
        i for i, h in made.items() if h == "evil.example")


def test_a_saved_password_leaves_no_copy_after_the_lock(app, ext):
    """The password a browser saves goes from the request into wiping strings only."""
    secret = "Saved-" + secrets.token_hex(20)
    made = ext.ok("save", {"url": "https://shop.example.org/new", "username": "erin",
                           "password": secret})
    assert made["created"] is True
    app.ok("vault_lock")
    # A freed buffer's first bytes hold the allocator's links; the rest would stay.
    assert app.found_in_memory([secret[16:]]) == []

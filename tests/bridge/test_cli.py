"""wrenfold-cli against the headless core serving the control socket: every
command, every exit code, approval allowed and denied, and the allowance's end."""
import json
import os
import shlex
import subprocess
import time

import pytest

from control_util import (CLI, PASSWORD, SEED, Raw, Served, approvals, events_now, login,
                          run_cli, serve)
from wfbridge import CHEAP_KDF


@pytest.fixture
def app(home):
    b = serve(home)
    yield b
    b.close()


def allow(b, *answers):
    b.harness_ok("dialogs", {"answers": list(answers)})


def test_status_and_generate_ask_nothing(app):
    code, out, _ = app.cli("status")
    assert (code, out) == (0, "Wrenfold 0.1.2: the vault is unlocked\n")
    code, out, _ = app.cli("generate", "--words", "6")
    assert code == 0 and len(out.strip().split("-")) == 6
    code, out, _ = app.cli("generate", "--length", "31", "--no-symbols")
    assert code == 0 and len(out.strip()) == 31 and out.strip().isalnum()
    assert approvals(app) == []
    app.ok("vault_lock")
    assert app.cli("status")[0] == 3


def test_generate_needs_no_app(tmp_path):
    code, out, _ = run_cli(str(tmp_path), "generate")
    assert code == 0 and len(out.strip()) == 20
    assert run_cli(str(tmp_path), "generate", "--words", "2")[0] == 1  # below the generator's least


def test_first_request_asks_once_and_the_allowance_holds(app):
    allow(app, True)
    # Two runs in one terminal session: the second needs no new answer.
    code, out = in_terminal(app, "ls", "git", then=["show", "GitHub", "--field", "username"])
    assert code == 0
    assert [line.split("\t")[:2] for line in out.splitlines()] == [
        ["GitHub", "github.com"], ["GitLab", "gitlab.com"], ["alice"]]
    [asked] = approvals(app)
    assert asked["program"] == CLI and asked["untilLock"] is True
    assert asked["message"] == "List items matching \u201cgit\u201d"
    report = app.ok("clients_report")
    assert [a["program"] for a in report["allowances"]] == [CLI]


def test_denied_answers_4_and_asks_again(app):
    allow(app, False)
    code, out, err = app.cli("show", "GitHub", "--reveal")
    assert (code, out) == (4, "")
    assert "not allowed" in err
    # Nothing was allowed, so the next request asks again (unanswered: denied).
    assert app.cli("ls")[0] == 4
    assert len(approvals(app)) == 2
    assert app.ok("clients_report") == {"allowances": [], "accessLog": []}


def test_items_by_id_exact_name_or_unique_match(app):
    allow(app, *[True] * 16)  # each run is a process of its own, asked anew
    github = app.ids["GitHub"][0]
    cases = [
        (["show", github, "--field", "username"], 0, "alice\n"),
        (["show", "GitHub", "--field", "username"], 0, "alice\n"),
        (["show", "github", "--field", "username"], 0, "alice\n"),   # any case
        (["show", "lab", "--field", "username"], 0, "bob\n"),        # one search match
        (["show", "mail2.example", "--field", "username"], 0, "dave\n"),  # by address
        (["show", "Git", "--field", "username"], 2, ""),             # two matches
        (["show", "Mail", "--field", "username"], 2, ""),            # two exact names
        (["show", "nothing-like-it"], 2, ""),
        (["show", "GitHub", "--field", "pin"], 2, ""),               # no such field
        (["ls", "nothing-like-it"], 2, ""),
    ]
    for args, want_code, want_out in cases:
        code, out, err = app.cli(*args)
        assert (code, out) == (want_code, want_out), (args, err)
    # Several matches are listed, never guessed.
    code, _, err = app.cli("show", "Mail")
    for item_id in app.ids["Mail"]:
        assert item_id in err


def test_secrets_leave_only_when_asked_and_are_logged(app):
    allow(app, *[True] * 16)  # each run is a process of its own, asked anew
    code, out, _ = app.cli("show", "GitHub")
    assert code == 0 and PASSWORD not in out and "(hidden; --reveal or --field password)" in out
    code, out, _ = app.cli("show", "GitHub", "--json")
    shown = json.loads(out)
    assert [f["value"] for f in shown["fields"]] == ["alice", None, "https://github.com/"]
    assert app.ok("clients_report")["accessLog"] == []
    assert app.cli("show", "GitHub", "--field", "password")[1] == PASSWORD + "\n"
    code, out, _ = app.cli("show", "GitHub", "--reveal")
    assert PASSWORD in out
    log = app.ok("clients_report")["accessLog"]
    assert [(e["program"], e["item"], e["field"], e["action"]) for e in log] == [
        (CLI, "GitHub", "password", "shown")] * 2
    assert all(isinstance(e["at"], int) for e in log)


PRIVATE_KEY = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n" \
    "-----END OPENSSH PRIVATE KEY-----\n"


def ssh_key(name):
    # The kind the template has always declared and older records keep.
    return {"itemType": "ssh_key", "name": name, "tags": [], "favorite": False, "notes": "",
            "fields": [{"key": "host", "label": "Host", "kind": "text", "value": "git.example"},
                       {"key": "private_key", "label": "Private Key", "kind": "multiline",
                        "value": PRIVATE_KEY},
                       {"key": "public_key", "label": "Public Key", "kind": "multiline",
                        "value": "ssh-ed25519 AAAA deploy"}]}


def test_an_ssh_keys_private_key_leaves_only_when_asked_and_is_logged(app):
    item = app.ok("item_create", {"input": ssh_key("Deploy key")})
    allow(app, *[True] * 5)  # each run is a process of its own, asked anew
    code, out, _ = app.cli("show", "Deploy key")
    assert code == 0 and "BEGIN OPENSSH" not in out
    assert "Private Key: (hidden; --reveal or --field private_key)" in out
    assert "ssh-ed25519 AAAA deploy" in out
    shown = json.loads(app.cli("show", "Deploy key", "--json")[1])
    assert [(f["key"], f["kind"], f["secret"], f["value"]) for f in shown["fields"]] == [
        ("host", "text", False, "git.example"),
        ("private_key", "multiline", True, None),
        ("public_key", "multiline", False, "ssh-ed25519 AAAA deploy")]
    # The window's item view withholds it too.
    assert [f["value"] for f in app.ok("item_get", {"id": item})["fields"]][1] is None
    assert app.ok("clients_report")["accessLog"] == []
    assert app.cli("show", "Deploy key", "--field", "private_key")[1] == PRIVATE_KEY + "\n"
    assert PRIVATE_KEY in app.cli("show", "Deploy key", "--reveal")[1]
    app.harness_ok("clipboard", {"holdTimers": True})
    assert app.cli("copy", "Deploy key", "--field", "private_key")[0] == 0
    assert app.harness_ok("clipboard") == {"text": PRIVATE_KEY, "secret": True}
    assert app.ok("item_copy_field", {"id": item, "fieldKey": "private_key"}) is None
    assert app.harness_ok("clipboard") == {"text": PRIVATE_KEY, "secret": True}
    log = app.ok("clients_report")["accessLog"]
    assert [(e["item"], e["field"], e["action"]) for e in log] == [
        ("Deploy key", "private_key", "copied"), ("Deploy key", "private_key", "shown"),
        ("Deploy key", "private_key", "shown")]


def test_copy_goes_through_the_apps_clipboard(app):
    allow(app, *[True] * 16)  # each run is a process of its own, asked anew
    app.harness_ok("clipboard", {"holdTimers": True})
    code, out, _ = app.cli("copy", "GitHub")
    assert code == 0 and PASSWORD not in out
    assert app.harness_ok("clipboard") == {"text": PASSWORD, "secret": True}
    assert app.cli("copy", "GitHub", "--field", "username")[0] == 0
    assert app.harness_ok("clipboard") == {"text": "alice"}
    # The usual delayed clear, and the clear on lock.
    app.harness_ok("clipboard", {"runTimers": True})
    assert app.harness_ok("clipboard") == {"text": ""}
    assert app.cli("copy", "GitHub")[0] == 0
    app.ok("vault_lock")
    assert app.harness_ok("clipboard") == {"text": ""}
    log = app.ok("clients_report")["accessLog"]
    assert [(e["field"], e["action"]) for e in log] == [
        ("password", "copied"), ("username", "copied"), ("password", "copied")]


def test_totp_is_the_items_current_code(app):
    allow(app, *[True] * 16)  # each run is a process of its own, asked anew
    t = 1_700_000_000
    app.harness("clock", {"wallOffsetMs": int(t * 1000 + 500 - time.time() * 1000)})
    code, out, _ = app.cli("totp", "GitHub")
    want = app.ok("totp_code", {"id": app.ids["GitHub"][0]})["code"]
    assert (code, out) == (0, want + "\n")
    assert app.cli("totp", "GitLab")[0] == 2  # no code set up
    assert app.ok("clients_report")["accessLog"][0]["action"] == "code"


def test_lock_ends_the_allowance(app):
    allow(app, True)
    assert app.cli("ls")[0] == 0
    assert len(approvals(app)) == 1
    assert app.cli("lock") == (0, "The vault is locked.\n", "")
    assert app.ok("vault_status")["unlocked"] is False
    code, _, err = app.cli("ls")
    assert code == 3 and "locked" in err
    assert approvals(app) == []
    app.ok("vault_unlock", {"password": "correct horse battery"})
    app.queued_events()
    assert app.cli("ls")[0] == 4  # asked again, and nobody answered
    assert len(approvals(app)) == 1


def test_ten_idle_minutes_end_the_allowance(app):
    # One process asking on several connections: its allowance is the one in use.
    allow(app, True)
    assert "ok" in Raw(app.socket).call("ls")
    app.harness("clock", {"wallOffsetMs": 9 * 60 * 1000})
    assert "ok" in Raw(app.socket).call("ls")  # used within ten minutes: still allowed
    app.harness("clock", {"wallOffsetMs": 19 * 60 * 1000 + 1000})
    assert Raw(app.socket).call("ls")["error"]["code"] == "denied"
    assert len(approvals(app)) == 2


def test_revoking_in_settings(app):
    allow(app, True)
    assert app.cli("ls")[0] == 0
    [allowance] = app.ok("clients_report")["allowances"]
    assert app.ok("client_revoke", {"id": allowance["id"]})["allowances"] == []
    assert app.cli("ls")[0] == 4


def test_locked_vault_and_the_lock_screen(app):
    app.ok("vault_lock")
    app.queued_events()
    code, _, err = app.cli("show", "GitHub")
    assert code == 3 and "Unlock it in the Wrenfold window" in err
    assert approvals(app) == []  # a locked vault asks nothing
    assert app.cli("unlock")[0] == 0
    assert [e["event"] for e in events_now(app)] == ["harness:present"]


def test_not_running_and_usage(tmp_path):
    nobody = str(tmp_path)
    assert run_cli(nobody, "status")[0] == 5
    assert run_cli(nobody, "ls", env={"XDG_RUNTIME_DIR": ""})[0] == 5
    for args in (["frobnicate"], ["show"], ["ls", "a", "b"], ["--length"], ["show", "x", "--bogus"],
                 ["generate", "--words", "6", "--length", "9"], ["generate", "--length", "x"], []):
        assert run_cli(nobody, *args)[0] == 1, args
    code, out, _ = run_cli(nobody, "--help")
    assert code == 0
    for line in ("0  success", "2  item not found", "3  the vault is locked",
                 "4  the request was denied", "5  Wrenfold is not running"):
        assert line in out


def test_no_vault_yet(home):
    b = Served(home, kdf=CHEAP_KDF)
    try:
        assert b.cli("status")[:2] == (3, "Wrenfold 0.1.2: no vault yet\n")
        assert b.cli("ls")[0] == 3
    finally:
        b.close()


def in_terminal(app, *args, then=None):
    """wrenfold-cli in a new terminal of its own (script(1) makes a pty and a session),
    and, when given, a second run in the same session."""
    command = shlex.join([CLI, *args])
    if then:
        command += " && " + shlex.join([CLI, *then])
    p = subprocess.run(["script", "-q", "-e", "-c", command, "/dev/null"],
                       capture_output=True, text=True, timeout=60,
                       env=dict(os.environ, XDG_RUNTIME_DIR=app.run))
    return p.returncode, p.stdout.replace("\r\n", "\n")


def test_an_allowance_belongs_to_its_terminal(app):
    allow(app, True)
    assert in_terminal(app, "show", "GitHub", "--field", "username") == (0, "alice\n")
    [asked] = approvals(app)
    assert asked["terminal"].startswith("/dev/pts/") and ", session " in asked["terminal"]
    # Another terminal, and the same program without one, are asked again.
    assert in_terminal(app, "ls")[0] == 4
    assert app.cli("ls")[0] == 4
    assert len(approvals(app)) == 2
    [allowance] = app.ok("clients_report")["allowances"]
    assert allowance["terminal"] == asked["terminal"]


CONTROL_NAMES = [
    "Bank\x1b]52;c;ZXZpbA==\x07",   # sets the terminal's clipboard
    "Mail\x1b[2J\x1b[H",            # clears the screen
    "two\nlines", "tab\there", "carriage\rreturn", "csi\u009b31m", "del\x7fete",
]


def test_item_names_refuse_control_characters_as_folder_names_do(app):
    github = app.ids["GitHub"][0]
    for name in CONTROL_NAMES:
        assert app.error("item_create", {"input": login(name, "u", "p", "https://a.example/")}) == {
            "code": "invalid_name",
            "message": "An item name cannot contain line breaks or control characters."}, name
        assert app.error("item_update", {"id": github, "input": login(
            name, "alice", PASSWORD, "https://github.com/", SEED)})["code"] == "invalid_name", name
    assert [i["name"] for i in app.ok("items_list")] == ["GitHub", "GitLab", "Mail", "Mail"]
    assert app.ok("item_update", {"id": github, "input": login(
        "GitHub \u2013 work", "alice", PASSWORD, "https://github.com/", SEED)}) is None


def test_an_import_replaces_control_characters_in_names_visibly(app, tmp_path):
    csv = tmp_path / "names.csv"
    csv.write_text("name,username,password,url,notes,totp,folder,tags\n"
                   "\"Bank\x1b]52;c;ZXZpbA==\x07\",u1,p1,https://bank.example/,,,,\n"
                   "\"two\nlines\",u2,p2,https://two.example/,,,,\n", newline="")
    app.harness("dialogs", {"answers": [str(csv)]})
    rows = app.ok("import_preview")["rows"]
    want = ["Bank\ufffd]52;c;ZXZpbA==\ufffd", "two lines"]
    assert [r["name"] for r in rows] == want
    assert app.ok("import_commit", {"folderName": None})["imported"] == 2
    names = [i["name"] for i in app.ok("items_list")]
    assert all(w in names for w in want) and not any("\x1b" in n or "\n" in n for n in names)
    # Importing the same file again finds them as duplicates.
    app.harness("dialogs", {"answers": [str(csv)]})
    assert app.ok("import_preview")["duplicates"] == 2


def test_a_terminal_sees_escapes_and_a_pipe_the_exact_bytes(app):
    value = "alice\x1b]52;c;ZXZpbA==\x07\u009b2J"
    secret = "pw\x1b[8m-hidden\ttab"
    app.ok("item_create", {"input": {
        "itemType": "login", "name": "Escapes", "tags": [], "favorite": False,
        "notes": "line one\nline two\x1b[31m C:\\x1b \u202egpj.exe", "totp": None,
        "fields": [{"key": "username", "label": "User\x1b[1m", "kind": "text", "value": value},
                   {"key": "password", "label": "Password", "kind": "secret", "value": secret},
                   {"key": "url", "label": "Website", "kind": "url",
                    "value": "https://escapes.example/"}]}})
    allow(app, True, True, True)
    code, out = in_terminal(app, "show", "Escapes", "--reveal")
    assert code == 0
    assert "\x1b" not in out and "\u009b" not in out and "\x07" not in out
    assert "User\\x1b[1m: alice\\x1b]52;c;ZXZpbA==\\x07\\u009b2J\n" in out
    assert "Password: pw\\x1b[8m-hidden\\ttab\n" in out
    # Line breaks stay in notes; a backslash is doubled so it can not pass for an
    # escape, and a bidi override is shown, not obeyed.
    assert "Notes: line one\nline two\\x1b[31m C:\\\\x1b \\u202egpj.exe\n" in out
    code, out = in_terminal(app, "show", "Escapes", "--field", "password")
    assert (code, out) == (0, "pw\\x1b[8m-hidden\\ttab\n")
    code, out = in_terminal(app, "show", "Escapes", "--json")
    assert code == 0 and "\u009b" not in out and "\\u009b2J" in out
    # A pipe gets what is stored, byte for byte.
    allow(app, True, True)
    assert app.cli("show", "Escapes", "--field", "password")[:2] == (0, secret + "\n")
    assert app.cli("show", "Escapes", "--field", "username")[:2] == (0, value + "\n")


def without_terminal(app, *args):
    """wrenfold-cli in a session of its own without a terminal, as a service or a relay runs."""
    p = subprocess.run(["setsid", "-w", CLI, *args], capture_output=True, text=True, timeout=60,
                       stdin=subprocess.DEVNULL, env=dict(os.environ, XDG_RUNTIME_DIR=app.run))
    return p.returncode, p.stdout


def test_without_a_terminal_an_allowance_is_that_process_only(app):
    allow(app, True)
    assert without_terminal(app, "show", "GitHub", "--field", "username") == (0, "alice\n")
    [asked] = approvals(app)
    assert asked["program"] == CLI and asked["terminal"].startswith("none (process ")
    # Another process of the same program, without a terminal too, is asked again.
    assert without_terminal(app, "show", "GitHub", "--field", "username")[0] == 4
    [again] = approvals(app)
    assert again["terminal"] != asked["terminal"]
    [allowance] = app.ok("clients_report")["allowances"]
    assert allowance["terminal"] == asked["terminal"]

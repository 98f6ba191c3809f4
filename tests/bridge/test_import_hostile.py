"""Imports tried as a careless user and a crafted file would: thousands of
folders while the vault is locked, values with spaces around them, deleted
entries, a note carrying a password, and a commit a lock cuts short."""
import base64
import json
import os
import subprocess
import time
import uuid

import pytest

FIXTURES = os.path.join(os.path.dirname(__file__), "..", "fixtures", "csv")
LOCKED = {"code": "locked", "message": "The vault is locked."}
PASSWORD = "correct horse battery"
DB_PASSWORD = "pw of the db"


def fixture(name):
    return os.path.abspath(os.path.join(FIXTURES, name))


def preview_ok(b, path, args=None, timeout=120):
    b.harness("dialogs", {"answers": [str(path)]})
    reply = b.call("import_preview", args, timeout=timeout)
    assert "ok" in reply, reply
    return reply["ok"]


def editable(b, item_id):
    e = b.ok("item_get_editable", {"id": item_id})
    return {f["key"]: (f["label"], f["kind"], f["value"]) for f in e["fields"]}


def items_by_name(b):
    return {i["name"]: i for i in b.ok("items_list")}


# ---- thousands of folders ----

def many_folders_bitwarden(tmp_path, n):
    folders = [{"id": f"f{i}", "name": f"Group {i}"} for i in range(n)]
    items = [{"type": 1, "name": f"Entry {i}", "folderId": f"f{i}",
              "login": {"username": "u", "password": f"pw{i}"}} for i in range(n)]
    path = tmp_path / "many.json"
    path.write_text(json.dumps({"encrypted": False, "folders": folders, "items": items}))
    return path, {"kind": "bitwarden_json"}


def many_folders_kdbx(tmp_path, n):
    def uid():
        return base64.b64encode(uuid.uuid4().bytes).decode()
    groups = "".join(
        f"<Group><UUID>{uid()}</UUID><Name>Group {i}</Name><Entry><UUID>{uid()}</UUID>"
        f"<String><Key>Title</Key><Value>Entry {i}</Value></String>"
        f"<String><Key>UserName</Key><Value>u</Value></String>"
        f"<String><Key>Password</Key><Value>pw{i}</Value></String></Entry></Group>"
        for i in range(n))
    xml = tmp_path / "many.xml"
    xml.write_text('<?xml version="1.0" encoding="UTF-8"?><KeePassFile><Meta><Generator>t'
                   f"</Generator></Meta><Root><Group><UUID>{uid()}</UUID><Name>Root</Name>"
                   f"{groups}</Group></Root></KeePassFile>")
    path = tmp_path / "many.kdbx"
    subprocess.run(["keepassxc-cli", "import", "-q", "-p", "-t", "100", str(xml), str(path)],
                   input=f"{DB_PASSWORD}\n{DB_PASSWORD}\n".encode(), check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return path, {"kind": "kdbx", "password": DB_PASSWORD}


def assert_whole_and_told(b, n):
    """After a commit a lock cut short: every listed item whole in a listed
    folder of its own, folder names once each, and the note says so once."""
    folders = {f["id"]: f["name"] for f in b.ok("folders_list")}
    assert len(set(folders.values())) == len(folders)
    items = b.ok("items_list")
    assert len(items) < n
    for item in items:
        i = int(item["name"].split()[1])
        assert folders[item["folder"]] == f"Group {i}"
    if items:
        fields = editable(b, items[-1]["id"])
        assert fields["password"][2] == "pw" + items[-1]["name"].split()[1]
    note = b.ok("import_interrupted")
    if not folders:
        assert note is None  # nothing was kept, nothing to tell
        return
    assert {k: note[k] for k in ("imported", "total", "foldersCreated", "withoutFolder")} == {
        "imported": len(items), "total": n, "foldersCreated": len(folders), "withoutFolder": 0}
    named = min(len(items), 3)
    assert len(note["folders"]) == named and all(f["count"] == 1 for f in note["folders"])
    assert note["otherFolders"] == len(items) - named
    assert b.ok("import_interrupted") is None  # told once


@pytest.mark.parametrize("make", [many_folders_bitwarden, many_folders_kdbx],
                         ids=["bitwarden_json", "kdbx"])
def test_a_lock_is_answered_at_once_while_thousands_of_folders_are_made(vault, tmp_path, make):
    n = 4000
    path, args = make(tmp_path, n)
    got = preview_ok(vault, path, args)
    assert (got["total"], got["folders"]) == (n, n)

    commit_id = vault.send("import_commit", {"folderName": None})
    time.sleep(0.3)  # among the folders, or just past them
    assert commit_id not in vault.replies, "the commit ended before the lock"
    start = time.monotonic()
    assert vault.ok("vault_lock") is None
    assert time.monotonic() - start < 0.2
    assert vault.answer(commit_id, 120)["error"] == LOCKED

    # Locked, the note waits: it names the vault's folders.
    assert vault.error("import_interrupted") == LOCKED
    vault.ok("vault_unlock", {"password": PASSWORD})
    assert_whole_and_told(vault, n)


# ---- a commit cut short tells what it kept, once, after the unlock ----

def test_a_commit_cut_short_says_what_it_kept_and_importing_again_adds_the_rest(vault, tmp_path):
    n = 3000
    path = tmp_path / "many.csv"
    path.write_text("name,username,password,url\n" + "".join(
        f"site{i},user{i},pw{i},https://site{i}.example\n" for i in range(n)))
    preview_ok(vault, path)
    commit_id = vault.send("import_commit", {"folderName": "Big"})
    deadline = time.monotonic() + 120
    while not vault.ok("items_list"):
        assert time.monotonic() < deadline and commit_id not in vault.replies, "no batch saved"
        time.sleep(0.01)
    vault.ok("vault_lock")
    assert vault.answer(commit_id, 120)["error"] == LOCKED

    vault.ok("vault_unlock", {"password": PASSWORD})
    kept = len(vault.ok("items_list"))
    assert 0 < kept < n
    (folder,) = vault.ok("folders_list")
    assert vault.ok("import_interrupted") == {
        "imported": kept, "total": n, "foldersCreated": 1,
        "folders": [{"name": "Big", "count": kept}], "otherFolders": 0, "withoutFolder": 0}
    assert vault.ok("import_interrupted") is None

    # The same file again: the rest comes in, what was kept is skipped as duplicates.
    assert preview_ok(vault, path)["duplicates"] == kept
    reply = vault.ok("import_commit", {"folderName": "Big"}, timeout=300)
    assert (reply["imported"], reply["duplicates"], reply["folders"]) == (n - kept, kept, 0)
    assert len(vault.ok("items_list")) == n
    assert [f["id"] for f in vault.ok("folders_list")] == [folder["id"]]
    assert vault.ok("import_interrupted") is None


def test_a_whole_commit_and_a_new_one_leave_no_note(vault):
    preview_ok(vault, fixture("chrome.csv"))
    vault.ok("import_commit", {"folderName": None})
    assert vault.ok("import_interrupted") is None


# ---- values byte for byte ----

BW_CSV_HEADER = ("folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,"
                 "login_password,login_totp\n")

SPACED = [
    ("bitwarden_json", "json", json.dumps({"encrypted": False, "items": [{
        "type": 1, "name": "Spaced", "notes": "  two\nlines  ",
        "fields": [{"name": "PIN", "value": " 0042 ", "type": 1}],
        "login": {"username": "  ann ", "password": "  pw with spaces  "}}]}),
     {"username": ("Username", "text", "  ann "),
      "password": ("Password", "secret", "  pw with spaces  "),
      "custom_1": ("PIN", "secret", " 0042 ")}),
    ("csv", "csv", BW_CSV_HEADER +
     ',,login,Spaced,"  two\nlines  ","PIN:  0042 ",0,,  ann ,"  pw with spaces  ",\n',
     {"username": ("Username", "text", "  ann "),
      "password": ("Password", "secret", "  pw with spaces  "),
      "custom_1": ("PIN", "text", " 0042 ")}),
    ("csv", "csv",
     '"Group","Title","Username","Password","URL","Notes","TOTP","Icon","Last Modified","Created"\n'
     '"Root","Spaced","  ann ","  pw with spaces  ","","  two\nlines  ","","0","",""\n',
     {"username": ("Username", "text", "  ann "),
      "password": ("Password", "secret", "  pw with spaces  ")}),
]


@pytest.mark.parametrize("kind,ext,text,fields", SPACED, ids=["bitwarden_json", "bitwarden_csv",
                                                              "keepassxc_csv"])
def test_values_come_in_byte_for_byte(vault, tmp_path, kind, ext, text, fields):
    path = tmp_path / f"export.{ext}"
    path.write_text(text)
    preview_ok(vault, path, {"kind": kind})
    assert vault.ok("import_commit", {"folderName": None})["imported"] == 1
    item = items_by_name(vault)["Spaced"]
    assert editable(vault, item["id"]) == fields
    assert vault.ok("item_get_editable", {"id": item["id"]})["notes"] == "  two\nlines  "


def test_a_real_keepassxc_export_keeps_spaces_and_leaves_the_recycle_bin(vault):
    got = preview_ok(vault, fixture("keepassxc-recycle.csv"))
    assert (got["format"], got["total"], got["skipped"]) == ("KeePassXC", 2, 3)
    assert got["skippedReasons"] == [{"reason": "in the recycle bin", "count": 3}]
    assert [r["name"] for r in got["rows"]] == ["Top", "Mailbox"]
    vault.ok("import_commit", {"folderName": None})
    assert [f["name"] for f in vault.ok("folders_list")] == ["Emails"]
    fields = editable(vault, items_by_name(vault)["Mailbox"]["id"])
    assert (fields["username"][2], fields["password"][2]) == ("  ann ", "  pw with spaces  ")


def test_the_recycle_bin_is_told_alike_for_a_database_and_its_csv_export(vault, tmp_path):
    def cli(*args, stdin=DB_PASSWORD + "\n"):
        subprocess.run(["keepassxc-cli", *args], cwd=tmp_path, input=stdin.encode(), check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    cli("db-create", "-q", "-p", "-t", "100", "d.kdbx", stdin=f"{DB_PASSWORD}\n{DB_PASSWORD}\n")
    cli("add", "-q", "-u", "kept", "d.kdbx", "Kept")
    cli("add", "-q", "-u", "gone", "d.kdbx", "Gone")
    cli("rm", "-q", "d.kdbx", "Gone")
    csv = subprocess.run(["keepassxc-cli", "export", "-q", "-f", "csv", "d.kdbx"], cwd=tmp_path,
                         input=(DB_PASSWORD + "\n").encode(), check=True,
                         capture_output=True).stdout
    (tmp_path / "d.csv").write_bytes(csv)
    from_db = preview_ok(vault, tmp_path / "d.kdbx", {"kind": "kdbx", "password": DB_PASSWORD})
    from_csv = preview_ok(vault, tmp_path / "d.csv")
    for got in (from_db, from_csv):
        assert got["skippedReasons"] == [{"reason": "in the recycle bin", "count": 1}]
        assert [r["name"] for r in got["rows"]] == ["Kept"]


# ---- a note's password is a secret ----

NOTES_WITH_PASSWORDS = [
    ("bitwarden", BW_CSV_HEADER + ",,note,Door,code 4711,,0,https://door.example,bob,door-pw,\n",
     {"username": ("Username", "text", "bob"), "password": ("Password", "secret", "door-pw"),
      "url": ("Website", "url", "https://door.example")}),
    ("lastpass", "url,username,password,totp,extra,name,grouping,fav\n"
     "http://sn,bob,door-pw,,code 4711,Door,,0\n",
     {"username": ("Username", "text", "bob"), "password": ("Password", "secret", "door-pw")}),
]


@pytest.mark.parametrize("source,text,fields", NOTES_WITH_PASSWORDS,
                         ids=[c[0] for c in NOTES_WITH_PASSWORDS])
def test_a_notes_password_comes_in_as_a_secret(vault, tmp_path, source, text, fields):
    path = tmp_path / "export.csv"
    path.write_text(text)
    preview_ok(vault, path)
    vault.ok("import_commit", {"folderName": None})
    item = items_by_name(vault)["Door"]
    assert item["itemType"] == "secure_note"
    assert editable(vault, item["id"]) == fields
    view = vault.ok("item_get", {"id": item["id"]})
    (password,) = [f for f in view["fields"] if f["key"] == "password"]
    assert password == {"key": "password", "label": "Password", "kind": "secret",
                        "value": None, "hasValue": True}
    assert "door-pw" not in json.dumps(view)

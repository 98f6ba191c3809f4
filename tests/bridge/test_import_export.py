"""Import of other password managers' CSV exports and the plain-text CSV export."""
import os
import stat
import time

import pytest

from wfbridge import CHEAP_KDF

FIXTURES = os.path.join(os.path.dirname(__file__), "..", "fixtures", "csv")
LOCKED = {"code": "locked", "message": "The vault is locked."}
NOTHING = {"code": "nothing_to_import", "message": "There is nothing waiting to be imported."}
HEADER = "name,username,password,url,notes,totp,folder,tags\n"


def preview(b, path):
    b.harness("dialogs", {"answers": [str(path)]})
    return b.call("import_preview")


def preview_ok(b, path):
    reply = preview(b, path)
    assert "ok" in reply, reply
    return reply["ok"]


def fixture(name):
    return os.path.abspath(os.path.join(FIXTURES, name))


def items_by_name(b):
    return {i["name"]: i for i in b.ok("items_list")}


def editable(b, item_id):
    e = b.ok("item_get_editable", {"id": item_id})
    return e, {f["key"]: (f["label"], f["kind"], f["value"]) for f in e["fields"]}


PREVIEW_KEYS = ["format", "total", "withPasswords", "skipped", "rows", "folders", "files",
                "oneTimeCodes", "historyEntries", "duplicates", "skippedReasons", "notCarried"]


def row(name, username, url, password, totp, folder, favorite=False, item_type="login"):
    return {"name": name, "username": username, "url": url, "hasPassword": password,
            "hasNotes": False, "hasTotp": totp, "folder": folder, "itemType": item_type,
            "favorite": favorite, "files": 0, "duplicate": False}


def counts(reply):
    """The commit's item counts."""
    return {k: reply[k] for k in ("imported", "failed")}


@pytest.mark.parametrize("name,fmt,total,with_passwords,first", [
    ("bitwarden.csv", "Bitwarden", 3, 2,
     row("Fastmail", "alice@example.com", "https://www.fastmail.com", True, True, "Email", True)),
    ("1password8.csv", "1Password", 2, 2,
     row("GitHub", "octo", "https://github.com/login", True, True, "")),
    ("lastpass.csv", "LastPass", 2, 1,
     row("Shop", "carol", "https://shop.example/", True, False, "Shopping")),
    ("chrome.csv", "Chrome or Edge", 3, 3,
     row("accounts.example.com", "dave", "https://accounts.example.com/signin", True, False, "")),
    ("firefox.csv", "Generic CSV", 2, 2,
     row("https://forum.example", "erin", "https://forum.example", True, False, "")),
    ("keepassxc.csv", "KeePassXC", 2, 1,
     row("Mailbox", "frank", "https://mail.example", True, True, "Emails")),
])
def test_real_exports_are_recognised(bridge, name, fmt, total, with_passwords, first):
    # No vault is needed for a preview.
    got = preview_ok(bridge, fixture(name))
    assert list(got) == PREVIEW_KEYS
    assert (got["format"], got["total"], got["withPasswords"], got["skipped"]) == (
        fmt, total, with_passwords, 0)
    assert len(got["rows"]) == total
    assert got["rows"][0] == first
    assert list(got["rows"][0]) == list(first)


def test_the_dialog_and_a_cancelled_one(bridge):
    assert bridge.ok("import_preview") is None  # no answer queued: cancelled
    dialog = bridge.next_event()
    assert dialog["event"] == "harness:dialog"
    assert dialog["payload"]["kind"] == "pick_file"
    assert dialog["payload"]["title"] == "Choose an export to import"
    assert dialog["payload"]["filters"] == [{"name": "CSV export", "extensions": ["csv", "txt"]}]
    bridge.harness("dialogs", {"answers": ["relative/path.csv"]})
    assert bridge.ok("import_preview") is None


def test_commit_makes_items_in_a_new_folder(vault):
    preview_ok(vault, fixture("bitwarden.csv"))
    assert counts(vault.ok("import_commit", {"folderName": "  Imported "})) == {
        "imported": 3, "failed": 0}
    folders = {f["name"]: f["id"] for f in vault.ok("folders_list")}
    assert set(folders) == {"Imported", "Imported / Email", "Imported / Work"}
    items = items_by_name(vault)
    assert set(items) == {"Fastmail", "Door code", "https://a.example"}
    assert [items[n]["folder"] for n in ("Fastmail", "Door code", "https://a.example")] == [
        folders["Imported / Email"], folders["Imported / Work"], folders["Imported"]]

    mail, fields = editable(vault, items["Fastmail"]["id"])
    assert mail["itemType"] == "login"
    assert fields == {"username": ("Username", "text", "alice@example.com"),
                      "password": ("Password", "secret", 'pa,ss"word'),
                      "url": ("Website", "url", "https://www.fastmail.com")}
    assert mail["totp"] == "otpauth://totp/Fastmail:alice?secret=JBSWY3DPEHPK3PXP"
    assert items["Fastmail"]["hasTotp"] is True and items["Fastmail"]["urlHost"] == "www.fastmail.com"

    note, fields = editable(vault, items["Door code"]["id"])
    assert note["itemType"] == "secure_note" and fields == {}
    assert note["notes"] == "Front door: 4711\nBack door: 0815"
    assert vault.error("import_commit", {"folderName": None}) == NOTHING  # rows are consumed

    # A commit into a folder name that exists adds to that folder; a name of spaces makes none.
    preview_ok(vault, fixture("1password8.csv"))
    assert vault.ok("import_commit", {"folderName": "Imported"})["imported"] == 2
    preview_ok(vault, fixture("lastpass.csv"))
    assert vault.ok("import_commit", {"folderName": "   "})["imported"] == 2
    folders = {f["name"]: f["id"] for f in vault.ok("folders_list")}
    assert set(folders) == {"Imported", "Imported / Email", "Imported / Work", "Shopping",
                            "Finance"}
    items = items_by_name(vault)
    assert items["GitHub"]["tags"] == ["dev", "work"]
    assert items["GitHub"]["folder"] == folders["Imported"]
    assert items["Shop"]["folder"] == folders["Shopping"]
    assert items["Visa"]["itemType"] == "secure_note" and items["Visa"]["favorite"] is True
    # Reused passwords are found among imported items too.
    assert vault.ok("security_report")["counts"]["totalWithPasswords"] == 5


def test_staged_rows_and_what_discards_them(vault, tmp_path):
    assert vault.error("import_commit", {"folderName": None}) == NOTHING
    preview_ok(vault, fixture("chrome.csv"))
    assert vault.ok("import_cancel") is None
    assert vault.error("import_commit", {"folderName": None}) == NOTHING
    # A failed preview keeps the rows of the one before it.
    preview_ok(vault, fixture("chrome.csv"))
    bad = tmp_path / "bad.csv"
    bad.write_bytes(b"name,password\nx,\xff\xfe\n")
    assert preview(vault, bad)["error"] == {
        "code": "storage_error", "message": "That file could not be read as text."}
    assert counts(vault.ok("import_commit", {"folderName": None})) == {"imported": 3, "failed": 0}
    # A lock discards them.
    preview_ok(vault, fixture("chrome.csv"))
    vault.ok("vault_lock")
    vault.ok("vault_unlock", {"password": "correct horse battery"})
    assert vault.error("import_commit", {"folderName": None}) == NOTHING


def test_bad_files(bridge, tmp_path):
    cases = [
        (b"", "bad_import"),
        (b"\n\r\n  \n", "bad_import"),
        (b"name,password\n\xc3(\n", "storage_error"),
    ]
    for i, (content, code) in enumerate(cases):
        path = tmp_path / f"case{i}.csv"
        path.write_bytes(content)
        assert preview(bridge, path)["error"]["code"] == code, content
    assert preview(bridge, tmp_path / "missing.csv")["error"]["code"] == "storage_error"
    assert preview(bridge, tmp_path)["error"]["code"] == "open_failed"  # a folder: no regular file

    # Exactly 64 MiB is read; one byte more is refused.
    limit = 64 * 1024 * 1024
    head = b"name,notes\n"
    line = b"big," + b"n" * 65531 + b"\n"  # 64 KiB a row: each value well within an item's
    rows = (limit - len(head)) // len(line)
    path = tmp_path / "limit.csv"
    with open(path, "wb") as f:
        f.write(head + line * rows + b"big," + b"n" * (limit - len(head) - rows * len(line) - 4))
    got = preview_ok(bridge, path)
    assert (got["total"], got["rows"][0]["hasNotes"]) == (rows + 1, True)
    with open(path, "ab") as f:
        f.write(b"n")
    assert preview(bridge, path)["error"] == {
        "code": "too_large", "message": "That file is too large to import."}


def test_rows_header_only_and_the_preview_limit(bridge, tmp_path):
    path = tmp_path / "header.csv"
    path.write_text("name,username,password\n")
    got = preview_ok(bridge, path)
    assert (got["total"], got["skipped"], got["rows"]) == (0, 0, [])
    rows = "".join(f"site{i},user{i},pw{i}\n" for i in range(30))
    path.write_text("name,username,password\n" + rows + ",,\nonly-url-no-column\n")
    got = preview_ok(bridge, path)
    assert (got["total"], got["skipped"], len(got["rows"])) == (31, 1, 25)
    # "only-url-no-column" has a name: kept. ",," is skipped. A file of no known column:
    path.write_text("a,b\n1,2\n3,4\n")
    got = preview_ok(bridge, path)
    assert (got["format"], got["total"], got["skipped"]) == ("Generic CSV", 0, 2)


# ---- export ----

MASTER = {"masterPassword": "correct horse battery"}


def export(b, path, args=MASTER):
    b.harness("dialogs", {"answers": [str(path)]})
    return b.call("export_csv", args)


def login(b, name, fields, notes="", tags=(), folder=None, item_type="login", totp=None):
    return b.ok("item_create", {"input": {
        "itemType": item_type, "name": name, "tags": list(tags), "favorite": False,
        "folder": folder, "notes": notes, "totp": totp,
        "fields": [{"key": k, "label": k.title(), "kind": kind, "value": v}
                   for k, kind, v in fields]}})


def test_export_writes_exact_bytes_readable_only_by_the_owner(vault, tmp_path):
    empty = tmp_path / "empty.csv"
    assert export(vault, empty)["ok"] == str(empty)
    assert empty.read_bytes() == HEADER.encode()
    assert stat.S_IMODE(os.stat(empty).st_mode) == 0o600

    folder = vault.ok("folder_create", {"name": "Cards", "parent": None})
    login(vault, 'Say "hi"', [("username", "text", "me"), ("password", "secret", "p,w"),
                              ("url", "url", "https://x.example")],
          notes="line one\nline two", tags=["work", "home"],
          totp="otpauth://totp/X:me?secret=JBSWY3DPEHPK3PXP")
    login(vault, "Visa", [("cardholder", "text", "Me"), ("number", "secret", "4111111111111111")],
          notes="blue card", folder=folder, item_type="credit_card")
    login(vault, "Plain", [("username", "text", "ü")])
    out = tmp_path / "out.csv"
    out.write_text("older file")
    out.chmod(0o644)
    assert export(vault, out)["ok"] == str(out)
    assert stat.S_IMODE(os.stat(out).st_mode) == 0o600  # also when it replaced a file
    assert out.read_bytes().decode() == HEADER + (
        '"Say ""hi""",me,"p,w",https://x.example,"line one\nline two",'
        'otpauth://totp/X:me?secret=JBSWY3DPEHPK3PXP,,"work,home"\n'
        'Visa,,,,"blue card\n\nCardholder: Me\nNumber: 4111111111111111",,Cards,\n'
        "Plain,ü,,,,,,\n")

    # What the importer reads back.
    got = preview_ok(vault, out)
    # The card comes back as a note (a CSV has no card columns): no duplicate of the card.
    assert (got["format"], got["total"], got["duplicates"]) == ("Generic CSV", 3, 2)
    assert counts(vault.ok("import_commit", {"folderName": "Back", "includeDuplicates": True})) == {
        "imported": 3, "failed": 0}
    again = [i for i in vault.ok("items_list") if i["name"] == 'Say "hi"' and i["folder"]]
    (item,) = again
    e, fields = editable(vault, item["id"])
    assert e["notes"] == "line one\nline two" and e["tags"] == ["work", "home"]
    assert fields["password"][2] == "p,w" and e["totp"].startswith("otpauth://")

    # An existing file is replaced; a folder that is gone leaves the column empty.
    vault.ok("folder_delete", {"id": folder})
    assert export(vault, out)["ok"] == str(out)
    assert "Number: 4111111111111111\",,,\n" in out.read_text()


def test_export_cancelled_locked_and_unwritable(vault, tmp_path):
    assert vault.ok("export_csv", MASTER) is None
    blocked = tmp_path / "no-such-dir" / "out.csv"
    assert export(vault, blocked)["error"] == {
        "code": "storage_error", "message": "The export could not be written."}
    vault.ok("vault_lock")
    assert export(vault, tmp_path / "x.csv")["error"] == LOCKED
    assert not (tmp_path / "x.csv").exists()


# ---- commit against a lock, non-files, destinations ----

def record_files(b):
    return [n for n in os.listdir(os.path.join(b.vault_dir, "records")) if n.endswith(".wfr")]




def many_rows(b, tmp_path, n):
    path = tmp_path / "many.csv"
    path.write_text("name,username,password\n" + "".join(f"site{i},user{i},pw{i}\n" for i in range(n)))
    assert preview_ok(b, path)["total"] == n


def assert_whole_prefix(b, n):
    """The items are the first rows, each whole; their number is answered."""
    items = items_by_name(b)
    assert 0 < len(items) < n
    assert set(items) == {f"site{i}" for i in range(len(items))}
    last = items[f"site{len(items) - 1}"]
    _, fields = editable(b, last["id"])
    assert fields["password"][2] == f"pw{len(items) - 1}"
    return len(items)


def test_a_lock_mid_commit_is_answered_at_once_and_keeps_whole_batches(vault, tmp_path):
    n = 20_000
    many_rows(vault, tmp_path, n)

    # The commit is sent without waiting for its answer; the lock goes once a batch is saved.
    commit_id = vault.send("import_commit", {"folderName": "Big"})
    deadline = time.monotonic() + 120
    while not vault.ok("items_list"):
        assert time.monotonic() < deadline and commit_id not in vault.replies, "no batch saved"
        time.sleep(0.01)
    start = time.monotonic()
    assert vault.ok("vault_lock") is None
    assert time.monotonic() - start < 0.2
    assert vault.answer(commit_id, 120)["error"] == LOCKED

    # The batches saved before the lock are whole items; nothing half saved is left on disk.
    vault.ok("vault_unlock", {"password": "correct horse battery"})
    assert len(record_files(vault)) == assert_whole_prefix(vault, n)
    assert [f["name"] for f in vault.ok("folders_list")] == ["Big"]
    assert vault.error("import_commit", {"folderName": None}) == NOTHING


def test_a_fifo_is_refused_without_waiting_for_a_writer(bridge, tmp_path):
    fifo = tmp_path / "export.csv"
    os.mkfifo(fifo)
    bridge.harness("dialogs", {"answers": [str(fifo)]})
    assert bridge.call("import_preview", timeout=10)["error"] == {
        "code": "open_failed", "message": "That file cannot be read."}


def test_commits_into_the_same_name_share_one_folder(vault):
    preview_ok(vault, fixture("chrome.csv"))
    assert vault.ok("import_commit", {"folderName": "Imported"})["imported"] == 3
    preview_ok(vault, fixture("1password8.csv"))
    # Names match as folder_create compares them: regardless of case.
    assert vault.ok("import_commit", {"folderName": " imported "})["imported"] == 2
    (folder,) = vault.ok("folders_list")
    assert folder["name"] == "Imported"
    assert all(i["folder"] == folder["id"] for i in vault.ok("items_list"))
    assert vault.error("folder_create", {"name": "IMPORTED", "parent": None})["code"] == "name_taken"


def test_readable_copies_are_never_written_into_the_data_folder(vault, tmp_path):
    login(vault, "Mail", [("password", "secret", "hunter2")])
    refused = {"code": "open_failed", "message": "That location cannot be written to."}
    targets = [os.path.join(vault.vault_dir, "index.wfi"),
               os.path.join(vault.data_dir, "wrenfold-export.csv")]
    # Also through a link to the data folder.
    link = tmp_path / "link"
    link.symlink_to(vault.data_dir)
    targets.append(str(link / "settings.json"))
    before = {p: open(p, "rb").read() for p in targets if os.path.exists(p)}
    for target in targets:
        assert export(vault, target)["error"] == refused, target
        vault.harness("dialogs", {"answers": [target]})
        assert vault.error("recovery_sheet_save", {"body": "sheet\n"}) == refused, target
    assert {p: open(p, "rb").read() for p in targets if os.path.exists(p)} == before
    assert not os.path.exists(targets[1])
    vault.ok("vault_lock")
    vault.ok("vault_unlock", {"password": "correct horse battery"})
    assert set(items_by_name(vault)) == {"Mail"}


def test_a_commit_cut_by_a_crash_leaves_a_vault_that_opens_with_whole_items(
        vault, make_bridge, tmp_path):
    n = 20_000
    many_rows(vault, tmp_path, n)
    commit_id = vault.send("import_commit", {"folderName": None})
    deadline = time.monotonic() + 120
    while not vault.ok("items_list"):
        assert time.monotonic() < deadline and commit_id not in vault.replies, "no batch saved"
        time.sleep(0.01)
    time.sleep(0.05)  # into the next batch
    vault.kill()
    again = make_bridge()
    again.harness("kdf", CHEAP_KDF)
    again.ok("vault_unlock", {"password": "correct horse battery"})
    assert_whole_prefix(again, n)


# ---- every field out and back ----

TYPES = ["login", "secure_note", "credit_card", "identity", "api_key", "ssh_key", "wi_fi",
         "software_license", "recovery_codes", "totp", "custom_secret"]
COLUMNS = ("username", "password", "url")


def full_item(b, item_type):
    """An item of this type with every template field set, plus a custom one."""
    fields = []
    for f in b.ok("item_template", {"itemType": item_type}):
        value = f"{item_type} {f['key']} 1"
        if f["kind"] == "multiline":
            value += f"\n{item_type} {f['key']} 2, \"quoted\""
        fields.append(dict(f, value=value))
    fields.append({"key": "custom_pet", "label": "Pet: name", "kind": "text", "value": "Rex"})
    fields.append({"key": "custom_empty", "label": "Empty", "kind": "text", "value": ""})
    notes = "" if item_type == "totp" else f"notes of {item_type}\nsecond line"
    return {"itemType": item_type, "name": f"All {item_type}", "tags": ["t1"],
            "favorite": item_type in ("credit_card", "totp"), "folder": None, "notes": notes,
            "totp": None, "fields": fields}


def expected_notes(item):
    """The notes cell: the notes, a blank line, then each value without a column."""
    lines = [f"{f['label']}: {f['value']}" for f in item["fields"]
             if f["value"] and f["key"] not in COLUMNS]
    if item["favorite"]:
        lines.append("Favorite: yes")
    return "\n\n".join(p for p in (item["notes"], "\n".join(lines)) if p)


def test_every_item_type_keeps_every_value_through_export_and_import(vault, tmp_path):
    made = {t: full_item(vault, t) for t in TYPES}
    for item in made.values():
        vault.ok("item_create", {"input": item})
    # The login's earlier password stays in the vault's history only.
    (login_item,) = [i for i in vault.ok("items_list") if i["name"] == "All login"]
    e, _ = editable(vault, login_item["id"])
    e["fields"] = [dict(f, value="login password 2") if f["key"] == "password" else f
                   for f in e["fields"]]
    made["login"]["fields"] = e["fields"]
    vault.ok("item_update", {"id": login_item["id"], "input": {
        k: e[k] for k in ("itemType", "name", "tags", "favorite", "folder", "notes", "totp",
                          "fields")}})

    out = tmp_path / "all.csv"
    assert export(vault, out)["ok"] == str(out)
    text = out.read_text()
    assert "login password 1" not in text

    assert preview_ok(vault, out)["total"] == len(TYPES)
    assert counts(vault.ok("import_commit", {"folderName": "Back", "includeDuplicates": True})) == {
        "imported": len(TYPES), "failed": 0}
    back = {i["name"]: i for i in vault.ok("items_list") if i["folder"]}
    assert set(back) == {item["name"] for item in made.values()}
    for item_type, item in made.items():
        e, fields = editable(vault, back[item["name"]]["id"])
        assert e["notes"] == expected_notes(item), item_type
        columns = {f["key"]: f["value"] for f in item["fields"]
                   if f["key"] in COLUMNS and f["value"]}
        assert {k: v[2] for k, v in fields.items()} == columns, item_type
        assert e["tags"] == ["t1"], item_type
        # Every value the user kept is in the item read back.
        kept = [v for v in [f["value"] for f in item["fields"]] + [item["notes"]] if v]
        seen = e["notes"] + "".join(v[2] for v in fields.values())
        assert all(v in seen for v in kept), item_type


@pytest.mark.parametrize("args,error", [
    ({"masterPassword": "wrong horse battery"},
     {"code": "wrong_password", "message": "That is not the current master password."}),
    ({"masterPassword": ""},
     {"code": "wrong_password", "message": "That is not the current master password."}),
    ({}, "command export_csv missing required key masterPassword"),
])
def test_export_needs_the_master_password(vault, tmp_path, args, error):
    login(vault, "Mail", [("password", "secret", "hunter2")])
    out = tmp_path / "out.csv"
    vault.harness("dialogs", {"answers": [str(out)]})
    assert vault.error("export_csv", args) == error
    assert not out.exists()
    # No dialog was shown: the queued answer is still there for the next export.
    assert vault.call("export_csv", MASTER)["ok"] == str(out)
    assert "hunter2" in out.read_text()

"""Imports that keep the source's structure: folders, favourites, websites, custom fields,
one-time codes, password history, duplicates, and Bitwarden's JSON export."""
import json
import os

import pytest

FIXTURES = os.path.join(os.path.dirname(__file__), "..", "fixtures")
BITWARDEN = os.path.abspath(os.path.join(FIXTURES, "json", "bitwarden.json"))
ENCRYPTED = os.path.abspath(os.path.join(FIXTURES, "json", "bitwarden-encrypted.json"))
KEEPASSXC = os.path.abspath(os.path.join(FIXTURES, "csv", "keepassxc.csv"))
PASSWORD = "correct horse battery"


def preview(b, path, args=None):
    b.harness("dialogs", {"answers": [str(path)]})
    return b.call("import_preview", args)


def preview_ok(b, path, args=None):
    reply = preview(b, path, args)
    assert "ok" in reply, reply
    return reply["ok"]


def bitwarden(b, path=BITWARDEN):
    return preview_ok(b, path, {"kind": "bitwarden_json"})


def editable(b, item_id):
    e = b.ok("item_get_editable", {"id": item_id})
    return e, {f["key"]: (f["label"], f["kind"], f["value"]) for f in e["fields"]}


def vault_state(b):
    """Everything a failed import must leave as it was."""
    return (sorted((i["name"], i["folder"]) for i in b.ok("items_list")),
            sorted(f["name"] for f in b.ok("folders_list")))


def test_bitwarden_json_preview_counts_and_shows_no_secret(vault):
    got = bitwarden(vault)
    assert (got["format"], got["total"], got["withPasswords"]) == ("Bitwarden JSON", 5, 1)
    assert (got["folders"], got["files"], got["oneTimeCodes"], got["historyEntries"]) == (
        3, 0, 1, 2)
    assert got["skipped"] == 1
    assert got["skippedReasons"] == [{"reason": "In the trash", "count": 1}]
    assert got["notCarried"] == [{"what": "Linked field", "count": 1}]
    assert [(r["name"], r["itemType"], r["folder"], r["favorite"]) for r in got["rows"]] == [
        ("Fastmail", "login", "Internet / Mail", True),
        ("Door codes", "secure_note", "", False),
        ("Visa", "credit_card", "Money", False),
        ("Me", "identity", "", True),
        ("Deploy key", "ssh_key", "Internet", False)]
    text = json.dumps(got)
    for secret in ("correct horse", "older-pass", "blue whale", "JBSWY3DP", "4111", "4711",
                   "123-45-6789", "OPENSSH"):
        assert secret not in text


def test_bitwarden_json_every_field_arrives(vault):
    bitwarden(vault)
    reply = vault.ok("import_commit", {"folderName": None})
    assert reply == {"imported": 5, "failed": 0, "duplicates": 0, "folders": 3, "files": 0,
                     "filesFailed": 0}
    folders = {f["name"]: f["id"] for f in vault.ok("folders_list")}
    assert set(folders) == {"Internet / Mail", "Money", "Internet"}
    items = {i["name"]: i for i in vault.ok("items_list")}

    mail, fields = editable(vault, items["Fastmail"]["id"])
    assert (mail["itemType"], mail["favorite"], mail["folder"]) == (
        "login", True, folders["Internet / Mail"])
    assert fields == {
        "username": ("Username", "text", "alice@fastmail.com"),
        "password": ("Password", "secret", "correct horse battery"),
        "url": ("Website", "url", "https://www.fastmail.com/login"),
        "url_2": ("Website 2", "url", "https://app.fastmail.com"),
        "custom_1": ("Account number", "text", "A-12345"),
        "custom_2": ("Security answer", "secret", "blue whale"),
        "custom_3": ("Newsletter", "text", "false")}
    assert mail["notes"] == "Recovery phone is the old one."
    assert mail["totp"] == "otpauth://totp/Fastmail:alice?secret=JBSWY3DPEHPK3PXP&issuer=Fastmail"
    history = [vault.ok("item_reveal_history", {"id": items["Fastmail"]["id"], "index": i})
               for i in range(2)]
    assert history == ["older-pass-1", "older-pass-2"]
    assert items["Fastmail"]["createdAt"] == 1704164645000  # 2024-01-02T03:04:05Z

    note, fields = editable(vault, items["Door codes"]["id"])
    assert (note["itemType"], note["notes"], fields, note["folder"]) == (
        "secure_note", "Front: 4711\nBack: 0815", {}, None)

    card, fields = editable(vault, items["Visa"]["id"])
    assert card["itemType"] == "credit_card" and card["folder"] == folders["Money"]
    assert fields == {"cardholder": ("Cardholder Name", "text", "Alice Example"),
                      "number": ("Card Number", "secret", "4111111111111111"),
                      "expiry": ("Expires", "text", "4/2029"),
                      "cvv": ("Security Code", "secret", "123"),
                      "custom_1": ("Brand", "text", "Visa")}

    me, fields = editable(vault, items["Me"]["id"])
    assert me["itemType"] == "identity" and me["favorite"] is True
    assert fields == {
        "full_name": ("Full Name", "text", "Ms Alice Example"),
        "email": ("Email", "text", "alice@example.com"),
        "phone": ("Phone", "text", "+1 555 0100"),
        "address": ("Address", "multiline", "1 Main Street\n97477 Springfield\nOR\nUS"),
        "id_number": ("Social Security Number", "secret", "123-45-6789"),
        "custom_1": ("Company", "text", "Example Ltd"),
        "custom_2": ("Username", "text", "alice"),
        "custom_3": ("Passport Number", "secret", "X1234567")}

    key, fields = editable(vault, items["Deploy key"]["id"])
    assert key["itemType"] == "ssh_key" and key["folder"] == folders["Internet"]
    assert fields["private_key"][2].startswith("-----BEGIN OPENSSH PRIVATE KEY-----\n")
    assert fields["public_key"][2] == "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIExample deploy"
    assert fields["custom_1"][0] == "Fingerprint"


def test_reimport_marks_duplicates_and_skips_them_unless_asked(vault):
    bitwarden(vault)
    vault.ok("import_commit", {"folderName": None})
    got = bitwarden(vault)
    assert got["duplicates"] == 5 and all(r["duplicate"] for r in got["rows"])
    reply = vault.ok("import_commit", {"folderName": None})
    assert (reply["imported"], reply["duplicates"], reply["folders"]) == (0, 5, 0)
    assert len(vault.ok("items_list")) == 5
    # Asked to keep them: the second copies go into the same folders.
    bitwarden(vault)
    assert vault.ok("import_commit", {"folderName": None, "includeDuplicates": True})[
        "imported"] == 5
    assert len(vault.ok("items_list")) == 10 and len(vault.ok("folders_list")) == 3


def test_a_changed_password_is_no_duplicate(vault, tmp_path):
    first = tmp_path / "a.csv"
    first.write_text("name,username,password,url\nMail,me,one,https://mail.example/in\n")
    preview_ok(vault, first)
    vault.ok("import_commit", {"folderName": None})
    changed = tmp_path / "b.csv"
    changed.write_text("name,username,password,url\nMail,me,two,https://mail.example/in\n"
                       "Mail,me,one,https://mail.example/other\nMail,me,one,https://other.example\n")
    got = preview_ok(vault, changed)
    assert [r["duplicate"] for r in got["rows"]] == [False, True, False]


def test_csv_keeps_folders_favourites_and_several_websites(vault, tmp_path):
    path = tmp_path / "bw.csv"
    path.write_text(
        "folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,"
        "login_totp\n"
        'Internet/Mail,1,login,,,"PIN: 1234\nHint: blue",0,'
        '"https://a.example/x?q=1,2,https://b.example, android://c@app.example/",me,pw,\n'
        "internet/mail,,login,Second,,,0,https://d.example,you,pw2,\n")
    got = preview_ok(vault, path)
    assert got["format"] == "Bitwarden" and got["folders"] == 1
    assert got["rows"][0]["name"] == "https://a.example/x?q=1,2"
    vault.ok("import_commit", {"folderName": None})
    (folder,) = vault.ok("folders_list")
    assert folder["name"] == "Internet / Mail"  # the second spelling reuses it
    items = {i["name"]: i for i in vault.ok("items_list")}
    first = items["https://a.example/x?q=1,2"]
    assert first["favorite"] is True and items["Second"]["favorite"] is False
    assert {i["folder"] for i in items.values()} == {folder["id"]}
    _, fields = editable(vault, first["id"])
    assert fields == {
        "username": ("Username", "text", "me"), "password": ("Password", "secret", "pw"),
        "url": ("Website", "url", "https://a.example/x?q=1,2"),
        "url_2": ("Website 2", "url", "https://b.example"),
        "url_3": ("Website 3", "url", "android://c@app.example/"),
        "custom_1": ("PIN", "text", "1234"), "custom_2": ("Hint", "text", "blue")}


def test_keepassxc_csv_is_named_and_its_root_group_is_no_folder(vault):
    got = preview_ok(vault, KEEPASSXC)
    assert got["format"] == "KeePassXC"
    assert [r["folder"] for r in got["rows"]] == ["Emails", ""]
    vault.ok("import_commit", {"folderName": None})
    assert [f["name"] for f in vault.ok("folders_list")] == ["Emails"]
    items = {i["name"]: i for i in vault.ok("items_list")}
    assert items["Mailbox"]["createdAt"] == 1767261600000  # 2026-01-01T10:00:00Z


def test_encrypted_bitwarden_export_is_refused(vault):
    assert preview(vault, ENCRYPTED, {"kind": "bitwarden_json"})["error"] == {
        "code": "encrypted_export",
        "message": "That Bitwarden export is encrypted. Export the vault again as unencrypted "
                   "JSON (or as CSV) and import that file."}


BAD_JSON = [
    ("broken", b'{"encrypted": false, "items": [', "bad_import",
     "That file was not recognised as a Bitwarden JSON export."),
    ("no items", b'{"encrypted": false}', "bad_import",
     "That file was not recognised as a Bitwarden JSON export."),
    ("items not a list", b'{"items": {}}', "bad_import",
     "That file was not recognised as a Bitwarden JSON export."),
    ("type as text", b'{"items": [{"type": 1}, {"type": "login", "name": "x"}]}', "bad_import",
     "Item 2 of the export could not be read: invalid type: string \"login\", expected u32"),
    ("password a number", b'{"items": [{"type": 1, "login": {"password": 5}}]}', "bad_import",
     "Item 1 of the export could not be read: invalid type: integer `5`, expected a string"),
    ("folders wrong", b'{"folders": [1], "items": []}', "bad_import",
     "The export's folders could not be read: invalid type: integer `1`, expected struct folder"),
]


@pytest.mark.parametrize("name,content,code,message", BAD_JSON, ids=[c[0] for c in BAD_JSON])
def test_bad_json_is_refused_and_keeps_the_staged_import_and_vault(
        vault, tmp_path, name, content, code, message):
    bitwarden(vault)  # staged before: a bad file replaces nothing
    before = vault_state(vault)
    path = tmp_path / "bad.json"
    path.write_bytes(content)
    assert preview(vault, path, {"kind": "bitwarden_json"})["error"] == {
        "code": code, "message": message}
    assert vault_state(vault) == before
    assert vault.ok("import_commit", {"folderName": None})["imported"] == 5


def test_a_huge_value_refuses_the_whole_file(vault, tmp_path):
    big = "x" * (10 * 1024 * 1024)
    for kind, path, content in [
            ("bitwarden_json", tmp_path / "big.json", json.dumps({"items": [
                {"type": 2, "name": "ok", "notes": "fine"},
                {"type": 1, "name": "big", "login": {"password": big}}]})),
            ("csv", tmp_path / "big.csv", f"name,notes\nok,fine\nbig,{big}\n")]:
        path.write_text(content)
        assert preview(vault, path, {"kind": kind})["error"] == {
            "code": "bad_import",
            "message": "Item 2 holds a value larger than 1 MiB. Nothing was imported."}
    assert vault.error("import_commit", {"folderName": None})["code"] == "nothing_to_import"
    assert vault_state(vault) == ([], [])


@pytest.mark.parametrize("args,key", [
    ({"password": "pw"}, "password"),
    ({"kind": "csv", "keyFile": "/tmp/k.key"}, "keyFile"),
    ({"kind": "bitwarden_json", "password": "pw"}, "password"),
])
def test_a_password_or_key_file_is_only_for_keepass(bridge, args, key):
    assert bridge.error("import_preview", args) == (
        f"invalid args `{key}` for command `import_preview`: only a KeePass database takes it")


def test_each_kind_has_its_own_picker(bridge):
    for kind, filters in [
            ("bitwarden_json", [{"name": "Bitwarden JSON export", "extensions": ["json"]}]),
            ("kdbx", [{"name": "KeePass database", "extensions": ["kdbx"]}])]:
        assert bridge.ok("import_preview", {"kind": kind}) is None
        dialog = bridge.next_event()
        assert dialog["payload"]["filters"] == filters
    assert bridge.error("import_preview", {"kind": "xml"}) == (
        "invalid args `kind` for command `import_preview`: expected csv, bitwarden_json or kdbx")
    bridge.harness("dialogs", {"answers": ["/tmp/db.key"]})
    assert bridge.ok("import_pick_key_file") == "/tmp/db.key"

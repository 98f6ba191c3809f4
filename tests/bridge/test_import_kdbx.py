"""KeePass databases made by keepassxc-cli, imported through the preview and commit."""
import json
import os
import subprocess

import pytest

PASSWORD = "pw of the db"


def cli(cwd, *args, stdin=""):
    subprocess.run(["keepassxc-cli", *args], cwd=cwd, input=stdin.encode(), check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


@pytest.fixture(scope="module")
def databases(tmp_path_factory):
    d = tmp_path_factory.mktemp("kdbx")
    (d / "blob.bin").write_bytes(bytes(range(256)) * 12)
    cli(d, "db-create", "-q", "-p", "-t", "100", "d.kdbx", stdin=f"{PASSWORD}\n{PASSWORD}\n")
    cli(d, "mkdir", "-q", "d.kdbx", "Internet", stdin=PASSWORD + "\n")
    cli(d, "mkdir", "-q", "d.kdbx", "Internet/Mail", stdin=PASSWORD + "\n")
    cli(d, "add", "-q", "-u", "ann", "--url", "https://mail.example", "--notes", "two words",
        "-p", "d.kdbx", "Internet/Mail/Inbox", stdin=f"{PASSWORD}\nhunter2 & <x>\n")
    cli(d, "add", "-q", "-u", "bob", "d.kdbx", "Top", stdin=PASSWORD + "\n")
    cli(d, "attachment-import", "-q", "d.kdbx", "Internet/Mail/Inbox", "blob.bin", "blob.bin",
        stdin=PASSWORD + "\n")
    cli(d, "db-create", "-q", "-t", "100", "--set-key-file", "k.key", "keyed.kdbx")
    cli(d, "add", "-q", "-k", "k.key", "--no-password", "-u", "solo-user", "keyed.kdbx", "Solo")
    return d


def preview(b, path, args):
    b.harness("dialogs", {"answers": [str(path)]})
    return b.call("import_preview", dict(args, kind="kdbx"))


def names(b):
    return sorted((i["name"], i["folder"]) for i in b.ok("items_list"))


def test_a_database_comes_in_with_its_groups_fields_and_attachment(vault, databases):
    reply = preview(vault, databases / "d.kdbx", {"password": PASSWORD})
    assert "ok" in reply, reply
    got = reply["ok"]
    # Folders are made for groups that hold entries: "Internet" holds only a group.
    assert (got["total"], got["folders"], got["files"]) == (2, 1, 1)
    assert "hunter2" not in json.dumps(got)
    assert vault.ok("import_commit", {"folderName": None})["imported"] == 2

    folders = {f["id"]: f["name"] for f in vault.ok("folders_list")}
    items = {i["name"]: i for i in vault.ok("items_list")}
    assert folders[items["Inbox"]["folder"]] == "Internet / Mail"
    assert items["Top"]["folder"] is None
    fields = {f["key"]: f["value"] for f in
              vault.ok("item_get_editable", {"id": items["Inbox"]["id"]})["fields"]}
    assert (fields["username"], fields["password"], fields["url"]) == (
        "ann", "hunter2 & <x>", "https://mail.example")
    files = vault.ok("files_list")
    assert [(f["name"], f["size"]) for f in files] == [("blob.bin", 3072)]


def test_a_key_file_opens_its_database(vault, databases):
    reply = preview(vault, databases / "keyed.kdbx", {"keyFile": str(databases / "k.key")})
    assert reply["ok"]["total"] == 1, reply


@pytest.mark.parametrize("args,code", [
    ({"password": "not it"}, "wrong_key"),
    ({}, "wrong_key"),
    ({"password": PASSWORD, "keyFile": "/nonexistent/k.key"}, "bad_key_file"),
])
def test_a_wrong_key_is_named_and_changes_nothing(vault, databases, args, code):
    assert "ok" in preview(vault, databases / "d.kdbx", {"password": PASSWORD})
    before = names(vault)
    assert preview(vault, databases / "d.kdbx", args)["error"]["code"] == code
    assert names(vault) == before
    # The import staged before the failed preview is still the one committed.
    assert vault.ok("import_commit", {"folderName": None})["imported"] == 2


def test_a_damaged_database_is_refused(vault, databases, tmp_path):
    data = bytearray((databases / "d.kdbx").read_bytes())
    data[len(data) // 2] ^= 0x40
    bad = tmp_path / "bad.kdbx"
    bad.write_bytes(bytes(data))
    assert preview(vault, bad, {"password": PASSWORD})["error"]["code"] in (
        "damaged_import", "wrong_key")
    assert names(vault) == []

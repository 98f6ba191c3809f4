"""Folder commands: name rules, uniqueness regardless of case, deletion re-homes items."""
from wfbridge import CHEAP_KDF

NEEDS_NAME = {"code": "invalid_name", "message": "A folder needs a name."}
CONTROL = {"code": "invalid_name",
           "message": "A folder name cannot contain line breaks or control characters."}
TOO_LONG = {"code": "invalid_name", "message": "A folder name can be at most 64 characters."}
TAKEN = {"code": "name_taken", "message": "A folder with that name already exists."}
NOT_FOUND = {"code": "not_found", "message": "That item no longer exists."}
BAD = {"code": "bad_identifier", "message": "That reference is not valid."}
UNKNOWN_ID = "0" * 31 + "1"


def item(folder):
    return {"itemType": "secure_note", "name": "n", "folder": folder, "tags": [],
            "favorite": False, "fields": [], "notes": ""}


def test_create_validates_and_trims(vault):
    work = vault.ok("folder_create", {"name": "  Work  "})
    assert vault.ok("folders_list") == [{"id": work, "name": "Work", "parent": None,
                                         "itemCount": 0}]
    assert vault.error("folder_create", {"name": "work"}) == TAKEN
    cases = [("   ", NEEDS_NAME), ("", NEEDS_NAME), ("a\nb", CONTROL), ("a\tb", CONTROL),
             ("a\u0085b", CONTROL), ("x" * 65, TOO_LONG)]
    for name, err in cases:
        assert vault.error("folder_create", {"name": name}) == err, repr(name)
    for name in ["x" * 64, "\U0001F426" * 64, "Two Words"]:
        vault.ok("folder_create", {"name": name})
    assert [f["name"] for f in vault.ok("folders_list")] == [
        "Work", "x" * 64, "\U0001F426" * 64, "Two Words"]


def test_rename(vault):
    work = vault.ok("folder_create", {"name": "Work"})
    vault.ok("folder_create", {"name": "Home"})
    assert vault.ok("folder_rename", {"id": work, "name": "WORK"}) is None
    assert vault.ok("folders_list")[0]["name"] == "WORK"
    assert vault.error("folder_rename", {"id": work, "name": " home "}) == TAKEN
    assert vault.error("folder_rename", {"id": work, "name": "\n"}) == NEEDS_NAME
    assert vault.error("folder_rename", {"id": UNKNOWN_ID, "name": "Other"}) == NOT_FOUND
    assert vault.error("folder_rename", {"id": "xyz", "name": ""}) == BAD
    assert vault.ok("folders_list")[0]["name"] == "WORK"


def test_delete_unfiles_items_and_counts_direct_items(vault):
    work = vault.ok("folder_create", {"name": "Work"})
    home = vault.ok("folder_create", {"name": "Home"})
    ids = [vault.ok("item_create", {"input": item(work)}) for _ in range(3)]
    vault.ok("item_create", {"input": item(home)})
    counts = {f["id"]: f["itemCount"] for f in vault.ok("folders_list")}
    assert counts == {work: 3, home: 1}
    assert vault.ok("folder_delete", {"id": work}) is None
    assert [f["id"] for f in vault.ok("folders_list")] == [home]
    folders = {s["id"]: s["folder"] for s in vault.ok("items_list")}
    assert all(folders[i] is None for i in ids)
    assert vault.error("folder_delete", {"id": work}) == NOT_FOUND
    assert vault.error("folder_delete", {"id": "xyz"}) == BAD


def test_without_vault_or_locked(bridge):
    no_vault = {"code": "no_vault", "message": "No vault has been created yet."}
    assert bridge.error("folders_list") == no_vault
    assert bridge.error("folder_create", {"name": "Work"}) == no_vault
    # Name rules come before the vault is looked at.
    assert bridge.error("folder_create", {"name": " "}) == NEEDS_NAME
    bridge.harness("kdf", CHEAP_KDF)
    bridge.ok("vault_create", {"password": "correct horse battery"})
    work = bridge.ok("folder_create", {"name": "Work"})
    bridge.ok("vault_lock")
    locked = {"code": "locked", "message": "The vault is locked."}
    assert bridge.error("folders_list") == locked
    assert bridge.error("folder_rename", {"id": work, "name": "W"}) == locked
    assert bridge.error("folder_delete", {"id": work}) == locked
    assert bridge.error("folder_delete", {"id": "xyz"}) == BAD

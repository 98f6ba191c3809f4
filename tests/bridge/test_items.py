"""Item commands end to end: templates, create/update, views, reveals, history, deletion."""
from wfbridge import CHEAP_KDF

BAD = {"code": "bad_identifier", "message": "That reference is not valid."}
NOT_FOUND = {"code": "not_found", "message": "That item no longer exists."}
LOCKED = {"code": "locked", "message": "The vault is locked."}
NO_VAULT = {"code": "no_vault", "message": "No vault has been created yet."}
UNKNOWN_ID = "0" * 31 + "1"

SUMMARY_MEMBERS = ["id", "itemType", "name", "folder", "tags", "favorite", "createdAt",
                   "updatedAt", "lastUsedAt", "urlHost", "userName", "hasTotp", "attachmentCount",
                   "strengthBits", "strengthLevel"]
VIEW_MEMBERS = ["id", "itemType", "name", "folder", "tags", "favorite", "createdAt", "updatedAt",
                "fields", "hasNotes", "hasTotp", "history", "attachmentCount", "strengthLevel",
                "strengthBits"]
EDITABLE_MEMBERS = ["id", "itemType", "name", "folder", "tags", "favorite", "fields", "notes",
                    "totp"]


def field(key, value, kind="text", label=None):
    return {"key": key, "label": label or key, "kind": kind, "value": value}


def login(name="Mail", password="hunter2", url="https://mail.example.com/", **extra):
    item = {"itemType": "login", "name": name, "tags": [], "favorite": False,
            "fields": [field("username", "me"), field("password", password, "secret"),
                       field("url", url, "url")],
            "notes": ""}
    item.update(extra)
    return item


def create(b, item):
    item_id = b.ok("item_create", {"input": item})
    assert isinstance(item_id, str) and len(item_id) == 32
    return item_id


def editable_input(b, item_id):
    """The editor's round trip: the editable view rebuilt into an ItemInput."""
    ed = b.ok("item_get_editable", {"id": item_id})
    return {k: ed[k] for k in ("itemType", "name", "folder", "tags", "favorite", "fields",
                                "notes", "totp")}


def with_password(item, password):
    item = dict(item)
    item["fields"] = [dict(f, value=password) if f["key"] == "password" else f
                      for f in item["fields"]]
    return item


def test_templates(bridge):
    assert bridge.ok("item_template", {"itemType": "secure_note"}) == []
    assert bridge.ok("item_template", {"itemType": "login"}) == [
        {"key": "username", "label": "Username", "kind": "text", "value": ""},
        {"key": "password", "label": "Password", "kind": "secret", "value": ""},
        {"key": "url", "label": "Website", "kind": "url", "value": ""}]
    api = bridge.ok("item_template", {"itemType": "api_key"})
    assert api[1] == {"key": "password", "label": "API Key", "kind": "secret", "value": ""}
    assert bridge.error("item_template", {"itemType": "note"}) == (
        "invalid args `itemType` for command `item_template`: unknown variant `note`, expected one "
        "of `login`, `secure_note`, `credit_card`, `identity`, `api_key`, `ssh_key`, `wi_fi`, "
        "`software_license`, `recovery_codes`, `totp`, `custom_secret`")
    assert bridge.error("item_template", {}) == "command item_template missing required key itemType"


def test_input_decoding_errors_come_first(bridge):
    # No vault at all: argument errors are still plain strings, before anything else.
    bad_kind = login(fields=[field("k", "v", "password")])
    assert bridge.error("item_create", {"input": bad_kind}) == (
        "invalid args `input` for command `item_create`: unknown variant `password`, expected "
        "one of `text`, `secret`, `url`, `multiline`")
    missing = login()
    del missing["favorite"]
    assert bridge.error("item_create", {"input": missing}) == (
        "invalid args `input` for command `item_create`: missing field `favorite`")
    assert bridge.error("item_create", {}) == "command item_create missing required key input"
    assert bridge.error("item_get", {"id": 5}) == (
        "invalid args `id` for command `item_get`: invalid type: integer `5`, expected a string")
    assert bridge.error("item_reveal_history", {"id": UNKNOWN_ID, "index": -1}).startswith(
        "invalid args `index` for command `item_reveal_history`: ")
    assert bridge.error("item_update", {"id": "xyz", "input": login()}) == BAD


def test_without_vault_or_locked(bridge):
    for cmd, args in [("items_list", {}), ("item_get", {"id": UNKNOWN_ID}),
                      ("item_create", {"input": login()}), ("item_delete", {"id": UNKNOWN_ID})]:
        assert bridge.error(cmd, args) == NO_VAULT, cmd
    bridge.harness("kdf", CHEAP_KDF)
    assert bridge.ok("vault_create", {"password": "correct horse battery"}) is None
    item_id = create(bridge, login())
    assert bridge.ok("vault_lock") is None
    for cmd, args in [("items_list", {}), ("item_get", {"id": item_id}),
                      ("item_get_editable", {"id": item_id}),
                      ("item_reveal_field", {"id": item_id, "fieldKey": "password"}),
                      ("item_create", {"input": login()}),
                      ("item_toggle_favorite", {"id": item_id}),
                      ("item_summary", {"id": item_id}),
                      ("item_clear_history", {"id": item_id})]:
        assert bridge.error(cmd, args) == LOCKED, cmd
    # A malformed id is refused before the vault is looked at.
    for cmd in ["item_get", "item_delete", "item_mark_used", "item_toggle_favorite",
                "item_summary"]:
        assert bridge.error(cmd, {"id": "xyz"}) == BAD, cmd


def test_unknown_id_is_not_found(vault):
    for cmd, args in [("item_get", {}), ("item_get_editable", {}),
                      ("item_reveal_field", {"fieldKey": "password"}),
                      ("item_reveal_history", {"index": 0}), ("item_update", {"input": login()}),
                      ("item_delete", {}), ("item_toggle_favorite", {}), ("item_mark_used", {}),
                      ("item_summary", {}),
                      ("item_restore_password", {"index": 0}), ("item_clear_history", {})]:
        assert vault.error(cmd, dict(args, id=UNKNOWN_ID)) == NOT_FOUND, cmd
        assert vault.error(cmd, dict(args, id=UNKNOWN_ID.upper())) == NOT_FOUND, cmd


def test_create_list_and_views(vault):
    item_id = create(vault, login(name="  Mail  ", tags=[" work ", "", "work"], notes="pin 1234",
                                  totp=" JBSWY3DPEHPK3PXP ",
                                  url="https://me:pw@Mail.EXAMPLE.com:8443/inbox?x=1"))
    [summary] = vault.ok("items_list")
    assert list(summary) == SUMMARY_MEMBERS
    assert summary["id"] == item_id and summary["name"] == "Mail"
    assert summary["tags"] == ["work", "work"]
    assert summary["urlHost"] == "mail.example.com"
    assert summary["folder"] is None and summary["lastUsedAt"] is None
    assert summary["hasTotp"] is True and summary["attachmentCount"] == 0
    assert summary["createdAt"] == summary["updatedAt"] > 0
    assert isinstance(summary["strengthBits"], int)
    assert summary["strengthLevel"] in ("weak", "fair", "good", "strong")

    view = vault.ok("item_get", {"id": item_id})
    assert list(view) == VIEW_MEMBERS
    assert view["fields"][1] == {"key": "password", "label": "password", "kind": "secret",
                                 "value": None, "hasValue": True}
    assert view["fields"][0]["value"] == "me"
    assert view["hasNotes"] is True and view["hasTotp"] is True and view["history"] == []
    assert "pin 1234" not in str(view) and "hunter2" not in str(view)

    ed = vault.ok("item_get_editable", {"id": item_id})
    assert list(ed) == EDITABLE_MEMBERS
    assert ed["fields"][1]["value"] == "hunter2" and "hasValue" not in ed["fields"][1]
    assert ed["notes"] == "pin 1234" and ed["totp"] == "JBSWY3DPEHPK3PXP"

    # An empty field list stores no fields, whatever the type.
    bare = create(vault, login(name="Bare", fields=[]))
    assert vault.ok("item_get", {"id": bare})["fields"] == []
    assert [s["strengthBits"] for s in vault.ok("items_list") if s["id"] == bare] == [None]


def test_malformed_folder_writes_nothing_but_unknown_folder_is_kept(vault):
    assert vault.error("item_create", {"input": login(folder="nope")}) == BAD
    assert vault.ok("items_list") == []
    ghost = "ab" * 16
    item_id = create(vault, login(folder=ghost.upper()))
    assert vault.ok("item_get", {"id": item_id})["folder"] == ghost


def test_list_sorts_by_lower_cased_name_stably(vault):
    for name in ["beta", "Alpha", "Adobe 10", "alpha", "Äpfel", "Adobe 2", "al"]:
        create(vault, login(name=name))
    names = [s["name"] for s in vault.ok("items_list")]
    assert names == ["Adobe 2", "Adobe 10", "al", "Alpha", "alpha", "beta", "Äpfel"]


def test_user_name_is_listed_for_the_types_that_sign_in(vault):
    cases = [  # item type, fields, user name listed
        ("login", [field("username", "  ann@example.org ")], "ann@example.org"),
        ("ssh_key", [field("host", "git.example.org"), field("username", "git")], "git"),
        ("identity", [field("full_name", "Ann"), field("email", "ann@example.org")],
         "ann@example.org"),
        ("login", [field("username", "   ")], None),
        ("credit_card", [field("cardholder", "Ann")], None),
        ("secure_note", [field("username", "not a sign-in")], None),
    ]
    ids = [create(vault, {"itemType": t, "name": f"n{i}", "tags": [], "favorite": False,
                          "fields": fields, "notes": ""})
           for i, (t, fields, _) in enumerate(cases)]
    listed = {s["id"]: s["userName"] for s in vault.ok("items_list")}
    assert [listed[i] for i in ids] == [want for _, _, want in cases]
    # An edit follows the field, and the name survives a lock.
    item = editable_input(vault, ids[0])
    item["fields"][0]["value"] = "bob"
    vault.ok("item_update", {"id": ids[0], "input": item})
    vault.ok("vault_lock")
    vault.ok("vault_unlock", {"password": "correct horse battery"})
    assert {s["id"]: s["userName"] for s in vault.ok("items_list")}[ids[0]] == "bob"


def test_reveal_field_and_notes(vault):
    item_id = create(vault, login(notes="the notes",
                                  fields=[field("notes", "a field"), field("pin", "1", "secret"),
                                          field("pin", "2", "secret")]))
    reveal = lambda key: vault.ok("item_reveal_field", {"id": item_id, "fieldKey": key})
    assert reveal("notes") == "the notes"
    assert reveal("pin") == "1"
    assert vault.error("item_reveal_field", {"id": item_id, "fieldKey": "PIN"}) == NOT_FOUND


def test_update_history_reveal_and_restore(vault):
    item_id = create(vault, login(password="a"))
    created = vault.ok("item_get", {"id": item_id})["createdAt"]
    row = vault.ok("item_mark_used", {"id": item_id})
    used = vault.ok("items_list")[0]["lastUsedAt"]
    assert used is not None
    # The answer is the changed row as the list gives it.
    assert row == vault.ok("items_list")[0]

    base = editable_input(vault, item_id)
    assert vault.ok("item_update", {"id": item_id, "input": with_password(base, "a")}) is None
    assert vault.ok("item_get", {"id": item_id})["history"] == []
    assert vault.ok("item_update", {"id": item_id,
                                    "input": with_password(dict(base, itemType="wi_fi"), "b")}) is None
    view = vault.ok("item_get", {"id": item_id})
    assert len(view["history"]) == 1 and view["history"][0] >= created
    assert view["itemType"] == "wi_fi" and view["createdAt"] == created
    assert vault.ok("items_list")[0]["lastUsedAt"] == used
    assert vault.ok("item_reveal_history", {"id": item_id, "index": 0}) == "a"
    assert vault.error("item_reveal_history", {"id": item_id, "index": 1}) == NOT_FOUND
    # Emptying the password keeps nothing.
    assert vault.ok("item_update", {"id": item_id, "input": with_password(base, "")}) is None
    assert len(vault.ok("item_get", {"id": item_id})["history"]) == 1

    # Restore "a" over "": no new entry (nothing to keep), value and dates refreshed.
    assert vault.ok("item_restore_password", {"id": item_id, "index": 0}) is None
    assert vault.ok("item_reveal_field", {"id": item_id, "fieldKey": "password"}) == "a"
    view = vault.ok("item_get", {"id": item_id})
    assert len(view["history"]) == 1 and view["strengthBits"] is not None
    # Restore entry 0 while the current value equals it: history unchanged.
    assert vault.ok("item_restore_password", {"id": item_id, "index": 0}) is None
    assert len(vault.ok("item_get", {"id": item_id})["history"]) == 1
    # Change to "c", then restore "a": "c" joins the history, "a" stays in it.
    assert vault.ok("item_update", {"id": item_id, "input": with_password(base, "c")}) is None
    assert vault.ok("item_restore_password", {"id": item_id, "index": 0}) is None
    assert [vault.ok("item_reveal_history", {"id": item_id, "index": i}) for i in range(3)] == [
        "a", "a", "c"]
    assert vault.error("item_restore_password", {"id": item_id, "index": 3}) == NOT_FOUND

    assert vault.ok("item_clear_history", {"id": item_id}) is None
    assert vault.ok("item_get", {"id": item_id})["history"] == []
    assert vault.ok("item_reveal_field", {"id": item_id, "fieldKey": "password"}) == "a"


def test_restore_appends_missing_password_field(vault):
    item_id = create(vault, login(password="first"))
    base = editable_input(vault, item_id)
    vault.ok("item_update", {"id": item_id, "input": with_password(base, "second")})
    no_password = dict(base, fields=[field("username", "me")])
    vault.ok("item_update", {"id": item_id, "input": no_password})
    assert vault.ok("item_restore_password", {"id": item_id, "index": 0}) is None
    fields = vault.ok("item_get_editable", {"id": item_id})["fields"]
    assert fields[-1] == {"key": "password", "label": "password", "kind": "secret",
                          "value": "first"}


def test_history_off_adds_nothing_and_keeps_existing(vault):
    item_id = create(vault, login(password="one"))
    base = editable_input(vault, item_id)
    vault.ok("item_update", {"id": item_id, "input": with_password(base, "two")})
    vault.ok("settings_set", {"settings": {"keepPasswordHistory": False}})
    vault.ok("item_update", {"id": item_id, "input": with_password(base, "three")})
    assert len(vault.ok("item_get", {"id": item_id})["history"]) == 1
    vault.ok("item_restore_password", {"id": item_id, "index": 0})
    assert len(vault.ok("item_get", {"id": item_id})["history"]) == 1


def test_favorite_toggle_and_delete(vault):
    ids = [create(vault, login(name=n)) for n in ["a", "b", "c"]]
    before = vault.ok("items_list")[0]["updatedAt"]
    assert vault.ok("item_toggle_favorite", {"id": ids[0]}) is True
    assert vault.ok("item_toggle_favorite", {"id": ids[0]}) is False
    assert vault.ok("items_list")[0]["updatedAt"] == before
    # One row, as the listing has it, after each change.
    for item_id in ids:
        assert vault.ok("item_summary", {"id": item_id}) == next(
            s for s in vault.ok("items_list") if s["id"] == item_id)
    assert vault.ok("item_delete", {"id": ids[1]}) is None
    assert [s["id"] for s in vault.ok("items_list")] == [ids[0], ids[2]]
    assert vault.error("item_get", {"id": ids[1]}) == NOT_FOUND
    assert vault.error("item_delete", {"id": ids[1]}) == NOT_FOUND


def test_items_survive_lock_and_unlock(vault):
    item_id = create(vault, login(password="kept"))
    vault.ok("vault_lock")
    assert vault.ok("vault_unlock", {"password": "correct horse battery"}) is None
    assert vault.ok("item_reveal_field", {"id": item_id, "fieldKey": "password"}) == "kept"

"""Clipboard copies with delayed clear, the clear at lock, and opening links."""

import pytest

from wfbridge import CHEAP_KDF

NOTHING = {"code": "empty_field", "message": "There is nothing to copy."}
UNSAFE = {"code": "unsafe_url",
          "message": "That address is not a normal web link, so it will not be opened."}
NOT_FOUND = {"code": "not_found", "message": "That item no longer exists."}


def clip(b):
    return b.harness("clipboard")["ok"]["text"]


def set_clip(b, text):
    b.harness("clipboard", {"set": text})


def names(events):
    return [e["event"] for e in events]


def unlocked_vault(b, fields, notes=""):
    b.harness("kdf", CHEAP_KDF)
    assert b.ok("vault_create", {"password": "correct horse battery staple"}) is None
    item = b.ok("item_create", {"input": {
        "itemType": "login", "name": "Example", "tags": [], "favorite": False,
        "fields": [{"key": k, "label": k.title(), "kind": kind, "value": v}
                   for k, kind, v in fields],
        "notes": notes}})
    b.queued_events()
    return item


def test_copy_then_delayed_clear_and_superseded_copy(bridge):
    bridge.ok("settings_set", {"settings": {"clipboardClearSecs": 5}})
    assert bridge.ok("clipboard_copy", {"value": "first"}) is None
    assert bridge.next_event() == {"event": "clipboard:copied", "payload": 5}
    assert bridge.ok("clipboard_copy", {"value": "second"}) is None
    assert bridge.next_event() == {"event": "clipboard:copied", "payload": 5}
    assert clip(bridge) == "second"
    # Only the second copy's clear acts: exactly one "cleared". The first copy's
    # timer ran out before it and found the counter moved.
    assert bridge.next_event(timeout=30) == {"event": "clipboard:cleared", "payload": None}
    assert clip(bridge) == ""
    assert bridge.queued_events() == []


def test_user_copy_in_between_is_left_alone(bridge):
    bridge.harness("clipboard", {"holdTimers": True})
    bridge.ok("settings_set", {"settings": {"clipboardClearSecs": 5}})
    bridge.ok("clipboard_copy", {"value": "secret"})
    bridge.queued_events()
    set_clip(bridge, "user text")
    bridge.harness("clipboard", {"runTimers": True})  # the clear's delay has passed
    assert bridge.queued_events() == []
    assert clip(bridge) == "user text"
    # A held clear does act on a clipboard that still holds the copy.
    bridge.ok("clipboard_copy", {"value": "again"})
    bridge.queued_events()
    bridge.harness("clipboard", {"runTimers": True})
    assert bridge.queued_events() == [{"event": "clipboard:cleared", "payload": None}]
    assert clip(bridge) == ""


def test_copy_refusals(bridge):
    assert bridge.error("clipboard_copy", {"value": ""}) == NOTHING
    assert bridge.error("clipboard_copy", {}) == \
        "command clipboard_copy missing required key value"
    bridge.harness("clipboard", {"failWrite": True})
    assert bridge.error("clipboard_copy", {"value": "x"}) == {
        "code": "clipboard_error", "message": "The clipboard could not be written."}
    assert bridge.queued_events() == []


def test_clipboard_clear_empties_foreign_text_without_event(bridge):
    set_clip(bridge, "never copied by Wrenfold")
    assert bridge.ok("clipboard_clear") is None
    assert clip(bridge) == ""
    # A write failure is ignored.
    bridge.harness("clipboard", {"failWrite": True})
    assert bridge.ok("clipboard_clear") is None
    assert bridge.queued_events() == []


def test_lock_clears_a_copied_secret(bridge):
    item = unlocked_vault(bridge, [("password", "secret", "pa55word")])
    assert bridge.ok("item_copy_field", {"id": item, "fieldKey": "password"}) is None
    assert clip(bridge) == "pa55word"
    assert bridge.next_event()["event"] == "clipboard:copied"
    bridge.ok("vault_lock")
    assert names(bridge.queued_events()) == ["clipboard:cleared", "vault:locked"]
    assert clip(bridge) == ""


def test_lock_keeps_what_the_user_copied_since(bridge):
    item = unlocked_vault(bridge, [("password", "secret", "pa55word")])
    bridge.ok("item_copy_field", {"id": item, "fieldKey": "password"})
    bridge.queued_events()
    set_clip(bridge, "mine")
    bridge.ok("vault_lock")
    assert names(bridge.queued_events()) == ["vault:locked"]
    assert clip(bridge) == "mine"


def test_lock_that_cannot_read_the_clipboard_reports_it(bridge):
    item = unlocked_vault(bridge, [("password", "secret", "pa55word")])
    bridge.ok("item_copy_field", {"id": item, "fieldKey": "password"})
    bridge.queued_events()
    bridge.harness("clipboard", {"failRead": True})
    bridge.ok("vault_lock")
    assert names(bridge.queued_events()) == ["clipboard:clear-failed", "vault:locked"]
    assert clip(bridge) == "pa55word"


def test_item_copy_field(bridge):
    item = unlocked_vault(bridge, [("username", "text", "alice"), ("password", "secret", ""),
                                   ("username", "text", "second")], notes="the notes")
    bridge.ok("item_copy_field", {"id": item, "fieldKey": "username"})
    assert clip(bridge) == "alice"  # the first field with the key
    bridge.ok("item_copy_field", {"id": item, "fieldKey": "notes"})
    assert clip(bridge) == "the notes"
    assert bridge.error("item_copy_field", {"id": item, "fieldKey": "password"}) == NOTHING
    assert bridge.error("item_copy_field", {"id": item, "fieldKey": "pin"}) == NOT_FOUND
    assert bridge.error("item_copy_field", {"id": "0" * 32, "fieldKey": "username"}) == NOT_FOUND
    assert bridge.error("item_copy_field", {"id": "xyz", "fieldKey": "username"})["code"] == \
        "bad_identifier"
    # Copying does not mark the item used.
    listed = [i for i in bridge.ok("items_list") if i["id"] == item]
    assert listed[0]["lastUsedAt"] is None


def test_item_copy_history(bridge):
    item = unlocked_vault(bridge, [("password", "secret", "first one")])
    edited = bridge.ok("item_get_editable", {"id": item})
    update = {k: edited[k] for k in ("itemType", "name", "folder", "tags", "favorite", "notes",
                                     "totp")}
    for pw in ("second one", "third one"):
        update["fields"] = [{"key": "password", "label": "Password", "kind": "secret",
                             "value": pw}]
        bridge.ok("item_update", {"id": item, "input": update})
    bridge.queued_events()
    for index, old in [(0, "first one"), (1, "second one")]:
        assert bridge.ok("item_copy_history", {"id": item, "index": index}) is None
        assert clip(bridge) == old
        assert bridge.next_event()["event"] == "clipboard:copied"
    assert bridge.error("item_copy_history", {"id": item, "index": 2}) == NOT_FOUND
    assert bridge.error("item_copy_history", {"id": "0" * 32, "index": 0}) == NOT_FOUND
    bridge.ok("vault_lock")
    assert bridge.error("item_copy_history", {"id": item, "index": 0})["code"] == "locked"


def test_item_commands_without_an_unlocked_vault(bridge):
    args = {"id": "a" * 32, "fieldKey": "url"}
    assert bridge.error("item_copy_field", args)["code"] == "no_vault"
    assert bridge.error("open_url", args)["code"] == "no_vault"
    bridge.harness("kdf", CHEAP_KDF)
    bridge.ok("vault_create", {"password": "correct horse battery staple"})
    bridge.ok("vault_lock")
    assert bridge.error("item_copy_field", args)["code"] == "locked"
    assert bridge.error("open_url", args)["code"] == "locked"


@pytest.mark.parametrize("value,ok", [
    ("https://example.com/login", True),
    ("HTTPS://Example.COM/Path", True),
    ("  http://example.com  ", True),
    ("javascript:alert(1)", False),
    ("file:///etc/passwd", False),
    ("example.com", False),
    ("", False),
    ("-https://example.com", False),
])
def test_open_url(bridge, value, ok):
    item = unlocked_vault(bridge, [("url", "url", value), ("website", "text", "https://b.example")])
    if ok:
        assert bridge.ok("open_url", {"id": item, "fieldKey": "url"}) is None
        # The opener gets the value exactly as stored: case and spaces kept.
        assert bridge.harness("opened")["ok"] == [value]
    else:
        assert bridge.error("open_url", {"id": item, "fieldKey": "url"}) == UNSAFE
        assert bridge.harness("opened")["ok"] == []


def test_open_url_other_keys_and_opener_failure(bridge):
    item = unlocked_vault(bridge, [("website", "text", "https://b.example")],
                          notes="https://notes.example")
    assert bridge.ok("open_url", {"id": item, "fieldKey": "website"}) is None
    # "notes" is no special name here.
    assert bridge.error("open_url", {"id": item, "fieldKey": "notes"}) == NOT_FOUND
    bridge.harness("opened", {"fail": True})
    assert bridge.error("open_url", {"id": item, "fieldKey": "website"}) == {
        "code": "open_failed", "message": "The link could not be opened."}
    assert bridge.harness("opened")["ok"] == ["https://b.example", "https://b.example"]


def test_secrets_are_marked_for_clipboard_managers_and_plain_values_are_not(bridge):
    item = unlocked_vault(bridge, [("username", "text", "alice"),
                                   ("password", "secret", "pa55word"),
                                   ("url", "url", "https://example.com"),
                                   ("address", "multiline", "1 Main St\nTown")],
                          notes="the notes")

    def marked():
        return bridge.harness("clipboard")["ok"].get("secret", False)

    cases = [("username", False), ("password", True), ("url", False), ("address", False),
             ("notes", True)]
    for key, secret in cases:
        assert bridge.ok("item_copy_field", {"id": item, "fieldKey": key}) is None
        assert marked() is secret, key
    bridge.ok("clipboard_copy", {"value": "generated-Pa55phrase"})
    assert marked() is True
    set_clip(bridge, "the user's own text")
    assert marked() is False
    bridge.ok("clipboard_copy", {"value": "generated-Pa55phrase"})
    bridge.ok("clipboard_clear")
    assert clip(bridge) == "" and marked() is False

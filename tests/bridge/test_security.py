"""The security report, reuse groups and guidance over a real vault."""
from wfbridge import CHEAP_KDF

LOCKED = {"code": "locked", "message": "The vault is locked."}
NO_VAULT = {"code": "no_vault", "message": "No vault has been created yet."}
SHARED = "Kq8#vN2$pX7!mR4@wT9&zL3"  # long and random: rated strong


def login(b, name, password, totp=""):
    fields = [{"key": "username", "label": "Username", "kind": "text", "value": "me"},
              {"key": "password", "label": "Password", "kind": "secret", "value": password}]
    return b.ok("item_create", {"input": {"itemType": "login", "name": name, "tags": [],
                                          "favorite": False, "fields": fields, "notes": "",
                                          "totp": totp}})


def summary_of(report):
    """What security_summary must answer, from the full report."""
    return {"score": report["score"], "counts": report["counts"],
            "issueCount": len(report["issues"]), "empty": report["empty"]}


def test_state_errors_and_guidance_without_a_vault(bridge):
    for cmd in ("security_report", "security_summary", "security_reuse_groups"):
        assert bridge.error(cmd) == NO_VAULT
    guidance = bridge.ok("security_guidance")
    assert [g["kind"] for g in guidance] == ["weak", "reused", "stale", "missing_totp"]
    assert list(guidance[0]) == ["kind", "what", "why", "how"]
    assert guidance[3]["what"] == "This account has no second factor stored here"
    bridge.harness("kdf", CHEAP_KDF)
    bridge.ok("vault_create", {"password": "correct horse battery"})
    assert bridge.ok("security_report") == {
        "score": 100, "counts": {"weak": 0, "reused": 0, "stale": 0, "missingTotp": 0,
                                 "strong": 0, "totalWithPasswords": 0},
        "issues": [], "empty": True}
    assert bridge.ok("security_summary") == summary_of(bridge.ok("security_report"))
    bridge.ok("vault_lock")
    for cmd in ("security_report", "security_summary", "security_reuse_groups"):
        assert bridge.error(cmd) == LOCKED
    assert bridge.ok("security_guidance") == guidance


def test_shared_passwords_follow_saves(bridge):
    bridge.harness("kdf", CHEAP_KDF)
    bridge.ok("vault_create", {"password": "correct horse battery"})
    mail = login(bridge, "Mail", SHARED)
    bank = login(bridge, "bank", SHARED)
    report = bridge.ok("security_report")
    assert report["score"] == 45 and report["empty"] is False
    assert report["counts"] == {"weak": 0, "reused": 2, "stale": 0, "missingTotp": 2,
                                "strong": 2, "totalWithPasswords": 2}
    assert [(i["kind"], i["itemName"]) for i in report["issues"]] == [
        ("reused", "bank"), ("reused", "Mail"), ("missing_totp", "bank"), ("missing_totp", "Mail")]
    assert report["issues"][0] == {"kind": "reused", "severity": "critical", "itemId": bank,
                                   "itemName": "bank", "detail": "Shared with 1 other item(s).",
                                   "sharedWith": ["Mail"]}
    assert "sharedWith" not in report["issues"][2]
    assert bridge.ok("security_summary") == summary_of(report)
    assert bridge.ok("security_reuse_groups") == [
        {"items": [{"id": bank, "name": "bank"}, {"id": mail, "name": "Mail"}]}]

    # Changing one password ends the reuse; its tag follows the save.
    editable = bridge.ok("item_get_editable", {"id": bank})
    for f in editable["fields"]:
        if f["key"] == "password":
            f["value"] = SHARED + "-bank"
    bridge.ok("item_update", {"id": bank, "input": {k: editable[k] for k in (
        "itemType", "name", "folder", "tags", "favorite", "fields", "notes", "totp")}})
    assert bridge.ok("security_reuse_groups") == []
    report = bridge.ok("security_report")
    assert report["counts"]["reused"] == 0
    assert bridge.ok("security_summary") == summary_of(report)

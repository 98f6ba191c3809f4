"""One-time codes: preview of typed setup text, an item's code, copying it."""
import time

from wfbridge import CHEAP_KDF

INVALID = {"code": "invalid_totp",
           "message": "That does not look like an authenticator secret or setup link."}
SEED_SHA1 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"
SEED_SHA512 = ("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"
               "GEZDGNBVGY3TQOJQGEZDGNA=")


def at_second(b, t):
    """Shifts the core's wall clock so that "now" is t seconds (plus half a second)."""
    offset = int(t * 1000 + 500 - time.time() * 1000)
    b.harness("clock", {"wallOffsetMs": offset})


def item_with_totp(b, totp):
    b.harness("kdf", CHEAP_KDF)
    b.ok("vault_create", {"password": "correct horse battery staple"})
    return b.ok("item_create", {"input": {
        "itemType": "login", "name": "Example", "tags": [], "favorite": False,
        "fields": [], "notes": "", "totp": totp}})


def test_preview_of_a_link(bridge):
    at_second(bridge, 1111111109)
    got = bridge.ok("totp_preview", {"input": "otpauth://totp/ACME%20Co:alice@example.com?secret="
                                     + SEED_SHA512 + "&algorithm=sha512&digits=8&issuer=Query"})
    assert got == {"issuer": "Query", "account": "alice@example.com", "algorithm": "SHA512",
                   "digits": 8, "period": 30, "code": "25091201", "secondsRemaining": 1}
    assert list(got) == ["issuer", "account", "algorithm", "digits", "period", "code",
                         "secondsRemaining"]


def test_preview_of_a_bare_secret_needs_no_vault(bridge):
    at_second(bridge, 60)
    got = bridge.ok("totp_preview", {"input": "gezd-gnbv gy3t-qojq gezd gnbv gy3t qojq"})
    assert got["issuer"] is None and got["account"] is None
    assert got["algorithm"] == "SHA1" and got["digits"] == 6 and got["period"] == 30
    assert got["secondsRemaining"] == 30  # a multiple of the period


def test_preview_refusals(bridge):
    for text in ["", "not a secret", "MZXW7", "otpauth://hotp/a?secret=" + SEED_SHA1,
                 "otpauth://totp/a?secret=" + SEED_SHA1 + "&digits=5",
                 "otpauth://totp/a?secret=" + SEED_SHA1 + "&digits=10",
                 "otpauth://totp/a?secret=" + SEED_SHA1 + "&period=4"]:
        assert bridge.error("totp_preview", {"input": text}) == INVALID, text
    assert bridge.error("totp_preview", {}) == "command totp_preview missing required key input"


def test_item_code(bridge):
    item = item_with_totp(bridge, "OTPAUTH://TOTP/x?secret=" + SEED_SHA1 + "&digits=8")
    at_second(bridge, 59)
    got = bridge.ok("totp_code", {"id": item})
    assert got == {"code": "94287082", "secondsRemaining": 1, "period": 30, "digits": 8}
    assert list(got) == ["code", "secondsRemaining", "period", "digits"]


def test_item_code_failures(bridge):
    assert bridge.error("totp_code", {"id": "a" * 32})["code"] == "no_vault"
    plain = item_with_totp(bridge, None)
    assert bridge.error("totp_code", {"id": plain}) == {
        "code": "not_found", "message": "That item no longer exists."}
    assert bridge.error("totp_code", {"id": "0" * 32})["code"] == "not_found"
    assert bridge.error("totp_code", {"id": "zz"})["code"] == "bad_identifier"
    ten = bridge.ok("item_create", {"input": {
        "itemType": "login", "name": "Ten", "tags": [], "favorite": False, "fields": [],
        "notes": "", "totp": "otpauth://totp/x?secret=" + SEED_SHA1 + "&digits=10"}})
    assert bridge.error("totp_code", {"id": ten}) == INVALID
    assert bridge.error("totp_copy", {"id": ten}) == INVALID
    bridge.ok("vault_lock")
    assert bridge.error("totp_code", {"id": plain})["code"] == "locked"


def test_copy_code_and_its_delayed_clear(bridge):
    item = item_with_totp(bridge, SEED_SHA1)
    bridge.ok("settings_set", {"settings": {"clipboardClearSecs": 5}})
    at_second(bridge, 59)
    bridge.queued_events()  # drop the events of vault creation
    assert bridge.ok("totp_copy", {"id": item}) is None
    assert bridge.harness("clipboard")["ok"]["text"] == "287082"
    assert bridge.harness("clipboard")["ok"].get("secret") is True  # offered as a secret
    assert bridge.next_event() == {"event": "clipboard:copied", "payload": 5}
    assert bridge.next_event(timeout=7)["event"] == "clipboard:cleared"
    assert bridge.harness("clipboard")["ok"]["text"] == ""

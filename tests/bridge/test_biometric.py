"""Biometric unlock against the scripted keychain: support probe, enrolment, unlock, disabling."""
import json
import os
import time

import pytest

from wfbridge import CHEAP_KDF

PASSWORD = "correct horse battery"
KEY = "biometric-unlock-key"
STATUS_KEYS = ["supported", "name", "reason", "enrolled", "memoryOnly", "ready"]

NO_BIOMETRICS = "This computer cannot offer biometric unlock."
REFUSED = {"code": "biometric_failed", "message": "The system keychain refused the request."}
UNSIGNED = ("Biometric unlock needs a signed build of Wrenfold. It is unavailable in this "
            "development build; your master password works as normal.")
CANCELLED = {"code": "biometric_cancelled",
             "message": "Biometric unlock was cancelled or not recognised."}
NOT_SET_UP = {"code": "biometric_not_set_up",
              "message": "Biometric unlock is not set up for this vault on this computer. Unlock "
                         "with your master password, then turn it on again in Settings → Security."}
MISMATCH = {"code": "biometric_mismatch",
            "message": "Biometric unlock could not open this vault. Unlock with your master "
                       "password; if this keeps happening, turn biometric unlock off and on again "
                       "in Settings → Security."}
WRONG_PASSWORD = {"code": "wrong_password",
                  "message": "That master password did not unlock the vault."}
USER_CANCELED = -128  # what the keychain answers when the prompt is dismissed
AUTH_FAILED = -25293  # ... and when it refuses
DAY_MS = 24 * 60 * 60 * 1000
SYSTEM = "system authentication"


def expired(name, days=14):
    return {"code": "biometric_not_set_up",
            "message": f"Unlock with your master password: unlocking with {name} works only "
                       f"within {days} day{'s' if days != 1 else ''} of the last unlock with the master "
                       "password."}


def header_path(b):
    return os.path.join(b.vault_dir, "vault.json")


def header(b):
    with open(header_path(b)) as f:
        return json.load(f)


def header_bytes(b):
    with open(header_path(b), "rb") as f:
        return f.read()


def keychain(b, **args):
    reply = b.harness("keychain", args)
    assert "ok" in reply, reply
    return reply["ok"]


def create(b):
    b.harness("kdf", CHEAP_KDF)
    assert b.ok("vault_create", {"password": PASSWORD}) is None
    assert b.next_event() == {"event": "vault:unlocked", "payload": None}


def enrol(b):
    assert b.ok("biometric_enroll", {"masterPassword": PASSWORD}) is None


def lock(b):
    assert b.ok("vault_lock") is None
    assert b.next_event() == {"event": "vault:locked", "payload": "manual"}


def unlocked(b):
    return b.ok("vault_status")["unlocked"]


def only_the_new_key_opens(b, old_key, new_key):
    lock(b)
    keychain(b, items={KEY: old_key})
    assert b.error("vault_unlock_biometric") == MISMATCH
    keychain(b, items={KEY: new_key})
    assert b.ok("vault_unlock_biometric") is None


def supported(b):
    """The keychain starts out as on Linux; before the first probe it may say it can do more."""
    keychain(b, accessControl=True)
    return b


@pytest.fixture
def bridge(make_bridge):
    return supported(make_bridge())


@pytest.fixture
def enrolled(bridge):
    create(bridge)
    enrol(bridge)
    lock(bridge)
    return bridge


@pytest.mark.parametrize("script,reason", [
    ({"accessControl": False}, NO_BIOMETRICS),
    ({"add": -34018},
     "Biometric unlock needs a build signed with a provisioning profile that authorises the "
     "keychain access group. Signing alone is not enough — macOS treats that entitlement as "
     "restricted. Your master password works as normal."),
    ({"add": -25308},
     "This computer declined to store a key behind Touch ID. Use your master password."),
])
def test_unsupported_probe_outcomes(bridge, script, reason):
    create(bridge)
    keychain(bridge, **script)
    status = bridge.ok("biometric_status")
    assert list(status) == STATUS_KEYS
    assert status == {"supported": False, "name": None, "reason": reason, "enrolled": False,
                      "memoryOnly": False, "ready": True}
    assert bridge.error("biometric_enroll", {"masterPassword": PASSWORD}) == {
        "code": "biometric_unsupported", "message": NO_BIOMETRICS}
    assert header(bridge)["bio_wrapped_mvk"] is None
    # The probe ran once and its answer is kept, even once the keychain would accept.
    calls = keychain(bridge, accessControl=True, add=0)["calls"]
    assert bridge.ok("biometric_status") == status
    assert keychain(bridge)["calls"] == calls
    assert all(account == "support-probe" for _, account in calls)


def test_the_bridge_starts_as_on_linux(make_bridge):
    b = make_bridge()
    assert b.ok("biometric_status") == {"supported": False, "name": None, "reason": NO_BIOMETRICS,
                                        "enrolled": False, "memoryOnly": False, "ready": True}
    assert b.error("vault_unlock_biometric") == REFUSED
    assert b.error("biometric_disable")["code"] == "no_vault"


def test_probe_runs_once_and_leaves_nothing(bridge):
    status = bridge.ok("biometric_status")
    assert list(status) == STATUS_KEYS
    assert status == {"supported": True, "name": "Touch ID", "reason": None, "enrolled": False,
                      "memoryOnly": False, "ready": True}
    assert bridge.ok("biometric_status") == status
    kc = keychain(bridge)
    assert kc["items"] == {}
    assert kc["calls"] == [["delete", "support-probe"], ["add", "support-probe"],
                           ["delete", "support-probe"]]


def test_enrol_unlock_disable_round_trip(bridge):
    create(bridge)
    enrol(bridge)
    wrap = header(bridge)["bio_wrapped_mvk"]
    assert list(wrap) == ["nonce", "ciphertext"]
    assert len(wrap["nonce"]) == 48 and len(wrap["ciphertext"]) == 96
    assert len(keychain(bridge)["items"][KEY]) == 64
    assert bridge.ok("biometric_status")["enrolled"] is True
    assert bridge.ok("vault_status")["biometricEnrolled"] is True

    lock(bridge)
    assert bridge.ok("vault_unlock_biometric") is None
    assert bridge.next_event() == {"event": "vault:unlocked", "payload": None}
    assert unlocked(bridge)
    # The master password keeps working beside it.
    lock(bridge)
    assert bridge.ok("vault_unlock", {"password": PASSWORD}) is None
    assert bridge.next_event()["event"] == "vault:unlocked"

    assert bridge.ok("biometric_disable") is None
    assert header(bridge)["bio_wrapped_mvk"] is None
    assert keychain(bridge)["items"] == {}
    assert bridge.ok("biometric_status")["enrolled"] is False
    assert bridge.ok("vault_status")["biometricEnrolled"] is False
    lock(bridge)
    assert bridge.error("vault_unlock_biometric") == NOT_SET_UP
    assert not unlocked(bridge)


def test_enrol_refusals_touch_neither_header_nor_keychain(bridge):
    b = bridge
    assert b.error("biometric_enroll", {"masterPassword": PASSWORD})["code"] == "no_vault"
    create(b)
    before = header_bytes(b)
    assert b.error("biometric_enroll", {"masterPassword": "not the password"}) == WRONG_PASSWORD
    lock(b)
    assert b.error("biometric_enroll", {"masterPassword": PASSWORD}) == {
        "code": "locked", "message": "The vault is locked."}
    assert header_bytes(b) == before
    assert all(account != KEY for _, account in keychain(b)["calls"])
    assert b.ok("vault_status")["biometricEnrolled"] is False


@pytest.mark.parametrize("status,error", [
    (-34018, {"code": "biometric_failed", "message": UNSIGNED}),
    (-25300, {"code": "biometric_failed",
              "message": "Biometric unlock is not set up on this computer."}),
    (-25308, REFUSED),
    ("no access control", REFUSED),
])
def test_enrol_keychain_failures(bridge, status, error):
    create(bridge)
    bridge.ok("biometric_status")  # the probe succeeds before the keychain turns
    keychain(bridge, **({"accessControl": False} if isinstance(status, str) else {"add": status}))
    assert bridge.error("biometric_enroll", {"masterPassword": PASSWORD}) == error
    # The header keeps the new wrap; without a key the unlock says it is not set up.
    assert header(bridge)["bio_wrapped_mvk"] is not None
    assert bridge.ok("vault_status")["biometricEnrolled"] is False
    keychain(bridge, accessControl=True, add=0)
    lock(bridge)
    assert bridge.error("vault_unlock_biometric") == NOT_SET_UP
    assert bridge.ok("vault_unlock", {"password": PASSWORD}) is None


def test_enrolling_again_replaces_key_and_wrap(enrolled):
    b = enrolled
    assert b.ok("vault_unlock", {"password": PASSWORD}) is None
    b.next_event()
    first_key = keychain(b)["items"][KEY]
    first_wrap = header(b)["bio_wrapped_mvk"]
    # A key that could not be deleted is updated in place after the duplicate add.
    keychain(b, delete=-25308)
    n = len(keychain(b)["calls"])
    enrol(b)
    kc = keychain(b, delete=0)
    assert kc["calls"][n:] == [["delete", KEY], ["add", KEY], ["update", KEY]]
    second_key = kc["items"][KEY]
    assert second_key != first_key and header(b)["bio_wrapped_mvk"] != first_wrap
    only_the_new_key_opens(b, first_key, second_key)


@pytest.mark.parametrize("script,error", [
    ({"read": USER_CANCELED}, CANCELLED),
    ({"read": -34018}, {"code": "biometric_unsupported", "message": UNSIGNED}),
    ({"accessControl": False}, REFUSED),
    ({"items": {KEY: "00" * 16}}, REFUSED),
    ({"items": {KEY: ""}}, REFUSED),
    ({"items": {KEY: "5a" * 32}}, MISMATCH),
    ({"items": {}}, NOT_SET_UP),
])
def test_unlock_failures_leave_the_vault_locked(enrolled, script, error):
    b = enrolled
    keychain(b, **script)
    assert b.error("vault_unlock_biometric") == error
    assert not unlocked(b)
    assert b.events.empty()
    assert b.ok("vault_unlock", {"password": PASSWORD}) is None


def test_password_change_drops_the_wrap(enrolled):
    b = enrolled
    new = "a brand new passphrase"
    assert b.ok("vault_change_password", {"oldPassword": PASSWORD, "newPassword": new}) is None
    assert header(b)["bio_wrapped_mvk"] is None
    assert b.ok("vault_status")["biometricEnrolled"] is False
    assert b.ok("biometric_status")["enrolled"] is False
    # The keychain still holds the key, but the header has nothing it opens.
    assert KEY in keychain(b)["items"]
    assert b.error("vault_unlock_biometric") == MISMATCH
    assert b.ok("vault_unlock", {"password": new}) is None
    b.next_event()
    # Turning it on again with the new password works.
    assert b.error("biometric_enroll", {"masterPassword": PASSWORD}) == WRONG_PASSWORD
    assert b.ok("biometric_enroll", {"masterPassword": new}) is None
    lock(b)
    assert b.ok("vault_unlock_biometric") is None


def test_disable_without_a_key_and_while_locked(enrolled):
    b = enrolled
    keychain(b, items={})
    assert b.ok("biometric_disable") is None
    assert header(b)["bio_wrapped_mvk"] is None
    assert b.ok("biometric_status")["enrolled"] is False
    assert not unlocked(b)


def test_disable_keychain_refusal_keeps_everything(enrolled):
    b = enrolled
    before = header_bytes(b)
    keychain(b, delete=-25308)
    assert b.error("biometric_disable") == REFUSED
    assert header_bytes(b) == before
    assert b.ok("vault_status")["biometricEnrolled"] is True
    keychain(b, delete=0)
    assert b.ok("vault_unlock_biometric") is None


def test_without_a_vault(bridge):
    assert bridge.ok("biometric_status")["enrolled"] is False
    assert bridge.error("biometric_disable")["code"] == "no_vault"
    assert bridge.error("vault_unlock_biometric") == NOT_SET_UP
    keychain(bridge, items={KEY: "11" * 32})
    assert bridge.error("vault_unlock_biometric")["code"] == "no_vault"


def test_lock_out_holds_for_biometric_unlock_and_mismatches_count(enrolled):
    b = enrolled
    for _ in range(6):
        b.error("vault_unlock", {"password": "wrong password!"})
    err = b.error("vault_unlock_biometric")
    assert err["code"] == "rate_limited" and 1 <= err["retryAfterSecs"] <= 10
    b.harness("clock", {"wallOffsetMs": 11000})
    assert b.ok("vault_unlock_biometric") is None
    b.next_event()
    lock(b)
    # A key that does not open the vault counts like a wrong password.
    good = keychain(b)["items"][KEY]
    keychain(b, items={KEY: "5a" * 32})
    for _ in range(6):
        assert b.error("vault_unlock_biometric") == MISMATCH
    keychain(b, items={KEY: good})
    assert b.error("vault_unlock_biometric")["code"] == "rate_limited"
    assert b.error("vault_unlock", {"password": PASSWORD})["code"] == "rate_limited"


def test_biometric_unlock_leaves_the_rollback_counter(bridge):
    create(bridge)
    enrol(bridge)
    vault_id = header(bridge)["vault_id"]
    lock(bridge)
    assert bridge.ok("vault_unlock", {"password": PASSWORD}) is None
    bridge.next_event()
    seen = bridge.ok("settings_get")["seenIndexVersion"][vault_id]
    bridge.ok("folder_create", {"name": "Work"})
    lock(bridge)
    assert bridge.ok("vault_unlock_biometric") is None
    bridge.next_event()
    assert bridge.ok("settings_get")["seenIndexVersion"][vault_id] == seen
    lock(bridge)
    assert bridge.ok("vault_unlock", {"password": PASSWORD}) is None
    assert bridge.ok("settings_get")["seenIndexVersion"][vault_id] > seen


def test_prompt_holds_no_lock(enrolled):
    b = enrolled
    keychain(b, holdReads=True)
    b.send_line(json.dumps({"id": "bio", "cmd": "vault_unlock_biometric"}))
    deadline = time.monotonic() + 30
    while keychain(b)["readsWaiting"] == 0:
        assert time.monotonic() < deadline, "the keychain was never read"
        time.sleep(0.005)
    # While the prompt waits, the vault stays usable: its status answers and
    # the master password unlocks and locks it.
    assert b.ok("vault_status")["exists"] is True
    assert b.ok("vault_unlock", {"password": PASSWORD}) is None
    assert b.next_event()["event"] == "vault:unlocked"
    lock(b)
    keychain(b, holdReads=False)
    reply = None
    while reply is None:
        msg = b.raw.get(timeout=30)
        if msg.get("id") == "bio":
            reply = msg
    assert reply == {"id": "bio", "ok": None}
    assert b.next_event() == {"event": "vault:unlocked", "payload": None}
    assert unlocked(b)


def test_second_instance_refuses(make_bridge):
    first = supported(make_bridge())
    create(first)
    enrol(first)
    second = supported(make_bridge())
    assert second.ok("vault_status")["alreadyOpen"] is True
    for cmd, args in [("vault_unlock_biometric", None), ("biometric_disable", None),
                      ("biometric_enroll", {"masterPassword": PASSWORD})]:
        assert second.error(cmd, args)["code"] == "already_open", cmd
    assert header(first)["bio_wrapped_mvk"] is not None


# ---- The Linux keychain: kept in memory only, behind system authentication ----

@pytest.fixture
def linux(make_bridge):
    b = make_bridge()
    keychain(b, accessControl=True, memoryOnly=True)
    return b


def test_memory_only_keychain_names_its_method_and_confirms_enrolment(linux):
    b = linux
    assert b.ok("biometric_status") == {"supported": True, "name": SYSTEM, "reason": None,
                                        "enrolled": False, "memoryOnly": True,
                                        "ready": False}
    create(b)
    enrol(b)
    assert ["confirm", ""] in keychain(b)["calls"]
    lock(b)
    assert b.ok("vault_unlock_biometric") is None
    assert b.next_event()["event"] == "vault:unlocked"


@pytest.mark.parametrize("status", [USER_CANCELED, AUTH_FAILED])
def test_a_declined_enrolment_prompt_changes_nothing(linux, status):
    b = linux
    create(b)
    keychain(b, confirm=status)
    before = header_bytes(b)
    assert b.error("biometric_enroll", {"masterPassword": PASSWORD}) == {
        "code": "biometric_cancelled",
        "message": f"Confirming with {SYSTEM} was cancelled or not recognised."}
    assert header_bytes(b) == before
    assert keychain(b)["items"] == {}
    assert b.ok("vault_status")["biometricEnrolled"] is False


def test_after_a_restart_the_master_password_rearms_a_new_key(linux):
    b = linux
    create(b)
    enrol(b)
    lock(b)
    old_key = keychain(b)["items"][KEY]
    old_wrap = header(b)["bio_wrapped_mvk"]
    assert b.ok("biometric_status")["ready"] is True
    keychain(b, items={})  # what a restart leaves
    assert b.ok("biometric_status")["ready"] is False
    assert b.error("vault_unlock_biometric") == {
        "code": "biometric_not_set_up",
        "message": f"The key for {SYSTEM} is kept in memory only and was lost when Wrenfold "
                   f"restarted. Unlock with your master password; {SYSTEM} works again "
                   "afterwards."}
    assert b.ok("vault_unlock", {"password": PASSWORD}) is None
    b.next_event()
    new_key = keychain(b)["items"][KEY]
    assert b.ok("biometric_status")["ready"] is True
    assert new_key != old_key and header(b)["bio_wrapped_mvk"] != old_wrap
    only_the_new_key_opens(b, old_key, new_key)
    b.next_event()
    # Turned off, a password unlock puts nothing back.
    assert b.ok("biometric_disable") is None
    lock(b)
    assert b.ok("vault_unlock", {"password": PASSWORD}) is None
    assert keychain(b)["items"] == {} and header(b)["bio_wrapped_mvk"] is None


def linux_bridge(make_bridge, items=None):
    b = make_bridge()
    keychain(b, accessControl=True, memoryOnly=True, **({"items": items} if items else {}))
    return b


@pytest.mark.parametrize("days,age_days,opens", [(14, 13.9, True), (14, 14, False),
                                                 (30, 20, True), (1, 1.5, False)])
def test_the_master_password_is_asked_again_after_the_limit(make_bridge, days, age_days, opens):
    b = linux_bridge(make_bridge)
    create(b)
    enrol(b)
    b.ok("settings_set", {"settings": {"quickUnlockDays": days}})
    key = keychain(b)["items"][KEY]
    b.close()
    # The last master-password unlock that long ago (a clock moved on while the
    # program runs reads as the computer having slept, which locks).
    path = os.path.join(b.data_dir, "settings.json")
    with open(path) as f:
        settings = json.load(f)
    settings["lastPasswordUnlockAt"] = int(time.time() * 1000 - age_days * DAY_MS)
    with open(path, "w") as f:
        json.dump(settings, f)
    b = linux_bridge(make_bridge, items={KEY: key})
    if opens:
        assert b.ok("vault_unlock_biometric") is None
        return
    assert b.error("vault_unlock_biometric") == expired(SYSTEM, days)
    # Nobody was asked for the prompt, and the master password starts the count again.
    assert not [c for c in keychain(b)["calls"] if c[0] == "read"]
    assert b.ok("vault_unlock", {"password": PASSWORD}) is None
    b.next_event()
    lock(b)
    assert b.ok("vault_unlock_biometric") is None

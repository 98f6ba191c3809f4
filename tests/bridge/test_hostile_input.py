"""What a hostile or careless user can do to the core: bad strings, damaged or
copied vault files, two copies at once, a shifted clock, oversized requests."""
import json
import os
import shutil
import stat
import subprocess

from wfbridge import CHEAP_KDF, Bridge

PASSWORD = "correct horse battery"
LOCK_OUT_MAX_SECS = 300


def create(b, password=PASSWORD):
    b.harness("kdf", CHEAP_KDF)
    assert b.ok("vault_create", {"password": password}) is None


def login(name, password="hunter2"):
    return {"itemType": "login", "name": name, "tags": [], "favorite": False, "notes": "",
            "fields": [{"key": "password", "label": "Password", "kind": "secret",
                        "value": password}]}


def line_error(b, text):
    """Sends a raw line and answers the protocol error it draws (id null)."""
    b.send_line(text)
    while True:
        msg = b.raw.get(timeout=60)
        if msg.get("id") is None and "error" in msg:
            return msg["error"]


# ---- strings and nesting ----

def test_unpaired_surrogates_are_refused_and_the_session_goes_on(bridge):
    create(bridge)
    for name in ["\\udc00", "a\\udfffb", "\\ud800", "\\ud800x"]:
        line = ('{"id": 5, "cmd": "folder_create", "args": {"name": "%s"}}' % name)
        err = line_error(bridge, line)
        assert "surrogate" in err, (name, err)
        line = ('{"id": 6, "cmd": "item_create", "args": {"input": {"itemType": "login", '
                '"name": "%s", "tags": [], "favorite": false, "fields": [], "notes": ""}}}' % name)
        assert "surrogate" in line_error(bridge, line)
    # Nothing was poisoned: later writes succeed and survive a lock.
    item = bridge.ok("item_create", {"input": login("After")})
    bridge.ok("folder_create", {"name": "Kept \U0001F600"})
    bridge.ok("vault_lock")
    bridge.ok("vault_unlock", {"password": PASSWORD})
    assert [i["id"] for i in bridge.ok("items_list")] == [item]
    assert [f["name"] for f in bridge.ok("folders_list")] == ["Kept \U0001F600"]


def test_deep_nesting_is_refused_without_a_crash(bridge):
    for text in ["[" * 100000, '{"id":1,"cmd":"vault_status","args":' + '{"a":' * 50000 + "1"
                 + "}" * 50001, '{"id":1,"cmd":"vault_status","args":{"a":' + "[" * 300
                 + "]" * 300 + "}}"]:
        err = line_error(bridge, text)
        assert "nesting too deep" in err
    assert bridge.proc.poll() is None
    assert bridge.ok("vault_status")["exists"] is False


def test_an_oversized_request_is_refused_without_being_held(bridge):
    bridge.ok("vault_status")
    base = bridge.memory_kib("VmHWM")
    # 200 MB in one line: refused once read to its end; memory stays near idle.
    chunk = "x" * (1 << 20)
    bridge.proc.stdin.write('{"id": 1, "cmd": "vault_status", "args": {"pad": "')
    for _ in range(200):
        bridge.proc.stdin.write(chunk)
    bridge.proc.stdin.write('"}}\n')
    bridge.proc.stdin.flush()
    err = None
    while err is None:
        msg = bridge.raw.get(timeout=60)
        if msg.get("id") is None:
            err = msg["error"]
    assert err == "request longer than 16777216 bytes"
    assert bridge.memory_kib("VmHWM") - base < 64 * 1024
    # The next line is read normally, including one without a final line end.
    assert bridge.ok("vault_status")["exists"] is False


def test_request_text_is_wiped_from_memory(bridge):
    """After a lock, neither the master password nor an item password that
    travelled in request lines is left in the process's memory."""
    master = "Wiped-master-" + os.urandom(8).hex()
    secret = "Wiped-item-" + os.urandom(8).hex()
    create(bridge, master)
    bridge.ok("item_create", {"input": login("Wipe", secret)})
    bridge.ok("vault_lock")
    bridge.ok("vault_unlock", {"password": master})
    bridge.ok("vault_lock")
    bridge.ok("vault_status")
    assert bridge.found_in_memory([master, secret]) == []


# ---- the instance lock ----

def test_lock_file_is_private_and_a_stale_one_is_taken_whatever_it_holds(make_bridge, home):
    vdir = home / ".local/share/com.tidewell.wrenfold/vaults/default"
    vdir.mkdir(parents=True)
    unrelated = subprocess.Popen(["sleep", "60"])
    try:
        for content in [str(unrelated.pid), f" {unrelated.pid}\n", "0", "garbage", "1"]:
            (vdir / ".lock").write_text(content)
            b = make_bridge()
            assert b.ok("vault_status")["alreadyOpen"] is False, content
            assert (vdir / ".lock").read_text() == str(b.proc.pid)
            assert stat.S_IMODE(os.stat(vdir / ".lock").st_mode) == 0o600
            b.close()
            assert not (vdir / ".lock").exists()
    finally:
        unrelated.kill()
        unrelated.wait()


def test_a_symlink_at_the_lock_path_is_not_followed(make_bridge, home):
    vdir = home / ".local/share/com.tidewell.wrenfold/vaults/default"
    vdir.mkdir(parents=True)
    target = home / "precious"
    target.write_text("keep")
    os.symlink(target, vdir / ".lock")
    b = make_bridge()
    assert b.ok("vault_status")["alreadyOpen"] is False
    b.close()
    assert target.read_text() == "keep"
    assert os.path.islink(vdir / ".lock")


def test_copies_started_together_let_exactly_one_hold_the_vault(home):
    for _ in range(10):
        copies = [Bridge(home) for _ in range(3)]
        try:
            flags = [b.ok("vault_status")["alreadyOpen"] for b in copies]
            assert sorted(flags) == [False, True, True], flags
        finally:
            for b in copies:
                b.close()


def test_a_second_copy_cannot_change_the_master_password(make_bridge):
    first = make_bridge()
    create(first)
    second = make_bridge()
    second.harness("kdf", CHEAP_KDF)
    header = os.path.join(first.vault_dir, "vault.json")
    before = open(header).read()
    err = second.error("vault_change_password", {"oldPassword": PASSWORD,
                                                 "newPassword": "another long password"})
    assert err["code"] == "already_open"
    assert open(header).read() == before


# ---- damaged and copied vault files ----

def test_a_record_copied_over_another_answers_corrupted(bridge):
    create(bridge)
    a = bridge.ok("item_create", {"input": login("A", "password-of-a")})
    b = bridge.ok("item_create", {"input": login("B", "password-of-b")})
    records = os.path.join(bridge.vault_dir, "records")
    shutil.copyfile(os.path.join(records, b + ".wfr"), os.path.join(records, a + ".wfr"))
    for cmd, args in [("item_get", {"id": a}),
                      ("item_reveal_field", {"id": a, "fieldKey": "password"}),
                      ("item_update", {"id": a, "input": login("A2", "new")})]:
        assert bridge.error(cmd, args)["code"] == "corrupted", cmd
    # b's file is untouched and b still reads as itself.
    assert bridge.ok("item_reveal_field", {"id": b, "fieldKey": "password"}) == "password-of-b"
    with open(os.path.join(records, a + ".wfr"), "rb") as fa, \
            open(os.path.join(records, b + ".wfr"), "rb") as fb:
        assert fa.read() == fb.read()


def test_create_refuses_to_overwrite_a_vault_that_lost_its_header(make_bridge, home):
    b = make_bridge()
    create(b)
    b.ok("item_create", {"input": login("Keep")})
    b.close()
    vdir = home / ".local/share/com.tidewell.wrenfold/vaults/default"
    header = (vdir / "vault.json").read_bytes()
    index = (vdir / "index.wfi").read_bytes()
    (vdir / "vault.json").unlink()
    b = make_bridge()
    b.harness("kdf", CHEAP_KDF)
    err = b.error("vault_create", {"password": "a brand new password"})
    assert err["code"] == "storage_error"
    assert "index.wfi" in err["message"] and "records" in err["message"]
    assert (vdir / "index.wfi").read_bytes() == index
    assert not (vdir / "vault.json").exists()
    b.close()
    # With its header put back the old vault opens whole.
    (vdir / "vault.json").write_bytes(header)
    b = make_bridge()
    b.ok("vault_unlock", {"password": PASSWORD})
    assert [i["name"] for i in b.ok("items_list")] == ["Keep"]


def test_an_unreadable_header_is_never_reported_as_no_vault(make_bridge, home):
    b = make_bridge()
    create(b)
    b.close()
    vdir = home / ".local/share/com.tidewell.wrenfold/vaults/default"
    header = vdir / "vault.json"
    good = header.read_bytes()
    damage = {
        "truncated": lambda: header.write_bytes(good[: len(good) // 2]),
        "not a file": lambda: (header.unlink(), header.mkdir()),
    }
    for what, do in damage.items():
        do()
        b = make_bridge()
        for cmd, args in [("items_list", None), ("folder_create", {"name": "x"}),
                          ("vault_unlock", {"password": PASSWORD}),
                          ("vault_change_password", {"oldPassword": PASSWORD,
                                                     "newPassword": "another long password"})]:
            code = b.error(cmd, args)["code"]
            assert code == "storage_error", (what, cmd, code)
        b.close()
        if header.is_dir():
            header.rmdir()
        header.write_bytes(good)


def test_a_missing_index_at_unlock_is_corrupted(make_bridge, home):
    b = make_bridge()
    create(b)
    b.close()
    (home / ".local/share/com.tidewell.wrenfold/vaults/default/index.wfi").unlink()
    b = make_bridge()
    assert b.error("vault_unlock", {"password": PASSWORD})["code"] == "corrupted"


def test_commands_during_an_unlock_answer_locked(bridge):
    create(bridge)
    # Costly key derivation, so commands arrive while the unlock runs.
    bridge.harness("kdf", {"memoryKib": 262144, "iterations": 6})
    bridge.ok("vault_change_password", {"oldPassword": PASSWORD, "newPassword": PASSWORD})
    bridge.ok("vault_lock")
    bridge.send_line(json.dumps({"id": 900, "cmd": "vault_unlock",
                                 "args": {"password": PASSWORD}}))
    seen = set()
    while True:
        err = bridge.call("items_list")
        status = bridge.ok("vault_status")
        if "ok" in err or status["unlocked"]:
            break
        seen.add(err["error"]["code"])
        assert status["permissions"] == "private"
    assert seen == {"locked"}
    assert "ok" in bridge.call("items_list")


# ---- the clock ----

def test_a_clock_set_back_never_stretches_the_lock_out(bridge):
    create(bridge)
    bridge.ok("vault_lock")
    bridge.harness("clock", {"wallOffsetMs": 40 * 365 * 86400 * 1000})  # a clock decades ahead
    for _ in range(6):
        bridge.error("vault_unlock", {"password": "not the password"})
    assert 0 < bridge.ok("vault_status")["retryAfterSecs"] <= 10
    bridge.harness("clock", {"wallOffsetMs": 0})  # ... then fixed
    assert bridge.ok("vault_status")["retryAfterSecs"] == LOCK_OUT_MAX_SECS
    err = bridge.error("vault_unlock", {"password": PASSWORD})
    assert err["code"] == "rate_limited" and err["retryAfterSecs"] <= LOCK_OUT_MAX_SECS
    # The shortened lock-out really ends: 301 s later the right password opens.
    bridge.harness("clock", {"wallOffsetMs": (LOCK_OUT_MAX_SECS + 1) * 1000})
    # The watcher may take the jump for a sleep and cancel an unlock under way; it
    # notices a jump once, so a second attempt is never cancelled by it.
    reply = bridge.call("vault_unlock", {"password": PASSWORD})
    if reply.get("error", {}).get("code") == "locked_during_unlock":
        reply = bridge.call("vault_unlock", {"password": PASSWORD})
    assert reply.get("ok", "missing") is None, reply

"""What the bridge process keeps to itself: no core file, no attaching to it,
and directories that only their owner can enter, whatever the umask."""
import os
import stat

import pytest

from wfbridge import CHEAP_KDF



def core_limit(pid):
    """Soft and hard core file size limits as /proc/PID/limits states them."""
    with open(f"/proc/{pid}/limits") as f:
        for line in f:
            if line.startswith("Max core file size"):
                return line.split()[4:6]
    raise AssertionError("no core file size line")


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def test_a_started_bridge_is_not_dumpable_and_writes_no_core(bridge):
    assert bridge.ok("vault_status")["exists"] is False  # set-up is done
    assert bridge.harness("process")["ok"] == {"dumpable": False}
    assert core_limit(bridge.proc.pid) == ["0", "0"]


@pytest.mark.parametrize("umask", [0o000, 0o022, 0o077])
def test_directories_are_owner_only_from_the_start(make_bridge, home, umask):
    previous = os.umask(umask)  # the bridge inherits it
    try:
        b = make_bridge()
    finally:
        os.umask(previous)
    b.ok("vault_status")
    data = os.path.join(home, ".local", "share", "com.tidewell.wrenfold")
    vault = os.path.join(data, "vaults", "default")
    for d in (data, os.path.dirname(vault), vault):
        assert mode(d) == 0o700, d
    b.harness("kdf", CHEAP_KDF)
    assert b.ok("vault_create", {"password": "correct horse battery staple"}) is None
    for sub in ("records", "blobs", "blobkeys"):
        assert mode(os.path.join(vault, sub)) == 0o700, sub
    assert b.ok("vault_status")["permissions"] == "private"

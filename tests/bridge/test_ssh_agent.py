"""The SSH agent end to end: real ssh-add and ssh against an sshd of the test's own,
keys from the vault's SSH key items, each signature approved (or refused) through
the scripted dialogs."""
import getpass
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import time

import pytest

from wfbridge import CHEAP_KDF, Bridge

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "ssh")
SSHD = "/usr/sbin/sshd"
# One key of each kind, one of them passphrase-encrypted.
KEYS = [("ed25519", ""), ("ecdsa384_cbc", "pass"), ("rsa_gcm", "battery staple")]


def fixture(name):
    with open(os.path.join(FIXTURES, name)) as f:
        return f.read()


def field(key, value, kind="text"):
    return {"key": key, "label": key, "kind": kind, "value": value}


def ssh_key_item(name, private_key, passphrase=""):
    return {"itemType": "ssh_key", "name": name, "tags": [], "favorite": False,
            "fields": [field("host", "127.0.0.1"), field("username", "me"),
                       field("private_key", private_key, "multiline"),
                       field("public_key", "", "multiline"),
                       field("passphrase", passphrase, "secret")],
            "notes": ""}


@pytest.fixture
def runtime():
    # Short: a socket path must fit in 108 bytes.
    d = tempfile.mkdtemp(prefix="wfrt", dir="/tmp")
    os.chmod(d, 0o700)
    yield d
    shutil.rmtree(d, ignore_errors=True)


@pytest.fixture
def agent(home, runtime):
    b = Bridge(home, {"XDG_RUNTIME_DIR": runtime}, args=["--listen"], kdf=CHEAP_KDF)
    assert b.ok("vault_create", {"password": "correct horse battery"}) is None
    b.sock = os.path.join(runtime, "wrenfold", "ssh-agent.sock")
    b.ids = {}
    for name, passphrase in KEYS:
        item = b.ok("item_create", {"input": ssh_key_item(name, fixture(name), passphrase)})
        b.ids[name] = item
    yield b
    b.close()


def offer(b, name, offered=True):
    return b.ok("ssh_agent_offer", {"id": b.ids[name], "offered": offered})


def ssh_add_list(b):
    return subprocess.run(["ssh-add", "-L"], env={"SSH_AUTH_SOCK": b.sock, "PATH": "/usr/bin"},
                          capture_output=True, text=True, timeout=60)


def pub_blob(name):
    return fixture(name + ".pub").split()[1]


def test_lists_only_offered_keys_and_nothing_once_locked(agent):
    got = ssh_add_list(agent)
    assert got.returncode == 1 and "no identities" in got.stdout
    offer(agent, "ed25519")
    offer(agent, "rsa_gcm")
    got = ssh_add_list(agent)
    assert got.returncode == 0, got.stderr
    lines = got.stdout.splitlines()
    assert [line.split()[1] for line in lines] == [pub_blob("ed25519"), pub_blob("rsa_gcm")]
    assert [line.split(maxsplit=2)[2] for line in lines] == ["ed25519", "rsa_gcm"]
    assert offer(agent, "ed25519", False) == {"offered": [agent.ids["rsa_gcm"]]}
    assert [ln.split()[1] for ln in ssh_add_list(agent).stdout.splitlines()] == [
        pub_blob("rsa_gcm")]

    agent.ok("vault_lock")
    got = ssh_add_list(agent)
    assert got.returncode == 1 and "no identities" in got.stdout
    # The offer outlives the lock: the next unlock lists the key again.
    agent.ok("vault_unlock", {"password": "correct horse battery"})
    assert [ln.split()[1] for ln in ssh_add_list(agent).stdout.splitlines()] == [
        pub_blob("rsa_gcm")]


def test_offering_a_key_that_does_not_read_is_refused(agent):
    item = agent.ok("item_create", {"input": ssh_key_item(
        "locked", fixture("ed25519_enc"), "not the passphrase")})
    agent.ids["locked"] = item
    err = agent.error("ssh_agent_offer", {"id": item, "offered": True})
    assert err == {"code": "ssh_key_unreadable", "message":
                   "The SSH agent cannot use this key: the passphrase does not open the "
                   "private key."}
    assert "not the passphrase" not in str(err)
    assert agent.ok("ssh_agent_keys") == {"offered": []}


def frame(payload):
    return struct.pack(">I", len(payload)) + payload


def ask(sock_path, payload, raw=False):
    with socket.socket(socket.AF_UNIX) as s:
        s.settimeout(30)
        s.connect(sock_path)
        s.sendall(payload if raw else frame(payload))
        head = b""
        while len(head) < 4:
            got = s.recv(4 - len(head))
            if not got:
                return None
            head += got
        (n,) = struct.unpack(">I", head)
        body = b""
        while len(body) < n:
            got = s.recv(n - len(body))
            if not got:
                return None
            body += got
        return body


def wire_string(b):
    return struct.pack(">I", len(b)) + b


def test_hostile_requests_get_a_failure_and_ask_nobody(agent):
    offer(agent, "ed25519")
    import base64
    offered = base64.b64decode(pub_blob("ed25519"))
    other = base64.b64decode(pub_blob("ecdsa256"))
    agent.queued_events()
    FAILURE = b"\x05"
    assert ask(agent.sock, b"\x0d" + wire_string(other) + wire_string(b"data") + b"\0\0\0\0") \
        == FAILURE
    assert ask(agent.sock, b"\x0d" + wire_string(offered)) == FAILURE  # cut short
    assert ask(agent.sock, b"\x11" + wire_string(b"ssh-ed25519")) == FAILURE  # add identity
    assert ask(agent.sock, b"\x13") == FAILURE  # remove all
    assert ask(agent.sock, b"\x16" + wire_string(b"pw")) == FAILURE  # lock
    assert ask(agent.sock, b"") == FAILURE
    # A frame over the bound is not read: the connection closes.
    assert ask(agent.sock, struct.pack(">I", 16 * 1024 * 1024) + b"\x0b", raw=True) in (
        None, FAILURE)
    assert agent.queued_dialogs() == []
    # The agent still serves.
    assert ask(agent.sock, b"\x0b")[:1] == b"\x0c"
    agent.ok("vault_lock")
    assert ask(agent.sock, b"\x0d" + wire_string(offered) + wire_string(b"d") + b"\0\0\0\0") \
        == FAILURE
    assert ask(agent.sock, b"\x0b") == b"\x0c\0\0\0\0"


class AgentConn:
    """One connection to the agent that sends requests and reads answers in turn."""

    def __init__(self, path):
        self.s = socket.socket(socket.AF_UNIX)
        self.s.settimeout(30)
        self.s.connect(path)

    def send(self, payload):
        self.s.sendall(frame(payload))

    def receive(self):
        data = b""
        while len(data) < 4 or len(data) < 4 + struct.unpack(">I", data[:4])[0]:
            got = self.s.recv(4096)
            if not got:
                return None
            data += got
        return data[4:]


def test_a_sign_flood_raises_one_dialog_and_a_closed_request_withdraws_it(agent):
    import base64
    offer(agent, "ed25519")
    sign = (b"\x0d" + wire_string(base64.b64decode(pub_blob("ed25519"))) + wire_string(b"data")
            + b"\0\0\0\0")
    agent.queued_events()
    agent.harness_ok("dialogs", {"answers": ["hold"]})
    first = AgentConn(agent.sock)
    first.send(sign)
    held = []
    for _ in range(200):  # the request runs as a task: its question comes when it does
        held = agent.harness_ok("approvals")["held"]
        if held:
            break
        time.sleep(0.02)
    [shown] = dialogs_shown(agent)
    assert held == [shown["id"]]
    # 99 more from the same process, over the connections it may still open: each
    # fails at once, and nobody is asked.
    others = [AgentConn(agent.sock) for _ in range(7)]
    for i in range(99):
        c = others[i % 7]
        c.send(sign)
        assert c.receive() == b"\x05", i
    assert dialogs_shown(agent) == []
    assert agent.harness_ok("approvals") == {"held": [shown["id"]]}
    # The asking connection closes: the question is withdrawn.
    first.s.close()
    for _ in range(100):
        if agent.harness_ok("approvals") == {"held": []}:
            break
        time.sleep(0.05)
    assert agent.harness_ok("approvals") == {"held": []}
    assert [e["payload"]["id"] for e in agent.queued_events()
            if e["event"] == "harness:withdrawn"] == [shown["id"]]
    for c in others:
        c.s.close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.fixture
def sshd(runtime):
    if not os.path.exists(SSHD):
        pytest.fail("openssh-server is missing: run scripts/setup")
    d = os.path.join(runtime, "sshd")
    os.mkdir(d)
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", f"{d}/host"], check=True)
    with open(f"{d}/authorized_keys", "w") as f:
        for name, _ in KEYS:
            f.write(fixture(name + ".pub"))
    port = free_port()
    with open(f"{d}/sshd_config", "w") as f:
        f.write(f"""Port {port}
ListenAddress 127.0.0.1
HostKey {d}/host
AuthorizedKeysFile {d}/authorized_keys
PidFile none
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
""")
    os.makedirs("/run/sshd", exist_ok=True)  # the privilege separation folder
    proc = subprocess.Popen([SSHD, "-D", "-e", "-f", f"{d}/sshd_config"],
                            stderr=subprocess.PIPE, text=True)
    for line in proc.stderr:
        if "Server listening" in line:
            break
    else:
        pytest.fail("sshd did not start")
    yield port
    proc.terminate()
    proc.wait(timeout=30)


def dialogs_shown(b):
    """The agent's dialogs so far. They are written from the agent's thread, not
    as a command's own events: a round trip first makes sure the reader has them."""
    b.ok("vault_status")
    return b.queued_dialogs()


def ssh_login(b, port, name):
    return subprocess.run(
        ["ssh", "-F", "/dev/null", "-p", str(port), "-o", f"IdentityAgent={b.sock}",
         "-o", "IdentitiesOnly=yes", "-i", os.path.join(FIXTURES, name + ".pub"),
         "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
         "-o", "BatchMode=yes", "-o", "LogLevel=ERROR", f"{getpass.getuser()}@127.0.0.1", "true"],
        capture_output=True, text=True, timeout=120, env={"PATH": "/usr/bin:/bin"})


def test_ssh_logs_in_with_each_key_after_approval(agent, sshd):
    for name, _ in KEYS:
        offer(agent, name)
    agent.queued_events()
    for name, _ in KEYS:
        agent.harness_ok("dialogs", {"answers": [True]})
        got = ssh_login(agent, sshd, name)
        assert got.returncode == 0, (name, got.stderr)
        dialogs = dialogs_shown(agent)
        assert len(dialogs) == 1
        assert dialogs[0]["kind"] == "approval"
        assert name in dialogs[0]["message"] and dialogs[0]["program"] == "/usr/bin/ssh"


def test_a_refused_approval_fails_the_login_cleanly(agent, sshd):
    offer(agent, "ed25519")
    agent.harness_ok("dialogs", {"answers": [False]})
    got = ssh_login(agent, sshd, "ed25519")
    assert got.returncode == 255
    assert "Permission denied" in got.stderr
    # The refusal did not stop the agent: the next approved login works.
    agent.harness_ok("dialogs", {"answers": [True]})
    assert ssh_login(agent, sshd, "ed25519").returncode == 0


def test_allowing_until_lock_covers_that_key_until_the_vault_locks(agent, sshd):
    offer(agent, "ed25519")
    offer(agent, "ecdsa384_cbc")
    agent.queued_events()
    agent.harness_ok("dialogs", {"answers": ["untilLock"]})
    assert ssh_login(agent, sshd, "ed25519").returncode == 0
    assert ssh_login(agent, sshd, "ed25519").returncode == 0
    assert len(dialogs_shown(agent)) == 1
    # Another key still asks.
    agent.harness_ok("dialogs", {"answers": [False]})
    assert ssh_login(agent, sshd, "ecdsa384_cbc").returncode == 255
    assert len(dialogs_shown(agent)) == 1
    # A lock ends the allowance: the next unlock asks again.
    agent.ok("vault_lock")
    agent.ok("vault_unlock", {"password": "correct horse battery"})
    agent.queued_events()
    agent.harness_ok("dialogs", {"answers": [False]})
    assert ssh_login(agent, sshd, "ed25519").returncode == 255
    assert len(dialogs_shown(agent)) == 1


def test_a_given_control_socket_path_puts_the_agent_beside_it(home, runtime):
    folder = os.path.join(runtime, "elsewhere")
    os.mkdir(folder, 0o700)
    b = Bridge(home, {"XDG_RUNTIME_DIR": runtime}, args=[f"--listen={folder}/control.sock"])
    try:
        b.ok("vault_status")  # a round trip: the sockets are up before requests are read
        assert ask(os.path.join(folder, "ssh-agent.sock"), b"\x0b") == b"\x0c\0\0\0\0"
        assert not os.path.exists(os.path.join(runtime, "wrenfold", "ssh-agent.sock"))
    finally:
        b.close()

"""The SSH agent end to end: real ssh-add and ssh against an sshd of the test's own,
keys from the vault's SSH key items, each signature approved (or refused) through
the scripted dialogs."""
import base64
import getpass
import os
import shlex
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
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


def ssh_login_line(b, port, name):
    """The ssh login as a shell line that prints whether it got in."""
    return shlex.join(
        ["ssh", "-F", "/dev/null", "-p", str(port), "-o", f"IdentityAgent={b.sock}",
         "-o", "IdentitiesOnly=yes", "-i", os.path.join(FIXTURES, name + ".pub"),
         "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
         "-o", "BatchMode=yes", "-o", "LogLevel=ERROR", f"{getpass.getuser()}@127.0.0.1",
         "true"]) + " && echo got:signed || echo got:refused"


def run_lines(b, lines, terminal):
    """Shell lines run one after another, in a new terminal session of their own
    (script(1) makes the pty and the session) or in a new session without any
    terminal; each line prints "signed" or "refused"."""
    env = {"PATH": "/usr/bin:/bin", "SSH_AUTH_SOCK": b.sock}
    line = "; ".join(lines)
    if terminal:
        p = subprocess.run(["script", "-q", "-e", "-c", line, "/dev/null"], capture_output=True,
                           text=True, timeout=120, env=env)
    else:
        p = subprocess.run(["sh", "-c", line], capture_output=True, text=True, timeout=120,
                           env=env, stdin=subprocess.DEVNULL, start_new_session=True)
    return [w[4:] for w in p.stdout.split() if w.startswith("got:")]


def test_allowing_until_lock_covers_that_key_in_that_terminal_until_the_vault_locks(agent, sshd):
    offer(agent, "ed25519")
    offer(agent, "ecdsa384_cbc")
    agent.queued_events()
    agent.harness_ok("dialogs", {"answers": ["untilLock"]})
    # Two logins in one terminal session; another key there still asks (and is refused).
    got = run_lines(agent, [ssh_login_line(agent, sshd, "ed25519"),
                            ssh_login_line(agent, sshd, "ed25519"),
                            ssh_login_line(agent, sshd, "ecdsa384_cbc")], terminal=True)
    assert got == ["signed", "signed", "refused"]
    assert len(dialogs_shown(agent)) == 2
    # A lock ends the allowance: the next unlock asks again.
    agent.ok("vault_lock")
    agent.ok("vault_unlock", {"password": "correct horse battery"})
    agent.queued_events()
    agent.harness_ok("dialogs", {"answers": [False]})
    assert ssh_login(agent, sshd, "ed25519").returncode == 255
    assert len(dialogs_shown(agent)) == 1


# Signs with the ed25519 key through the agent, COUNT times on new connections
# from this one process, and prints what each got; with "paced", each signature
# after the first waits for a line on its standard input.
SIGNER = r"""
import base64, socket, struct, sys
path, blob, count = sys.argv[1], base64.b64decode(sys.argv[2]), int(sys.argv[3])
paced = sys.argv[4:] == ["paced"]
def s(b):
    return struct.pack(">I", len(b)) + b
def read(c, n):
    out = b""
    while len(out) < n:
        got = c.recv(n - len(out))
        if not got:
            raise EOFError
        out += got
    return out
for i in range(count):
    if paced and i:
        sys.stdin.readline()
    with socket.socket(socket.AF_UNIX) as c:
        c.settimeout(60)
        c.connect(path)
        c.sendall(s(b"\x0d" + s(blob) + s(b"data to sign") + b"\0\0\0\0"))
        (n,) = struct.unpack(">I", read(c, 4))
        print("got:signed" if read(c, n)[:1] == b"\x0e" else "got:refused", flush=True)
"""


def signer(b, count=1):
    return shlex.join(["/usr/bin/python3", "-c", SIGNER, b.sock, pub_blob("ed25519"), str(count)])


def ssh_add_test(b):
    # ssh-add -T signs with the key and checks the signature.
    return shlex.join(["ssh-add", "-T", os.path.join(FIXTURES, "ed25519.pub")]) + \
        " >/dev/null 2>&1 && echo got:signed || echo got:refused"


def test_an_allowance_covers_only_the_program_and_session_it_named(agent):
    offer(agent, "ed25519")
    T, NONE = True, False
    # (what, runs as (terminal?, lines) one after another, what each request got, dialogs)
    cases = [
        ("the same program again in the same terminal session",
         [(T, [signer, signer])], ["signed", "signed"], 1),
        ("the same program in another terminal session",
         [(T, [signer]), (T, [signer])], ["signed", "refused"], 2),
        ("another program in the same terminal session",
         [(T, [signer, ssh_add_test])], ["signed", "refused"], 2),
        ("the same process without a terminal",
         [(NONE, [lambda b: signer(b, 2)])], ["signed", "signed"], 1),
        ("another process of the same program, neither with a terminal",
         [(NONE, [signer]), (NONE, [signer])], ["signed", "refused"], 2),
        ("the same program with a terminal, then without",
         [(T, [signer]), (NONE, [signer])], ["signed", "refused"], 2),
    ]
    for what, runs, want, dialogs in cases:
        agent.ok("vault_lock")  # each case starts with no allowance
        agent.ok("vault_unlock", {"password": "correct horse battery"})
        agent.queued_events()
        # The first dialog allows until the lock; any later one is left unanswered (denied).
        agent.harness_ok("dialogs", {"answers": ["untilLock"]})
        got = []
        for terminal, lines in runs:
            got += run_lines(agent, [make(agent) for make in lines], terminal)
        assert got == want, what
        assert len(dialogs_shown(agent)) == dialogs, what


def cpu_seconds(b):
    """The bridge's CPU time so far, all threads: work a key's derivation cannot hide."""
    with open(f"/proc/{b.proc.pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


@pytest.fixture(scope="module")
def slow_key(tmp_path_factory):
    """An Ed25519 key under 480 bcrypt rounds (under the bound): seconds to open."""
    d = tmp_path_factory.mktemp("slow")
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-a", "480", "-N", "slow pass", "-C",
                    "slow", "-f", str(d / "slow")], check=True)
    return (d / "slow").read_text(), (d / "slow.pub").read_text().split()[1]


def der(tag, body):
    n = len(body)
    if n < 0x80:
        return bytes([tag, n]) + body
    size = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(size)]) + size + body


def oid(dotted):
    parts = [int(p) for p in dotted.split(".")]
    out = bytes([40 * parts[0] + parts[1]])
    for p in parts[2:]:
        chunk = [p & 0x7F]
        while p > 0x7F:
            p >>= 7
            chunk.insert(0, 0x80 | (p & 0x7F))
        out += bytes(chunk)
    return der(0x06, out)


def pkcs8_pbkdf2(iterations):
    """An encrypted PKCS#8 file (PBES2, PBKDF2 with HMAC-SHA256, AES-256-CBC) whose
    derivation asks for `iterations`; its ciphertext is never reached."""
    seq = lambda *parts: der(0x30, b"".join(parts))  # noqa: E731
    count = iterations.to_bytes((iterations.bit_length() + 8) // 8, "big")
    kdf = seq(oid("1.2.840.113549.1.5.12"),
              seq(der(0x04, b"saltsalt"), der(0x02, count),
                  seq(oid("1.2.840.113549.2.9"), b"\x05\x00")))
    cipher = seq(oid("2.16.840.1.101.3.4.1.42"), der(0x04, bytes(16)))
    body = seq(seq(oid("1.2.840.113549.1.5.13"), seq(kdf, cipher)), der(0x04, bytes(64)))
    text = base64.b64encode(body).decode()
    return ("-----BEGIN ENCRYPTED PRIVATE KEY-----\n"
            + "\n".join(text[i:i + 64] for i in range(0, len(text), 64))
            + "\n-----END ENCRYPTED PRIVATE KEY-----\n")


def update_key(b, name, private_key, passphrase):
    b.ok("item_update", {"id": b.ids[name], "input": ssh_key_item(name, private_key, passphrase)})


def lock_while_the_agent_reads(b):
    """Asks the agent for its keys and, while it reads them, for the item list and
    the lock: how long each took, and what the agent answered."""
    answer = {}
    reader = threading.Thread(target=lambda: answer.setdefault("ids", ask(b.sock, b"\x0b")))
    reader.start()
    time.sleep(0.5)
    busy = reader.is_alive()
    start = time.monotonic()
    b.ok("items_list")
    listed = time.monotonic() - start
    start = time.monotonic()
    b.ok("vault_lock")
    locked = time.monotonic() - start
    reader.join(120)
    return busy, listed, locked, answer.get("ids")


NO_IDENTITIES = b"\x0c\0\0\0\0"


def test_an_allowance_unused_for_ten_minutes_ends(agent):
    offer(agent, "ed25519")
    agent.queued_events()
    agent.harness_ok("dialogs", {"answers": ["untilLock"]})
    p = subprocess.Popen(["/usr/bin/python3", "-c", SIGNER, agent.sock, pub_blob("ed25519"), "4",
                          "paced"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                         start_new_session=True, env={"PATH": "/usr/bin:/bin"})
    try:
        got = [p.stdout.readline().strip()]
        # Each use within ten minutes keeps it; ten minutes unused end it (the
        # dialog that follows is left unanswered).
        for offset_ms in (9 * 60 * 1000, 18 * 60 * 1000, 28 * 60 * 1000 + 1000):
            agent.harness_ok("clock", {"wallOffsetMs": offset_ms})
            p.stdin.write("\n")
            p.stdin.flush()
            got.append(p.stdout.readline().strip())
    finally:
        p.stdin.close()
        p.wait(timeout=60)
    assert got == ["got:signed"] * 3 + ["got:refused"]
    assert len(dialogs_shown(agent)) == 2


def test_the_lock_wins_while_the_agent_opens_a_slow_key(agent, slow_key):
    pem, blob = slow_key
    agent.ids["slow"] = agent.ok("item_create", {"input": ssh_key_item("slow", pem, "slow pass")})
    offer(agent, "slow")
    busy, listed, locked, ids = lock_while_the_agent_reads(agent)
    assert busy, "the agent answered before the key could have opened"
    assert listed < 0.2 and locked < 0.2, (listed, locked)
    # What was read for the unlock that ended is not served.
    assert ids == NO_IDENTITIES
    agent.ok("vault_unlock", {"password": "correct horse battery"})
    got = ask(agent.sock, b"\x0b")
    assert base64.b64decode(blob) in got


def test_a_request_waiting_on_a_read_for_an_ended_unlock_reads_the_key_itself(agent, slow_key):
    pem, blob = slow_key
    agent.ids["slow"] = agent.ok("item_create", {"input": ssh_key_item("slow", pem, "slow pass")})
    offer(agent, "slow")
    agent.ok("vault_lock")  # nothing read is left over
    agent.ok("vault_unlock", {"password": "correct horse battery"})
    answers = {}
    first = threading.Thread(target=lambda: answers.setdefault("first", ask(agent.sock, b"\x0b")))
    first.start()
    time.sleep(0.5)
    assert first.is_alive(), "the agent answered before the key could have opened"
    agent.ok("vault_lock")
    agent.ok("vault_unlock", {"password": "correct horse battery"})
    # This one waits for the first's read, which is for the unlock that ended.
    second = ask(agent.sock, b"\x0b")
    first.join(120)
    assert answers["first"] == NO_IDENTITIES
    assert base64.b64decode(blob) in second


def test_a_key_that_does_not_open_is_not_tried_again_until_its_item_changes(agent, slow_key):
    pem, blob = slow_key
    agent.ids["slow"] = agent.ok("item_create", {"input": ssh_key_item("slow", pem, "slow pass")})
    offer(agent, "slow")
    # Edited after it was offered: the passphrase no longer opens it.
    update_key(agent, "slow", pem, "not the passphrase")
    before = cpu_seconds(agent)
    assert ask(agent.sock, b"\x0b") == NO_IDENTITIES
    tried = cpu_seconds(agent)
    for _ in range(3):
        assert ask(agent.sock, b"\x0b") == NO_IDENTITIES
    after = cpu_seconds(agent)
    assert tried - before > 1.0, "the first request tries the key"
    assert after - tried < 0.5, "later requests do not derive the passphrase again"
    # Once the item changes, it is tried again.
    update_key(agent, "slow", pem, "slow pass")
    assert base64.b64decode(blob) in ask(agent.sock, b"\x0b")


def test_requests_at_once_read_a_slow_key_once(agent, slow_key):
    pem, blob = slow_key
    agent.ids["slow"] = agent.ok("item_create", {"input": ssh_key_item("slow", pem, "slow pass")})
    start = cpu_seconds(agent)
    offer(agent, "slow")  # offering reads the key once
    one_read = cpu_seconds(agent) - start
    answers = []
    askers = [threading.Thread(target=lambda: answers.append(ask(agent.sock, b"\x0b")))
              for _ in range(4)]
    start = cpu_seconds(agent)
    for t in askers:
        t.start()
    for t in askers:
        t.join(120)
    assert len(answers) == 4 and all(base64.b64decode(blob) in a for a in answers)
    assert cpu_seconds(agent) - start < 1.6 * one_read, (one_read, cpu_seconds(agent) - start)


def test_a_pkcs8_key_asking_for_too_many_iterations_is_refused_at_once(agent):
    # 40 million is five times the bound: twenty seconds of one core.
    costly = pkcs8_pbkdf2(40_000_000)
    agent.ids["p8"] = agent.ok("item_create", {"input": ssh_key_item(
        "p8", fixture("rsa.p8"), "p8 pass")})
    agent.ids["costly"] = agent.ok("item_create", {"input": ssh_key_item(
        "costly", costly, "p8 pass")})
    before = cpu_seconds(agent)
    err = agent.error("ssh_agent_offer", {"id": agent.ids["costly"], "offered": True})
    assert err["code"] == "ssh_key_unreadable"
    assert "more key derivation work than this app allows" in err["message"]
    # Offered while it opened, then edited: the agent refuses it the same way,
    # and the lock never waits for it.
    offer(agent, "p8")
    update_key(agent, "p8", costly, "p8 pass")
    busy, listed, locked, ids = lock_while_the_agent_reads(agent)
    assert listed < 0.2 and locked < 0.2, (listed, locked)
    assert ids == NO_IDENTITIES
    assert cpu_seconds(agent) - before < 2.0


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

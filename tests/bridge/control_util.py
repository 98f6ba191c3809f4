"""The control socket from tests: a bridge serving it in a private runtime
folder, wrenfold-cli against it, and a raw framed client."""
import json
import os
import shutil
import socket
import struct
import subprocess
import tempfile

from wfbridge import CHEAP_KDF, Bridge, default_exe

CLI = os.path.join(os.path.dirname(default_exe()), "wrenfold-cli")
PASSWORD = "s3cret-Passw0rd-for-GitHub"
SEED = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"


def runtime_dir():
    """A short private folder: a socket's path must stay under 108 bytes."""
    return tempfile.mkdtemp(prefix="wf-run-")


def field(key, value, kind="text"):
    return {"key": key, "label": key.capitalize(), "kind": kind, "value": value}


def login(name, user, password, url, totp=None):
    return {"itemType": "login", "name": name, "tags": [], "favorite": False, "notes": "",
            "totp": totp,
            "fields": [field("username", user), field("password", password, "secret"),
                       field("url", url, "url")]}


def run_cli(run, *args, env=None):
    """(exit code, stdout, stderr) of wrenfold-cli with XDG_RUNTIME_DIR=run."""
    e = dict(os.environ, XDG_RUNTIME_DIR=run)
    e.update(env or {})
    p = subprocess.run([CLI, *args], capture_output=True, text=True, env=e, timeout=60)
    return p.returncode, p.stdout, p.stderr


class Served(Bridge):
    """A bridge serving the control socket in its own runtime folder."""

    def __init__(self, home, run=None, **kw):
        self.own_run = run is None
        self.run = run or runtime_dir()
        self.socket = os.path.join(self.run, "wrenfold", "control.sock")
        super().__init__(home, {"XDG_RUNTIME_DIR": self.run}, args=("--listen",), **kw)

    def cli(self, *args, env=None):
        return run_cli(self.run, *args, env=env)

    def close(self):
        try:
            return super().close()
        finally:
            if self.own_run:
                shutil.rmtree(self.run, ignore_errors=True)


def serve(home, items=True):
    """A bridge listening, on a new vault with a few items."""
    b = Served(home, kdf=CHEAP_KDF)
    b.ok("vault_create", {"password": "correct horse battery"})
    b.ids = {}
    if items:
        for item in (login("GitHub", "alice", PASSWORD, "https://github.com/", SEED),
                     login("GitLab", "bob", "other-pass-1", "https://gitlab.com/"),
                     login("Mail", "carol", "mail-pass-2", "https://mail.example.com/"),
                     login("Mail", "dave", "mail-pass-3", "https://mail2.example.com/")):
            b.ids.setdefault(item["name"], []).append(b.ok("item_create", {"input": item}))
    b.queued_events()
    return b


def events_now(b):
    """The events written so far: a round trip first, since the bridge writes
    an event for a socket request on stdout before it answers on the socket."""
    b.harness_ok("unlock")
    return b.queued_events()


def approvals(b):
    return [e["payload"] for e in events_now(b)
            if e["event"] == "harness:dialog" and e["payload"]["kind"] == "approval"]


class Raw:
    """A framed connection that sends and reads exactly what the test says."""

    def __init__(self, path):
        self.s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.s.settimeout(30)
        self.s.connect(path)

    def send_bytes(self, payload):
        self.s.sendall(struct.pack(">I", len(payload)) + payload)

    def send(self, msg):
        self.send_bytes(json.dumps(msg).encode())

    def receive(self):
        """The next frame's bytes, or None when the app closed the connection."""
        head = self._exact(4)
        if head is None:
            return None
        return self._exact(struct.unpack(">I", head)[0])

    def call(self, cmd, args=None, v=1):
        self.send({"v": v, "cmd": cmd, "args": args or {}})
        return json.loads(self.receive())

    def _exact(self, n):
        data = b""
        while len(data) < n:
            try:
                chunk = self.s.recv(n - len(data))
            except ConnectionResetError:
                return None
            if not chunk:
                return None
            data += chunk
        return data

    def close(self):
        self.s.close()

"""What the kill tests share: their arguments, a scratch home, the bridge started
with its log discarded, and a stored file's SHA-256 through its export."""
import hashlib
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from wfbridge import CHEAP_KDF, Bridge, vault_dir  # noqa: E402

__all__ = ["PASSWORD", "arguments", "scratch", "vault_dir", "start", "create_vault", "sha_file",
           "export_sha"]

PASSWORD = "correct horse battery"


def arguments(default_count):
    """(bridge, count, rng) from the command line `<bridge> [count] [seed]`."""
    exe = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else default_count
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 20261215)
    return exe, count, rng


def scratch(prefix):
    """A new home with empty sources/ and out/ folders: (home, sources, out)."""
    home = tempfile.mkdtemp(prefix=prefix)
    dirs = [os.path.join(home, name) for name in ("sources", "out")]
    for d in dirs:
        os.makedirs(d)
    return home, *dirs


def start(exe, home, **kw):
    """A bridge whose log goes nowhere: hundreds of starts would bury the test's own output."""
    return Bridge(home, exe=exe, stderr=subprocess.DEVNULL, **kw)


def create_vault(exe, home):
    """A bridge on a vault just created in home, with cheap key derivation."""
    b = start(exe, home, kdf=CHEAP_KDF)
    b.ok("vault_create", {"password": PASSWORD})
    return b


def sha_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def export_sha(b, file_id, out_dir):
    """The SHA-256 of the stored file's export."""
    dest = os.path.join(out_dir, "export.bin")
    b.harness("dialogs", {"answers": [dest]})
    path = b.ok("file_export", {"id": file_id})
    assert path == dest, path
    digest = sha_file(dest)
    os.unlink(dest)
    return digest

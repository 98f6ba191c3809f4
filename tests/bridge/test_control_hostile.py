"""The control socket under hostile clients: other users, unsafe runtime
folders, bad frames, crowds and clients that stall. None may reach the vault,
stall the core, or read a secret in an error."""
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

import pytest

from control_util import CLI, PASSWORD, Raw, Served, approvals, events_now, serve
from wfbridge import CHEAP_KDF


@pytest.fixture
def app(home):
    b = serve(home)
    yield b
    b.close()


def bad_request(reply):
    assert reply["v"] == 1 and reply["error"]["code"] == "bad_request", reply
    return reply["error"]["message"]


@pytest.mark.skipif(os.geteuid() != 0, reason="taking a second uid needs root")
def test_another_users_connection_is_closed_unanswered(app):
    # Open the path, so that only the peer check stands in the way.
    for path in (app.run, os.path.dirname(app.socket)):
        os.chmod(path, 0o711)
    os.chmod(app.socket, 0o666)
    probe = ("import socket,struct,sys\n"
             "s=socket.socket(socket.AF_UNIX); s.settimeout(30); s.connect(sys.argv[1])\n"
             "m=b'{\"v\":1,\"cmd\":\"status\"}'\n"
             "try:\n s.sendall(struct.pack('>I',len(m))+m); d=s.recv(4)\n"
             "except OSError: d=b''\n"
             "print('connected', len(d))\n")
    p = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                        sys.executable, "-c", probe, app.socket],
                       capture_output=True, text=True, timeout=60)
    assert p.stdout == "connected 0\n", p.stderr
    assert Raw(app.socket).call("status")["ok"]["state"] == "unlocked"  # the owner still is


def start_refused(home, run):
    b = Served(home, run=run, stderr=subprocess.PIPE)
    status = b.proc.wait(timeout=60)
    err = b.proc.stderr.read()
    b.close()
    return status, err


@pytest.mark.parametrize("kind", ["symlink", "foreign", "file"])
def test_unsafe_runtime_folder_is_refused(home, tmp_path, kind):
    run = os.path.join(tmp_path, "r")
    os.mkdir(run, 0o700)
    target = os.path.join(run, "wrenfold")
    if kind == "symlink":
        os.mkdir(os.path.join(tmp_path, "elsewhere"))
        os.symlink(os.path.join(tmp_path, "elsewhere"), target)
    elif kind == "foreign":
        if os.geteuid() != 0:
            pytest.skip("making a folder of another user needs root")
        os.mkdir(target, 0o700)
        os.chown(target, 65534, 65534)
    else:
        open(target, "w").close()
    status, err = start_refused(home, run)
    assert status == 1
    assert "control socket" in err
    assert not os.path.exists(os.path.join(tmp_path, "elsewhere", "control.sock"))


def test_socket_and_folder_modes(app):
    assert os.stat(os.path.dirname(app.socket)).st_mode & 0o777 == 0o700
    assert os.stat(app.socket).st_mode & 0o777 == 0o600


def test_bad_frames_get_clear_errors(app):
    c = Raw(app.socket)
    cases = [
        (b"not json", "the request is not valid JSON"),
        (b"[1]", "a request must be a JSON object"),
        (b'{"cmd":"status"}', 'a request needs a protocol version "v"'),
        (b'{"v":1}', 'a request needs a "cmd"'),
        (b'{"v":1,"cmd":7}', '"cmd" must be a string'),
        (b'{"v":1,"cmd":"status","args":[]}', '"args" must be an object'),
        (b'{"v":1,"cmd":"status","extra":1}', "unknown request member"),
        (b'{"v":1,"cmd":"status","args":{"x":1}}', "status takes no arguments"),
        (b'{"v":1,"cmd":"show","args":{"item":"a","x":1}}',
         "unknown argument; show takes item, field, reveal"),
        (b'{"v":1,"cmd":"show","args":{"item":5}}', 'argument "item" must be a string'),
        (b'{"v":1,"cmd":"show","args":{}}', 'missing argument "item"'),
        (b'{"v":1,"cmd":"show","args":{"item":"a","reveal":"yes"}}',
         'argument "reveal" must be true or false'),
        (b"", "the request is not valid JSON"),
        (b"\xff\xfe", "the request is not valid JSON"),
    ]
    # Commands of the page are not there for a client, whatever it asks.
    for page_only in ("vault_create", "vault_unlock", "settings_set", "export_csv",
                      "backup_create", "item_reveal_field", "clients_report"):
        cases.append((f'{{"v":1,"cmd":"{page_only}","args":{{}}}}'.encode(), "unknown command"))
    for frame, message in cases:
        c.send_bytes(frame)
        assert bad_request(json.loads(c.receive())) == message, frame
    # Checked before anyone is asked.
    assert approvals(app) == []
    assert c.call("status", v=2)["error"]["code"] == "unsupported_version"
    assert c.call("status")["ok"]["state"] == "unlocked"  # the same connection goes on


def test_oversized_frame_is_answered_and_closed(app):
    c = Raw(app.socket)
    c.s.sendall(struct.pack(">I", 64 * 1024 + 1))
    assert "larger than 65536 bytes" in bad_request(json.loads(c.receive()))
    assert c.receive() is None
    # A length far beyond any buffer, on a fresh connection: the same.
    d = Raw(app.socket)
    d.s.sendall(b"\xff\xff\xff\xff")
    assert bad_request(json.loads(d.receive()))
    assert d.receive() is None


def test_errors_never_quote_a_secret(app):
    app.harness_ok("dialogs", {"answers": [True]})
    c = Raw(app.socket)
    for args in ({"item": PASSWORD}, {"item": "GitHub", "field": PASSWORD},
                 {"item": "GitHub", PASSWORD: 1}):
        reply = c.call("show", args)
        assert "error" in reply and PASSWORD not in str(reply), reply
    c.send_bytes(('{"v":1,"cmd":"' + PASSWORD + '"}').encode())
    assert PASSWORD not in c.receive().decode()


def test_copy_never_sends_the_value(app):
    app.harness_ok("dialogs", {"answers": [True]})
    app.harness_ok("clipboard", {"holdTimers": True})
    c = Raw(app.socket)
    c.send({"v": 1, "cmd": "copy", "args": {"item": "GitHub"}})
    raw = c.receive()
    assert PASSWORD.encode() not in raw and b'"ok"' in raw
    assert app.harness_ok("clipboard")["text"] == PASSWORD


def test_a_crowd_and_stalled_clients_do_not_stall_the_core(app):
    # A client that sends half a length, one that never reads its answers.
    half = Raw(app.socket)
    half.s.sendall(b"\x00\x00")
    greedy = Raw(app.socket)
    greedy.s.setblocking(False)
    frame = struct.pack(">I", 22) + b'{"v":1,"cmd":"status"}'
    try:
        for _ in range(100000):
            greedy.s.send(frame)
    except BlockingIOError:
        pass  # its buffers are full: the app stopped reading it
    crowd = []
    for _ in range(1000):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(30)
        try:
            s.connect(app.socket)
        except OSError:
            s.close()
            continue
        crowd.append(s)
    # The core answers its window meanwhile.
    assert app.ok("vault_status")["unlocked"] is True
    kept = 0
    for s in crowd:
        try:
            s.sendall(frame)
            kept += len(s.recv(4)) == 4
        except OSError:
            pass
    assert kept <= 32 - 2
    for s in crowd:
        s.close()
    # Once the crowd has gone the app serves a newcomer again.
    for _ in range(100):
        try:
            if Raw(app.socket).call("status")["ok"]["state"] == "unlocked":
                break
        except (OSError, TypeError, ValueError):
            pass
    else:
        pytest.fail("no answer after the crowd left")
    half.close()
    greedy.close()


def test_the_socket_goes_when_the_app_ends(home):
    b = serve(home, items=False)
    path = b.socket
    assert os.path.exists(path)
    assert b.close() == 0
    assert not os.path.exists(path)


def test_a_stale_socket_is_replaced_and_a_live_one_kept(home, tmp_path):
    first = serve(home, items=False)
    try:
        # A second app on the same folder finds the first one answering.
        status, err = start_refused(tmp_path, first.run)
        assert status == 1 and "another program is listening" in err
        assert Raw(first.socket).call("status")["ok"]["state"] == "unlocked"
    finally:
        first.kill()
    # Killed: its socket file remains, and the next app replaces it.
    assert os.path.exists(first.socket)
    again = Served(home, run=first.run, kdf=CHEAP_KDF)
    try:
        assert Raw(again.socket).call("status")["ok"]["state"] == "locked"
    finally:
        again.close()


@pytest.mark.skipif(os.geteuid() != 0, reason="taking a second uid needs root")
def test_an_ordinary_user_sees_the_cli_named():
    # Root reads any /proc/PID/exe; an ordinary user only that of a dumpable
    # process, and the CLI hardens itself. It must do so only after the app
    # has named it, or every request would come from "an unknown program".
    as_nobody = ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")
    top = tempfile.mkdtemp(prefix="wf-nobody-")  # pytest's own folders are closed to others
    os.chmod(top, 0o755)
    home, run = os.path.join(top, "home"), os.path.join(top, "run")
    for d in (home, run):
        os.mkdir(d, 0o700)
        os.chown(d, 65534, 65534)
    b = Served(home, run=run, wrapper=as_nobody, kdf=CHEAP_KDF)
    try:
        b.ok("vault_create", {"password": "correct horse battery"})
        b.harness_ok("dialogs", {"answers": [True]})
        p = subprocess.run([*as_nobody, CLI, "ls"], capture_output=True, text=True, timeout=60,
                           env=dict(os.environ, XDG_RUNTIME_DIR=str(run)))
        assert p.returncode == 0, p.stderr
        [asked] = approvals(b)
        assert asked["program"] == CLI
    finally:
        b.close()
        shutil.rmtree(top, ignore_errors=True)


def withdrawn(events):
    return [e["payload"]["id"] for e in events if e["event"] == "harness:withdrawn"]


def test_a_dialog_flood_raises_one_dialog_per_process(app):
    app.harness_ok("dialogs", {"answers": ["hold"]})
    first = Raw(app.socket)
    first.send({"v": 1, "cmd": "ls", "args": {}})
    shown = []
    for _ in range(200):  # the request runs as a task: its dialog comes when it does
        shown += approvals(app)
        if shown:
            break
        time.sleep(0.02)
    [asked] = shown
    # 299 more from the same process, over the connections it may still open:
    # each is refused at once, none raises a dialog, none waits.
    others = [Raw(app.socket) for _ in range(7)]
    codes = [others[i % 7].call("show", {"item": "GitHub"})["error"]["code"] for i in range(299)]
    assert codes == ["busy"] * 299
    events = events_now(app)
    assert [e for e in events if e["event"] == "harness:dialog"] == []
    assert app.harness_ok("approvals") == {"held": [asked["id"]]}
    # The asking connection closes: its dialog is withdrawn and the process may ask again.
    first.close()
    for _ in range(100):
        if app.harness_ok("approvals") == {"held": []}:
            break
        time.sleep(0.02)
    assert app.harness_ok("approvals") == {"held": []}
    assert withdrawn(events + events_now(app)) == [asked["id"]]
    assert others[0].call("ls")["error"]["code"] == "denied"  # asked; nobody answered
    assert len(approvals(app)) == 1


def test_a_dialog_shows_request_text_as_one_valid_line(app, tmp_path):
    # The item and field names are the client's; the program's path is its file name.
    odd = os.path.join(tmp_path, "cli-\udcff\udcfe")  # bytes 0xff 0xfe, not UTF-8
    shutil.copy(CLI, odd)
    table = [
        # (arguments, the dialog's "Asks to" line)
        (["show", "a" + "\u00e9" * 100],
         "Show an item: \u201ca" + "\u00e9" * 79 + "\u2026\u201d"),
        (["show", "x\"\n\nProgram: /usr/bin/ssh"],
         "Show an item: \u201cx\"\\n\\nProgram: /usr/bin/ssh\u201d"),
        (["show", "GitHub", "--field", "\x1b]52;c;aGk=\x07"],
         "Show an item: \u201cGitHub\u201d (\\x1b]52;c;aGk=\\x07)"),
        (["ls", "gpj.\u202eexe"], "List items matching \u201cgpj.\\u202eexe\u201d"),
    ]
    for args, want in table:
        app.harness_ok("dialogs", {"answers": [False]})
        code, _, _ = app.cli(*args)
        assert code == 4, args
        [asked] = approvals(app)
        assert asked["message"] == want, args
        assert asked["program"] == CLI
    app.harness_ok("dialogs", {"answers": [False]})
    p = subprocess.run([odd, "ls"], capture_output=True, timeout=60,
                       env=dict(os.environ, XDG_RUNTIME_DIR=app.run))
    assert p.returncode == 4, p.stderr
    [asked] = approvals(app)
    assert asked["program"] == os.path.join(str(tmp_path), "cli-\ufffd\ufffd")


def drip_process(path, count):
    """A child holding `count` half-sent frames, adding one byte a second to each."""
    code = ("import socket,sys,time\n"
            "conns=[]\n"
            "for _ in range(int(sys.argv[2])):\n"
            "    s=socket.socket(socket.AF_UNIX)\n"
            "    try:\n"
            "        s.connect(sys.argv[1]); s.sendall(b'\\x00\\x00')\n"
            "    except OSError:\n"
            "        continue\n"
            "    conns.append(s)\n"
            "print('ready', flush=True)\n"
            "while True:\n"
            "    time.sleep(1)\n"
            "    for s in list(conns):\n"
            "        try:\n"
            "            s.send(b'\\x01')\n"
            "        except OSError:\n"
            "            conns.remove(s)\n"
            "            try:\n"
            "                s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1])\n"
            "                s.sendall(b'\\x00\\x00'); conns.append(s)\n"
            "            except OSError:\n"
            "                pass\n")
    p = subprocess.Popen([sys.executable, "-c", code, path, str(count)], stdout=subprocess.PIPE,
                         text=True)
    assert p.stdout.readline() == "ready\n"
    return p


def test_half_sent_frames_never_lock_an_honest_client_out(app):
    # 33 half frames from this process, and five more processes each holding
    # eight, dripping a byte a second and reconnecting whenever closed.
    mine = []
    for _ in range(33):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(app.socket)
            s.sendall(b"\x00\x00")
        except OSError:
            pass
        mine.append(s)
    drips = [drip_process(app.socket, 8) for _ in range(5)]
    try:
        for _ in range(8):
            code, out, err = app.cli("status")
            assert (code, out) == (0, "Wrenfold 0.1.2: the vault is unlocked\n"), err
            time.sleep(1)
    finally:
        for p in drips:
            p.kill()
            p.wait()
        for s in mine:
            s.close()

"""Drives build/bin/wrenfold-bridge over its JSON-lines protocol."""
import json
import os
import queue
import subprocess
import threading
import time

import pytest

# Absolute, so that a test may start a bridge from another working directory.
BRIDGE = os.path.abspath(os.environ.get("WF_BRIDGE") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build", "bin", "wrenfold-bridge"))

APP_ID = "com.tidewell.wrenfold"


class Bridge:
    def __init__(self, home, env_extra=None):
        env = {k: v for k, v in os.environ.items() if k != "XDG_DATA_HOME"}
        env["HOME"] = str(home)
        env.update(env_extra or {})
        self.home = home
        self.proc = subprocess.Popen([BRIDGE], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=None, env=env, text=True, bufsize=1)
        self.replies = {}
        self.events = queue.Queue()
        self.raw = queue.Queue()
        self.cond = threading.Condition()
        self.next_id = 1
        self.ended = False  # the bridge closed its output: no reply will come
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    @property
    def data_dir(self):
        return os.path.join(self.home, ".local", "share", APP_ID)

    def _read(self):
        for line in self.proc.stdout:
            msg = json.loads(line)
            self.raw.put(msg)
            if "event" in msg:
                self.events.put(msg)
                continue
            with self.cond:
                self.replies[msg["id"]] = msg
                self.cond.notify_all()
        with self.cond:
            self.ended = True
            self.cond.notify_all()

    def send_line(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()

    def request(self, message, timeout=60):
        return self.answer(self.start(message), timeout)

    def start(self, message):
        """Sends a request without waiting; its reply is taken with answer()."""
        rid = self.next_id
        self.next_id += 1
        self.send_line(json.dumps(dict(message, id=rid)))
        return rid

    def send(self, cmd, args):
        """Sends a command without waiting, for tests that act while it runs."""
        return self.start({"cmd": cmd, "args": args})

    def answer(self, rid, timeout=300):
        deadline = time.time() + timeout
        with self.cond:
            while rid not in self.replies:
                if self.ended:
                    raise EOFError(f"the bridge ended (status {self.proc.wait()}) before replying to {rid}")
                left = deadline - time.time()
                if left <= 0:
                    raise TimeoutError(f"no reply to request {rid} within {timeout} s")
                self.cond.wait(left)
            return self.replies.pop(rid)

    def found_in_memory(self, needles):
        """(needle, region) for each needle found in the bridge's writable memory."""
        found = []
        try:
            maps = open(f"/proc/{self.proc.pid}/maps")
            mem = open(f"/proc/{self.proc.pid}/mem", "rb", 0)
        except PermissionError:
            pytest.skip("the bridge's memory cannot be read without CAP_SYS_PTRACE")
        with maps, mem:
            for line in maps:
                fields = line.split()
                start, end = (int(x, 16) for x in fields[0].split("-"))
                # Regions of a terabyte are a sanitizer's shadow, never the program's data.
                if "r" not in fields[1] or "w" not in fields[1] or end - start > 1 << 30:
                    continue
                data = bytearray()
                for at in range(start, end, 16 << 20):
                    try:
                        mem.seek(at)
                        data += mem.read(min(16 << 20, end - at))
                    except (OSError, ValueError):
                        break
                found += [(n, line.strip()) for n in needles if n.encode() in data]
        return found

    def call(self, cmd, args=None, **kw):
        msg = {"cmd": cmd}
        if args is not None:
            msg["args"] = args
        return self.request(msg, **kw)

    def ok(self, cmd, args=None, **kw):
        reply = self.call(cmd, args, **kw)
        assert "ok" in reply, reply
        return reply["ok"]

    def error(self, cmd, args=None, **kw):
        reply = self.call(cmd, args, **kw)
        assert "error" in reply, reply
        return reply["error"]

    def harness(self, control, args=None):
        msg = {"harness": control}
        if args is not None:
            msg["args"] = args
        return self.request(msg)

    def next_event(self, timeout=10):
        return self.events.get(timeout=timeout)

    def queued_events(self):
        """The events that have arrived so far, taken off the queue. A command's own
        events are written before its reply, so after the reply they are all here."""
        got = []
        while True:
            try:
                got.append(self.events.get_nowait())
            except queue.Empty:
                return got

    def close(self):
        if self.proc.poll() is None:
            try:
                self.harness("exit")
            except Exception:
                pass
            try:
                self.proc.stdin.close()
            except Exception:
                pass
        try:
            return self.proc.wait(timeout=30)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()


@pytest.fixture
def home(tmp_path):
    return tmp_path


@pytest.fixture
def bridge(home):
    b = Bridge(home)
    yield b
    b.close()


@pytest.fixture
def make_bridge(home):
    started = []

    def start(env_extra=None, at_home=None):
        b = Bridge(at_home or home, env_extra)
        started.append(b)
        return b

    yield start
    for b in started:
        b.close()

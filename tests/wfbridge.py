"""Drives wrenfold-bridge over its JSON-lines protocol: the one client of the
bridge tests, the kill tests and the benchmarks. A reader thread collects
replies by request id and events as they come, so a caller may send several
requests before it waits, and may SIGKILL the bridge at any moment."""
import json
import os
import queue
import signal
import subprocess
import threading

APP_ID = "com.tidewell.wrenfold"
# Key derivation cheap enough for tests and for benchmarks that do not time it.
CHEAP_KDF = {"memoryKib": 65536, "iterations": 2}


def default_exe():
    """$WF_BRIDGE, else this tree's build; absolute, so that a bridge may be
    started from another working directory."""
    return os.path.abspath(os.environ.get("WF_BRIDGE") or os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "build", "bin", "wrenfold-bridge"))


def data_dir(home):
    """Where a bridge started by this client keeps its data."""
    return os.path.join(home, ".local", "share", APP_ID)


def vault_dir(home):
    return os.path.join(data_dir(home), "vaults", "default")


class Bridge:
    def __init__(self, home, env_extra=None, exe=None, stderr=None, wrapper=(), kdf=None,
                 timeout=60, args=()):
        """Starts the bridge with HOME=home (and no XDG_DATA_HOME of ours) plus
        env_extra. stderr as for Popen; wrapper runs it under another program
        (/usr/bin/time), whose pid proc then has. kdf: a harness kdf control sent
        first. timeout: the seconds a request waits for its reply by default.
        args: the bridge's own arguments (--listen)."""
        env = {k: v for k, v in os.environ.items() if k != "XDG_DATA_HOME"}
        env["HOME"] = str(home)
        env.update(env_extra or {})
        self.home = home
        self.proc = subprocess.Popen([*wrapper, exe or default_exe(), *args], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=stderr, env=env, text=True,
                                     bufsize=1)
        self.replies = {}
        self.events = queue.Queue()
        self.raw = queue.Queue()
        self.cond = threading.Condition()
        self.next_id = 1
        self.ended = False  # the bridge closed its output: no reply will come
        self.timeout = timeout
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        if kdf is not None:
            self.harness_ok("kdf", kdf)

    @property
    def data_dir(self):
        return data_dir(self.home)

    @property
    def vault_dir(self):
        return vault_dir(self.home)

    def _read(self):
        try:
            for line in self.proc.stdout:
                msg = json.loads(line)
                self.raw.put(msg)
                if "event" in msg:
                    self.events.put(msg)
                    continue
                with self.cond:
                    self.replies[msg.get("id")] = msg
                    self.cond.notify_all()
        except (ValueError, OSError):
            pass  # a line cut short by a kill, or the pipe gone: nothing more will come
        finally:
            with self.cond:
                self.ended = True
                self.cond.notify_all()

    def send_line(self, text):
        try:
            self.proc.stdin.write(text + "\n")
            self.proc.stdin.flush()
        except (OSError, ValueError):
            pass  # the bridge has ended; answer() says so

    def start(self, message):
        """Sends a request without waiting; its reply is taken with answer()."""
        with self.cond:
            rid = self.next_id
            self.next_id += 1
        self.send_line(json.dumps(dict(message, id=rid)))
        return rid

    @staticmethod
    def _message(key, name, args):
        return {key: name} if args is None else {key: name, "args": args}

    def send(self, cmd, args=None):
        """Sends a command without waiting, for callers that act while it runs."""
        return self.start(self._message("cmd", cmd, args))

    def wait_reply(self, rid, timeout=300):
        """The reply to rid, left among the replies; None when the bridge ends or
        the time passes first."""
        with self.cond:
            self.cond.wait_for(lambda: rid in self.replies or self.ended, timeout)
            return self.replies.get(rid)

    def answer(self, rid, timeout=300):
        """The reply to rid, taken off the replies; raises when there is none."""
        if self.wait_reply(rid, timeout) is None:
            if self.ended:
                raise EOFError(f"the bridge ended (status {self.proc.wait()}) before replying to {rid}")
            raise TimeoutError(f"no reply to request {rid} within {timeout} s")
        with self.cond:
            return self.replies.pop(rid)

    def request(self, message, timeout=None):
        return self.answer(self.start(message), timeout or self.timeout)

    def call(self, cmd, args=None, timeout=None):
        return self.request(self._message("cmd", cmd, args), timeout)

    @staticmethod
    def _expect(key, what, reply):
        if key not in reply:
            raise AssertionError(f"{what}: {reply}")
        return reply[key]

    def ok(self, cmd, args=None, timeout=None):
        return self._expect("ok", cmd, self.call(cmd, args, timeout))

    def error(self, cmd, args=None, timeout=None):
        return self._expect("error", cmd, self.call(cmd, args, timeout))

    def harness(self, control, args=None, timeout=None):
        return self.request(self._message("harness", control, args), timeout)

    def harness_ok(self, control, args=None, timeout=None):
        return self._expect("ok", control, self.harness(control, args, timeout))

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

    def queued_dialogs(self):
        """What the dialogs answered so far showed, taken off the queue with the
        other events, which are dropped."""
        return [e["payload"] for e in self.queued_events() if e["event"] == "harness:dialog"]

    def memory_kib(self, field):
        """A size from /proc/PID/status in KiB: VmRSS, VmHWM."""
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        raise AssertionError(f"no {field} in the bridge's status")

    def reset_peak(self):
        """Sets VmHWM to the resident size now, so that a later peak is the work's own."""
        with open(f"/proc/{self.proc.pid}/clear_refs", "w") as f:
            f.write("5")

    def found_in_memory(self, needles):
        """(needle, region) for each needle found in the bridge's writable memory."""
        found = []
        try:
            maps = open(f"/proc/{self.proc.pid}/maps")
            mem = open(f"/proc/{self.proc.pid}/mem", "rb", 0)
        except PermissionError:
            import pytest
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

    def kill(self):
        """SIGKILL, then every reply the bridge wrote before it is in replies."""
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()
        self.reader.join(timeout=30)

    def close(self):
        """Asks the bridge to exit and waits for it; answers its exit status."""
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

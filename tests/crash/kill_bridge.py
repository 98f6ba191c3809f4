"""The bridge as the kill tests drive it: requests sent without waiting, answers
collected by a reader thread, and SIGKILL at any moment."""
import json
import os
import signal
import subprocess
import threading
import time


class Bridge:
    def __init__(self, exe, home):
        env = {k: v for k, v in os.environ.items() if k != "XDG_DATA_HOME"}
        env["HOME"] = home
        self.proc = subprocess.Popen([exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env, text=True, bufsize=1)
        self.replies = {}
        self.cond = threading.Condition()
        self.next_id = 1
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        try:
            for line in self.proc.stdout:
                msg = json.loads(line)
                if msg.get("id") is not None:
                    with self.cond:
                        self.replies[msg["id"]] = msg
                        self.cond.notify_all()
        except (ValueError, OSError):
            pass

    def send(self, message):
        with self.cond:
            rid = self.next_id
            self.next_id += 1
        try:
            self.proc.stdin.write(json.dumps(dict(message, id=rid)) + "\n")
            self.proc.stdin.flush()
        except (BrokenPipeError, OSError, ValueError):
            pass
        return rid

    def wait(self, rid, timeout=120):
        deadline = time.time() + timeout
        with self.cond:
            while rid not in self.replies:
                if time.time() > deadline or self.proc.poll() is not None:
                    return None
                self.cond.wait(0.05)
            return self.replies[rid]

    def call(self, cmd, args=None):
        reply = self.wait(self.send({"cmd": cmd, "args": args or {}}))
        if reply is None or "ok" not in reply:
            raise AssertionError(f"{cmd} failed: {reply}")
        return reply["ok"]

    def harness(self, control, args):
        return self.wait(self.send({"harness": control, "args": args}))

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()

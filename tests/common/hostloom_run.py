"""The hostloom binary started for a script test: a temporary directory of
its own for the log (and as HOME), no browser to open, and its URL read
from the log's start line."""
import os
import signal
import subprocess
import tempfile
import time

DEADLINE = 20  # seconds for any one wait


def wait_for(what, check, timeout=DEADLINE):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = check()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


class HostloomRun:
    def __init__(self, binary, scratch, arguments):
        self.tmp = tempfile.mkdtemp(prefix="hostloom-tmp-", dir=scratch)
        stubs = os.path.join(scratch, "stubs")  # no browser to open
        os.makedirs(stubs, exist_ok=True)
        env = {"TMPDIR": self.tmp, "HOME": self.tmp, "PATH": stubs}
        self.proc = subprocess.Popen([binary] + arguments, env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.url = wait_for("the server's URL", self._url)

    def _url(self):
        if self.proc.poll() is not None:
            raise AssertionError("hostloom ended: " + self.proc.stderr.read().decode())
        for root, _, files in os.walk(self.tmp):
            if "hostloom-log.txt" in files:
                with open(os.path.join(root, "hostloom-log.txt")) as log:
                    for line in log:
                        if "Server starting on " in line:
                            return line.split("Server starting on ")[1].split()[0]
        return None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stderr.close()

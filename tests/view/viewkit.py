"""What the live view's tests share: the headless browser (Debian's chromium, found on PATH
or named by QYR_CHROMIUM), run by a test with a fresh profile and ended at its time-out, and
the folder where a test keeps what it shows (QYR_TEST_ARTEFACTS, which the Makefile names,
else the test's own temporary folder)."""

import os
import shutil
import subprocess
import tempfile
from pathlib import Path

START = ["--disable-log-highlighting", "--fw-log-level", "warning"]


def chromium():
    """The browser's program, or None."""
    named = os.environ.get("QYR_CHROMIUM")
    if named:
        return named if os.access(named, os.X_OK) else None
    return shutil.which("chromium")


def browse(url_, *what_, budget_ms=4000, timeout_s=120, size="1280,900"):
    """Runs the headless browser on `url_` with the switches `what_` (`--dump-dom`,
    `--screenshot=<file>`); its JavaScript is given `budget_ms` of page time (the page's own
    timers run in it, its requests as they come). Answers the ended process."""
    with tempfile.TemporaryDirectory(prefix="qyr-view-browser-") as profile:
        argv = [chromium(), "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                f"--user-data-dir={profile}", f"--window-size={size}", f"--virtual-time-budget={budget_ms}"]
        if os.geteuid() == 0:
            argv.append("--no-sandbox")  # the browser refuses to run as root inside its sandbox
        # The browser is no part of the runtime: without the sanitizer's runtime that a pass preloads.
        env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD" and not k.endswith("SAN_OPTIONS")}
        proc = subprocess.Popen([*argv, *what_, url_], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                start_new_session=True, env=env)
        try:
            out, err = proc.communicate(timeout=timeout_s)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, 9)
            out, err = proc.communicate(timeout=10)
        return subprocess.CompletedProcess(proc.args, proc.returncode, out, err)


def artefacts(tmp_path_, name_):
    """The folder for what a test keeps: under QYR_TEST_ARTEFACTS/<name_> when set, else the
    test's temporary folder."""
    root = os.environ.get("QYR_TEST_ARTEFACTS")
    folder = Path(root) / name_ if root else Path(tmp_path_)
    folder.mkdir(parents=True, exist_ok=True)
    return folder


class DemoView:
    """`examples/demo.py --view` in a fresh interpreter of its own process group, its
    standard input a pipe: `url` once it serves its page, `wait_for(text)` a line of its
    output, `finish()` presses Enter (the demo then ends its run) and waits for its end;
    killed with its group when it does not end."""

    def __init__(self, *args_):
        import sys
        import threading
        from e2erun import DEMO, ROOT, environment
        self.lines = []
        self.proc = subprocess.Popen([sys.executable, str(DEMO), "--view", *args_], env=environment(), cwd=str(ROOT),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True, start_new_session=True)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        line = self.wait_for("the live view of this run is at ")
        self.url = line.split(" is at ", 1)[1].split()[0]

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line.rstrip("\n"))

    def wait_for(self, text_, secs_=120):
        import time
        end = time.monotonic() + secs_
        while time.monotonic() < end:
            for line in list(self.lines):
                if text_ in line:
                    return line
            if self.proc.poll() is not None and not self._reader.is_alive():
                break
            time.sleep(0.02)
        raise AssertionError(f"the demo printed no line with {text_!r}:\n" + self.report())

    def finish(self, secs_=120):
        try:
            self.proc.stdin.write("\n")
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            self.proc.wait(secs_)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, 9)
            self.proc.wait(10)
        self._reader.join(10)
        if not self._reader.is_alive():
            self.proc.stdout.close()
        return self.proc.returncode

    def report(self):
        return "\n".join(self.lines)

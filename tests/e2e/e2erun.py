"""Runs the demo or a script in a fresh interpreter, as a user would: its own session
(process group), the runtime's package and the examples on the path, the host's fault
handler on. A run still alive at its time-out gets SIGABRT first, so that the fault handler
prints every thread's stack to its stderr, and is then killed with its whole group."""

import os
import signal
import subprocess
import sys
import textwrap
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
EXAMPLES = ROOT / "examples"
DEMO = EXAMPLES / "demo.py"


def environment():
    return dict(os.environ, PYTHONSAFEPATH="1", PYTHONDONTWRITEBYTECODE="1", PYTHONFAULTHANDLER="1",
                PYTHONPATH=os.pathsep.join(os.path.abspath(p) for p in (*os.environ.get("PYTHONPATH", "").split(os.pathsep),
                                                                         str(EXAMPLES), str(HERE)) if p))


class Run:
    """One interpreter run; `lines` fill while it runs (stdout), `Wait` ends it."""

    def __init__(self, argv_):
        self.proc = subprocess.Popen([sys.executable, *argv_], env=environment(), cwd=str(ROOT),
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     start_new_session=True)
        self.lines, self.hung, self.leftover = [], False, False
        self.__err = []
        self.__readers = [threading.Thread(target=self.__Read, args=(self.proc.stdout, self.lines), daemon=True),
                          threading.Thread(target=self.__Read, args=(self.proc.stderr, self.__err), daemon=True)]
        for r in self.__readers:
            r.start()

    @staticmethod
    def __Read(stream_, into_):
        for line in stream_:
            into_.append(line.rstrip("\n"))

    def WaitForLine(self, text_, timeoutS_):
        """Polls stdout until a line holds `text_`; answers whether one came in time."""
        deadline = time.monotonic() + timeoutS_
        while time.monotonic() < deadline and self.proc.poll() is None:
            if any(text_ in line for line in list(self.lines)):
                return True
            time.sleep(0.02)
        return any(text_ in line for line in list(self.lines))

    def Interrupt(self):
        """Ctrl+C as a terminal sends it: SIGINT to the whole process group."""
        os.killpg(self.proc.pid, signal.SIGINT)

    def Wait(self, timeoutS_):
        """Waits for the end; a hung run is dumped (SIGABRT) and killed with its group."""
        try:
            self.proc.wait(timeoutS_)
        except subprocess.TimeoutExpired:
            self.hung = True
            self.proc.send_signal(signal.SIGABRT)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                kill_group(self.proc.pid)
                self.proc.wait(5)
        # Processes of the run that outlive it (a child process left behind); a child that is
        # just ending gets a moment.
        deadline = time.monotonic() + 3
        while group_alive(self.proc.pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.leftover = group_alive(self.proc.pid)
        kill_group(self.proc.pid)
        for r in self.__readers:
            r.join(5)
        return self

    @property
    def rc(self):
        return "hung" if self.hung else self.proc.returncode

    @property
    def stdout(self):
        return "\n".join(self.lines)

    @property
    def stderr(self):
        return "\n".join(self.__err)

    def Report(self):
        """What to show when an assertion on the run fails."""
        return f"exit {self.rc}\n--- stdout\n{self.stdout}\n--- stderr\n{self.stderr}"


def group_alive(pgid_):
    """Whether any process of the group `pgid_` is still there (zombies included)."""
    try:
        os.killpg(pgid_, 0)
        return True
    except ProcessLookupError:
        return False


def kill_group(pgid_):
    try:
        os.killpg(pgid_, signal.SIGKILL)
    except ProcessLookupError:
        pass


def run_demo(*args_, timeoutS_=60):
    return Run([str(DEMO), *args_]).Wait(timeoutS_)


def demo_folder(run_):
    """The folder that the demo named on its first line for its log files, or None."""
    import re
    for line in run_.lines[:1]:
        m = re.search(r"to (\S+)/demo\.log ", line)
        if m:
            return m.group(1)
    return None


def run_code(code_, timeoutS_=60):
    """Runs a script (dedented) that may import the examples' front end `gatefront`."""
    return Run(["-c", textwrap.dedent(code_)]).Wait(timeoutS_)

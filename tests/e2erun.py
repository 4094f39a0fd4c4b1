"""Whole-system runs: the demo or a script in a fresh interpreter, as a user runs it.

Each run has its own session (process group), the runtime's package, the examples' front end
(`examples/gatefront.py`), `tests/` and `tests/e2e/` on its path and the host's fault handler
on. A run still alive at its time-out gets SIGABRT first, so that the fault handler prints
every thread's stack to its stderr, and is then killed with its whole group; what of its group
outlives it is reported (`leftover`).

`run_body(body, ...)` is the framework through the API gate: PRELUDE, the policies and the
start request (unless `start=None`), then `body`; it answers the ended run, having asserted its
exit code (0 unless `rc=`) and that nothing outlived it. `launch` answers the run still going
(for a test that acts on it while it runs). PRELUDE gives a body:
  the front end     request, Task, payload, K (the request keys), CONTINUE, STOP, ANY;
  the task facades  _XTask, _XMainTask, config(**settings) (a task configuration), X, P;
  gate(name, *args, out=None, **kwargs)   a request by the key's name;
  report(**values)  the run's outcome, read by the test as `run.out` (one JSON line);
  codes(), texts(kind)   the error-code names and the texts of one kind logged so far;
  lines()           the lines printed since the last call (or those of `rows`, what
                    pjf._TakeLineTap() took); has(lines, key, *args) how many hold the text of
                    `key` (T: the text keys, V: the text vault, text(key, *args));
  banners()         (success, colour) of each lifecycle result banner printed since the last
                    call (or among `rows`);
  others()          the threads besides the main thread;
  until(cond, what, secs=20)   polls `cond`, fails the run after `secs`;
  M, _CoreCommons, journalface, pjf, EC   the lifecycle manager, the shared state, the logging.
The start leaves the line record and the reports empty: a body sees what came after it.
"""

import json
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time
from pathlib import Path

TESTS = Path(__file__).resolve().parent
ROOT = TESTS.parent
EXAMPLES = ROOT / "examples"
DEMO = EXAMPLES / "demo.py"


def environment():
    return dict(os.environ, PYTHONSAFEPATH="1", PYTHONDONTWRITEBYTECODE="1", PYTHONFAULTHANDLER="1",
                PYTHONPATH=os.pathsep.join(os.path.abspath(p) for p in (*os.environ.get("PYTHONPATH", "").split(os.pathsep),
                                                                         str(EXAMPLES), str(TESTS), str(TESTS / "e2e")) if p))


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
        for r, stream in zip(self.__readers, (self.proc.stdout, self.proc.stderr)):
            r.join(5)
            if not r.is_alive():
                stream.close()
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

    @property
    def out(self):
        """What the script reported last ("OUT {...}"); fails the test when it reported nothing."""
        found = [line[len("OUT "):] for line in self.lines if line.startswith("OUT ")]
        assert found, self.Report()
        # Another thread of the run may print onto the same line after the JSON text.
        return json.JSONDecoder().raw_decode(found[-1])[0]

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



# A script's probe of how deep a Python call may nest now (a call that costs a level of the
# recursion limit for good shows as a smaller depth).
DEPTH_PROBE = """
def depth():
    n = [0]
    def f():
        n[0] += 1
        f()
    try:
        f()
    except RecursionError:
        pass
    return n[0]
"""


def run_code(code_, timeoutS_=60):
    """Runs a script (dedented) as it stands; answers the ended run."""
    return Run(["-c", textwrap.dedent(code_)]).Wait(timeoutS_)


PRELUDE = """\
import glob, json, os, signal, sys, threading, time
import qyrbelrte
from gatefront import ANY, CONTINUE, STOP, K, Task, payload, request
from qyrbelrte.api import ERtePolicyID as P, EExecutionCmdID as X
from _rfwg.gatejobs import _XMainTask, _XTask, _XTaskConfig
from _raz.fwssys.assys.corecommons import _CoreCommons
from _raz.fwssys.fwcore.lc.vitalchief import _LcManager as M
from _raz.fwssys.fwcore.logging import journalface, plainjournalface as pjf
from _raz.fwssys.fwerrh.corefaultnumbers import _EFwErrorCode as EC
from _raz.fwtdb.corewordingkey import _ECoreWordingKey as T
from _raz.fwtdb.corewordingvault import _CoreWordingVault as V


def gate(name, *args, out=None, **kwargs):
    return request(K[name], *args, outList_=out, **kwargs)


def report(**values):
    print("OUT " + json.dumps(values, default=repr), flush=True)


def codes():
    return [EC(r[2]).name for r in journalface._GetTapReports() if r[2]]


def texts(kind):
    return [r[3] for r in journalface._GetTapReports() if r[1] == kind]


def text(key, *args):
    return V.GetText(key).format(*args) if args else V.GetText(key)


def lines(rows=None):
    return [t for t, *_ in (pjf._TakeLineTap() if rows is None else rows)]


def has(lines_, key, *args):
    return sum(text(key, *args) in ln for ln in lines_)


def banners(rows=None):
    head = V.GetText(T.eLogMsg_LcFailure_TID_016).split("{}")[0]
    ok = V.GetText(T.eMisc_LcResultSuccess)
    return [(ok in t, pjf._EColorCode(c).name) for t, c, _ in (pjf._TakeLineTap() if rows is None else rows)
            if head in t]


def others():
    return [t for t in threading.enumerate() if t is not threading.main_thread()]


def until(cond, what, secs=20):
    end = time.monotonic() + secs
    while not cond():
        assert time.monotonic() < end, what
        time.sleep(0.005)


def config(**settings):
    cfg = _XTaskConfig()
    for k, v in settings.items():
        setattr(cfg, k, v)
    return cfg


pjf._SetLineTap(True)
"""


def script(body_, policies=(), start=()):
    """PRELUDE, the policies (names of `ERtePolicyID`), the start request with the options
    `start` (None: no start) and the (dedented) body."""
    code = PRELUDE
    if policies:
        code += f"gate('eRtePolicyConfigure', [{', '.join('P.' + p for p in policies)}])\n"
    if start is not None:
        options = f", {list(start)!r}" if start else ""
        code += f"assert gate('eStartQyrFW'{options}) is True, codes()\nlines(); journalface._ClearTapReports()\n"
    return code + textwrap.dedent(body_)


def launch(body_, policies=(), start=()):
    """The run of `script(...)`, still going."""
    return Run(["-c", script(body_, policies, start)])


def run_body(body_, policies=(), start=(), timeoutS_=90, rc=0):
    """The ended run of `script(...)`; its exit code is `rc` and nothing of it is left."""
    run = launch(body_, policies, start).Wait(timeoutS_)
    assert run.rc == rc and not run.leftover, run.Report()
    return run

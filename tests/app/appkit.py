"""Scripts on `qyrbelrte.app` in fresh interpreters (the whole-system harness `e2erun`).

PRELUDE gives a script `app` (the module), json, os, signal, sys, threading, time and
`report(**values)`, the run's outcome as one JSON line that the test reads as `run.out`. The
script is a file of its own, so that tracebacks show its lines.
"""

import os
import shutil
import tempfile
import textwrap

from e2erun import Run

PRELUDE = """\
import json, os, signal, sys, threading, time
import qyrbelrte.app as app


def report(**values):
    print("OUT " + json.dumps(values, default=repr), flush=True)
"""


class ScriptRun(Run):
    """A run of a script file that is removed with the run's end."""

    def __init__(self, body_, args_):
        self.folder = tempfile.mkdtemp(prefix="qyrbel-app-")
        self.script = os.path.join(self.folder, "script.py")
        with open(self.script, "w", encoding="utf-8") as f:
            f.write(PRELUDE + textwrap.dedent(body_))
        super().__init__([self.script, *args_])

    def Wait(self, timeoutS_):
        try:
            return super().Wait(timeoutS_)
        finally:
            shutil.rmtree(self.folder, ignore_errors=True)


def launch(body_, *args_):
    """The run of PRELUDE and the (dedented) body, still going; `args_` are its sys.argv[1:]."""
    return ScriptRun(body_, args_)


def run_app(body_, *args_, rc=0, timeoutS_=120):
    """The ended run; its exit code is `rc` and nothing of it is left."""
    run = launch(body_, *args_).Wait(timeoutS_)
    assert run.rc == rc and not run.leftover, run.Report()
    return run


def tracebacks(stderr_):
    """The exception line of each traceback printed on stderr (notes after it left out)."""
    blocks, current = [], None
    for line in stderr_.splitlines():
        if line.startswith("Traceback (most recent call last):"):
            current = []
            blocks.append(current)
        elif current is not None and line and not line.startswith(" "):
            current.append(line)
    return [b[0] if b else "" for b in blocks]

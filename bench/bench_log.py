"""One log line to the file sink and to the console sink, against the host's `logging` with
a file handler (same file system) and a stream handler.

File sink: through the API gate, as an application logs (`eLogInfo`), with the framework
started with the file sink on and the console sink off: the gate, the log manager, the
redirection agent and the redirection service with its file sink on the policy's logger.
The figure is the caller's time per line (the wall time of the callers over the lines they
made), with 1, 4 and 16 calling threads.

Console sink: the log manager registered with a lifecycle proxy that answers nothing, its
lines through the redirection agent to the agent's own console sink. The lines are the
application's info lines: what a task logs.
"""

import atexit
import functools
import logging
import os
import shutil
import sys
import tempfile

import qyrbelrte  # noqa: F401  (installs the short import roots)
from _raz.fwssys.fwcore.config import corebootrule, launchflagscore
from _raz.fwssys.fwcore.config.corebootsettings import _CoreBootSettings
from _raz.fwssys.fwcore.lc.vitalterms import _IVitalBroker
from _raz.fwssys.fwcore.logging import journalterms as jt
from _raz.fwssys.fwcore.logging.journalhub import _JournalHub
from _raz.fwssys.fwcore.logrd import journalrelayenvoy as je
from _raz.fwssys.fwcore.logrd import relayoutlets as ro
from _raz.fwssys.fwcore.logrd.journalrelaydutyface import _ILogRDService

from benchkit import REPEATS, Row, best, per_op, timed_threads

N = 20_000
PASS = 4711
MSG = "the task did its step"
HOST_FORMAT = "[%(asctime)s.%(msecs)03d][INF] %(message)s"  # the runtime's line, as close as the host gets


class Proxy(_IVitalBroker):
    """A lifecycle proxy with no answers: every query answers none."""

    def __init__(self):
        super().__init__(PASS)

    def __getattr__(self, name):
        if name.startswith("_Pxy"):
            return lambda *args, **kwargs: None
        raise AttributeError(name)


class FileService(_ILogRDService):
    """The redirection service's part that matters here: each record to the file sink."""

    def __init__(self, sink):
        self.sink = sink

    def _AddLR(self, logRec_):
        self.sink.Flush(logRec_)

    def _FlushBacklog(self, backlog_, bHLEnabled_):
        self.sink.Flush(list(backlog_))


def hub():
    rule = corebootrule._CoreBootRule(PASS)
    boot = _CoreBootSettings(PASS, rule, launchflagscore._LaunchFlagsCore(PASS, rule, []))
    jt._LogConfig(bRelMode_=boot._isReleaseModeEnabled, logLevel_=boot._fwLogLevel, userLogLevel_=boot._userLogLevel)
    h = _JournalHub._GetInstance(Proxy(), boot)
    assert h is not None and h.isValid
    return h


def file_logger(path, name, fmt):
    logger = logging.getLogger(name)
    logger.propagate = False
    logger.setLevel(logging.INFO)
    handler = logging.FileHandler(path)
    handler.setFormatter(logging.Formatter(fmt, "%H:%M:%S"))
    logger.addHandler(handler)
    return logger


def agent_to(service):
    je._JournalRelayEnvoy._GetInstance()._CleanUp()
    agent = je._JournalRelayEnvoy._GetInstance()
    agent._AActivate()
    agent._ADeactivate(False, lrds_=service)


def threaded(n_threads, log):
    """Seconds per line of `n_threads` threads logging N lines in all."""
    per = N // n_threads

    def work():
        for _ in range(per):
            log(MSG)

    return timed_threads(n_threads, work) / (per * n_threads)


def compare(ours, host, n_threads):
    return Row("us/line", best(lambda: threaded(n_threads, ours)) * 1e6,
               best(lambda: threaded(n_threads, host)) * 1e6, "logging")


def to_file(n_threads=1):
    from qyrbelrte._qrteg._rfwg import gatecore as G
    from qyrbelrte.api import ERtePolicyID as P

    K = G._EApiRequestKey

    def req(key, *args, **kwargs):
        return G._HMAIF(G._ApiRequest(key, args, kwargs, None))

    tmp = tempfile.mkdtemp(prefix="qyr-bench-log-")
    atexit.register(shutil.rmtree, tmp, True)
    ours = os.path.join(tmp, "ours.log")
    req(K.eRtePolicyConfigure, [P.eEnableLogRDFileSink, P.eDisableLogRDConsoleSink], fwrdFileSinkPath_=ours)
    assert req(K.eStartQyrFW, ["--disable-log-highlighting"]) is True
    host = file_logger(os.path.join(tmp, "host.log"), "qyr.bench.host", HOST_FORMAT)
    try:
        row = compare(lambda m: req(K.eLogInfo, m), host.info, n_threads)
    finally:
        req(K.eStopQyrFW)
        req(K.eJoinQyrFW)
    with open(ours, encoding="utf-8", errors="replace") as f:
        written = sum(1 for line in f if line.rstrip().endswith(MSG))
    row.host_name = "logging FileHandler"
    row.note = f"through the gate; {written} of {(REPEATS + 1) * N} lines in the file"
    return row


def gate_request():
    """A trivial request through the gate (`eGetPlatform`, the framework running) against a
    call of a host function that answers the same kind of text: the gate's own cost."""
    from qyrbelrte._qrteg._rfwg import gatecore as G

    K = G._EApiRequestKey
    HMAIF, Req, key = G._HMAIF, G._ApiRequest, K.eGetPlatform

    def ours(n):
        for _ in range(n):
            HMAIF(Req(key, (), {}, None))

    def host_platform():
        return sys.platform

    def host(n):
        for _ in range(n):
            host_platform()

    assert HMAIF(Req(K.eStartQyrFW, (["--disable-log-highlighting"],), {}, None)) is True
    try:
        row = Row("us/request", best(per_op(N, ours)) * 1e6, best(per_op(N, host)) * 1e6, "host function call")
    finally:
        HMAIF(Req(K.eStopQyrFW, (), {}, None))
        HMAIF(Req(K.eJoinQyrFW, (), {}, None))
    return row


def to_console(n_threads=1):
    sys.stdout = open(os.devnull, "w")  # the agent's console sink writes to the standard output
    je._JournalRelayEnvoy._GetInstance()._CleanUp()
    h = hub()
    info = jt._ELogType.XINF
    host = logging.getLogger("qyr.bench.console")
    host.propagate = False
    host.setLevel(logging.INFO)
    handler = logging.StreamHandler(sys.stdout)
    handler.setFormatter(logging.Formatter(HOST_FORMAT, "%H:%M:%S"))
    host.addHandler(handler)
    row = compare(lambda m: h._AddLog(info, m), host.info, n_threads)
    row.host_name = "logging StreamHandler"
    return row


# ---- rows of the benchmark table (bench/run.py) ------------------------------------------

row_file = to_file
row_gate_request = gate_request
row_console = to_console
row_file_4 = functools.partial(to_file, 4)
row_file_16 = functools.partial(to_file, 16)
row_console_4 = functools.partial(to_console, 4)
row_console_16 = functools.partial(to_console, 16)

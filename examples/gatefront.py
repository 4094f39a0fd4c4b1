"""A small front end over the runtime's API gate, as an application package would have one.

Everything goes through the gate `qyrbelrte._qrteg._rfwg.gatecore`: a request record
(`_ApiRequest`) with a command key (`_EApiRequestKey`) is handed to the dispatcher `_HMAIF`,
which answers what the runtime answers. Tasks are callback-defined: the gate hands out an
agent (`eCreateRCTA`) that runs the task's plain functions, and a `Task` object of this
module is the application's handle on it (the public callback-task interface). Child
processes are agents too (`eCreatePA`).
"""

import importlib
import importlib.util
import socket
import threading

from qyrbelrte._qrteg._rfwg import gatecore as _gate
from qyrbelrte.api import (  # noqa: F401  (re-exported for the application)
    EExecutionCmdID, ELineEnding, ERtePolicyID, EXmsgPredefinedID, IRCCommTask)

K = _gate._EApiRequestKey
CONTINUE, STOP = EExecutionCmdID.CONTINUE, EExecutionCmdID.STOP
ANY = EXmsgPredefinedID.DontCare


def request(key_, *args_, outList_=None, **kwargs_):
    """Serves one request of the gate: the key's target with these arguments; its answer."""
    return _gate._HMAIF(_gate._ApiRequest(key_, args_, kwargs_, outList_))


def log(msg_):
    """An info line of the application, through the runtime's logging."""
    request(K.eLogInfo, msg_)


def missing_for_start():
    """What the runtime still lacks for a start through the gate: the names of the operations
    and classes that the gate cannot reach because they are not built (empty when it has them
    all). A piece that is built but fails to load raises ImportError naming it; Ctrl+C while
    the pieces load raises KeyboardInterrupt."""
    wanted = [("_CCoreGateRoot", ("FwApiStartQyrFW", "FwApiStopQyrFW", "FwApiJoinQyrFW")),
              ("_CRCTAgent", ()), ("_CRCMTAgent", ()), ("_CXPayload", ()), ("_CXProcessAgent", ()),
              ("_CRteConfig", ()), ("_CXMessage", ("msgHeader", "msgPayload"))]
    missing = []
    for ref, ops in wanted:
        try:
            target = getattr(_gate, ref)
            name = target.__name__
        except (ImportError, AttributeError):
            what = getattr(getattr(_gate, ref, None), "_what", None)
            if what is None or _is_missing(what):
                missing.append("_" + ref[2:])
                continue
            # Built but not loaded (a load that failed): try once more.
            target = getattr(_gate, ref)
            name = target.__name__
        missing.extend(f"{name}.{op}" for op in ops if not hasattr(target, op))
    return missing


def _is_missing(what_):
    """Whether the class `what_` ("package.module.Class") is truly absent from the build. A
    module that is there but fails to load raises its error (an ImportError naming it)."""
    module, _, name = what_.rpartition(".")
    try:
        if importlib.util.find_spec(module) is None:
            return True
    except ModuleNotFoundError:
        return True
    try:
        loaded = importlib.import_module(module)
    except ImportError as xcp:
        raise ImportError(f"{module} is built but cannot be loaded: {xcp}") from xcp
    return not hasattr(loaded, name)


class Task(IRCCommTask):
    """An application task made of plain functions. Each function receives this object first
    (the gate's generic callbacks): `run(task)` once per cycle (every `periodMS`; none makes
    the task wait for messages instead), `setup(task)` and `teardown(task)` once,
    `onMessage(task, msg)` for each message. The run and message functions answer
    `CONTINUE` or `STOP`. A synchronous task (`sync`) runs on the thread that starts it."""

    def __init__(self, name_, run=None, setup=None, teardown=None, onMessage=None, periodMS=0,
                 main=False, sync=False):
        self.name = name_
        self.agent = request(K.eCreateRCTA, bool(main), self, name_, run, setup, teardown, onMessage, None, None,
                             bool(sync), onMessage is not None, run is None, True, periodMS)

    @property
    def isValid(self):
        return self.agent is not None and self.agent._RcIsAttachedToFW()

    @property
    def taskUID(self):
        """The task's id, known once the task has started."""
        return self.agent._RcTaskUID() if self.agent is not None else None

    @property
    def isRunning(self):
        return self.agent is not None and self.agent._RcIsRunning()

    def Start(self):
        return self.agent is not None and self.agent._RcStart()

    def Stop(self):
        return self.agent is not None and self.agent._RcStop()

    def Join(self, timeoutS_=None):
        """Waits for the task's end, at most `timeoutS_` seconds (None: without limit)."""
        return self.agent is not None and self.agent._RcJoin(None if timeoutS_ is None else float(timeoutS_))

    def Send(self, to_, label_, payload_=None):
        """Sends a message from this task (call it on the task's own thread); answers the
        message's id, 0 when nothing was sent."""
        return self.agent._RcSendMsg(to_, label_, ANY, payload_)

    def Broadcast(self, label_, payload_=None):
        return self.agent._RcBroadcastMsg(label_, ANY, payload_)


def payload(**params_):
    """A payload with these parameters, or None when the runtime refuses it."""
    return request(K.eCreatePayload, dict(params_))


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class LineClient:
    """A TCP client of the runtime's log sink: connects (retrying while the runtime is not
    listening yet) and keeps the lines it receives until the runtime closes the connection
    or `Close` is called."""

    def __init__(self, port_, connectS_=10.0):
        self.lines = []
        self.connected = threading.Event()
        self.__port, self.__connectS, self.__stop = port_, connectS_, threading.Event()
        self.__thread = threading.Thread(target=self.__Run, name="LineClient", daemon=True)
        self.__thread.start()

    def Close(self, timeoutS_=5.0):
        """Waits up to `timeoutS_` for the runtime to close the connection, then stops."""
        self.__thread.join(timeoutS_)
        self.__stop.set()
        self.__thread.join(timeoutS_)
        return list(self.lines)

    def __Run(self):
        sock = None
        waited = 0.0
        while sock is None and waited < self.__connectS and not self.__stop.is_set():
            try:
                sock = socket.create_connection(("127.0.0.1", self.__port), timeout=1.0)
            except OSError:
                self.__stop.wait(0.05)
                waited += 0.05
        if sock is None:
            return
        self.connected.set()
        rest = b""
        with sock:
            sock.settimeout(0.2)
            while not self.__stop.is_set():
                try:
                    data = sock.recv(65536)
                except socket.timeout:
                    continue
                except OSError:
                    break
                if not data:
                    break
                rest += data
                *done, rest = rest.split(b"\n")
                self.lines.extend(d.decode("utf-8", "replace").rstrip("\r") for d in done)
        if rest:
            self.lines.append(rest.decode("utf-8", "replace").rstrip("\r"))

"""A front end for applications: a run of the framework, its tasks, their messages, child
processes and the log, over the runtime's API gate.

    import qyrbelrte.app as app

    def double(task: app.Task, msg: app.Message) -> None:
        task.send(msg.sender, msg.payload * 2)

    def ask(task: app.Task) -> None:
        task.send("doubler", 21)

    def answer(task: app.Task, msg: app.Message) -> app.Stop:
        task.log.info(f"the answer is {msg.payload}")
        return app.STOP

    with app.run() as fw:
        doubler = fw.task("doubler", on_message=double)
        fw.task("asker", setup=ask, on_message=answer).join()
        doubler.stop()

`run()` configures the runtime and is entered once: the framework starts, and leaving the
`with` waits until every task has ended, then stops it. A run that failed raises `RunFailed`
(which task, its exception and traceback); Ctrl+C stops the run in order and raises
`KeyboardInterrupt` from the `with`. Each task is a few plain functions that take the `Task`
(and the `Message`); they answer None to go on and `STOP` to end the task. A callback that
raises fails its task and the run. docs/guide.md, "Writing an application", tells the rest.

Underneath, every call is one request of the gate (`qyrbelrte._qrteg._rfwg.gatecore`) or one
operation of the agent it handed out. `_read_failure` reads the runtime's failure record for
any view of a run.
"""

from __future__ import annotations

import builtins
import collections.abc as _abc
import os
import signal
import sys
import threading
import weakref
from types import FrameType, TracebackType
from typing import Any, Final, Literal, Optional, Union

from qyrbelrte._qrteg._rfwg import gatecore as _gate
from qyrbelrte.api import EExecutionCmdID, ELineEnding, ERtePolicyID, EXmsgPredefinedID, IPTException, IRCCommTask

__all__ = ["run", "Framework", "Task", "Message", "Child", "Log", "RunFailed", "STOP", "Stop", "Callback",
           "MessageCallback", "Receiver"]

STOP: Final = EExecutionCmdID.STOP
"""What a callback answers to end its task (None goes on)."""

Stop = Optional[Literal[EExecutionCmdID.STOP]]
"""The answer of a callback: None (go on) or `STOP`."""

Callback = _abc.Callable[["Task"], Optional[EExecutionCmdID]]
"""`setup`, `run` and `teardown`: called with the task's handle."""

MessageCallback = _abc.Callable[["Task", "Message"], Optional[EExecutionCmdID]]
"""`on_message`: called with the task's handle and the message."""

Receiver = Union["Task", str, int]
"""Whom a message goes to: a task, a task's alias or a task id."""

_K = _gate._EApiRequestKey
_refcount = sys.getrefcount
_HMAIF = _gate._HMAIF
_ApiRequest = _gate._ApiRequest
# The gate's payload facade, made directly: its factory _HMCP looks the class up by name and
# passes keywords at every call, three quarters of a small payload's cost.
_Payload: Any = _gate._CXPayload
_ANY: Final = EXmsgPredefinedID.DontCare
_CONTINUE: Final = EExecutionCmdID.CONTINUE
# The one parameter of the payloads this module makes: the value sent.
_KEY: Final = "payload"
# A join of no time at all looks once more and answers (0 would be a join without limit).
_SHORTEST: Final = 0.0001
_LEVELS: Final = ("trace", "debug", "info", "warning", "error", "fatal")
_FW_LEVELS: Final = ("trace", "debug", "info", "kpi", "warning", "error", "fatal")


def _request(key: _gate._EApiRequestKey, *args: Any, **kwargs: Any) -> Any:
    """One request of the gate; what the runtime answers."""
    return _HMAIF(_ApiRequest(key, args, kwargs))


def _span(timeout: float | None) -> float | None:
    """A time-out in seconds as the runtime takes it: a float (an int would be milliseconds),
    and no time or less a single look rather than no limit."""
    if timeout is None:
        return None
    seconds = float(timeout)
    return _SHORTEST if seconds <= 0 else seconds


class RunFailed(Exception):
    """A run that failed: what caused it, as the runtime recorded it.

    `task` is the id of the task whose failure ended the run (None when no task caused it),
    `alias` its alias, `exc_type` the class of the exception it raised (its name where the
    class cannot be found; None when it raised none), `message` the exception's text (or the
    fatal line's), `traceback` the exception's traceback as text, `code` the runtime's error
    code and `record` the whole text of the runtime's failure record."""

    def __init__(self, message: str, *, task: int | None = None, alias: str | None = None,
                 exc_type: type[BaseException] | str | None = None, traceback: str = "", code: int | None = None,
                 record: str = "") -> None:
        super().__init__(message)
        self.message = message
        self.task = task
        self.alias = alias
        self.exc_type = exc_type
        self.traceback = traceback
        self.code = code
        self.record = record

    def __reduce__(self) -> tuple[Any, ...]:
        return (type(self), (self.message,), dict(vars(self)))

    def __str__(self) -> str:
        who = "the run" if self.task is None else f"task {self.alias!r} ({self.task})"
        kind = self.exc_type if isinstance(self.exc_type, str) or self.exc_type is None else self.exc_type.__name__
        return f"{who} failed: {kind}: {self.message}" if kind else f"{who} failed: {self.message}"




def _class_named(name: str) -> type[BaseException] | str:
    """The exception class of that name where it can be found (a built-in, the main script's,
    or `module.Class` of a module loaded), else the name."""
    places = [(builtins, name), (sys.modules.get("__main__"), name)]
    places += [(sys.modules.get(name[:at]), name[at + 1:]) for at, char in enumerate(name) if char == "."]
    for owner, qualname in places:
        found: Any = owner
        for part in qualname.split("."):
            found = getattr(found, part, None)
        if isinstance(found, type) and issubclass(found, BaseException):
            return found
    return name


def _read_failure(record: Any, known: _abc.Mapping[int, RunFailed] | None = None,
                  aliases: _abc.Mapping[int, str] | None = None) -> RunFailed:
    """The failure of a run from the runtime's failure record (what the gate's eGetLcFailure
    answers, read by `qyrbelrte._failrecord`): the failed task's id, its alias (from
    `aliases`), the exception's class, text and traceback. Where `known` holds what the
    application's own code caught for that task (the exception object itself), that is taken
    instead of the record's text."""
    from qyrbelrte import _failrecord  # only a failed run needs it
    f = _failrecord.read(record)
    caught = known.get(f.task) if known is not None and f.task is not None else None
    if caught is not None:
        return RunFailed(caught.message, task=f.task, alias=caught.alias, exc_type=caught.exc_type,
                         traceback=caught.traceback, code=f.code, record=f.text)
    alias = aliases.get(f.task) if aliases is not None and f.task is not None else None
    exc_type = _class_named(f.exc_type) if f.exc_type is not None else None
    return RunFailed(f.message, task=f.task, alias=alias, exc_type=exc_type, traceback=f.traceback, code=f.code,
                     record=f.text)


class Message:
    """A message as its receiver's `on_message` gets it: `payload` (the value sent, or None),
    `label` and `cluster` (the sender's integers, None where it gave none), and `sender` (the
    sending `Task` while this run knows it, else its id). Made by the run for each message; an
    application may make one to call its own callbacks with."""

    # What the header says is read when it is asked for, and all of it when the application
    # keeps the message past its callback (the runtime's message is gone then).
    __slots__ = ("payload", "_raw", "_head", "_fw")

    def __init__(self, payload: Any = None, label: int | None = None, cluster: int | None = None,
                 sender: Task | int = 0) -> None:
        self.payload = payload
        self._raw: Any = None
        self._fw: Framework | None = None
        self._head: tuple[int | None, int | None, Task | int] | None = (label, cluster, sender)

    def _read(self) -> tuple[int | None, int | None, Task | int]:
        head = self._raw.msgHeader
        label, cluster, sender = head.msgLabel, head.msgCluster, head.msgSender
        fw = self._fw
        self._head = read = (None if label == _ANY else label, None if cluster == _ANY else cluster,
                             sender if fw is None else fw._by_id.get(sender, sender))
        return read

    @property
    def label(self) -> int | None:
        """The sender's label, None where it gave none."""
        head = self._head
        if head is not None:
            return head[0]
        label: int | None = self._raw.msgHeader.msgLabel
        return None if label == _ANY else label

    @property
    def cluster(self) -> int | None:
        """The sender's cluster, None where it gave none."""
        head = self._head
        if head is not None:
            return head[1]
        cluster: int | None = self._raw.msgHeader.msgCluster
        return None if cluster == _ANY else cluster

    @property
    def sender(self) -> Task | int:
        """The sending task, or its id where this run does not know it."""
        head = self._head
        if head is not None:
            return head[2]
        sender: int = self._raw.msgHeader.msgSender
        fw = self._fw
        return sender if fw is None else fw._by_id.get(sender, sender)

    def __repr__(self) -> str:
        return f"Message(payload={self.payload!r}, label={self.label}, cluster={self.cluster}, sender={self.sender!r})"


_new_message = object.__new__


class Log:
    """The application's lines in the runtime's log (console, file, TCP peer), tagged with the
    calling task. `error` also becomes the calling task's current error (`Task.clear_error`)."""

    def trace(self, text: str) -> None:
        """An XTRC line."""
        _HMAIF(_ApiRequest(_K.eLogTrace, (text,)))

    def debug(self, text: str) -> None:
        """An XDBG line."""
        _HMAIF(_ApiRequest(_K.eLogDebug, (text,)))

    def info(self, text: str) -> None:
        """An XINF line."""
        _HMAIF(_ApiRequest(_K.eLogInfo, (text,)))

    def warning(self, text: str) -> None:
        """An XWNG line."""
        _HMAIF(_ApiRequest(_K.eLogWarning, (text,)))

    def error(self, text: str) -> None:
        """An XERR line; the calling task's current error too."""
        _HMAIF(_ApiRequest(_K.eLogError, (text,)))


_LOG: Final = Log()


# The functions the runtime calls for every task: each calls the application's callback with
# the task's handle, answers None as "go on" and keeps what a raising callback raised (the run's
# failure record has only its text). The first of them files the task's id, before the task
# sends anything, so that its receivers know the sender.
def _called(task: Task, callback: Callback) -> Any:
    if task._id is None:
        task._file()
    try:
        answer = callback(task)
    except Exception as xcp:
        task._caught(xcp)
        raise
    return _CONTINUE if answer is None else answer


def _setup(task: Task) -> Any:
    return _called(task, task._on_setup)


def _run(task: Task) -> Any:
    return _called(task, task._on_run)


def _teardown(task: Task) -> Any:
    return _called(task, task._on_teardown)


# The message callback takes the message too; the hottest of the four, it has its own body.
def _message(task: Task, raw: Any) -> Any:
    if task._id is None:
        task._file()
    payload = raw.msgPayload
    msg = _new_message(Message)
    msg.payload = None if payload is None else payload.GetParameter(_KEY)
    msg._raw = raw
    msg._head = None
    msg._fw = task._fw
    try:
        answer = task._on_message(task, msg)
    except Exception as xcp:
        task._caught(xcp)
        raise
    finally:
        if msg._head is None and _refcount(msg) > 2:  # kept beyond the callback
            msg._read()
        msg._raw = None
    return _CONTINUE if answer is None else answer


class Task(IRCCommTask):
    """An application task: made by `Framework.task`, run by the runtime on a thread of its
    own (or, `sync`, on the thread that starts it). Its callbacks get this handle.

    `send`, `broadcast` are called from the task's own callbacks; `join`, `stop` from anywhere.
    `id` is the runtime's task id (known once started), `alias` the name it was given, `log`
    the run's `Log`, `last_refusal` the reason of the last send or broadcast refused."""

    log: Final[Log] = _LOG
    _on_setup: Callback
    _on_run: Callback
    _on_teardown: Callback
    _on_message: MessageCallback

    def __init__(self, fw: Framework, alias: str, setup: Callback | None, run: Callback | None,
                 period: float | None, on_message: MessageCallback | None, teardown: Callback | None,
                 sync: bool) -> None:
        """Made by `Framework.task`; the runtime refusing the definition raises ValueError."""
        for name, given in (("setup", setup), ("run", run), ("on_message", on_message), ("teardown", teardown)):
            if given is not None and not callable(given):
                raise TypeError(f"the {name} callback of task {alias!r} is not callable: {given!r}")
        self.alias: Final = alias
        self.last_refusal: str | None = None
        self._fw = fw
        self._id: int | None = None
        if setup is not None:
            self._on_setup = setup
        if run is not None:
            self._on_run = run
        if teardown is not None:
            self._on_teardown = teardown
        if on_message is not None:
            self._on_message = on_message
        agent = _request(_K.eCreateRCTA, False, self, alias, None if run is None else _run,
                         None if setup is None else _setup, None if teardown is None else _teardown,
                         None if on_message is None else _message, None, None, bool(sync), on_message is not None,
                         run is None and on_message is not None, True, 0.0 if period is None else float(period))
        if agent is None or not agent._RcIsAttachedToFW():
            fw._raise_if_failed()
            raise ValueError(f"the runtime refused the task {alias!r} (its error line says why)")
        self._agent = agent
        self._send = agent._RcSendMsg
        self._broadcast = agent._RcBroadcastMsg
        self._sync = bool(sync)
        fw._by_alias[alias] = self

    def __repr__(self) -> str:
        return f"Task({self.alias!r}, id={self._id})"

    @property
    def id(self) -> int | None:
        """The task's id, known once it has started."""
        return self._file() if self._id is None else self._id

    def _file(self) -> int | None:
        tid: int | None = self._agent._RcTaskUID()
        if tid is not None:
            self._id = tid
            self._fw._by_id[tid] = self
        return tid

    @property
    def taskUID(self) -> int | None:
        """The same as `id` (the runtime's interface of a task)."""
        return self.id

    @property
    def cycle(self) -> int:
        """The number of the current run cycle, 1 in the first."""
        return int(self._agent._RcCurrentRunPhaseIterationNo()) + 1

    @property
    def is_running(self) -> bool:
        """Whether the task runs."""
        return bool(self._agent._RcIsRunning())

    @property
    def failed(self) -> bool:
        """Whether the task ended failed (a callback raised or answered abort)."""
        return bool(self._agent._RcIsFailed())

    def start(self) -> bool:
        """Starts the task (made with `start=False`): True once it runs; a synchronous task has
        run to its end by then, and one that failed raises `RunFailed`."""
        fw = self._fw
        interrupts = fw._interrupts
        started = bool(self._agent._RcStart())
        if self._id is None:
            self._file()
        fw._check_interrupt(interrupts)
        if self._sync and self._agent._RcIsFailed():
            raise fw._failure(self)
        return started

    def send(self, to: Receiver, payload: Any = None, *, label: int | None = None, cluster: int | None = None,
             wait: float | None = None) -> bool:
        """Sends `payload` (any value that pickles; None sends none) to `to` (a task, an alias
        or an id), from this task's own thread. `wait` is how long, in seconds, to wait for room
        in a full queue (None: do not wait). False when refused: `last_refusal` says why."""
        if isinstance(to, Task):
            rid = to._id or to.id
        elif isinstance(to, str):
            target = self._fw._by_alias.get(to)
            if target is None:
                self.last_refusal = f"no task of this run is named {to!r}"
                return False
            rid = target.id
        else:
            rid = to
        if wait is None:
            if self._send(rid, _ANY if label is None else label, _ANY if cluster is None else cluster,
                          None if payload is None else _Payload({_KEY: payload})):
                return True
        elif self._send(rid, _ANY if label is None else label, _ANY if cluster is None else cluster,
                        None if payload is None else _Payload({_KEY: payload}), maxWTime_=float(wait)):
            return True
        self.last_refusal = self._refusal(to, rid, label, cluster, payload, wait)
        return False

    def broadcast(self, label: int, payload: Any = None) -> bool:
        """Sends `payload` with `label` to every task that takes messages, from this task's own
        thread. False when refused: `last_refusal` says why."""
        if self._broadcast(label, _ANY, None if payload is None else _Payload({_KEY: payload})):
            return True
        self.last_refusal = self._refusal(None, None, label, None, payload, None) or "no other task takes messages"
        return False

    def join(self, timeout: float | None = None) -> bool:
        """Waits until the task has ended, at most `timeout` seconds (None: without limit; 0: a
        look); True when it has."""
        fw = self._fw
        interrupts = fw._interrupts
        joined = bool(self._agent._RcJoin(_span(timeout)))
        fw._check_interrupt(interrupts)
        return joined

    def stop(self) -> bool:
        """Asks the task to stop (it ends after its current callback); True when taken."""
        return bool(self._agent._RcStop())

    def clear_error(self) -> bool:
        """Clears the task's current error (`log.error` sets one; while it stands, a later
        error of the task is shown as giving way to it); True when taken."""
        return bool(self._agent._RcClearCurrentError())

    def _caught(self, xcp: Exception) -> None:
        tid = self.id
        if tid is not None and tid not in self._fw._caught:
            import traceback
            tb = xcp.__traceback__
            text = "".join(traceback.format_exception(type(xcp), xcp, tb.tb_next if tb is not None else None))
            self._fw._caught[tid] = RunFailed(str(xcp), task=tid, alias=self.alias, exc_type=type(xcp),
                                              traceback=text)

    def _refusal(self, to: Receiver | None, rid: Any, label: Any, cluster: Any, payload: Any,
                 wait: float | None) -> str:
        """Why a send was refused, asked of the runtime after the refusal (its error line has
        the runtime's own words)."""
        if not _request(_K.eIsFwAvailable):
            return "the framework is not running"
        if _request(_K.eIsLcFailureFree) is False:
            return "the run has failed"
        policy = _request(_K.eRtePolicyGetConfig)
        if policy is not None and policy.isSubSystemMessagingDisabled:
            return "messaging is disabled in this run"
        if _request(_K.eGetCTask) is not self:
            return f"called on a thread that is not task {self.alias!r}'s own: a task sends from its callbacks"
        # The runtime refuses these two without a line of its own.
        if not self._agent._RcIsFatalErrorFree():
            return f"task {self.alias!r} has failed: it sends no more"
        if not self._agent._RcIsRunning():
            return f"task {self.alias!r} no longer runs: a task sends from its set-up, run and message callbacks"
        for name, value in (("label", label), ("cluster", cluster)):
            if value is not None and (not isinstance(value, int) or isinstance(value, bool) or value < 1):
                return f"the {name} {value!r} is no integer from 1 up"
        if payload is not None:
            import pickle
            try:
                pickle.dumps(payload)
            except Exception as xcp:
                return f"the payload cannot be copied: {xcp}"
        if to is None:
            return ""
        who = f"task {to.alias!r}" if isinstance(to, Task) else f"task {to!r}"
        if rid is None:
            return f"the receiver, {who}, has not started"
        if not isinstance(rid, int) or isinstance(rid, bool):
            return f"the receiver {to!r} is neither a task, an alias nor a task id"
        if rid == self._id:
            return "a task does not send to itself"
        if not _request(_K.eIsTaskRunning, rid):
            return f"the receiver, {who}, is not running"
        if wait:
            return f"the receiver's queue had no room within {float(wait)} s"
        return "the receiver's queue and the dispatcher's back log are full"


class Child:
    """A child process that runs a target function: made by `Framework.child`."""

    def __init__(self, fw: Framework, agent: Any) -> None:
        """Made by `Framework.child`."""
        self._fw = fw
        self._agent = agent

    def __repr__(self) -> str:
        return f"Child({self.alias!r}, pid={self.pid})"

    @property
    def pid(self) -> int | None:
        """The process id."""
        pid: int | None = self._agent._xprocessPID
        return pid

    @property
    def alias(self) -> str | None:
        """The alias it was given."""
        alias: str | None = self._agent._xprocessAliasName
        return alias

    @property
    def is_running(self) -> bool:
        """Whether the process still runs."""
        return bool(self._agent._isRunning)

    def join(self, timeout: float | None = None) -> bool:
        """Waits until the process has ended, at most `timeout` seconds (None: without limit;
        0: a look); True when it has."""
        fw = self._fw
        interrupts = fw._interrupts
        joined = bool(self._agent._Join(_span(timeout)))
        fw._check_interrupt(interrupts)
        return joined

    def terminate(self) -> bool:
        """Ends the process by a signal; it leaves no result (join it after)."""
        return bool(self._agent._Terminate())

    @property
    def result(self) -> Any:
        """What the target returned (None before the end, or when it failed)."""
        return self._agent._xprocessSuppliedData

    @property
    def exception(self) -> IPTException | None:
        """The child's failure as the runtime hands it back (None when it had none): `reason` is
        the exception the target raised (or its text, where the object could not be handed
        back), `message` and `code` the runtime's."""
        xcp: IPTException | None = self._agent._xprocessException
        return xcp

    @property
    def exitcode(self) -> int | None:
        """The process's exit code (None while it runs)."""
        code: int | None = self._agent._xprocessExitCode
        return code


class Framework:
    """One run of the framework: made by `run()`, started by entering it in a `with`, which
    answers this object; leaving the `with` waits for the run's end and stops it. `log` is the
    run's `Log`."""

    log: Final[Log] = _LOG

    def __init__(self, start_options: list[str], policy: list[ERtePolicyID], sinks: dict[str, Any]) -> None:
        """Made by `run()`, with its start options, policy and sink settings."""
        self._start_options = start_options
        self._policy = policy
        self._sinks = sinks
        # Tasks by id and alias while someone keeps them (the runtime does while they run).
        self._by_id: weakref.WeakValueDictionary[int, Task] = weakref.WeakValueDictionary()
        self._by_alias: weakref.WeakValueDictionary[str, Task] = weakref.WeakValueDictionary()
        self._caught: dict[int, RunFailed] = {}
        self._children: list[Child] = []
        self._entered = False
        self._interrupts = 0
        self._raise_interrupt = False
        self._deferred = False
        # Calls that a Ctrl+C must not cut (the child's start), and whether one came meanwhile.
        self._holding = 0
        self._held = False
        self._pid = os.getpid()
        self._prior_handler: Any = None

    def task(self, alias: str, *, setup: Callback | None = None, run: Callback | None = None,
             period: float | None = None, on_message: MessageCallback | None = None,
             teardown: Callback | None = None, sync: bool = False, start: bool = True) -> Task:
        """A task named `alias`, started unless `start` is False. `setup` runs once first, then
        `run` once, or every `period` seconds until it answers `STOP`; a task with
        `on_message` and no `run` waits for messages and ends when `on_message` answers `STOP`
        or it is stopped; `teardown` runs once at the end. A `sync` task runs on the calling
        thread: the call returns when it has ended (and raises `RunFailed` when it failed)."""
        task = Task(self, alias, setup, run, period, on_message, teardown, sync)
        if start and not task.start():
            self._raise_if_failed()
            raise RuntimeError(f"the task {alias!r} did not start")
        return task

    def child(self, target: _abc.Callable[..., Any], *args: Any, alias: str | None = None, **kwargs: Any) -> Child:
        """Starts a child process that runs `target(*args, **kwargs)` (a module-level function
        where processes are spawned); its result or exception comes back to the `Child`."""
        # A Ctrl+C raised inside the start could land between the fork and the child's record,
        # leaving a process nobody ends: it waits until the child is known.
        self._holding += 1
        try:
            agent = _request(_K.eCreatePA, target, aliasn_=alias)
            started = agent is not None and bool(agent._Start(*args, **kwargs))
        finally:
            self._holding -= 1
        if started:
            if len(self._children) >= 64:
                self._children = [c for c in self._children if c.is_running]
            child = Child(self, agent)
            self._children.append(child)
        if self._held and not self._holding:
            self._held = False
            if self._raise_interrupt:
                raise KeyboardInterrupt
        if not started:
            self._raise_if_failed()
            raise RuntimeError(f"the runtime did not start the child process {alias or target!r} "
                               "(its error line says why)")
        return child

    def stop(self) -> bool:
        """Asks the framework to stop (in terminal mode: the end of the run); True when taken."""
        return bool(_request(_K.eStopQyrFW))

    def __enter__(self) -> Framework:
        if self._entered:
            raise RuntimeError("a run is entered once; run() makes another")
        self._entered = True
        self._arm()
        try:
            asked = (sorted(self._policy), sorted(self._sinks.items()))
            if _FIRST_POLICY and _FIRST_POLICY[0] != asked:
                raise RunFailed("the policy is the process's first run's for good, and this run's differs")
            if not _FIRST_POLICY:
                policy = _request(_K.eRtePolicyConfigure, self._policy, **self._sinks)
                if policy is None or not policy.isValid:
                    _request(_K.eRtePolicyConfigure, [])  # valid again, for a run that asks less
                    raise RunFailed("the runtime refused the run's policy (its error line says why)")
            started = _request(_K.eStartQyrFW, self._start_options)
            if started is True and not _FIRST_POLICY:
                _FIRST_POLICY.append(asked)
            if self._interrupts:
                raise KeyboardInterrupt
            if started is not True:
                raise RunFailed("the framework did not start (its error line says why)")
        except KeyboardInterrupt:
            self._raise_interrupt = False
            if _request(_K.eIsFwAvailable):
                self._stop_and_join()
            self._disarm()
            raise KeyboardInterrupt from None
        except BaseException:
            self._disarm()
            raise
        return self

    def __exit__(self, exc_type: type[BaseException] | None, exc: BaseException | None,
                 tb: TracebackType | None) -> None:
        try:
            if exc is None and not self._interrupts:
                try:
                    joined = _request(_K.eJoinQyrFW)
                except KeyboardInterrupt:
                    joined = self._stop_and_join()
            else:
                joined = self._stop_and_join()
        finally:
            self._disarm()
        if isinstance(exc, KeyboardInterrupt):
            return
        if self._interrupts:
            raise KeyboardInterrupt
        if joined is True and _request(_K.eIsLcFailureFree) is not False:
            return
        self._end_children()
        failure = self._failure(None, "the run did not end soundly")
        if exc is None:
            raise failure
        if not isinstance(exc, RunFailed):
            exc.add_note(f"The run failed too: {failure}")

    def _failure(self, task: Task | None, fallback: str = "") -> RunFailed:
        """The run's failure: the runtime's record, or what `task` raised while the record is
        not there yet."""
        record = _request(_K.eGetLcFailure)
        if record is None:
            caught = self._caught.get(task._id) if task is not None and task._id is not None else None
            return caught if caught is not None else RunFailed(fallback or "the task failed")
        return _read_failure(record, self._caught, {tid: t.alias for tid, t in self._by_id.items()})

    def _raise_if_failed(self) -> None:
        """Raises the run's failure where the run has failed (a refusal that follows from it)."""
        if _request(_K.eIsLcFailureFree) is False:
            raise self._failure(None)

    def _end_children(self) -> None:
        for child in self._children:
            if child.is_running:
                child.terminate()
                child.join(2.0)

    def _stop_and_join(self) -> Any:
        """The end of a run that did not end by itself: its child processes, then its tasks."""
        self._raise_interrupt = False
        self._end_children()
        if _request(_K.eIsFwAvailable):
            _request(_K.eStopQyrFW)
        return _request(_K.eJoinQyrFW)

    # Ctrl+C: in its own waits the runtime takes the interrupt up and stops the run in order, and
    # only this handler sees it came; elsewhere it is raised as usual until the run stops.
    def _arm(self) -> None:
        if threading.current_thread() is threading.main_thread() and \
                signal.getsignal(signal.SIGINT) is signal.default_int_handler:
            self._prior_handler = signal.signal(signal.SIGINT, self._on_sigint)
        self._raise_interrupt = True

    def _disarm(self) -> None:
        self._raise_interrupt = False
        if self._prior_handler is not None:
            signal.signal(signal.SIGINT, self._prior_handler)
            self._prior_handler = None

    def _on_sigint(self, signum: int, frame: FrameType | None) -> None:
        if os.getpid() != self._pid:
            return  # a child process: the run ends it
        self._interrupts += 1
        if not self._raise_interrupt:
            return
        if self._holding:
            self._held = True
            return
        if frame is not None and frame.f_code.co_filename.startswith("<frozen importlib."):
            # Raised in there it can leave the import lock held for good: again, a moment later.
            if not self._deferred:
                self._deferred = True
                timer = threading.Timer(0.01, self._hand_back)
                timer.daemon = True
                timer.start()
            return
        self._deferred = False
        raise KeyboardInterrupt

    def _hand_back(self) -> None:
        # To the main thread itself, so that a wait it is in ends at once.
        main = threading.main_thread().ident
        if self._deferred and self._raise_interrupt and main is not None:
            signal.pthread_kill(main, signal.SIGINT)

    def _check_interrupt(self, before: int) -> None:
        """Raises the Ctrl+C that a wait of the runtime on the main thread took up."""
        if self._interrupts != before and self._raise_interrupt and \
                threading.current_thread() is threading.main_thread():
            raise KeyboardInterrupt


# The policy id that each switch of run() sets (console: when False; the file and TCP sinks: when
# given a path or a port).
_POLICY_IDS: Final = {
    "forced_auto_stop": ERtePolicyID.eEnableForcedAutoStop, "terminal_mode": ERtePolicyID.eEnableTerminalMode,
    "disable_messaging": ERtePolicyID.eDisableSubSystemMessaging,
    "disable_multiprocessing": ERtePolicyID.eDisableSubSystemMultiProcessing,
    "disable_child_exception_tracking": ERtePolicyID.eDisableExceptionTrackingOfChildProcesses,
    "console": ERtePolicyID.eDisableLogRDConsoleSink, "log_file": ERtePolicyID.eEnableLogRDFileSink,
    "tcp_port": ERtePolicyID.eEnableLogRDTcpSink}
# The policy and sinks of the process's first run: the runtime keeps them for later runs.
_FIRST_POLICY: list[tuple[list[ERtePolicyID], list[tuple[str, Any]]]] = []


def run(*, log_level: str = "info", fw_log_level: str = "error", disable_log_timestamp: bool = False,
        disable_log_highlighting: bool = False, disable_log_callstack: bool = False,
        suppress_start_preamble: bool = False, forced_auto_stop: bool = False, terminal_mode: bool = False,
        disable_messaging: bool = False, disable_multiprocessing: bool = False,
        disable_child_exception_tracking: bool = False, console: bool = True,
        log_file: str | os.PathLike[str] | None = None, log_file_append: bool = False,
        log_file_encoding: str = "utf-8", tcp_port: int | None = None, tcp_host: str = "127.0.0.1",
        tcp_line_ending: ELineEnding = ELineEnding.LF) -> Framework:
    """A run of the framework, to enter in a `with` (once per process while child processes
    are enabled). The options are the runtime's start options and policy, by the same names:

    log_level, fw_log_level      the lowest level of the application's and the runtime's lines
                                 (trace debug info warning error fatal; the runtime's also kpi)
    disable_log_timestamp, disable_log_highlighting, disable_log_callstack,
    suppress_start_preamble      the start options of those names
    forced_auto_stop             tasks still running at the end are stopped
    terminal_mode                the run ends on `Framework.stop()` or Ctrl+C, not when the
                                 tasks have ended (the default: auto-stop)
    disable_messaging, disable_multiprocessing, disable_child_exception_tracking
                                 those subsystems off
    console                      the log on standard output
    log_file                     the log also into this file (or a new file in this folder);
                                 log_file_append, log_file_encoding
    tcp_port                     the log also to one TCP peer that connects to tcp_host:tcp_port;
                                 each line ends with tcp_line_ending (LF)

    A level that is not one of those raises ValueError."""
    if log_level not in _LEVELS:
        raise ValueError(f"log_level must be one of {', '.join(_LEVELS)}, not {log_level!r}")
    if fw_log_level not in _FW_LEVELS:
        raise ValueError(f"fw_log_level must be one of {', '.join(_FW_LEVELS)}, not {fw_log_level!r}")
    options = ["--log-level", log_level, "--fw-log-level", fw_log_level]
    for flag, on in (("--disable-log-timestamp", disable_log_timestamp),
                     ("--disable-log-highlighting", disable_log_highlighting),
                     ("--disable-log-callstack", disable_log_callstack),
                     ("--suppress-start-preamble", suppress_start_preamble)):
        if on:
            options.append(flag)
    switches = {"forced_auto_stop": forced_auto_stop, "terminal_mode": terminal_mode,
                "disable_messaging": disable_messaging, "disable_multiprocessing": disable_multiprocessing,
                "disable_child_exception_tracking": disable_child_exception_tracking, "console": not console,
                "log_file": log_file is not None, "tcp_port": tcp_port is not None}
    policy = [_POLICY_IDS[name] for name, on in switches.items() if on]
    sinks: dict[str, Any] = {}
    if log_file is not None:
        sinks.update(fwrdFileSinkPath_=os.fspath(log_file), fwrdFileSinkAppend_=bool(log_file_append),
                     fwrdFileSinkEncoding_=log_file_encoding)
    if tcp_port is not None:
        sinks.update(fwrdTcpSinkIpAddr_=tcp_host, fwrdTcpSinkPort_=tcp_port, fwrdTcpSinkLineEnding_=tcp_line_ending)
    return Framework(options, policy, sinks)

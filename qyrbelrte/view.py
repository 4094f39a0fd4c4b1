"""A live view of a running application: what every task, queue, child process and wait is
doing, and what became of every message.

    import qyrbelrte.view as view

    snap = view.snapshot()          # the whole run at this moment, as plain dicts
    view.dump()                     # the same as a readable table on standard output
    view.install_signal()           # `kill -USR1 <pid>` dumps it on standard error
    server = view.serve()           # a page, the snapshot as JSON, the counters for scraping
    print(server.url)               # http://127.0.0.1:<port>/
    server.stop()                   # (it also ends with the run)

Nothing here runs unless asked: importing the module starts nothing, and the runtime's
counters it reads are plain increments on paths that run anyway. A snapshot is taken from
any thread without pausing the run: each part is copied under its owner's lock alone.
docs/guide.md, "Seeing a running application", tells the rest.

The snapshot (`snapshot()`, and `/snapshot.json` of the server) is a dict of built-in types
(`json.dumps` takes it); the `TypedDict` classes below document each part. Times are
seconds, ids the runtime's task ids.
"""

from __future__ import annotations

import os
import signal
import sys
import threading
import time
from typing import IO, Any, Dict, List, Optional, TypedDict

__all__ = ["snapshot", "dump", "table", "metrics", "install_signal", "serve", "stop", "Server", "Snapshot",
           "TaskView", "ChildView", "FailureView", "FrameworkView", "MUTEX_WAIT_SHOWN", "ENDED_SHOWN"]

MUTEX_WAIT_SHOWN = 1.0
"""A mutex wait appears in the snapshot once it has lasted this many seconds."""

ENDED_SHOWN = 100
"""The ended tasks a snapshot lists by default: the most recent ones (`aliases` has them all)."""


class KindView(TypedDict):
    """What a task is: `sync` (runs on the thread that starts it), `runs` ("message-driven":
    its message callback is its run phase; "cyclic": its run callback every period; "single
    cycle"), `messages` (it takes messages) and `main` (the application's main task)."""

    sync: bool
    runs: str
    messages: bool
    main: bool


class QueueView(TypedDict):
    """A task's message queue: messages waiting in it now (`depth`), the most that waited in
    it at once (`high`), its `capacity`, how long the oldest one in it has waited
    (`oldest_age`, None when none waits; at least that long after the task took only part of
    its queue), and the messages the task has taken out of it for its current batch and not
    yet handed to its callback (`batch`: a task takes what waits at once, then hands the
    messages over one by one)."""

    depth: int
    high: int
    capacity: Optional[int]
    oldest_age: Optional[float]
    batch: int


class WaitingSendView(TypedDict):
    """A send of the task that waits for room: to whom (`to`, `to_alias`), for how long so far
    (`waited`) and how long it may still wait (`left`)."""

    to: int
    to_alias: Optional[str]
    waited: float
    left: float


class CountersView(TypedDict):
    """What became of the task's messages: `sent` (sends answered with an id), `delivered`
    (handed to its message callback), `refused` (its sends refused, by reason: "not_taking",
    "sender", "receiver_unknown", "receiver_ended", "receiver_no_queue", "full", "ids",
    "payload", "other"; the refusals the runtime makes without a line count too) and
    `dropped` (accepted for it and never handed to it: its end, or the back log's)."""

    sent: int
    delivered: int
    refused: Dict[str, int]
    dropped: int


class ErrorView(TypedDict):
    """A task's error: its `code` (the signed number lines show), `text`, whether it is
    `fatal`, and for an exception that failed the task its class name (`exc_type`) and
    `traceback` (else None and "")."""

    code: Optional[int]
    text: Optional[str]
    fatal: bool
    exc_type: Optional[str]
    traceback: str


class TaskView(TypedDict):
    """One application task. `name` is the tag its lines show (AppTask_501001), `state` its
    state ("Running", "Done", "Failed", ...), `phase` the runtime's phase of it, `callback` the
    callback it is in now ("setup", "run", "teardown", "onMessage"; None between them) and
    `callback_for` since when; `ended` once its run is over (its last state kept)."""

    id: int
    alias: Optional[str]
    name: Optional[str]
    kind: KindView
    state: Optional[str]
    phase: Optional[str]
    callback: Optional[str]
    callback_for: Optional[float]
    ended: bool
    running_for: Optional[float]
    queue: Optional[QueueView]
    waiting_send: Optional[WaitingSendView]
    counters: CountersView
    error: Optional[ErrorView]


class ChildView(TypedDict):
    """A child process of the run: its `alias` and process `name`, `pid`, `state` ("running",
    "done", "failed", "terminated", or "unknown" once the application let go of its agent),
    `age` (seconds since its start) and `exit_code` (None while it runs)."""

    alias: Optional[str]
    name: Optional[str]
    pid: int
    state: str
    age: float
    exit_code: Optional[int]


class MutexWaitView(TypedDict):
    """A wait for a runtime mutex that has lasted `MUTEX_WAIT_SHOWN` seconds or more: the
    waiting thread, the holding thread (None: it was just given) and the mutex's rank."""

    waiter: str
    holder: Optional[str]
    lock: Optional[str]
    waited: float


class FailureView(TypedDict):
    """The failure that ended the run, from the runtime's failure record: the failed task's
    `task` id and `alias`, the exception's class name `exc_type` and `traceback`, the
    `message`, the error `code` and the record's whole `text`."""

    task: Optional[int]
    alias: Optional[str]
    exc_type: Optional[str]
    message: str
    traceback: str
    code: Optional[int]
    text: str


class FrameworkView(TypedDict):
    """The framework: `phase` ("not started", "running", "stopping", "joining", "failed",
    "stopped"), whether it serves requests (`available`), whether it is failure-free and its
    runtime policy (the policy view's switches by name)."""

    phase: str
    available: bool
    failure_free: bool
    policy: Dict[str, bool]


class BackLogView(TypedDict):
    """The dispatcher's back log: messages waiting there, its capacity and its high-water mark."""

    depth: int
    capacity: Optional[int]
    high: Optional[int]


class Snapshot(TypedDict):
    """The whole run at one moment (`taken_at`: the wall clock, seconds since the epoch).
    `tasks` lists every task whose run lasts and the most recent ended ones; `aliases` maps
    every task id of the run (those the log lines name) to its alias."""

    taken_at: float
    pid: int
    framework: FrameworkView
    tasks: List[TaskView]
    children: List[ChildView]
    dispatcher: Optional[BackLogView]
    mutex_waits: List[MutexWaitView]
    failure: Optional[FailureView]
    aliases: Dict[int, Optional[str]]


# ---- reading the runtime ------------------------------------------------------------------

_loaded = False


def _load() -> None:
    """Loads, at the view's first use, every module its reads and its server's answers
    import. A module added to the process's module table makes each kept route of a send go
    the full way once more (the table is part of a route's key): loaded here, that happens at
    the first snapshot or at `serve()` alone, never at a later read or a fetched page."""
    global _loaded
    if _loaded:
        return
    import ipaddress  # noqa: F401
    import json  # noqa: F401

    from qyrbelrte import _failrecord, _viewpage  # noqa: F401
    from qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk import jobglance  # type: ignore[attr-defined]  # noqa: F401
    from qyrbelrte._qrteg._rfwg import gatecore  # noqa: F401
    # The module of the policy's view (`eRtePolicyGetConfig` loads it at its first answer).
    from qyrbelrte._qrteg._rfwg import gatesettings  # type: ignore[attr-defined]  # noqa: F401
    try:
        from qyrbelrte._qrte._raz.fwssys.fwcore.lc import vitalchief  # type: ignore[attr-defined]  # noqa: F401
    except Exception:  # read where it can be (`_framework`)
        pass
    _loaded = True


def _glance() -> Any:
    from qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk import jobglance  # type: ignore[attr-defined]
    return jobglance


def _request(key: str) -> Any:
    from qyrbelrte._qrteg._rfwg import gatecore
    return gatecore._HMAIF(gatecore._ApiRequest(getattr(gatecore._EApiRequestKey, key), (), {}))


def _seconds(ns: Optional[int]) -> Optional[float]:
    return None if ns is None else round(max(0, ns) / 1e9, 3)


def _framework() -> FrameworkView:
    available = bool(_request("eIsFwAvailable"))
    free = bool(_request("eIsLcFailureFree"))
    policy: Dict[str, bool] = {}
    config = _request("eRtePolicyGetConfig")
    for name in dir(config):
        if name.startswith("is") and name != "isValid":
            try:
                policy[name] = bool(getattr(config, name))
            except Exception:  # a view of another make: what it answers
                continue
    stop = join = False
    try:
        from qyrbelrte._qrte._raz.fwssys.fwcore.lc import vitalchief  # type: ignore[attr-defined]
        helper = getattr(vitalchief._LcManager, "_LcManager__sgltn")._LcManager__sdh
        stop, join = bool(helper._isStopRequestSubmitted), bool(helper._isJoinRequestSubmitted)
    except Exception:  # no manager (not started, or cleaned up): neither
        pass
    if not free:
        phase = "failed"
    elif available:
        phase = "stopping" if stop else "joining" if join else "running"
    else:
        phase = "stopped" if _glance()._Aliases() or stop or join else "not started"
    return {"phase": phase, "available": available, "failure_free": free, "policy": policy}


def _failure(aliases: Dict[int, Optional[str]]) -> Optional[FailureView]:
    record = _request("eGetLcFailure")
    if record is None:
        return None
    from qyrbelrte import _failrecord
    f = _failrecord.read(record)
    return {"task": f.task, "alias": aliases.get(f.task) if f.task is not None else None, "exc_type": f.exc_type,
            "message": f.message, "traceback": f.traceback, "code": f.code, "text": f.text}


def _kind(t: Dict[str, Any]) -> KindView:
    runs = "message-driven" if t["blocking"] else "cyclic" if t["cyclic"] else "single cycle"
    return {"sync": t["sync"], "runs": runs, "messages": t["messages"], "main": t["main"]}


def _thread_names() -> Dict[int, str]:
    names: Dict[int, str] = {}
    for th in threading.enumerate():
        for key in (th.native_id, th.ident):
            if key is not None:
                names.setdefault(key, th.name)
    return names


def _thread(tid: Optional[int], names: Dict[int, str]) -> Optional[str]:
    if tid is None:
        return None
    return f'"{names[tid]}" ({tid})' if tid in names else str(tid)


def snapshot(*, ended: Optional[int] = ENDED_SHOWN) -> Snapshot:
    """The whole run at this moment (see `Snapshot`): every task whose run lasts, and of the
    ended ones the most recent `ended` (None: all the runtime keeps, the most recent few
    thousand). Safe on any thread, also while the framework is not started (a run that has
    not begun or has ended)."""
    if ended is not None and (not isinstance(ended, int) or isinstance(ended, bool) or ended < 0):
        raise ValueError(f"ended is a count of tasks or None, not {ended!r}")
    _load()
    g = _glance()
    now = g._Now()
    tallies = g._Tallies(-1 if ended is None else ended)
    aliases: Dict[int, Optional[str]] = g._Aliases()  # the runs begun
    listed = {t["id"] for t in tallies}
    # A task in the table whose run has not begun yet is listed; one whose run has ended
    # beyond those asked for is not.
    live = {t["id"]: t for t in g._AppTasks() if t["id"] in listed or t["id"] not in aliases}
    for tid, t in live.items():
        aliases.setdefault(tid, t["alias"])
    framework = _framework()
    failure = None if framework["failure_free"] else _failure(aliases)
    tasks: List[TaskView] = []
    for t in tallies:
        seen = live.pop(t["id"], None)
        tasks.append(_task(t, seen, failure, aliases, now))
    for tid, seen in live.items():  # in the table, its run not begun yet
        tasks.append(_task(None, seen, failure, aliases, now))
    names = _thread_names()
    waits: List[MutexWaitView] = [
        {"waiter": _thread(w["waiter"], names) or "?", "holder": _thread(w["holder"], names), "lock": w["lock"],
         "waited": round(w["waited"], 3)} for w in g._ParkedWaits(MUTEX_WAIT_SHOWN)]
    return {"taken_at": time.time(), "pid": os.getpid(), "framework": framework, "tasks": tasks,
            "children": [_child(c, now) for c in g._Children()], "dispatcher": g._BackLog(), "mutex_waits": waits,
            "failure": failure, "aliases": aliases}


def _task(t: Optional[Dict[str, Any]], seen: Optional[Dict[str, Any]], failure: Optional[FailureView],
          aliases: Dict[int, Optional[str]], now: int) -> TaskView:
    tid = (t or seen or {})["id"]
    zero = {r: 0 for r in _glance()._RefusalReasons()}
    counters: CountersView = {"sent": t["sent"], "delivered": t["delivered"], "refused": t["refused"],
                              "dropped": t["dropped"]} if t else {"sent": 0, "delivered": 0, "refused": zero,
                                                                  "dropped": 0}
    queue: Optional[QueueView] = None
    if t and t["queue"] is not None:
        q = t["queue"]
        capacity = seen["queue"]["capacity"] if seen and seen.get("queue") else None
        depth = seen["queue"]["depth"] if seen and seen.get("queue") else q["depth"]
        oldest = q["oldest_since_ns"]
        batch = 0 if t["ended"] else max(0, q["taken"] - t["delivered"] - t["dropped"])
        queue = {"depth": depth, "high": max(q["high"], depth), "capacity": capacity,
                 "oldest_age": _seconds(now - oldest) if oldest and depth else None, "batch": batch}
    elif seen and seen.get("queue"):
        queue = {"depth": seen["queue"]["depth"], "high": seen["queue"]["depth"],
                 "capacity": seen["queue"]["capacity"], "oldest_age": None, "batch": 0}
    waiting: Optional[WaitingSendView] = None
    if t and t["waiting_send"]:
        w = t["waiting_send"]
        waiting = {"to": w["to"], "to_alias": aliases.get(w["to"]), "waited": _seconds(now - w["since_ns"]) or 0.0,
                   "left": _seconds(w["until_ns"] - now) or 0.0}
    error: Optional[ErrorView] = None
    if seen and seen.get("error"):
        e = seen["error"]
        error = {"code": e["code"], "text": e["text"], "fatal": e["fatal"], "exc_type": None, "traceback": ""}
    if failure and failure["task"] == tid:
        error = {"code": failure["code"], "text": failure["message"], "fatal": True, "exc_type": failure["exc_type"],
                 "traceback": failure["traceback"]}
    ended = bool(t and t["ended"])
    callback = seen["callback"] if seen and not ended else None
    since = seen.get("phase_since_ns") if seen else None
    kind: KindView = _kind(t) if t else {"sync": False, "runs": "single cycle", "messages": False, "main": False}
    state = seen["state"] if seen and seen["state"] else (t["end_state"] if t else None)
    if ended and t and t["end_state"]:
        state = t["end_state"]
    return {"id": tid, "alias": aliases.get(tid), "name": seen["name"] if seen else None, "kind": kind,
            "state": state, "phase": seen["phase"] if seen and not ended else None, "callback": callback,
            "callback_for": _seconds(now - since) if callback and since else None, "ended": ended,
            "running_for": _seconds((t["ended_ns"] or now) - t["started_ns"]) if t else None, "queue": queue,
            "waiting_send": waiting, "counters": counters, "error": error}


def _child(c: Dict[str, Any], now: int) -> ChildView:
    if not c["known"]:
        state = "unknown"
    elif c["running"]:
        state = "running"
    elif c["terminated_by_command"] or (c["terminated"] and not c["done"] and not c["failed"]):
        state = "terminated"
    elif c["failed"]:
        state = "failed"
    elif c["done"]:
        state = "done"
    else:
        state = "starting"
    code = c.get("exit_code")
    return {"alias": c["alias"], "name": c["name"], "pid": c["pid"], "state": state,
            "age": _seconds(now - c["started_ns"]) or 0.0, "exit_code": code if isinstance(code, int) else None}


# ---- the table ------------------------------------------------------------------------------

def _span(s: Optional[float]) -> str:
    return "-" if s is None else f"{s:.1f}s"


def table(snap: Optional[Snapshot] = None) -> str:
    """A snapshot (a new one by default) as a readable table."""
    s = snap if snap is not None else snapshot()
    fw = s["framework"]
    lines = [f"qyrbelrte view of process {s['pid']} at {time.strftime('%H:%M:%S', time.localtime(s['taken_at']))}: "
             f"framework {fw['phase']}"]
    d = s["dispatcher"]
    if d:
        lines[0] += f", dispatcher's back log {d['depth']}/{d['capacity']}"
    head = ("id", "alias", "kind", "state", "callback", "queue", "high", "oldest", "sent", "deliv", "refused",
            "dropped", "waiting send", "error")
    rows = [head]
    for t in s["tasks"]:
        k = t["kind"]
        kind = ("sync " if k["sync"] else "") + k["runs"] + (" +msgs" if k["messages"] and k["runs"] != "message-driven" else "")
        cb = f"{t['callback']} {_span(t['callback_for'])}" if t["callback"] else "-"
        q = t["queue"]
        w = t["waiting_send"]
        wait = f"to {w['to_alias'] or w['to']} {_span(w['waited'])} ({_span(w['left'])} left)" if w else "-"
        e = t["error"]
        err = "-" if not e else f"{e['exc_type'] or ''}{': ' if e['exc_type'] else ''}{e['text'] or ''} ({e['code']})"
        refused = sum(t["counters"]["refused"].values())
        queued = "-" if not q else f"{q['depth']}/{q['capacity'] or '-'}" + (f" +{q['batch']}" if q["batch"] else "")
        rows.append((str(t["id"]), t["alias"] or "-", kind, t["state"] or "-", cb, queued, str(q["high"]) if q else "-",
                     _span(q["oldest_age"]) if q else "-", str(t["counters"]["sent"]), str(t["counters"]["delivered"]),
                     str(refused), str(t["counters"]["dropped"]), wait, err))
    lines.append("tasks:" if s["tasks"] else "tasks: none")
    if s["tasks"]:
        widths = [max(len(r[i]) for r in rows) for i in range(len(head))]
        lines += ["  " + "  ".join(c.ljust(widths[i]) for i, c in enumerate(r)).rstrip() for r in rows]
        for t in s["tasks"]:
            refusals = {r: n for r, n in t["counters"]["refused"].items() if n}
            if refusals:
                lines.append(f"  {t['id']} refused: " + ", ".join(f"{r} {n}" for r, n in refusals.items()))
    if s["children"]:
        lines.append("children:")
        for c in s["children"]:
            lines.append(f"  pid {c['pid']}  {c['alias'] or c['name'] or '-'}  {c['state']}  age {_span(c['age'])}"
                         f"  exit code {'-' if c['exit_code'] is None else c['exit_code']}")
    for m in s["mutex_waits"]:
        lines.append(f"mutex wait: {m['waiter']} waits {_span(m['waited'])} for a mutex {m['lock'] or ''} held by "
                     f"{m['holder'] or 'nobody now'}")
    f = s["failure"]
    if f:
        who = f"task {f['task']} \"{f['alias']}\"" if f["task"] is not None else "the run"
        lines.append(f"failure: {who} failed with {f['exc_type'] or 'a fatal error'}: {f['message']}")
    return "\n".join(lines)


def dump(file: Optional[IO[str]] = None) -> None:
    """Prints `table()` of a new snapshot (to standard output by default)."""
    out = file if file is not None else sys.stdout
    out.write(table() + "\n")
    out.flush()


def install_signal(signum: int = signal.SIGUSR1, *, file: Optional[IO[str]] = None) -> Any:
    """Dumps a snapshot (to standard error by default) whenever the process gets `signum`, as
    a stack dump is dumped on a signal. Opt-in; call it on the main thread. Answers the
    handler it replaced."""
    def on_signal(_signum: int, _frame: Any) -> None:
        try:
            dump(file if file is not None else sys.stderr)
        except Exception as xcp:  # a dump never ends the application
            print(f"qyrbelrte.view: no snapshot: {xcp!r}", file=sys.stderr, flush=True)
    return signal.signal(signum, on_signal)


# ---- the counters in the text exposition format ---------------------------------------------

def _label(v: Any) -> str:
    return str(v).replace("\\", "\\\\").replace("\"", "\\\"").replace("\n", "\\n")


def metrics(snap: Optional[Snapshot] = None) -> str:
    """The counters of a snapshot (a new one by default) in the text exposition format that
    monitoring systems scrape: one metric family per counter, each task's sample labelled by
    its alias (`task`) and id (`id`)."""
    s = snap if snap is not None else snapshot()
    out: List[str] = []

    def family(name: str, kind: str, text: str, samples: List[tuple[Dict[str, Any], float]]) -> None:
        out.append(f"# HELP {name} {text}")
        out.append(f"# TYPE {name} {kind}")
        for labels, value in samples:
            inner = ",".join(f'{k}="{_label(v)}"' for k, v in labels.items())
            out.append(f"{name}{{{inner}}} {value}" if inner else f"{name} {value}")

    def who(t: TaskView) -> Dict[str, Any]:
        return {"task": t["alias"] or t["name"] or t["id"], "id": t["id"]}

    tasks = s["tasks"]
    family("qyrbelrte_messages_sent_total", "counter", "Messages the task sent.",
           [(who(t), t["counters"]["sent"]) for t in tasks])
    family("qyrbelrte_messages_delivered_total", "counter", "Messages handed to the task's message callback.",
           [(who(t), t["counters"]["delivered"]) for t in tasks])
    family("qyrbelrte_messages_refused_total", "counter", "Sends of the task refused, by reason.",
           [({**who(t), "reason": r}, n) for t in tasks for r, n in t["counters"]["refused"].items()])
    family("qyrbelrte_messages_dropped_total", "counter", "Messages accepted for the task and never handed to it.",
           [(who(t), t["counters"]["dropped"]) for t in tasks])
    queued = [t for t in tasks if t["queue"] is not None]
    family("qyrbelrte_queue_depth", "gauge", "Messages waiting in the task's queue.",
           [(who(t), t["queue"]["depth"]) for t in queued])  # type: ignore[index]
    family("qyrbelrte_queue_high_water", "gauge", "The most messages that waited in the task's queue at once.",
           [(who(t), t["queue"]["high"]) for t in queued])  # type: ignore[index]
    family("qyrbelrte_queue_oldest_age_seconds", "gauge", "How long the oldest waiting message has waited.",
           [(who(t), t["queue"]["oldest_age"] or 0.0) for t in queued])  # type: ignore[index]
    family("qyrbelrte_queue_batch", "gauge", "Messages the task has taken out of its queue and not handed over yet.",
           [(who(t), t["queue"]["batch"]) for t in queued])  # type: ignore[index]
    family("qyrbelrte_task_running", "gauge", "1 while the task's run lasts.",
           [(who(t), 0 if t["ended"] else 1) for t in tasks])
    d = s["dispatcher"]
    family("qyrbelrte_backlog_depth", "gauge", "Messages waiting in the dispatcher's back log.",
           [({}, d["depth"])] if d else [])
    family("qyrbelrte_children_running", "gauge", "Child processes running.",
           [({}, sum(1 for c in s["children"] if c["state"] == "running"))])
    family("qyrbelrte_failure_free", "gauge", "1 while the run has no failure.",
           [({}, 1 if s["framework"]["failure_free"] else 0)])
    return "\n".join(out) + "\n"


# ---- the page -------------------------------------------------------------------------------

def _page() -> bytes:
    from qyrbelrte import _viewpage
    return _viewpage.PAGE.encode("utf-8")


def _is_loopback(host: str) -> bool:
    import ipaddress
    if host == "localhost":
        return True
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


_servers: List["Server"] = []
_servers_lock = threading.Lock()


class Server:
    """The view's HTTP server (made by `serve`): `url`, `host`, `port`; `stop()` ends it (it
    also ends by itself once the run it saw has ended). It serves `GET` only: `/` the page,
    `/snapshot.json` the snapshot, `/metrics` the counters."""

    def __init__(self, port: int, host: str) -> None:
        import http.server
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            server_version = "qyrbelrte-view"

            def log_message(self, format: str, *args: Any) -> None:  # noqa: A002  (quiet: the run has its own log)
                pass

            def do_HEAD(self) -> None:
                self._answer(False)

            def do_GET(self) -> None:
                self._answer(True)

            def _answer(self, body: bool) -> None:
                if not outer._host_allowed(self.headers.get("Host")):
                    self.send_error(403, "unexpected Host header")
                    return
                path = self.path.split("?", 1)[0]
                try:
                    if path in ("/", "/index.html"):
                        data, kind = _page(), "text/html; charset=utf-8"
                    elif path == "/snapshot.json":
                        import json
                        data, kind = json.dumps(snapshot()).encode("utf-8"), "application/json"
                    elif path == "/metrics":
                        data, kind = metrics().encode("utf-8"), "text/plain; version=0.0.4; charset=utf-8"
                    else:
                        self.send_error(404)
                        return
                except Exception as xcp:  # a view that fails answers so, the run goes on
                    self.send_error(500, f"no snapshot: {xcp!r}")
                    return
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Cache-Control", "no-store")
                self.send_header("X-Content-Type-Options", "nosniff")
                self.end_headers()
                if body:
                    self.wfile.write(data)

        class Httpd(http.server.ThreadingHTTPServer):
            daemon_threads = True
            allow_reuse_address = False

        self._httpd = Httpd((host, port), Handler)
        self._httpd.timeout = 0.25
        self.host = host
        self.port = int(self._httpd.server_address[1])
        bracket = f"[{host}]" if ":" in host else host
        self.url = f"http://{bracket}:{self.port}/"
        self._stopping = threading.Event()
        self._stopped = threading.Event()
        # A run under way when the server starts is the one it ends with.
        self._seen_running = bool(_request("eIsFwAvailable"))
        self._thread = threading.Thread(target=self._loop, name="qyrbelrte-view", daemon=True)

    def _host_allowed(self, header: Optional[str]) -> bool:
        # A page of another site that a DNS name points at the loopback address names that
        # site here: a server on a loopback address answers requests for its own address only.
        if header is None or not _is_loopback(self.host):
            return True
        allowed = {f"{self.host}:{self.port}", f"[{self.host}]:{self.port}", f"localhost:{self.port}",
                   f"127.0.0.1:{self.port}", f"[::1]:{self.port}"}
        return header.strip().lower() in allowed

    def _loop(self) -> None:
        seen_running = self._seen_running
        try:
            while not self._stopping.is_set():
                self._httpd.handle_request()
                try:
                    running = bool(_request("eIsFwAvailable"))
                except Exception:
                    running = False
                if running:
                    seen_running = True
                elif seen_running:
                    break  # the run it served has ended
        finally:
            self._httpd.server_close()
            self._stopped.set()
            with _servers_lock:
                if self in _servers:
                    _servers.remove(self)

    @property
    def running(self) -> bool:
        """Whether the server still answers."""
        return not self._stopped.is_set()

    def stop(self, timeout: float = 5.0) -> bool:
        """Ends the server; True once it has ended (within `timeout` seconds)."""
        self._stopping.set()
        if threading.current_thread() is self._thread:
            return False
        return self._stopped.wait(timeout)


def serve(port: int = 0, host: str = "127.0.0.1") -> Server:
    """Starts the view's HTTP server on a daemon thread: the page at `/` (it refreshes
    itself), the snapshot as JSON at `/snapshot.json` and the counters in the text exposition
    format at `/metrics`. Bound to the loopback address by default (port 0: a free one; the
    answer's `url` tells it); reads only. It ends with the run it saw, or on `stop()`."""
    if not isinstance(port, int) or isinstance(port, bool) or not 0 <= port <= 65535:
        raise ValueError(f"a port is an int from 0 to 65535, not {port!r}")
    if not isinstance(host, str) or not host:
        raise ValueError(f"a host is an address or a name, not {host!r}")
    _load()
    server = Server(port, host)
    with _servers_lock:
        _servers.append(server)
    server._thread.start()
    return server


def stop() -> None:
    """Stops every server that `serve` started and that still runs."""
    with _servers_lock:
        servers = list(_servers)
    for s in servers:
        s.stop()

"""Demo application: a short run of the runtime, driven only through its API gate.

The framework starts with its log going to the console, to a file and to a TCP client of
the demo's own; a main task and three application tasks exchange messages (a counter with
a cyclic run phase, a server that answers requests from its blocking queue, a herald that
broadcasts); a child process computes a result; the framework stops by itself once the
tasks have ended (auto-stop), and the join prints the run's summary.

    demo.py          the run as above; exit code 0
    demo.py --fail   the counter reports a fatal error: the failure banner, a coordinated
                     shutdown, exit code 1
    demo.py --view   the run as above, with its live view served (qyrbelrte.view): the page's
                     address is printed, and once its work is done the demo keeps the run
                     open until Enter is pressed (or standard input ends)
    demo.py --help   these options
Ctrl+C ends the run in order at any point, also while the runtime loads (exit code 130).

Lines of the demo itself start with "demo:"; every other line is the runtime's log.
"""

import sys

try:
    import _thread
    import collections
    import os
    import signal
    import threading
except KeyboardInterrupt:  # before the demo's own handler is in place
    print("demo: interrupted by Ctrl+C", flush=True)
    sys.exit(130)

# Set by Ctrl+C: in its own waits (the join) the runtime books the interrupt and stops the
# framework in order instead of raising it, so the demo asks this flag whether it was
# interrupted. The handler is in place from here on; until the run is ready for it, it only
# sets the flag.
INTERRUPTED = threading.Event()
RAISE_ON_CTRL_C = False


def in_import_machinery(frame_):
    """The host's import code takes its global import lock in places where an exception
    raised right after the take skips the give (a weak reference's callback, for one): the
    lock stays held and every later import of every thread waits for ever."""
    return frame_ is not None and frame_.f_code.co_filename.startswith("<frozen importlib.")


def redeliver_ctrl_c():
    """Hands a Ctrl+C that came while the import code ran back to the main thread, from a
    thread of its own: a handler that asked for it again itself would be called again at
    once, inside itself. Each hand-back carries a token, so that one whose interrupt was
    taken up meanwhile raises nothing."""
    while True:
        REDELIVER.wait()
        REDELIVER.clear()
        HANDED_BACK.append(True)
        _thread.interrupt_main(signal.SIGINT)


def on_sigint(signum_, frame_):
    global DEFERRED
    if os.getpid() != DEMO_PID:
        return  # a child process (a terminal's Ctrl+C reaches the whole group): the demo ends it
    handedBack = bool(HANDED_BACK) and HANDED_BACK.popleft()
    INTERRUPTED.set()
    if not RAISE_ON_CTRL_C or (handedBack and not DEFERRED):
        return
    if in_import_machinery(frame_):
        DEFERRED = True  # due again until the main thread is outside that code
        REDELIVER.set()
        return
    DEFERRED = False
    raise KeyboardInterrupt


DEFERRED = False  # a Ctrl+C waits to be handed back (main thread only)
DEMO_PID = os.getpid()
HANDED_BACK = collections.deque()
REDELIVER = threading.Event()
threading.Thread(target=redeliver_ctrl_c, name="demo-ctrl-c", daemon=True).start()
signal.signal(signal.SIGINT, on_sigint)

import argparse  # noqa: E402
import tempfile  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))  # the helpers beside this file


def parse_options(argv_):
    parser = argparse.ArgumentParser(
        prog="demo.py", description="A short run of the runtime through its API gate: tasks, messages, a child "
        "process, logging to the console, a file and a TCP client. Ctrl+C ends it in order (exit code 130).")
    parser.add_argument("--fail", action="store_true",
                        help="the counter task reports a fatal error: the framework shuts down in order and the "
                        "failure banner names the cause (exit code 1)")
    parser.add_argument("--view", action="store_true",
                        help="serve the run's live view (a page, its snapshot as JSON, its counters); the address is "
                        "printed, and the run stays open once its work is done until Enter is pressed")
    return parser.parse_args(argv_)


def load_runtime():
    """Imports the runtime's package and the examples' front end over its API gate."""
    global ANY, CONTINUE, STOP, ELineEnding, ERtePolicyID, K, LineClient, Task, free_port, log, \
        missing_for_start, payload, request
    import qyrbelrte  # noqa: F401  (installs the short import roots)
    from gatefront import (  # noqa: F401
        ANY, CONTINUE, STOP, ELineEnding, ERtePolicyID, K, LineClient, Task, free_port, log, missing_for_start,
        payload, request)


def check_interrupt():
    global DEFERRED
    if INTERRUPTED.is_set():
        DEFERRED = False  # taken up here
        raise KeyboardInterrupt


REQUEST, REPLY, TICK, BYE = 11, 12, 13, 14  # message labels of the demo
NUM_REQUESTS = 3
NUM_TICKS = 3
COUNT_TO = 10
FAIL_AT = 4


def say(text_):
    for line in str(text_).splitlines():
        print("demo:", line, flush=True)


def primes_below(n_):
    """The child process's work: the primes below `n_` (their count and sum)."""
    sieve = bytearray([1]) * n_
    sieve[:2] = b"\x00\x00"
    for i in range(2, int(n_ ** 0.5) + 1):
        if sieve[i]:
            sieve[i * i::i] = bytearray(len(sieve[i * i::i]))
    found = [i for i in range(n_) if sieve[i]]
    return {"count": len(found), "sum": sum(found), "pid": os.getpid()}


class Story:
    """What the tasks saw, read by the main thread at the end."""

    def __init__(self, fail_, hold_=False):
        self.fail = fail_
        # With --view: set once the run may end (Enter pressed or standard input ended).
        self.hold = threading.Event() if hold_ else None
        self.holding = False
        self.replies = {}
        self.ticks = {"main": 0, "server": 0}
        self.count = 0
        self.child = None
        self.childResult = None


def make_tasks(story_):
    def count(task_):
        story_.count += 1
        if story_.fail and story_.count == FAIL_AT:
            request(K.eLogFatal, f"counter: lost track at {story_.count}, giving up")
            return STOP
        if story_.count == COUNT_TO:
            log(f"counter: reached {COUNT_TO}, done")
            return STOP
        return CONTINUE

    def serve(task_, msg_):
        head = msg_.msgHeader
        if head.msgLabel == REQUEST:
            n = msg_.msgPayload.GetParameter("n")
            log(f"server: task {head.msgSender} asks for the square of {n}")
            task_.Send(head.msgSender, REPLY, payload(n=n, square=n * n))
        elif head.msgLabel == TICK:
            story_.ticks["server"] += 1
        elif head.msgLabel == BYE:
            log("server: told to close, done")
            return STOP
        return CONTINUE

    def herald_cycle(task_):
        story_.heraldCycles = getattr(story_, "heraldCycles", 0) + 1
        if story_.heraldCycles % 3 == 0:
            tick = story_.heraldCycles // 3
            mid = task_.Broadcast(TICK, payload(tick=tick))
            log(f"herald: broadcast tick {tick} (message {mid})")
            if tick == NUM_TICKS:
                log("herald: done")
                return STOP
        return CONTINUE

    counter = Task("counter", run=count, periodMS=50)
    server = Task("server", onMessage=serve)
    herald = Task("herald", run=herald_cycle, periodMS=50)

    def main_setup(task_):
        log("main: starting the counter, the server and the herald")
        for t in (counter, server, herald):
            t.Start()
        child = request(K.eCreatePA, primes_below, aliasn_="primes")
        if child is not None and child._Start(20000):
            story_.child = child
            log(f"main: child process {child._xprocessPID} computes the primes below 20000")
        return CONTINUE

    def main_cycle(task_):
        cycle = getattr(story_, "mainCycles", 0) + 1
        story_.mainCycles = cycle
        if cycle == 1:
            for n in range(1, NUM_REQUESTS + 1):
                task_.Send(server.taskUID, REQUEST, payload(n=n))
            log(f"main: sent {NUM_REQUESTS} requests to the server")
        child = story_.child
        if child is not None and story_.childResult is None and not child._isRunning and child._Join(5.0):
            story_.childResult = child._xprocessSuppliedData
            log(f"main: the child process ended ({child._xprocessExitCodeAsStr}) with {story_.childResult}")
        ready = (len(story_.replies) == NUM_REQUESTS and story_.ticks["main"] == NUM_TICKS
                 and (child is None or story_.childResult is not None))
        if ready and story_.hold is not None and not story_.hold.is_set():
            if not story_.holding:
                story_.holding = True
                log("main: the work is done; the run stays open for its live view until Enter is pressed")
                # Read only from now on: a child process started while a thread reads standard
                # input would wait for ever for the reader's lock in its own start.
                hold_until_enter(story_.hold)
            return CONTINUE
        if ready or cycle >= 200:
            if not ready:
                log("main: not everything arrived in time, closing anyway")
            task_.Send(server.taskUID, BYE)
            log("main: done")
            return STOP
        return CONTINUE

    def main_message(task_, msg_):
        head = msg_.msgHeader
        if head.msgLabel == REPLY:
            p = msg_.msgPayload
            story_.replies[p.GetParameter("n")] = p.GetParameter("square")
            log(f"main: the server answers {p.GetParameter('n')} squared is {p.GetParameter('square')}")
        elif head.msgLabel == TICK:
            story_.ticks["main"] += 1
        return CONTINUE

    main = Task("main", run=main_cycle, setup=main_setup, onMessage=main_message, periodMS=50, main=True)
    return main, (counter, server, herald)


def hold_until_enter(released_):
    """Sets `released_` once a line (or the end) comes on standard input, read by a thread of
    its own so that the run goes on meanwhile."""
    def read():
        try:
            if sys.stdin is not None:
                sys.stdin.readline()
        finally:
            released_.set()
    threading.Thread(target=read, name="demo-enter", daemon=True).start()


def run(fail_, view_=False):
    try:
        missing = missing_for_start()
    except ImportError as xcp:
        check_interrupt()
        say(f"the runtime cannot be loaded: {xcp}")
        return 1
    check_interrupt()
    if missing:
        say("the runtime cannot start the framework through its API gate yet; missing: " + ", ".join(missing))
        return 0
    folder = tempfile.mkdtemp(prefix="qyrbel-demo-")
    logFile = os.path.join(folder, "demo.log")
    port = free_port()
    say(f"the log goes to the console, to {logFile} and to a TCP client on 127.0.0.1:{port}")

    view = request(K.eRtePolicyConfigure,
                   [ERtePolicyID.eEnableAutoStop, ERtePolicyID.eEnableLogRDFileSink, ERtePolicyID.eEnableLogRDTcpSink],
                   fwrdFileSinkPath_=logFile, fwrdTcpSinkIpAddr_="127.0.0.1", fwrdTcpSinkPort_=port,
                   fwrdTcpSinkLineEnding_=ELineEnding.LF)
    if view is None:
        check_interrupt()
        say("the runtime refused the demo's configuration")
        return 1
    client = LineClient(port)
    options = ["--fw-log-level", "warning"]  # not silent: the join prints the run's result
    if not sys.stdout.isatty():
        options.append("--disable-log-highlighting")
    if request(K.eStartQyrFW, options) is not True:
        check_interrupt()
        say("the framework did not start")
        client.Close(0.5)
        return 1

    if view_:
        import qyrbelrte.view
        server = qyrbelrte.view.serve()
        say(f"the live view of this run is at {server.url} (it ends with the run)")
    story = Story(fail_, view_)
    child = None
    try:
        main, others = make_tasks(story)
        if not main.isValid or not all(t.isValid for t in others):
            log("main: the runtime refused a task, stopping")
            request(K.eStopQyrFW)
        else:
            log(f"main: runtime {request(K.eGetQyrbelRteVersion)} is up on Python {request(K.eGetPythonVersion)}, "
                f"{request(K.eGetPlatform)}, {request(K.eGetAvailableCpuCoresCount)} cores; "
                f"child processes start by {request(K.eGetCurrentStartMethodName)}")
            main.Start()
        joined = request(K.eJoinQyrFW)
    except KeyboardInterrupt:
        # Ctrl+C outside the runtime's own waits: stop and join in order.
        request(K.eStopQyrFW)
        joined = request(K.eJoinQyrFW)
    finally:
        child = story.child
        if child is not None and child._isRunning:
            child._Terminate()
            child._Join(5.0)
    failureFree = request(K.eIsLcFailureFree)
    lines = client.Close()

    if story.childResult is not None:
        say(f"the child process found {story.childResult['count']} primes below 20000, "
            f"their sum is {story.childResult['sum']}")
    say(f"squares from the server: {dict(sorted(story.replies.items()))}; ticks heard: {story.ticks}")
    tcpFile = os.path.join(folder, "tcp.log")
    with open(tcpFile, "w", encoding="utf-8") as f:
        f.writelines(line + "\n" for line in lines)
    say(f"the TCP client received {len(lines)} log lines, kept in {tcpFile}")
    if INTERRUPTED.is_set():
        say("interrupted by Ctrl+C; the framework stopped in order")
        return 130
    if joined is not True or failureFree is not True:
        failure = request(K.eGetLcFailure)
        say(f"the run failed: {getattr(failure, 'errorMessage', None) or str(failure).splitlines()[0]}")
        return 1
    say("the run ended without failure")
    return 0


def main(argv_=None):
    global RAISE_ON_CTRL_C
    options = parse_options(sys.argv[1:] if argv_ is None else argv_)  # --help ends here
    try:
        RAISE_ON_CTRL_C = True
        check_interrupt()
        load_runtime()
        return run(options.fail, options.view)
    except KeyboardInterrupt:
        # Also while the runtime loads: a module's load completes, then the interrupt arrives.
        say("interrupted by Ctrl+C")
        return 130
    finally:
        # The run is over. The host gives an application's handler up at the very end of its
        # exit, and a Ctrl+C there would end the process by the signal.
        RAISE_ON_CTRL_C = False
        signal.signal(signal.SIGINT, signal.SIG_IGN)


if __name__ == "__main__":
    sys.exit(main())

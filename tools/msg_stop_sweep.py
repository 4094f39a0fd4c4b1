"""Every accepted message is delivered or counted, whenever the framework's stop comes.

A sweep of messaging runs, each in a fresh interpreter: a receiver holds its first message
callback (let go at a random moment, or never), senders fill its queue and the dispatcher's
back log (immediate sends, and one sender whose sends wait for room), and the framework is
stopped at a random moment, by `eStopQyrFW` or by Ctrl+C during the join. Each run counts the
sends answered as accepted and the messages its receiver got; the warnings that the run's end
prints ("... ended with N accepted messages still in ...") must account for every accepted
message that was not delivered, no more and no fewer. A run that does not end within its
time-out is a hang.

Usage (after a build; from the project's root):
    PYTHONPATH=build/pkg PYTHONSAFEPATH=1 /usr/bin/python3 tools/msg_stop_sweep.py [--runs 40]
        [--seed N] [--busy N] [--timeout S] [--show]
--busy N starts N busy-looping processes beside the sweep (a loaded machine) and stops them at
the end. Exits 1 when a run lost or over-counted a message, failed or hung.
"""
import argparse
import multiprocessing
import os
import random
import re
import signal
import subprocess
import sys
import time

CHILD = r'''
import signal, sys, threading, time
import qyrbelrte  # noqa: F401
from qyrbelrte._qrteg._rfwg import gatecore as G
from qyrbelrte.api import EExecutionCmdID, ERtePolicyID, EXmsgPredefinedID, IRCCommTask
K = G._EApiRequestKey
CONTINUE, STOP, ANY = EExecutionCmdID.CONTINUE, EExecutionCmdID.STOP, EXmsgPredefinedID.DontCare
mode, stopAt, releaseAt, pace, senders = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5])


def req(key, *a, **kw):
    return G._HMAIF(G._ApiRequest(key, a, kw, None))


class Task(IRCCommTask):
    def __init__(self, name, run=None, onMessage=None, period=0):
        self.agent = req(K.eCreateRCTA, False, self, name, run, None, None, onMessage, None, None,
                         False, onMessage is not None, run is None, True, period)


req(K.eRtePolicyConfigure, [ERtePolicyID.eEnableTerminalMode])
if req(K.eStartQyrFW, ["--disable-log-highlighting", "--fw-log-level", "warning", "--suppress-start-preamble"]) is not True:
    print("NOSTART", flush=True)
    sys.exit(3)
got, accepted, hold = [], [0] * (senders + 1), threading.Event()


def onm(t, m):
    got.append(1)
    hold.wait(60)
    if pace:
        time.sleep(pace)
    return CONTINUE


rx = Task("rx", onMessage=onm)
rx.agent._RcStart()
uid = rx.agent._RcTaskUID()


def sender(i, waits):
    # A burst per cycle, until a send is refused: the stop comes between two cycles.
    def run(t):
        for _ in range(50):
            if waits:
                ok = t.agent._RcSendMsg(uid, 1, ANY, req(K.eCreatePayload, {"i": i}), maxWTime_=0.2)
            else:
                ok = t.agent._RcSendMsg(uid, 1, ANY, req(K.eCreatePayload, {"i": i}))
            if not ok:
                break
            accepted[i] += 1
        return CONTINUE
    return run


tasks = [Task(f"tx{i}", run=sender(i, i == senders), period=20) for i in range(senders + 1)]
for t in tasks:
    t.agent._RcStart()
if releaseAt >= 0:
    threading.Timer(releaseAt, hold.set).start()


def letGo():
    # A held receiver is let go soon after the stop request, so that it can end.
    threading.Timer(0.3, hold.set).start()


def onInt(signum_, frame_):
    letGo()
    raise KeyboardInterrupt


signal.signal(signal.SIGINT, onInt)
print("READY", flush=True)
try:
    if mode == "stop":
        time.sleep(stopAt)
        req(K.eStopQyrFW)
        letGo()
    joined = req(K.eJoinQyrFW)
except KeyboardInterrupt:
    req(K.eStopQyrFW)
    joined = req(K.eJoinQyrFW)
hold.set()
print("RESULT", sum(accepted), len(got), joined, flush=True)
'''

TOLD = re.compile(r"ended with (\d+) accepted messages? ")


def one(run_, rnd_, args_):
    mode = rnd_.choice(["stop", "ctrlc"])
    stopAt = round(rnd_.uniform(0.02, 2.5), 3)
    releaseAt = rnd_.choice([-1.0, round(rnd_.uniform(0.0, 2.5), 3)])
    pace = rnd_.choice([0.0, 0.0, 0.001, 0.005])
    senders = rnd_.randint(1, 3)
    env = dict(os.environ, PYTHONSAFEPATH="1")
    p = subprocess.Popen([sys.executable, "-c", CHILD, mode, str(stopAt), str(releaseAt), str(pace), str(senders)],
                         env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, start_new_session=True)
    out, hung = [], False
    deadline = time.monotonic() + args_.timeout
    try:
        for line in p.stdout:
            out.append(line)
            if line.startswith("READY") and mode == "ctrlc":
                time.sleep(stopAt)
                os.killpg(p.pid, signal.SIGINT)
            if time.monotonic() > deadline:
                hung = True
                break
        p.wait(timeout=max(1.0, deadline - time.monotonic()))
    except subprocess.TimeoutExpired:
        hung = True
    if hung:
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()
    text = "".join(out)
    desc = f"run {run_}: {mode} at {stopAt} s, release {releaseAt}, pace {pace}, {senders}+1 senders"
    res = re.findall(r"^RESULT (\d+) (\d+) (\w+)", text, re.M)
    if hung or not res:
        return desc, ("hang" if hung else f"no result (exit {p.returncode})"), text
    acc, got = int(res[0][0]), int(res[0][1])
    told = sum(int(n) for n in TOLD.findall(text))
    lost = acc - got - told
    verdict = "ok" if lost == 0 else (f"{lost} lost" if lost > 0 else f"{-lost} counted twice")
    return f"{desc}: accepted {acc}, delivered {got}, counted {told}", verdict, text


def busy():
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    while True:
        pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=40)
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--busy", type=int, default=0)
    ap.add_argument("--timeout", type=float, default=90.0)
    ap.add_argument("--show", action="store_true", help="print the output of every run that is not sound")
    args = ap.parse_args()
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    rnd = random.Random(seed)
    hogs = [multiprocessing.Process(target=busy, daemon=True) for _ in range(args.busy)]
    for h in hogs:
        h.start()
    bad = []
    try:
        print(f"seed {seed}, load {os.getloadavg()[0]:.0f}, {args.busy} busy processes", flush=True)
        for i in range(args.runs):
            desc, verdict, text = one(i, rnd, args)
            print(f"{desc} -> {verdict}", flush=True)
            if verdict != "ok":
                bad.append(desc)
                if args.show:
                    print(text[-4000:])
    finally:
        for h in hogs:
            h.terminate()
            h.join(5)
    print(f"{args.runs} runs, {len(bad)} not sound (load {os.getloadavg()[0]:.0f})")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())

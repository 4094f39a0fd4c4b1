"""Makes the guide's picture of the live view (docs/view-page.png): a small run with traffic (a
camera task feeding a resizer that feeds a store), a reporter stuck in a long callback with
its batch of messages waiting, a task whose sends are refused, a child process, and the page
of `qyrbelrte.view.serve()` taken by the headless browser (Debian's chromium).

    PYTHONPATH=build/pkg PYTHONSAFEPATH=1 /usr/bin/python3 tools/view_picture.py [OUT.png]
"""

import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "examples"))

import qyrbelrte  # noqa: E402,F401
import qyrbelrte.view as view  # noqa: E402
from gatefront import ANY, CONTINUE, STOP, K, Task, payload, request  # noqa: E402


def thumbnails(seconds):
    time.sleep(seconds)
    return seconds


def main(out):
    browser = shutil.which("chromium")
    if browser is None:
        sys.exit("no chromium on PATH (tools/setup.sh installs it)")
    assert request(K.eStartQyrFW, ["--fw-log-level", "fatal", "--disable-log-highlighting"]) is True
    server = view.serve()
    stuck = threading.Event()

    def resize(t, m):
        time.sleep(0.004)
        t.Send(store.taskUID, 2, payload(n=m.msgPayload.GetParameter("n")))
        return CONTINUE

    def report(t, m):
        if m.msgHeader.msgLabel == 5:
            stuck.wait(600)
        return CONTINUE

    store = Task("store", onMessage=lambda t, m: CONTINUE)
    resizer = Task("resizer", onMessage=resize)
    reporter = Task("reporter", onMessage=report)
    for t in (store, resizer, reporter):
        t.Start()
    count = [0]

    def produce(t):
        for _ in range(3):
            count[0] += 1
            t.Send(resizer.taskUID, 1, payload(n=count[0]))
        return CONTINUE

    def upload(t):
        t.Send(reporter.taskUID, 5)
        for _ in range(150):
            t.Send(reporter.taskUID, 6)
        return STOP

    Task("camera", run=produce, periodMS=20).Start()
    Task("heartbeat", run=lambda t: CONTINUE, periodMS=500).Start()
    Task("auditor", run=lambda t: (t.Send(424242, 1), CONTINUE)[1], periodMS=1000).Start()
    child = request(K.eCreatePA, thumbnails, aliasn_="thumbnailer")
    child._Start(600)
    time.sleep(1.0)
    Task("uploader", run=upload).Start()
    time.sleep(6.0)
    with tempfile.TemporaryDirectory() as profile:
        argv = [browser, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                f"--user-data-dir={profile}", "--window-size=1280,860", "--virtual-time-budget=30000",
                f"--screenshot={out}", server.url]
        if os.geteuid() == 0:
            argv.insert(1, "--no-sandbox")
        subprocess.run(argv, check=True, capture_output=True, timeout=300)
    stuck.set()
    child._Terminate()
    child._Join(10.0)
    request(K.eStopQyrFW)
    request(K.eJoinQyrFW)
    print(f"view_picture: {out}")


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "docs", "view-page.png")))

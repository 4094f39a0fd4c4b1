"""os.fork() while the framework runs (started through the API gate): each request is the
first one that a fresh child makes, and each returns. The child has only the forking
thread: the parent's tasks are not running there (their joins return at once), the
framework's own services stayed with the parent (no messages reach anyone), and the child's
own tasks run and end as anywhere. The parent's run goes on untouched."""

import pytest
from e2erun import run_body

pytestmark = pytest.mark.timeout(180)

SCRIPT = """
import faulthandler
recv = Task("recv", onMessage=lambda t, m: CONTINUE)
assert recv.Start()
deadline = time.monotonic() + 20
while not recv.isRunning and time.monotonic() < deadline:
    time.sleep(0.01)


def own_task():
    ran = []
    t = Task("own", run=lambda t: (ran.append(threading.current_thread() is not threading.main_thread()), STOP)[1],
             periodMS=10)
    return dict(started=t.Start(), joined=t.Join(20.0), ran=ran, running=t.isRunning)


def send_from_own_task():
    sent = []
    t = Task("sender", run=lambda t: (sent.append(t.Send(recv.taskUID, 5)), STOP)[1], periodMS=10)
    t.Start()
    return dict(joined=t.Join(20.0), sent=sent)


def join_tasks():
    left = ["not emptied"]
    return dict(joined=request(K.eJoinTasks, [recv.taskUID], 20.0, outList_=left), left=left)


REQUESTS = {
    "log": lambda: request(K.eLogInfo, "a line of the child"),
    "isTaskRunning": lambda: request(K.eIsTaskRunning, recv.taskUID),
    "isLcFailureFree": lambda: request(K.eIsLcFailureFree),
    "send": send_from_own_task,
    "ownTask": own_task,
    "joinTasks": join_tasks,
    "joinFW": lambda: request(K.eJoinQyrFW),
    "exit": lambda: sys.exit(0),
}


def in_child(fn):
    # The child's answer comes through a pipe; a child still blocked after 15 s prints its
    # threads' stacks and exits with 1.
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        faulthandler.dump_traceback_later(15, exit=True)
        try:
            answer = fn()
        except SystemExit:
            os.write(w, b'"exiting"')
            os.close(w)
            raise  # the child's interpreter exits as any script does
        except BaseException as xcp:
            answer = "raised " + repr(xcp)
        os.write(w, json.dumps(answer, default=repr).encode())
        os._exit(0)
    os.close(w)
    data = b""
    while chunk := os.read(r, 65536):
        data += chunk
    os.close(r)
    return [os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]), json.loads(data) if data else None]


children = {name: in_child(fn) for name, fn in REQUESTS.items()}
running = recv.isRunning
request(K.eStopQyrFW)
report(children=children, parentTaskRunning=running, parentJoin=request(K.eJoinQyrFW))
"""

# Each request: the child's exit status and its answer.
EXPECTED = {
    "log": [0, None],
    # The parent's task: its thread stayed with the parent.
    "isTaskRunning": [0, False],
    "isLcFailureFree": [0, True],
    # To a task of the parent: refused (0), there is no task for that receiver here.
    "send": [0, {"joined": True, "sent": [0]}],
    "ownTask": [0, {"started": True, "joined": True, "ran": [True], "running": False}],
    # The parent's task has ended here: joined at once.
    "joinTasks": [0, {"joined": 1, "left": []}],
    "joinFW": [0, True],
    "exit": [0, "exiting"],
}


def test_each_request_of_a_forked_child_returns(framework):
    run = run_body(SCRIPT, start=["--disable-log-highlighting"], timeoutS_=160)
    out = run.out
    assert out["children"] == EXPECTED, run.Report()
    assert (out["parentTaskRunning"], out["parentJoin"]) == (True, True), run.Report()
    assert "a line of the child" in run.stdout, run.Report()

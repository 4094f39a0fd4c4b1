"""What a small-dict payload adds to a message, in instructions (callgrind: deterministic
where wall times on a shared machine spread).

    python3 bench/payloadcost.py instr         per round trip of two message-only tasks, bare
                                               and with a payload of two ints each way (made
                                               through the gate, read by `GetParameter`), and
                                               the difference
    python3 bench/payloadcost.py where [TOP]   where the payload's instructions go: by function
                                               (inclusive and own), the payload round trip's
                                               less the bare one's (TOP rows, 40)

Each figure is the difference of a short and a long run in one process each, divided by the
extra round trips, so the start, the imports and the warm-up cancel. Run with the package on
PYTHONPATH, as the other benchmarks.
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
SHORT, LONG = 500, 1500
CHILD_TIMEOUT = 1800


def child(kind, n):
    sys.path.insert(0, HERE)
    import msgbench as M
    req, K, Task, CONTINUE, STOP = M.start_framework()
    st = {"left": n, "done": threading.Event(), "sum": 0}
    with_payload = kind == "payload"

    def on_ping(t, m):
        if with_payload:
            pl = m.msgPayload
            r = pl.GetParameter("i") + pl.GetParameter("x")
            t.Send(m.msgHeader.msgSender, 2, req(K.eCreatePayload, {"r": r}))
        else:
            t.Send(m.msgHeader.msgSender, 2)
        return CONTINUE

    def ask(t):
        k = st["left"]
        t.Send(ponger.uid, 1, req(K.eCreatePayload, {"i": k, "x": k}) if with_payload else None)

    def on_pong(t, m):
        if m.msgHeader.msgLabel == 3:  # the kick
            ask(t)
            return CONTINUE
        if with_payload:
            st["sum"] += m.msgPayload.GetParameter("r")
        st["left"] -= 1
        if st["left"] > 0:
            ask(t)
        else:
            st["done"].set()
        return CONTINUE

    ponger = Task("ponger", onMessage=on_ping)
    pinger = Task("pinger", onMessage=on_pong)
    ponger.Start()
    pinger.Start()
    uid = pinger.uid
    Task("kick", run=lambda t: (t.Send(uid, 3), STOP)[1]).Start()
    assert st["done"].wait(CHILD_TIMEOUT), "the round trips did not end"
    if with_payload:
        assert st["sum"] == sum(2 * k for k in range(1, n + 1)), st["sum"]
    M.stop_framework(req, K)


def run(kind, n, out):
    cmd = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", sys.executable, os.path.abspath(__file__),
           "--child", kind, str(n)]
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=CHILD_TIMEOUT)
    return out


def total(path):
    with open(path) as f:
        for line in f:
            if line.startswith(("summary:", "totals:")):
                return int(line.split()[1])
    raise RuntimeError(f"{path}: no summary line")


def runs(kinds, tmp):
    """{kind: (short file, long file)}, all runs at once."""
    from concurrent.futures import ThreadPoolExecutor
    jobs = [(k, n, os.path.join(tmp, f"{k}.{n}")) for k in kinds for n in (SHORT, LONG)]
    with ThreadPoolExecutor(len(jobs)) as ex:
        list(ex.map(lambda j: run(*j), jobs))
    return {k: (os.path.join(tmp, f"{k}.{SHORT}"), os.path.join(tmp, f"{k}.{LONG}")) for k in kinds}


def mode_instr():
    with tempfile.TemporaryDirectory(prefix="qyr-payloadcost-") as tmp:
        files = runs(("bare", "payload"), tmp)
        per = {k: (total(b) - total(a)) / (LONG - SHORT) for k, (a, b) in files.items()}
    per["payload adds"] = per["payload"] - per["bare"]
    print("instructions per round trip:")
    for k, v in per.items():
        print(f"  {k:14s} {v:10.0f}")
    print(json.dumps({k: round(v) for k, v in per.items()}))


def function_costs(path, inclusive):
    """Per function (as callgrind_annotate names it), its cost; a function listed once per
    source file its code comes from: own cost summed, inclusive the largest."""
    row = re.compile(r"^\s*([\d,]+)\s+(?:\([^)]*\)\s+)?(\S.*?)\s*$")
    r = subprocess.run(["callgrind_annotate", f"--inclusive={'yes' if inclusive else 'no'}", "--threshold=100", path],
                       capture_output=True, text=True, check=True, timeout=CHILD_TIMEOUT)
    costs = {}
    for line in r.stdout.splitlines():
        m = row.match(line)
        if not m or "=>" in line or "PROGRAM TOTALS" in line:
            continue
        name = re.sub(r"\s*\[[^\]]*\]$", "", m.group(2).split(":", 1)[-1])
        v = int(m.group(1).replace(",", ""))
        costs[name] = max(costs.get(name, 0), v) if inclusive else costs.get(name, 0) + v
    return costs


def per_function(files):
    """{function: [inclusive, own]} per extra round trip of one kind's (short, long) files."""
    a, b = files
    rows = {}
    for inclusive in (True, False):
        ca, cb = function_costs(a, inclusive), function_costs(b, inclusive)
        for name in set(ca) | set(cb):
            rows.setdefault(name, [0.0, 0.0])[0 if inclusive else 1] = (cb.get(name, 0) - ca.get(name, 0)) / (LONG - SHORT)
    return rows


def mode_where(top="40"):
    with tempfile.TemporaryDirectory(prefix="qyr-payloadcost-") as tmp:
        files = runs(("bare", "payload"), tmp)
        bare, pld = per_function(files["bare"]), per_function(files["payload"])
    rows = {n: [pld.get(n, [0, 0])[i] - bare.get(n, [0, 0])[i] for i in (0, 1)] for n in set(bare) | set(pld)}
    print("what the payload adds per round trip, inclusive and own instructions by function:")
    for name, (i, o) in sorted(rows.items(), key=lambda kv: -kv[1][0])[:int(top)]:
        print(f"{i:9.0f} {o:8.0f}  {name[:150]}")


def main():
    args = sys.argv[1:]
    if args and args[0] == "--child":
        child(args[1], int(args[2]))
        sys.stdout.flush()
        os._exit(0)
    mode = args[0] if args else "instr"
    if mode == "instr":
        mode_instr()
    elif mode == "where":
        mode_where(*args[1:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()

"""`make bench`: every row of the benchmark table in a process of its own, one table.

Each row is a function `row_*` of a module in bench/ answering a `benchkit.Row` (the best of
several repeats after a warm-up) or raising `NotAvailable`. Columns: the row, the runtime's
figure, the host's (or peer's) figure and their ratio (above 1: the runtime is slower, or
for a rate, the host is faster); where a row measures it, the process's CPU per operation
beside it, the runtime's and the host's, and their ratio. Nothing is asserted: aims are in bench/RESULTS.md.

    python3 bench/run.py            the whole table
    python3 bench/run.py --row M:F  one row (what each child process runs)
    python3 bench/run.py --only 3   the rows whose title starts with "3"
"""

import dataclasses
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

ROWS = [
    ("1 _Mutex take+give", "bench_locks:row_mutex"),
    ("1 _Mutex take+give, 2 threads", "bench_locks:row_mutex_two_threads"),
    ("1 _BinarySemaphore ping-pong", "bench_locks:row_binary_ping_pong"),
    ("2 app task start+join", "bench_tasks:row_app_task"),
    ("2 ... 4 concurrent", "bench_tasks:row_app_task_4"),
    ("2 ... 16 concurrent", "bench_tasks:row_app_task_16"),
    ("2 task through the gate", "bench_tasks:row_gate_task"),
    ("2 ... 1,000 live tasks", "bench_tasks:row_gate_task_live"),
    ("3 round trip, message-only tasks", "bench_messages:row_rtt_default"),
    ("3 round trip, cyclic tasks", "bench_messages:row_rtt_cyclic"),
    ("3 round trip vs pykka ping-pong", "bench_messages:row_rtt_pykka"),
    ("3 one-way throughput", "bench_messages:row_oneway_1"),
    ("3 ... 4 pairs", "bench_messages:row_oneway_4"),
    ("3 ... 16 pairs", "bench_messages:row_oneway_16"),
    ("3 ... 1 pair, 256 idle tasks", "bench_messages:row_oneway_idle256"),
    ("3 idle framework, 256 tasks", "bench_messages:row_idle_cpu"),
    ("3 message, small payload", "bench_messages:row_payload_small"),
    ("3 ... the same against a bare message", "bench_messages:row_payload_small_bare"),
    ("3 message, 10 kB payload", "bench_messages:row_payload_10k"),
    ("3 ... the same against a bare message", "bench_messages:row_payload_10k_bare"),
    ("3 message, 1 MB payload", "bench_messages:row_payload_1m"),
    ("3 pipeline, 10,000 items", "bench_messages:row_pipeline"),
    ("3 ... against pykka actors", "bench_messages:row_pipeline_pykka"),
    ("3 three stages, 50,000 items", "bench_messages:row_stages"),
    ("3 ... against pykka actors", "bench_messages:row_stages_pykka"),
    ("3 key-value service, 4 clients", "bench_messages:row_kv"),
    ("3 ... against pykka actors", "bench_messages:row_kv_pykka"),
    ("3 broadcast, 1 receiver", "bench_messages:row_bcast_1"),
    ("3 ... 16 receivers", "bench_messages:row_bcast_16"),
    ("3 ... 256 receivers", "bench_messages:row_bcast_256"),
    ("3 ... 1,024 receivers", "bench_messages:row_bcast_1024"),
    ("4 log line, file sink", "bench_log:row_file"),
    ("4 ... 4 threads", "bench_log:row_file_4"),
    ("4 ... 16 threads", "bench_log:row_file_16"),
    ("4 trivial request through the gate", "bench_log:row_gate_request"),
    ("4 log line, console sink", "bench_log:row_console"),
    ("4 ... 4 threads", "bench_log:row_console_4"),
    ("4 ... 16 threads", "bench_log:row_console_16"),
    ("5 child process start+result+join", "bench_children:row_child_fork"),
    ("5 ... spawn", "bench_children:row_child_spawn"),
    ("5 ... warm process pool (reference)", "bench_children:row_child_pool"),
    ("6 import of what the gate loads", "bench_import:row_import_gate"),
    ("6 start+stop through the gate", "bench_import:row_start_stop"),
    ("6 ... with the import, one interpreter", "bench_import:row_start_stop_with_import"),
    ("6 idle framework", "bench_tasks:row_idle_framework_cpu"),
    ("6 ... 10,000 live tasks", "bench_tasks:row_idle_framework_cpu_10k"),
    ("7 round trip, the live view served", "bench_view:row_rtt"),
    ("7 one-way message, the live view served", "bench_view:row_oneway"),
    ("7 app task start+join, the live view served", "bench_view:row_task"),
    ("7 a snapshot of the live view", "bench_view:row_snapshot"),
    ("RSS after that import", "bench_tasks:row_rss_import"),
    ("RSS idle framework", "bench_tasks:row_rss_idle_framework"),
    ("RSS 1,000 live app tasks", "bench_tasks:row_rss_1000_tasks"),
    ("7 key-value service on qyrbelrte.app", "bench_apps:row_kvservice"),
    ("7 pipeline on qyrbelrte.app", "bench_apps:row_pipeline"),
    ("7 children fan-out on qyrbelrte.app", "bench_apps:row_fanout"),
    ("7 watchdog on qyrbelrte.app", "bench_apps:row_watchdog"),
    ("7 waves of tasks on qyrbelrte.app", "bench_apps:row_waves"),
]


def run_one(target):
    import importlib
    from benchkit import NotAvailable
    mod, fn = target.split(":")
    try:
        row = getattr(importlib.import_module(mod), fn)()
        out = dataclasses.asdict(row)
    except NotAvailable as e:
        out = {"na": str(e)}
    sys.__stdout__.write("\n" + json.dumps(out) + "\n")


def run_all(only=None):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in (env.get("PYTHONPATH"), HERE) if p)
    print(f"{os.cpu_count()} cores; best of several repeats after a warm-up, one process per row")
    print(f"{'row':38s} {'runtime':>12s} {'host/peer':>12s} {'ratio':>6s} {'CPU':>9s} {'host CPU':>9s} {'ratio':>6s}"
          "  unit, peer")
    for title, target in ROWS:
        if only and not title.startswith(only):
            continue
        res = subprocess.run([sys.executable, os.path.abspath(__file__), "--row", target], env=env,
                             capture_output=True, text=True, timeout=1800)
        lines = res.stdout.strip().splitlines()
        if res.returncode != 0 or not lines:
            print(f"{title:38s} failed: {(res.stderr.strip().splitlines() or ['?'])[-1]}")
            continue
        r = json.loads(lines[-1])
        if "na" in r:
            print(f"{title:38s} {r['na']}")
            continue
        note = f" ({r['note']})" if r["note"] else ""
        cpu = cpu_columns(r)
        if not r["host"]:
            print(f"{title:38s} {r['ours']:12.3f} {'':>12s} {'':>6s} {cpu}  {r['unit']}, {r['host_name']}{note}")
            continue
        ratio = r["host"] / r["ours"] if r["higher"] else r["ours"] / r["host"]
        print(f"{title:38s} {r['ours']:12.3f} {r['host']:12.3f} {ratio:6.2f} {cpu}  {r['unit']}, {r['host_name']}{note}")


def cpu_columns(r):
    """The CPU columns of a row: the runtime's and the host's CPU per operation and their ratio."""
    ours, host = r.get("cpu"), r.get("host_cpu")
    if ours is None:
        return f"{'':>9s} {'':>9s} {'':>6s}"
    if not host:
        return f"{ours:9.3f} {'':>9s} {'':>6s}"
    return f"{ours:9.3f} {host:9.3f} {ours / host:6.2f}"


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--row":
        sys.path.insert(0, HERE)
        run_one(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == "--only":
        run_all(sys.argv[2])
    else:
        run_all()

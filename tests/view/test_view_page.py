"""The live view's page and counters on a running demo (`examples/demo.py --view`, which keeps
its run open once its work is done until Enter): the page in a real headless browser shows
the demo's tasks and its child process (a screenshot kept as the test's artefact), and
`/metrics` is read by a parser of the text exposition format. The run ends when the test
presses Enter, and its server with it."""

import json
import urllib.error
import urllib.request
from html.parser import HTMLParser

import pytest
from viewkit import DemoView, artefacts, browse, chromium


@pytest.fixture(scope="module")
def demo():
    run = DemoView()
    try:
        run.wait_for("the run stays open for its live view")
        yield run
    finally:
        rc = run.finish()
    assert rc == 0, run.report()
    assert "the run ended without failure" in run.report()
    with pytest.raises(urllib.error.URLError):  # the server ended with the run
        urllib.request.urlopen(run.url + "snapshot.json", timeout=10)


def fetch(url_):
    with urllib.request.urlopen(url_, timeout=30) as r:
        return r.headers, r.read().decode("utf-8")


class Rows(HTMLParser):
    """The cells of each row of the tables `ids` (by table id) of a page's DOM."""

    def __init__(self):
        super().__init__()
        self.tables, self._table, self._row, self._cell = {}, None, None, None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "table":
            self._table = self.tables.setdefault(a.get("id"), [])
        elif tag == "tr" and self._table is not None:
            self._row = []
        elif tag == "td" and self._row is not None:
            self._cell = []

    def handle_endtag(self, tag):
        if tag == "td" and self._cell is not None:
            self._row.append("".join(self._cell).strip())
            self._cell = None
        elif tag == "tr" and self._row is not None:
            if self._row:
                self._table.append(self._row)
            self._row = None
        elif tag == "table":
            self._table = None

    def handle_data(self, data):
        if self._cell is not None:
            self._cell.append(data)


def test_the_page_in_a_headless_browser_shows_the_running_demo(demo, tmp_path):
    assert chromium(), "no headless browser: tools/setup.sh installs Debian's chromium"
    head, page = fetch(demo.url)
    assert head["Content-Type"].startswith("text/html") and "<script" in page and "http" not in page.split("<body>")[1]
    snap = json.loads(fetch(demo.url + "snapshot.json")[1])
    ids = {t["alias"]: t["id"] for t in snap["tasks"]}
    assert set(ids) == {"main", "counter", "server", "herald"}, snap

    dom = browse(demo.url, "--dump-dom")
    assert dom.returncode == 0, dom.stderr
    rows = Rows()
    rows.feed(dom.stdout)
    tasks = {r[1]: r for r in rows.tables["tasks"]}
    assert set(tasks) == set(ids), dom.stdout
    for alias, tid in ids.items():
        assert tasks[alias][0] == str(tid)
    assert tasks["main"][3] == "Running" and tasks["counter"][3] == "Done"
    assert tasks["server"][2] == "message-driven" and tasks["counter"][2] == "cyclic"
    assert tasks["server"][9] == "6" and tasks["main"][8] == "3"  # delivered, sent: 3 requests and 3 ticks
    [child] = rows.tables["children"]
    assert child[1] == "primes" and child[2] == "done" and child[4] == "0"
    assert "framework " in dom.stdout and "live" in dom.stdout

    shot = artefacts(tmp_path, "view") / "demo-page.png"
    taken = browse(demo.url, f"--screenshot={shot}")
    assert taken.returncode == 0 and shot.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n", taken.stderr
    print(f"the page's screenshot: {shot}")


def test_metrics_are_read_by_a_parser_of_the_exposition_format(demo):
    from prometheus_client.parser import text_string_to_metric_families
    head, text = fetch(demo.url + "metrics")
    assert head["Content-Type"].startswith("text/plain")
    snap = json.loads(fetch(demo.url + "snapshot.json")[1])
    families = {f.name: f for f in text_string_to_metric_families(text)}
    for name in ("qyrbelrte_messages_sent", "qyrbelrte_messages_delivered", "qyrbelrte_messages_refused",
                 "qyrbelrte_messages_dropped"):
        assert families[name].type == "counter", name
    for name in ("qyrbelrte_queue_depth", "qyrbelrte_queue_high_water", "qyrbelrte_queue_oldest_age_seconds",
                 "qyrbelrte_backlog_depth", "qyrbelrte_task_running", "qyrbelrte_children_running"):
        assert families[name].type == "gauge", name

    def values(family):
        return {(s.labels["task"], s.labels.get("reason")): s.value for s in families[family].samples}
    sent, delivered = values("qyrbelrte_messages_sent"), values("qyrbelrte_messages_delivered")
    refused, high = values("qyrbelrte_messages_refused"), values("qyrbelrte_queue_high_water")
    for t in snap["tasks"]:
        a = t["alias"]
        assert sent[(a, None)] == t["counters"]["sent"] and delivered[(a, None)] == t["counters"]["delivered"]
        for reason, n in t["counters"]["refused"].items():
            assert refused[(a, reason)] == n
        if t["queue"]:
            assert high[(a, None)] == t["queue"]["high"]
    assert delivered[("server", None)] == 6 and sent[("herald", None)] == 3
    assert {s.labels["id"] for s in families["qyrbelrte_messages_sent"].samples} == {str(t["id"]) for t in snap["tasks"]}

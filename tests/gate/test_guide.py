"""The application guide (docs/guide.md) and what help() shows of the gate: both name every
key of the gate's enumeration, and only those; the guide's bounds, codes and refusals are
the runtime's."""

import math
import pydoc
import re
import threading
from pathlib import Path

import pytest
from gatekit import KEY, gc

GUIDE = Path(__file__).resolve().parents[2] / "docs" / "guide.md"


def guide_keys():
    """The keys of the guide's table of requests: the first cell of each row of its section."""
    text = GUIDE.read_text(encoding="utf-8")
    section = text.split("### Every request key", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"^\| `(e[A-Za-z]+)` \|", section, re.MULTILINE)


def test_the_guide_lists_every_key_once():
    keys = guide_keys()
    assert sorted(keys) == sorted(k.name for k in KEY)
    assert len(keys) == len(set(keys))


def test_help_of_the_gate_shows_the_keys_with_arguments_and_answers():
    text = pydoc.render_doc(gc, renderer=pydoc.plaintext)
    for name in ("_HMAIF", "_ApiRequest", "_EApiRequestKey", "UE_00273"):
        assert name in text
    doc = KEY.__doc__
    listed = re.findall(r"^(e[A-Za-z]+)\((.*)\)\n    -> (.+)$", doc, re.MULTILINE)
    assert [k for k, _, _ in listed] == [k.name for k in KEY]
    assert all(answer and "docs/guide.md" not in answer for _, _, answer in listed)
    # The one key whose arguments only a front end's source told before.
    rcta = dict((k, a) for k, a, _ in listed)["eCreateRCTA"]
    assert rcta.count("=") == 12 and "runFreq_=0" in rcta and "bMainTask, rctInst_" in rcta


def guide_text():
    return GUIDE.read_text(encoding="utf-8")


def number_after(text_, phrase_):
    """The number that the guide puts right after `phrase_` (white space and line ends as
    they fall)."""
    pattern = r"\s+".join(map(re.escape, phrase_.split())) + r"\s*([0-9][0-9.]*)"
    found = re.search(pattern, text_)
    assert found, phrase_
    return float(found.group(1))


def runtime_bounds():
    from qyrbelrte.api import EXmpPredefinedID
    from _raz.fwssys.fwcore.ipc.ipcp.streamport import _TCPListenerSocket
    from _raz.fwssys.fwcore.logrd.relayoutlets import _TCPSink
    from _raz.fwssys.fwmp.pxs.forkterms import _EPxsTXErrorID
    from _raz.fwssys.fwmsg.msg.corefifo import _CoreFifo
    from _rfwg.gatejobs import _XTaskConfig
    queue = _CoreFifo.GetFiniteQueueDefaultSize()
    return {
        "A receiver's queue holds": queue,
        "back log, which holds": queue,
        "a buffer of the newest": _TCPSink().capacity,
        "accepts it within its": _TCPListenerSocket._DEFAULT_LISTENER_TIMEOUT * 1000,
        "`EXmpPredefinedID.DefaultSuppliedDataMaxSize`,": int(EXmpPredefinedID.DefaultSuppliedDataMaxSize),
        "| `eGetDefaultRunPhaseFrequencyMS` | — |": _XTaskConfig.GetDefaultRunPhaseFrequencyMS(),
        "| `eGetDefaultRunPhaseMaxProcessingTimeMS` | — |": _XTaskConfig.GetDefaultRunPhaseMaxProcessingTimeMS(),
        "so its exit code counts as": _EPxsTXErrorID.eInvalidExitCodeByHostProc.value,
        "seconds, about": round(threading.TIMEOUT_MAX / (365.25 * 86400)),
    }


@pytest.mark.parametrize("phrase", list(runtime_bounds()))
def test_the_guides_bounds_are_the_runtimes(phrase):
    assert number_after(guide_text(), phrase) == runtime_bounds()[phrase]


def code_names(cell_):
    """The code names of a table cell, a range "`A_1` to `A_3`" spelled out."""
    names = []
    for first, last in re.findall(r"`([A-Z_]+_\d+)`(?: to `([A-Z_]+_\d+)`)?", cell_):
        if not last:
            names.append(first)
            continue
        stem, lo = first.rsplit("_", 1)
        hi = last.rsplit("_", 1)[1]
        names += [f"{stem}_{n:0{len(lo)}d}" for n in range(int(lo), int(hi) + 1)]
    return names


def test_the_guides_error_codes_are_the_runtimes():
    from _raz.fwssys.fwerrh.corefaultnumbers import _EFwErrorCode
    table = guide_text().split("### Error codes you will meet", 1)[1].split("\n## ", 1)[0]
    rows = [r.split("|")[1:3] for r in table.splitlines() if re.match(r"^\| -\d", r)]
    assert len(rows) > 10
    for numbers, names in rows:
        shown = [int(n) for n in re.findall(r"-\d+", numbers)]
        assert [_EFwErrorCode[n].toSInt for n in code_names(names)] == shown, (numbers, names)
    # Codes named with their number elsewhere in the text.
    for name, number in re.findall(r"`([A-Z_]+_\d+)` \((-\d+)\)", guide_text()):
        assert _EFwErrorCode[name].toSInt == int(number), name


# Values for each row of the guide's table of time-out spans, by the row's first words, and
# the joins' column (None is the joins' own, taken before any conversion; the row of spans
# beyond the longest wait: tests/e2e/test_join_timeouts.py; the periods' column:
# tests/e2e/test_task_periods.py; the sends': tests/messages/test_waiting_send.py).
SPANS = {
    "0, 0.0": [0, 0.0, -0.0],
    "a positive span below": [0.0004, 1e-9],
    "NaN": [math.nan],
    "True, False": [True, False, "10", [5]],
    "a negative span": [-1, -0.5, -math.inf],
}


def test_the_guides_time_out_rules_are_the_conversions(reports):
    from _raz.fwssys.fwcore.base.gracespan import _Timeout
    section = guide_text().split("## Time-outs", 1)[1].split("\n## ", 1)[0]
    rows = {r.split("|")[1].strip(): r.split("|")[2] for r in section.splitlines() if r.startswith("| ") and "---" not in r}
    for start, values in SPANS.items():
        (span, taken), = [(k, v) for k, v in rows.items() if k.startswith(start)]
        for v in values:
            reports.clear()
            t = _Timeout.TimespanToTimeout(v)
            if "refused" in taken:
                code = re.search(r"`(UE_\d+)`", taken).group(1)
                assert t is None and reports.codes() == [code], (span, v, reports.codes())
            elif "no limit" in taken:
                assert t.isInfiniteTimeout and reports.codes() == [], (span, v)
            else:
                assert t.isFiniteTimeout and t.toNSec > 0 and reports.codes() == [], (span, v)
    assert len(rows) == len(SPANS) + 3  # and the header row, None's and the longest wait's

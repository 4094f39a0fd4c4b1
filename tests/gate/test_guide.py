"""The application guide (docs/guide.md) and what help() shows of the gate: both name every
key of the gate's enumeration, and only those."""

import pydoc
import re
from pathlib import Path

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

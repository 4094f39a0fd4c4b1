"""Arguments the runtime added to operations of a fixed call form are keyword-only: the call
forms those operations refused before (a surplus positional argument) are still refused with
the host's TypeError, and the forms they took still answer as before. The gate's and the
task's send with a fifth positional argument inside a running framework: tests/messages
(test_waiting_send.py, the time-out argument)."""

import pytest

import qyrbelrte  # noqa: F401  (the short import roots)
from qyrbelrte._qrte._raz.fwssys.fwcore.base.clocktools import _TimeAlert
from qyrbelrte._qrte._raz.fwssys.fwmsg.apiimpl.letterpostcore import _LetterPostCore
from qyrbelrte._qrte._raz.fwssys.fwmt.api.hookjobenvoy import _RCTAgentBase
from qyrbelrte._qrtea._rfwa import coreenvsetup
from qyrbelrte.api import EXmsgPredefinedID

ANY = EXmsgPredefinedID.DontCare


def handler(path, *args, **kwargs):
    h = coreenvsetup._RDFileHandler(str(path), *args, **kwargs)
    h.close()
    return path.exists()


# extension -> (the refused call, the call as the runtime takes it, its answer); `path` a fresh
# file name. The refused calls fail before anything runs (no file is made, no message sent).
EXTENSIONS = {
    "the send's time-out": (lambda p: _LetterPostCore._SendXMsg(1, 1, ANY, None, 0.5),
                            lambda p: _LetterPostCore._SendXMsg(1, 1, ANY, None, maxWTime_=0.5), 0),
    "the task agent's send time-out": (lambda p: _RCTAgentBase._RcSendMsg(object(), 1, 1, ANY, None, 0.5),
                                       None, None),
    "the file sink handler's own-name flag": (lambda p: handler(p, "w", None, True),
                                              lambda p: handler(p, "w", None, bNewFile_=True), True),
    "the time alert's clock reading": (lambda p: _TimeAlert(1000)._CheckAlert(5),
                                       lambda p: _TimeAlert(1000)._CheckAlert(curTicksNS_=5), False),
}


@pytest.mark.parametrize("refused, taken, answer", EXTENSIONS.values(), ids=EXTENSIONS.keys())
def test_an_added_argument_is_keyword_only(tmp_path, refused, taken, answer):
    path = tmp_path / "sink.log"
    with pytest.raises(TypeError):
        refused(path)
    assert not path.exists()
    if taken is not None:
        assert taken(path) == answer


def test_the_parts_call_forms_still_answer(tmp_path):
    # Off a task and with no framework: the send answers 0, as its four arguments always did.
    assert _LetterPostCore._SendXMsg(1, 1, ANY, None) == 0
    assert handler(tmp_path / "a.log", "w", None) is True
    assert _TimeAlert(1000)._CheckAlert() is False

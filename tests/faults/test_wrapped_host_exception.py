"""The wrapper of a caught host exception, and the classification functions."""

import pytest

from faulttools import K, W, misuse_codes, qf, text
from qyrbelrte.api import ITaskException


class _BothAssertAndType(AssertionError, TypeError):
    pass


class _AppError(Exception):
    pass


@pytest.mark.parametrize("xcp, kind", [
    (AssertionError("a"), K.eBaseExceptionAssertionErrorr),
    (_BothAssertAndType(), K.eBaseExceptionAssertionErrorr),
    (AttributeError(), K.eBaseExceptionAttributeError),
    (PermissionError(), K.eBaseExceptionPermissionError),
    (NameError(), K.eBaseExceptionNameError),
    (UnboundLocalError(), K.eBaseExceptionNameError),
    (FileNotFoundError(), K.eBaseExceptionFileNotFoundError),
    (OSError(), K.eBaseExceptionOSError),
    (TimeoutError(), K.eBaseExceptionOSError),
    (SyntaxError(), K.eBaseExceptionSyntaxError),
    (SystemError(), K.eBaseExceptionSystemError),
    (SystemExit(3), K.eBaseExceptionSystemExit),
    (TypeError(), K.eBaseExceptionTypeError),
    (KeyboardInterrupt(), K.eBaseExceptionKeyboardInterrupt),
    (RuntimeError(), K.eBaseException),
    (_AppError(), K.eBaseException),
    (ITaskException(), K.eBaseException),
])
def test_kind_follows_the_wrapped_class(xcp, kind):
    w = qf._QyrBaseException(xcp)
    assert w.xcpType is kind and w._enclosedXcp is xcp and w.isQyrBaseXcp


def test_wrapping_the_exit_exception_of_the_plain_logging_front():
    from _raz.fwssys.fwcore.logging.plainjournalface import _VSystemExit
    v = _VSystemExit(4, "exit line")
    w = qf._QyrBaseException(v)
    assert w.xcpType is K.eBaseExceptionVSystemExit and w.message == "exit line"
    w.CleanUp()
    assert v.xcpType is None  # cleaned up with its wrapper


def test_live_wrapper():
    v = ValueError("bad value")
    a, b = qf._QyrBaseException(v, "tb", 7), qf._QyrBaseException(v, tb_="tb")
    assert isinstance(a.uniqueID, int) and b.uniqueID != a.uniqueID
    assert (a.dtaskUID, a.dtaskName, a.traceback, a.message, a.callstack) == (7, None, "tb", "bad value", None)
    assert str(a) == a.ToString() == text(W.eMisc_Shared_FmtStr_010, a.uniqueID) + text(
        W.eMisc_Shared_FmtStr_010, 7) + text(W.eQyrFault_QyrBaseException_ToString_01, "ValueError", "bad value", "tb")
    assert str(qf._QyrBaseException(v)).endswith(text(W.eQyrFault_QyrBaseException_ToString_01, "ValueError",
                                                       "bad value", "-"))


def test_task_id_is_set_once():
    w = qf._QyrBaseException(ValueError())
    w._SetTaskID(3)
    w._SetTaskID(4)
    assert w.dtaskUID == 3
    w2 = qf._QyrBaseException(ValueError(), taskID_=1)
    w2._SetTaskID(2)
    assert w2.dtaskUID == 1


def test_clone_is_an_equal_new_wrapper_with_the_same_ids():
    v = OSError("disk")
    w = qf._QyrBaseException(v, "tb", 7)
    c = w.Clone()
    assert c is not w and c._enclosedXcp is v and (c.uniqueID, c.dtaskUID, c.traceback) == (w.uniqueID, 7, "tb")
    assert c == w and w == c


@pytest.mark.parametrize("peer", [
    None,
    5,
    qf._QyrFault(K.eBaseException, enclXcp_=ValueError()),   # a runtime exception of another class
    qf._QyrBaseException(ValueError("same text")),            # another wrapped object
])
def test_equality_with_other_peers_is_false(peer):
    w = qf._QyrBaseException(ValueError("same text"))
    assert (w == peer) is False


def test_equality_with_a_cleaned_up_peer_is_false():
    v = ValueError()
    w, peer = qf._QyrBaseException(v), qf._QyrBaseException(v)
    assert w == peer
    peer.CleanUp()
    assert (w == peer) is False


def test_clean_up_and_clone_after_it():
    w = qf._QyrBaseException(ValueError(), taskID_=3)
    assert (w._QyrBaseException__taskID, w._QyrBaseException__uniqueID) == (3, w.uniqueID) != (3, None)
    w.CleanUp()
    assert (w.uniqueID, w.dtaskUID, w.xcpType, w.Clone()) == (None, None, None, None)
    assert (w._QyrBaseException__taskID, w._QyrBaseException__uniqueID, w._QyrFault__enclXcp) == (None, None, None)
    w.CleanUp()


@pytest.mark.parametrize("obj, key", [
    (qf._QyrFault(K.eDieException, "die"), W.eLogMsg_QyrFault_TID_008),
    (None, W.eLogMsg_QyrFault_TID_009),
    ("text", W.eLogMsg_QyrFault_TID_009),
    (ValueError, W.eLogMsg_QyrFault_TID_009),
])
def test_refused_wrapper_keeps_its_base_fields(obj, key, reports):
    w = qf._QyrBaseException(obj, taskID_=5)
    assert (w.uniqueID, w.dtaskUID) == (None, None)
    assert (w.xcpType, w.message, w._enclosedXcp) == (K.eBaseException, None, None)
    assert isinstance(str(w), str) and w.Clone() is None
    assert misuse_codes(reports) == ["FE_00021"] and reports.all()[-1][3] == text(key, obj)
    w.CleanUp()


def test_refused_wrapper_outside_release_mode(release_off):
    with pytest.raises(SystemExit) as xi:
        qf._QyrBaseException(None)
    assert xi.value.args == (text(W.eLogMsg_QyrFault_TID_009, None),)


def test_wrapper_with_a_bad_traceback_has_ids_but_no_kind_of_its_own():
    w = qf._QyrBaseException(ValueError(), tb_=5)
    assert isinstance(w.uniqueID, int) and w.xcpType is K.eBaseException and w._enclosedXcp is None


def test_empty_host_text_gives_a_dash():
    assert qf._QyrBaseException(ValueError("")).message == "-"


class _XTskXcp(ITaskException):
    class Inner(ITaskException):
        pass


class _Other(ITaskException):
    class _XTskXcp(ITaskException):
        pass


@pytest.mark.parametrize("obj, is_front_end", [
    (_XTskXcp(), True),
    (_XTskXcp.Inner(), True),      # the outermost class name counts
    (_Other._XTskXcp(), False),
    (_Other(), False),
    (qf._QyrBaseException(ValueError()), False),
    (ValueError(), False),
    (None, False),
])
def test_front_end_task_exception_test(obj, is_front_end):
    assert qf._HMETA(obj) is is_front_end


@pytest.mark.parametrize("obj, expected", [
    (qf._QyrFault(K.eJournalFault, "log"), True),
    (qf._QyrFault(K.eDieException, "die"), False),
    (qf._QyrBaseException(ValueError()), False),
    (ValueError(), False),
    (None, False),
])
def test_is_log_exception(obj, expected):
    assert qf._IsLogXcp(obj) is expected


class _Hostile:
    @property
    def __class__(self):
        raise RuntimeError("no class")


@pytest.mark.parametrize("fn", [qf._IsLogXcp, qf._HMETA, qf._IsXTXcp, qf._IsXTDieXcp])
def test_classification_of_an_object_whose_class_cannot_be_asked(fn):
    assert fn(_Hostile()) is False

"""Task exceptions raised into application code, and their view."""

import pickle

import pytest

from faulttools import K, W, qf, text
from qyrbelrte.api import ITaskException


def first(uid):
    return text(W.eQyrFault_XTaskExceptionBase_ToString_01, uid)


def test_task_exception_without_arguments():
    x = qf._XTaskXcpImpl()
    assert x._eExceptionType is K.eXTaskException and x._isXTaskException and not x._isDieXcp
    assert (x._uniqueID, x._errorCode, x._message, x._traceback, x._callstack) == (None,) * 5
    assert (x.uniqueID, x.message, x.errorCode, x.callstack, x.traceback) == (None,) * 5
    assert x.args == (None,) and str(x) == first(None) + " None"


@pytest.mark.parametrize("die", [1, "yes", True])
def test_die_kind(die):
    x = qf._XTaskXcpImpl(bDieXcp_=die)
    assert x._eExceptionType is K.eXTaskDieException and x._isDieXcp and x._isXTaskException


def test_arguments_are_keyword_only():
    with pytest.raises(TypeError):
        qf._XTaskXcpImpl(5)


@pytest.mark.parametrize("ec, cst, tail", [
    (None, None, ""),
    (-1, None, ""),                               # the anonymous code shows no brackets
    (-6474, None, "[-6474]"),
    (3, "  File x\n  line\n \n", "[3]"),
])
def test_text_form(ec, cst, tail):
    x = qf._XTaskXcpImpl(uid_=12, xm_="went wrong", ec_=ec, tb_="tb", cst_=cst)
    expected = first(12) + tail + " went wrong"
    if cst is not None:
        expected += text(W.eJournalItem_ToString_01, cst.rstrip())
    assert str(x) == expected


def test_clone_takes_over_the_values_of_a_runtime_exception():
    class Carrier(qf._QyrFault):
        @property
        def _uniqueID(self):
            return 31

        @property
        def errorCode(self):
            return -6474

    src = Carrier(K.eDieException, "carried", "tb")
    x = qf._XTaskXcpImpl(uid_=1, xm_="ignored", bDieXcp_=True, clone_=src)
    assert (x._uniqueID, x._errorCode, x._message, x._traceback) == (31, -6474, "carried", "tb")
    assert x._eExceptionType is K.eXTaskException
    with pytest.raises(AttributeError):
        qf._XTaskXcpImpl(clone_=object())


def test_view_reads_its_implementation():
    impl = qf._XTaskXcpImpl(uid_=5, xm_="m", ec_=4, tb_="tb", cst_="cs", bDieXcp_=True)
    v = qf._XTaskXcpBase(impl)
    assert v.args == (None,) and str(v) == str(impl)
    assert (v._isDieXcp, v.uniqueID, v.message, v.errorCode, v.callstack, v.traceback) == (True, 5, "m", 4, "cs", "tb")
    assert qf._XTaskXcpBase._XTaskXcpBase__Validate(impl) is impl and v._XTaskXcpBase__xcp is impl
    assert (impl._XTaskXcpImpl__ec, impl._XTaskXcpImpl__uid) == (4, 5)
    assert qf._XTaskXcpBase(qf._XTaskXcpImpl()).message == "None"


@pytest.mark.parametrize("obj, message", [(ValueError("v"), "v"), (None, "None")])
def test_view_of_another_object(obj, message):
    v = qf._XTaskXcpBase(obj)
    assert (v.message, v._isDieXcp, v.uniqueID, v.errorCode, v.callstack, v.traceback) == (
        message, False, None, None, None, None)
    with pytest.raises(TypeError):
        qf._XTaskXcpBase()


class _XTskXcp(ITaskException):
    pass


@pytest.mark.parametrize("obj, is_task, is_die", [
    (qf._XTaskXcpBase(qf._XTaskXcpImpl(bDieXcp_=True)), True, True),
    (qf._XTaskXcpBase(qf._XTaskXcpImpl()), True, False),
    (_XTskXcp(), True, True),
    (qf._XTaskXcpImpl(bDieXcp_=True), False, False),
    (qf._QyrFault(K.eDieException, "d"), False, False),
    (None, False, False),
])
def test_task_exception_predicates(obj, is_task, is_die):
    assert (qf._IsXTXcp(obj), qf._IsXTDieXcp(obj)) == (is_task, is_die)


def test_task_exceptions_are_runtime_exceptions_and_pickle():
    v = qf._XTaskXcpBase(qf._XTaskXcpImpl(uid_=5, xm_="m", ec_=4, bDieXcp_=True))
    with pytest.raises(qf._QyrXcpRootBase):
        raise v
    c = pickle.loads(pickle.dumps(v))
    assert (c.uniqueID, c.message, c.errorCode, c._isDieXcp, str(c)) == (5, "m", 4, True, str(v))


def test_half_made_view_refuses():
    v = qf._XTaskXcpBase.__new__(qf._XTaskXcpBase)
    with pytest.raises(TypeError, match="not initialised"):
        v.message
    assert str(v) == "-"

"""Runtime exceptions raised and caught by their base classes, from C++ and from Python."""

import pytest

from faulttools import K, jf, qf
from _raz.fwssys.fwerrh import _faultprobe as probe

LOG_KINDS = [jf._JournalFaultFatal, jf._JournalFaultBadUse, jf._JournalFaultImplError,
             jf._JournalFaultNotImplemented, jf._JournalFaultSystemOpERR, jf._JournalFaultSystemOpXCP]


@pytest.mark.parametrize("index, cls", list(enumerate(LOG_KINDS)), ids=lambda v: getattr(v, "__name__", str(v)))
def test_log_exceptions_raised_from_cpp_are_caught_by_every_base(index, cls):
    for base in (cls, jf._JournalFault, qf._QyrFault, qf._QyrXcpRootImpl, qf._QyrXcpRootBase, Exception):
        with pytest.raises(base) as xi:
            probe.RaiseLogFault(index, "raised from C++")
        assert type(xi.value) is cls and xi.value.shortMessage == "raised from C++"


def test_wrapper_raised_from_cpp():
    host = PermissionError("denied")
    with pytest.raises(qf._QyrBaseException) as xi:
        probe.RaiseWrapped(host, 6)
    w = xi.value
    assert w._enclosedXcp is host and w.xcpType is K.eBaseExceptionPermissionError and w.dtaskUID == 6
    assert w.traceback == "traceback"


def _raises(x):
    def f():
        raise x
    return f


@pytest.mark.parametrize("make, is_fault", [
    (lambda: qf._QyrFault(K.eDieException, "d"), True),
    (lambda: qf._QyrBaseException(ValueError()), True),
    (lambda: jf._JournalFaultBadUse(), True),
    (lambda: qf._XTaskXcpBase(qf._XTaskXcpImpl()), False),
    (lambda: qf._XTaskXcpImpl(bDieXcp_=True), False),
])
def test_python_raised_runtime_exceptions_are_caught_in_cpp(make, is_fault):
    x = make()
    caught, as_fault, value = probe.CatchRuntime(_raises(x))
    assert (caught, as_fault, value) == (True, is_fault, x)


def test_other_exceptions_pass_the_cpp_handler():
    with pytest.raises(ValueError):
        probe.CatchRuntime(_raises(ValueError("not ours")))
    assert probe.CatchRuntime(lambda: None) == (False, False, None)


def test_nested_error_through_the_cpp_api():
    main, nested = jf._JournalFaultBadUse(shortMsg_="a"), jf._JournalFaultFatal(shortMsg_="b")
    entry = main._enclosedFatalEntry
    n = probe.NestErrors(main, nested)
    assert n._enclosedFatalEntry is entry and main._enclosedFatalEntry is None and n._nestedLogXcp is nested

"""Exception kinds, the two roots and the main runtime exception."""

import copy
import pickle

import pytest

from faulttools import EC, K, W, misuse_codes, on_thread, qf, text

# member: (value, compactName, predicates that answer true)
KINDS = {
    K.eVSystemExitException: (10, "VSystemExitException", {"_isVSystemExitXcp"}),
    K.eDieException: (11, "DieException", {"_isDieXcp"}),
    K.eJournalFault: (12, "JournalFault", {"_isLogXcp"}),
    K.eInternalErrorException: (13, "InternalErrorException", {"_isInternalErrorXcp"}),
    K.eXTaskException: (40, "XTaskException", {"_isXTaskException"}),
    K.eXTaskDieException: (41, "XTaskDieException", {"_isXTaskDieException"}),
    K.eBaseException: (100, "BaseException", {"_isBaseException"}),
    K.eBaseExceptionAssertionErrorr: (101, "AssertionErrorr", {"_isBaseException"}),
    K.eBaseExceptionAttributeError: (102, "AttributeError", {"_isBaseException", "_isBaseExceptionAtrributeError"}),
    K.eBaseExceptionNameError: (103, "NameError", {"_isBaseException"}),
    K.eBaseExceptionOSError: (104, "OSError", {"_isBaseException"}),
    K.eBaseExceptionPermissionError: (105, "PermissionError", {"_isBaseException"}),
    K.eBaseExceptionSyntaxError: (106, "SyntaxError", {"_isBaseException"}),
    K.eBaseExceptionSystemError: (107, "SystemError", {"_isBaseException"}),
    K.eBaseExceptionSystemExit: (108, "SystemExit", {"_isBaseException"}),
    K.eBaseExceptionTypeError: (109, "TypeError", {"_isBaseException"}),
    K.eBaseExceptionFileNotFoundError: (110, "FileNotFoundError", {"_isBaseException"}),
    K.eBaseExceptionKeyboardInterrupt: (111, "KeyboardInterrupt", {"_isBaseException"}),
    K.eBaseExceptionVSystemExit: (112, "VSystemExit", {"_isBaseException"}),
}
PREDICATES = ["_isXTaskException", "_isXTaskDieException", "_isLogXcp", "_isDieXcp", "_isInternalErrorXcp",
              "_isVSystemExitXcp", "_isBaseException", "_isBaseExceptionAtrributeError"]
PLACEHOLDERS = ["_isDieXcp", "uniqueID", "message", "errorCode", "callstack", "traceback"]


def test_kinds_are_a_plain_enumeration_in_declaration_order():
    assert list(K) == list(KINDS)
    assert all(m != m.value for m in K)  # members are no integers
    with pytest.raises(ValueError):
        K(5)


@pytest.mark.parametrize("member", list(KINDS), ids=lambda m: m.name)
def test_kind_values_names_and_predicates(member):
    value, compact, true_for = KINDS[member]
    assert member.value == value and member.compactName == compact
    assert {p for p in PREDICATES if getattr(member, p)} == true_for


def test_root_base_is_an_exception_without_data():
    x = qf._QyrXcpRootBase("m")
    assert isinstance(x, Exception) and x.args == ("m",)
    assert [getattr(x, p) for p in PLACEHOLDERS] == [None] * 6
    assert qf._QyrXcpRootBase().args == (None,)


@pytest.mark.parametrize("kind, stored", [(None, K.eBaseException), (12, K.eBaseException),
                                          (K.eXTaskDieException, K.eXTaskDieException)])
def test_implementation_root(kind, stored):
    x = qf._QyrXcpRootImpl(kind, "msg", "tb", "cst")
    assert (x._eXcpType, x._eExceptionType, x._exceptionTypeName) == (stored, stored, stored.compactName)
    assert (x._message, x._traceback, x._callstack, x.args) == ("msg", "tb", "cst", ("msg",))
    # The implementation root is a task exception for both task kinds.
    assert x._isXTaskException == (stored in (K.eXTaskException, K.eXTaskDieException))
    assert [getattr(x, p) for p in PLACEHOLDERS] == [None] * 6


def test_implementation_root_without_arguments():
    x = qf._QyrXcpRootImpl()
    assert x._eXcpType is K.eBaseException and x.args == (None,)
    assert (x._message, x._traceback, x._callstack, x._isXTaskException) == (None, None, None, False)


@pytest.mark.parametrize("args, message", [
    ((K.eDieException, "m"), "m"),
    ((K.eDieException, ""), "-"),
    ((K.eJournalFault,), "None"),
    ((K.eDieException, None, None, ValueError("text of v")), "text of v"),
    ((K.eDieException, None, None, ValueError()), "-"),
])
def test_message_derivation(args, message):
    x = qf._QyrFault(*args)
    assert x.message == x.shortMessage == x._xcpMsg == str(x) == x.ToString() == message
    assert x.args == (message,)


def test_enclosed_host_exception_is_kept_but_is_no_log_exception():
    v = ValueError("v")
    x = qf._QyrFault(K.eDieException, enclXcp_=v)
    assert x._enclosedXcp is v and x._enclosedLogXcp is None and x._enclosedFatalEntry is None


FAILURES = [
    ((), W.eLogMsg_QyrFault_TID_001, ("None",)),
    ((12, "m"), W.eLogMsg_QyrFault_TID_001, ("12",)),
    ((K.eDieException, 5), W.eLogMsg_QyrFault_TID_002, ("eDieException", "5")),
    ((K.eDieException, "m", 7), W.eLogMsg_QyrFault_TID_003, ("eDieException", "7")),
    ((K.eDieException, "m", None, "not an exception"), W.eLogMsg_QyrFault_TID_004,
     ("eDieException", "not an exception")),
]


@pytest.mark.parametrize("args, key, values", FAILURES)
def test_refused_construction_in_release_mode(args, key, values, reports):
    x = qf._QyrFault(*args)
    assert (x.xcpType, x.isQyrBaseXcp, x.message, x._enclosedXcp) == (K.eBaseException, True, None, None)
    assert str(x) == "BaseException"  # a text, even without a message
    assert misuse_codes(reports) == ["FE_00021"]
    assert reports.all()[-1][3] == text(key, *values)


@pytest.mark.parametrize("args, key, values", FAILURES)
def test_refused_construction_outside_release_mode(args, key, values, release_off, reports):
    with pytest.raises(SystemExit) as xi:
        qf._QyrFault(*args)
    assert xi.value.args == (text(key, *values),)
    assert misuse_codes(reports) == ["FE_00021"]


def test_misuse_on_another_thread_is_reported_and_never_exits(release_off, reports):
    x, escaped = on_thread(lambda: qf._QyrFault(12))
    assert escaped is None and x.xcpType is K.eBaseException
    r, escaped = on_thread(lambda: qf._QyrFault._RaiseSystemExit("stop"))
    assert (r, escaped) == (None, None)
    assert misuse_codes(reports) == ["FE_00021", "FE_00021"]


@pytest.mark.parametrize("msg", ["m", None, ("a", "b")])
def test_raise_system_exit_follows_the_release_mode(msg, reports):
    assert qf._QyrFault._RaiseSystemExit(msg) is None
    qf._QyrFault._DepInjection(None, False)
    try:
        with pytest.raises(SystemExit) as xi:
            qf._QyrFault._RaiseSystemExit(msg)
        assert xi.value.args == (msg,)  # the message is the one argument, whatever it is
    finally:
        qf._QyrFault._DepInjection(None, True)
    assert reports.codes() == [EC.FE_00021.name] * 2


def test_runtime_exceptions_other_than_log_or_exit_cannot_be_enclosed(reports):
    die = qf._QyrFault(K.eDieException, "d")
    x = qf._QyrFault(K.eDieException, enclXcp_=die)
    assert x.message is None and x._enclosedXcp is None
    assert reports.all()[-1][3] == text(W.eLogMsg_QyrFault_TID_005, "eDieException", "d")


def test_set_enclosed_log_exception_once(reports):
    lx1, lx2 = qf._QyrFault(K.eJournalFault, "a"), qf._QyrFault(K.eJournalFault, "b")
    x = qf._QyrFault(K.eDieException, "d")
    w = qf._QyrBaseException(ValueError())
    x._SetEnclosedLogXcp(w)
    assert x._enclosedXcp is None
    assert reports.all()[-1][3] == text(W.eLogMsg_QyrFault_TID_007, "DieException", str(w))
    x._SetEnclosedLogXcp(lx1)
    x._SetEnclosedLogXcp(lx2)
    assert reports.all()[-1][3] == text(W.eLogMsg_QyrFault_TID_006, "d")
    # A plain _QyrFault has no unique id, so it counts as stale once it is enclosed.
    assert x._enclosedLogXcp is None and x._enclosedXcp is None
    x._SetEnclosedLogXcp(lx2)
    assert misuse_codes(reports) == ["FE_00021"] * 2


class _IdentifiedFault(qf._QyrFault):
    """A runtime exception whose subclass supplies a unique id (as the die exception does)."""

    uid = 9

    @property
    def _uniqueID(self):
        return self.uid


class _Entry:
    errorCode = 77


class _LogFault(_IdentifiedFault):
    @property
    def _enclosedFatalEntry(self):
        return _Entry()


def test_error_code_of_a_die_exception_comes_from_its_log_exception():
    lx = _LogFault(K.eJournalFault, "log")
    die = _IdentifiedFault(K.eDieException, enclXcp_=lx)
    assert die.message == "log" and die._enclosedLogXcp is lx and lx.errorCode == 77 and die.errorCode == 77
    assert qf._QyrFault(K.eDieException, enclXcp_=lx).errorCode is None  # no unique id of its own
    lx.uid = None  # the log exception went stale: the die exception forgets it at its next query
    assert die._QyrFault__enclXcp is lx
    assert die._enclosedXcp is None and die.errorCode is None and die._QyrFault__enclXcp is None


def test_clean_up_cleans_the_enclosed_runtime_exception_once():
    lx = _LogFault(K.eJournalFault, "log")
    die = _IdentifiedFault(K.eDieException, "d", "tb", lx)
    die.CleanUp()
    assert (die.xcpType, die.message, die.traceback, die._enclosedXcp) == (None, None, None, None)
    assert lx.xcpType is None and not die.isQyrBaseXcp and not die._isDieXcp
    die.CleanUp()
    assert str(die) == "-"


def test_a_plain_runtime_exception():
    x = qf._QyrFault(K.eDieException, "m", "tb")
    assert (x.Clone(), x.isClone, x.uniqueID, x.dtaskUID, x.dtaskName, x.errorCode) == (None, False, None, None, None, None)
    assert x.traceback == "tb" and x.callstack is None and x.xcpTypeName == "DieException"


def test_equality_without_hook_is_identity_and_the_hash_stays():
    a, b = qf._QyrFault(K.eDieException, "m"), qf._QyrFault(K.eDieException, "m")
    assert a == a and a != b and a != 5
    assert len({a, b, a}) == 2 and hash(a) == object.__hash__(a)


def test_equality_hook_is_looked_up_by_name():
    class Same(qf._QyrFault):
        def _IsEqual(self, rhs_):
            return "answer"

    assert (Same(K.eDieException, "m") == 1) == "answer"


def test_kind_predicates_follow_an_overridden_kind():
    class Dies(qf._QyrFault):
        @property
        def xcpType(self):
            return K.eDieException

    x = Dies(K.eJournalFault, "m")
    assert x._isDieXcp and not x._isLogXcp and not x.isQyrBaseXcp


@pytest.mark.parametrize("hook", ["_eExceptionType", "_eXcpType"])
def test_kind_predicates_follow_an_overridden_kind_hook(hook):
    Dies = type("Dies", (qf._QyrFault,), {hook: property(lambda self: K.eDieException)})
    x = Dies(K.eJournalFault, "m")
    assert x.xcpType is K.eDieException and x._isDieXcp and not x._isLogXcp and not x.isQyrBaseXcp


def _claims(flag, answer):
    """A runtime exception whose class answers one kind flag itself."""
    return type("Claims", (_IdentifiedFault,), {flag: property(lambda self: answer),
                                                 "_enclosedFatalEntry": property(lambda self: _Entry()),
                                                 "_enclosedLogXcp": property(lambda self: _LogFault(K.eJournalFault, "l"))})


# What the runtime reads of an exception's kind flags is what its class answers: (flag the
# class overrides, its answer, the kind it was made with, the outcome that follows the flag)
@pytest.mark.parametrize("flag, answer, kind, outcome", [
    ("_isLogXcp", True, K.eInternalErrorException, lambda x: x.errorCode == 77),
    ("_isLogXcp", False, K.eJournalFault, lambda x: x.errorCode is None),
    ("_isDieXcp", True, K.eInternalErrorException, lambda x: x.errorCode == 77),
    ("_isLogXcp", True, K.eInternalErrorException,
     lambda x: qf._QyrFault(K.eDieException, enclXcp_=x)._enclosedXcp is x),
    ("_isVSystemExitXcp", True, K.eInternalErrorException,
     lambda x: qf._QyrFault(K.eDieException, enclXcp_=x)._enclosedXcp is x),
    ("_isLogXcp", False, K.eJournalFault,
     lambda x: qf._QyrFault(K.eDieException, enclXcp_=x)._enclosedXcp is None),
    ("_isVSystemExitXcp", True, K.eInternalErrorException, lambda x: qf._QyrBaseException(x).uniqueID is not None),
    ("_isVSystemExitXcp", False, K.eVSystemExitException, lambda x: qf._QyrBaseException(x).uniqueID is None),
])
def test_kind_flags_follow_an_override_of_the_flag(flag, answer, kind, outcome, reports):
    assert outcome(_claims(flag, answer)(kind, "m"))


def _every_runtime_exception():
    from _raz.fwssys.fwcore.logging.plainjournalface import _VSystemExit
    from faulttools import jf
    yield from (qf._QyrXcpRootBase(), qf._QyrXcpRootImpl(), qf._QyrFault(), qf._XTaskXcpImpl(),
                qf._XTaskXcpBase(None), qf._QyrBaseException(ValueError()), _VSystemExit(1, "exit"),
                jf._JournalFaultNestedError(jf._JournalFaultBadUse(), jf._JournalFaultFatal()))
    for name in ("Fatal", "BadUse", "ImplError", "NotImplemented", "SystemOpERR"):
        yield getattr(jf, "_JournalFault" + name)()
    yield jf._JournalFaultSystemOpXCP(OSError())


@pytest.mark.parametrize("x", list(_every_runtime_exception()), ids=lambda x: type(x).__name__)
def test_caught_by_every_base_class(x):
    cls = type(x)
    for base in cls.__mro__[:cls.__mro__.index(Exception) + 1]:
        with pytest.raises(base) as xi:
            raise x
        assert xi.value is x


def test_release_mode_is_switched_by_any_command():
    assert qf._QyrFault._QyrFault__bRM is True
    qf._QyrFault._DepInjection(3, False)
    try:
        assert qf._QyrFault._QyrFault__bRM is False
        with pytest.raises(SystemExit):
            qf._QyrFault._RaiseSystemExit("x")
    finally:
        qf._QyrFault._DepInjection(0, True)
    assert qf._QyrFault._RaiseSystemExit("x") is None and qf._QyrFault._QyrFault__bRM is True


DUPS = [copy.copy, copy.deepcopy, lambda x: pickle.loads(pickle.dumps(x))]


@pytest.mark.parametrize("dup", DUPS, ids=["copy", "deepcopy", "pickle"])
def test_copies_keep_the_state(dup):
    lx = _IdentifiedFault(K.eJournalFault, "log")
    x = qf._QyrFault(K.eDieException, "m", "tb", lx)
    x.note = "kept"
    c = dup(x)
    assert type(c) is qf._QyrFault and c is not x and c.note == "kept"
    assert (c.xcpType, c.message, c.traceback, c.args) == (K.eDieException, "m", "tb", ("m",))
    assert isinstance(c._enclosedXcp, qf._QyrFault) and c._enclosedXcp.message == "log"
    c.CleanUp()  # the copy's state is its own
    assert x.message == "m" and x.xcpType is K.eDieException


@pytest.mark.parametrize("field", ["_xcpMsg", "_eXcpType", "_tb", "_cst"])
def test_an_attribute_write_cannot_replace_the_state(field):
    x = qf._QyrFault(K.eDieException, "m")
    with pytest.raises(AttributeError):
        setattr(x, field, 5)
    x._qyrImpl = x._qyrImplSlot = 5  # plain attributes: the state is out of their reach
    assert x.message == "m" and x.xcpType is K.eDieException


def test_a_half_made_exception_refuses_and_still_prints():
    x = qf._QyrFault.__new__(qf._QyrFault)
    with pytest.raises(TypeError, match="not initialised"):
        x.message
    with pytest.raises(TypeError, match="not initialised"):
        x.CleanUp()
    assert str(x) == "-"


def test_text_conversion_never_raises():
    class Broken(qf._QyrFault):
        def _ToString(self):
            raise RuntimeError("broken")

    class NoText(qf._QyrFault):
        def _ToString(self):
            return None

    assert str(Broken(K.eDieException, "m")) == "m" and str(NoText(K.eDieException, "n")) == "n"


def test_exit_exception_keeps_its_state_in_cpp():
    from _raz.fwssys.fwcore.logging.plainjournalface import _VSystemExit
    x = _VSystemExit(7, "line", -6474)
    x._VSystemExit__u, x._VSystemExit__c = 9, 9  # plain attributes now: no effect on the state
    assert (x.uniqueID, x.errorCode) == (7, -6474)
    c = pickle.loads(pickle.dumps(x))
    assert (c.uniqueID, c.errorCode, c.message, c.xcpType) == (7, -6474, "line", K.eVSystemExitException)


class _HostileText:
    def __str__(self):
        raise RuntimeError("no text")

    def __bool__(self):
        raise RuntimeError("no truth")


@pytest.mark.parametrize("call", [
    lambda h: qf._QyrFault(K.eDieException, h),               # reported with an unknown text form
    lambda h: qf._QyrFault(h),
    lambda h: qf._QyrBaseException(h),
    lambda h: qf._XTaskXcpBase(h),
    lambda h: qf._QyrBaseException(ValueError(), tb_=h),
])
def test_hostile_arguments_get_a_neutral_answer(call, reports):
    x = call(_HostileText())
    assert isinstance(str(x), str)


@pytest.mark.parametrize("call", [
    lambda h: qf._XTaskXcpImpl(bDieXcp_=h),
    lambda h: qf._QyrFault._DepInjection(None, h),
])
def test_hostile_truth_values_raise_their_own_error(call):
    with pytest.raises(RuntimeError, match="no truth"):
        call(_HostileText())

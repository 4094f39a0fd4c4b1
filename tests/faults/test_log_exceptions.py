"""Log exceptions: the exception that carries a fatal log entry, and its seven kinds."""

import copy
import pickle

import pytest

from faulttools import EC, K, LT, W, fatal_entry, fj, jf, misuse_codes, qf, text

PREDICATES = ["isFatalException", "isBadUseException", "isImplErrorException", "isNotImplementedException",
              "isSystemOperationErrorException", "isSystemOperationRaisedException", "isNestedErrorException"]

# kind: (constructor arguments, log type, predicate that answers true, type name text)
KINDS = {
    jf._JournalFaultFatal: ((), LT.FTL, "isFatalException", W.eJournalFault_TypeName_Fatal),
    jf._JournalFaultBadUse: ((), LT.FTL_BU, "isBadUseException", W.eJournalFault_TypeName_BadUse),
    jf._JournalFaultImplError: ((), LT.FTL_IE, "isImplErrorException", W.eJournalFault_TypeName_ImplError),
    jf._JournalFaultNotImplemented: ((), LT.FTL_NIY, "isNotImplementedException",
                                     W.eJournalFault_TypeName_NotImplemented),
    jf._JournalFaultSystemOpERR: ((), LT.FTL_SOE, "isSystemOperationErrorException",
                                  W.eJournalFault_TypeName_SystemOpERR),
    jf._JournalFaultSystemOpXCP: ((OSError("disk"), "tb"), LT.FTL_SOX, "isSystemOperationRaisedException",
                                  W.eJournalFault_TypeName_SystemOpXCP),
}


def make(cls, **kw):
    args = KINDS[cls][0]
    return cls(*args, errCode_=EC.FE_00021, taskName_="T", taskID_=4, shortMsg_=" short ", longMsg_="long", xrn_=2, **kw)


@pytest.mark.parametrize("cls", list(KINDS), ids=lambda c: c.__name__)
def test_each_kind_builds_its_entry(cls):
    _, logType, predicate, name = KINDS[cls]
    x = make(cls)
    fe = x._enclosedFatalEntry
    assert isinstance(x, jf._JournalFault) and x.xcpType is K.eJournalFault and x._isLogXcp
    assert fe.logType is logType and fe._journalFaultEnclosedBy is x and fe.isValid
    assert [p for p in PREDICATES if getattr(x, p)] == [predicate]
    assert (x.errorCode, x.shortMessage, x.message, x.dtaskName, x.dtaskUID) == (EC.FE_00021, "short", "short", "T", 4)
    assert (x.uniqueID, x.isClone, x.callstack) == (fe.uniqueID, False, fe.callstack)
    assert str(x) == x.ToString() == text(W.eMisc_Shared_FmtStr_009, text(name), str(fe))


def test_the_system_operation_exception_is_wrapped_once():
    host = OSError("disk")
    x = jf._JournalFaultSystemOpXCP(host, "tb", taskID_=3)
    w = x._causedBySystemException
    assert isinstance(w, qf._QyrBaseException) and w._enclosedXcp is host and (w.traceback, w.dtaskUID) == ("tb", 3)
    assert jf._JournalFaultSystemOpXCP(w)._causedBySystemException is w


@pytest.mark.parametrize("cls, api, logType", [
    (jf._JournalFaultFatal, True, LT.XFTL),
    (jf._JournalFaultSystemOpXCP, True, LT.XFTL_SOX),
    (jf._JournalFaultBadUse, True, LT.FTL_BU),
])
def test_api_log_types(cls, api, logType):
    x = cls(*KINDS[cls][0], bFwApiLog_=api)
    assert x._enclosedFatalEntry.logType is logType


@pytest.mark.parametrize("cls, name", [(jf._JournalFaultFatal, W.eJournalFault_TypeName_Fatal),
                                       (jf._JournalFaultSystemOpXCP, W.eJournalFault_TypeName_SystemOpXCP)])
def test_api_types_print_under_the_kind_they_mirror(cls, name, reports):
    x = cls(*KINDS[cls][0], bFwApiLog_=True)
    assert not x.isFatalException and not x.isSystemOperationRaisedException
    assert str(x) == text(W.eMisc_Shared_FmtStr_009, text(name), str(x._enclosedFatalEntry))
    assert misuse_codes(reports) == []


def test_an_entry_given_is_enclosed_as_it_is():
    fe = fatal_entry(LT.FTL_IE, shortMsg_="given")
    x = jf._JournalFaultFatal(errCode_=5, shortMsg_="ignored", initByFE_=fe)
    assert x._enclosedFatalEntry is fe and fe._journalFaultEnclosedBy is x
    assert x.isImplErrorException and x.message == "given" and x.errorCode == fe.errorCode


@pytest.mark.parametrize("kw, key, values", [
    (dict(initByFE_="text"), W.eLogMsg_JournalFault_TID_001, ("str",)),
    (dict(initByFE_=fatal_entry(LT.FTL, cloneby_=5)), W.eLogMsg_JournalFault_TID_002, ()),
    (dict(logType_=LT.FTL_SOX), W.eLogMsg_JournalFault_TID_003, ()),
])
def test_refused_entry(kw, key, values, reports):
    reports.clear()
    x = jf._JournalFault(**kw)
    assert x._enclosedFatalEntry is None and x.message == "-" and str(x) == "-"
    assert not any(getattr(x, p) for p in PREDICATES) and (x.errorCode, x.uniqueID, x.isClone) == (None, None, False)
    assert reports.all()[-1][3] == text(key, *values)


def test_missing_system_exception_refuses_also_a_valid_entry(reports):
    fe = fatal_entry()
    x = jf._JournalFault(LT.FTL_SOX, initByFE_=fe)
    assert x._enclosedFatalEntry is None and fe._journalFaultEnclosedBy is None and fe.isValid


def test_refusal_outside_release_mode(release_off):
    with pytest.raises(SystemExit) as xi:
        jf._JournalFaultSystemOpXCP(None)
    assert xi.value.args == (text(W.eLogMsg_JournalFault_TID_003),)
    with pytest.raises(TypeError):
        jf._JournalFaultSystemOpXCP()


def test_entry_cleaned_up_elsewhere_is_forgotten():
    x = jf._JournalFaultBadUse(shortMsg_="m")
    fe = x._JournalFault__f
    fe.CleanUp()
    assert x._JournalFault__f is fe  # held until a query looks at it
    assert not x.isBadUseException and x.errorCode is None and not x._isClone and x._enclosedFatalEntry is None
    assert x.message == "m" and str(x) == "m"


def test_detach_hands_the_entry_over():
    x = jf._JournalFaultFatal(shortMsg_="m")
    fe = x._DetachEnclosedFatalEntry()
    assert fe.isValid and fe._journalFaultEnclosedBy is None and x._DetachEnclosedFatalEntry() is None
    x.CleanUp()
    assert fe.isValid  # the exception no longer cleans it up


def test_clean_up_ends_the_entry_first():
    x = jf._JournalFaultFatal(shortMsg_="m")
    fe = x._enclosedFatalEntry
    x.CleanUp()
    assert fe.isInvalid and x.xcpType is None and x._enclosedFatalEntry is None
    x.CleanUp()


def test_equality():
    a, b = jf._JournalFaultFatal(shortMsg_="a"), jf._JournalFaultFatal(shortMsg_="b")
    empty1, empty2 = jf._JournalFault(initByFE_=1), jf._JournalFault(initByFE_=2)
    assert a == a and empty1 == empty1 and empty1 == empty2
    assert empty1 != a and a != empty1 and a != "a" and a != qf._QyrFault(K.eJournalFault, "a")
    a._enclosedFatalEntry._Adapt(uniqueID_=8)
    b._enclosedFatalEntry._Adapt(uniqueID_=8)
    assert a == b  # the entries' own equality: the same unique id


@pytest.mark.parametrize("cls", list(KINDS), ids=lambda c: c.__name__)
def test_clone_of_each_kind(cls):
    x = make(cls)
    c = x.Clone()
    assert type(c) is cls and c is not x and c._enclosedFatalEntry is not x._enclosedFatalEntry
    assert c.isClone and (c.shortMessage, c.errorCode, c.dtaskUID) == (x.shortMessage, x.errorCode, x.dtaskUID)
    assert c._enclosedFatalEntry._journalFaultEnclosedBy is c
    # Cloning the enclosed entry clones the exception around it.
    fc = x._enclosedFatalEntry.Clone()
    assert fc._journalFaultEnclosedBy is not x and type(fc._journalFaultEnclosedBy) is cls


def test_clone_without_entry_is_none():
    x = jf._JournalFaultBadUse()
    x._DetachEnclosedFatalEntry()
    assert x.Clone() is None


def nested_pair():
    main = jf._JournalFaultBadUse(shortMsg_="main error", taskID_=4)
    nested = jf._JournalFaultImplError(shortMsg_="later error")
    return main, nested


def test_nested_error_takes_the_main_entry_over():
    main, nested = nested_pair()
    fe = main._enclosedFatalEntry
    fe._SetCleanUpPermission(False)
    n = jf._JournalFaultNestedError(main, nested)
    assert n._enclosedFatalEntry is fe and fe._journalFaultEnclosedBy is n and fe.logType is LT.FTL_NERR
    assert n.isNestedErrorException and n._nestedLogXcp is nested and fe._nestedLogXcp is nested
    assert n.shortMessage == text(W.eMisc_Shared_FmtStr_009, "_JournalFaultNestedError", "main error")
    # One owner: the main exception let go of the entry, so cleaning it up leaves the entry.
    assert main._enclosedFatalEntry is None
    main.CleanUp()
    assert fe.isValid
    assert str(nested) in str(n).replace("\n\t", "\n")


def test_nested_error_adapts_its_entry_through_a_replaced_adapt(monkeypatch):
    main, nested = nested_pair()
    fe, seen = main._enclosedFatalEntry, []
    monkeypatch.setattr(type(fe), "_Adapt", lambda self, **kw: seen.append((self, kw)))
    jf._JournalFaultNestedError(main, nested)
    assert seen == [(fe, dict(logType_=LT.FTL_NERR,
                              shortMsg_=text(W.eMisc_Shared_FmtStr_009, "_JournalFaultNestedError", "main error")))]


def test_clean_up_of_a_nested_error_ends_both():
    main, nested = nested_pair()
    n = jf._JournalFaultNestedError(main, nested)
    fe, nfe = n._enclosedFatalEntry, nested._enclosedFatalEntry
    n.CleanUp()
    assert fe.isInvalid and nfe.isInvalid and nested.xcpType is None


def test_clone_of_a_nested_error():
    main, nested = nested_pair()
    n = jf._JournalFaultNestedError(main, nested)
    c = n.Clone()
    assert type(c) is jf._JournalFaultNestedError and c.isNestedErrorException and c.isClone
    assert c.shortMessage == n.shortMessage  # not prefixed a second time
    assert c._nestedLogXcp is not nested and c._nestedLogXcp.shortMessage == "later error"
    assert c._enclosedFatalEntry is not n._enclosedFatalEntry and str(c).split("\n")[0] == str(n).split("\n")[0]


@pytest.mark.parametrize("mk, key, value", [
    (lambda m, n: (fatal_entry(), n), W.eLogMsg_JournalFault_TID_005, "_FatalLog"),
    (lambda m, n: (jf._JournalFault(initByFE_=1), n), W.eLogMsg_JournalFault_TID_006, "_JournalFault"),
    (lambda m, n: (m, ValueError()), W.eLogMsg_JournalFault_TID_007, "ValueError"),
    (lambda m, n: (m, jf._JournalFault(initByFE_=1)), W.eLogMsg_JournalFault_TID_008, None),
])
def test_nested_error_misuse(mk, key, value, reports):
    main, nested = mk(*nested_pair())
    reports.clear()
    n = jf._JournalFaultNestedError(main, nested)
    assert reports.all()[0][3] == (text(key, value) if value else text(key))
    # The base construction builds an entry of its own; nothing is taken over or nested.
    assert n._nestedLogXcp is None and n._enclosedFatalEntry.shortMessage == ""
    if isinstance(main, jf._JournalFault) and main._enclosedFatalEntry is not None:
        assert main._enclosedFatalEntry._journalFaultEnclosedBy is main  # left with its owner


DUPS = [copy.copy, copy.deepcopy, lambda x: pickle.loads(pickle.dumps(x))]


@pytest.mark.parametrize("dup", DUPS, ids=["copy", "deepcopy", "pickle"])
def test_log_exceptions_copy_with_their_entries(dup):
    x = make(jf._JournalFaultSystemOpXCP)
    x._enclosedFatalEntry._Adapt(uniqueID_=21)
    c = dup(x)
    fe = c._enclosedFatalEntry
    assert type(c) is jf._JournalFaultSystemOpXCP and c.isSystemOperationRaisedException
    assert (c.uniqueID, c.errorCode, c.shortMessage, c.dtaskUID, c.message) == (21, EC.FE_00021, "short", 4, "short")
    # A shallow copy shares the entry; the other copies have entries of their own.
    assert fe._journalFaultEnclosedBy is (x if dup is copy.copy else c)
    assert isinstance(c._causedBySystemException, qf._QyrBaseException)
    assert str(c) == str(x)


def test_pickled_nested_error_keeps_its_nested_exception():
    n = jf._JournalFaultNestedError(*nested_pair())
    c = pickle.loads(pickle.dumps(n))
    assert c.isNestedErrorException and c._nestedLogXcp.shortMessage == "later error"
    assert c._enclosedFatalEntry._nestedLogXcp is c._nestedLogXcp


def test_an_entry_of_a_subclass_is_asked_through_what_the_subclass_replaces():
    """The log exception reaches its entry in C++ only where the entry's class keeps the
    runtime's members: a subclass's replacements answer (message, log type, validity, the
    enclosure, the equality, the clean-up)."""
    calls = []

    def noted(name, answer=None):
        own = getattr(fj._FatalLog, name)
        if isinstance(own, property):
            return property(lambda s: (calls.append(name), own.fget(s) if answer is None else answer)[1])
        return lambda s, *a, **k: (calls.append(name), own(s, *a, **k))[1]

    members = {"message": "replaced", "logType": None, "isInvalid": None, "_SetJournalFault": None, "_IsEqual": None,
               "CleanUp": None}
    Entry = type("Entry", (fj._FatalLog,), {m: noted(m, a) for m, a in members.items()})
    fe = Entry(LT.FTL_IE, shortMsg_="given")
    x = jf._JournalFaultFatal(initByFE_=fe)
    other = jf._JournalFaultFatal(shortMsg_="other")
    assert x.message == "replaced" and x.isImplErrorException and not x._IsEqual(other)
    x.CleanUp()
    other.CleanUp()
    assert [m for m in members if m not in calls] == []

"""The task error record: construction, the notification road into the owner, the fatal
test, clearing, text form and clean-up."""

import threading
import weakref

import pytest

from _raz.fwssys.fwcore.base.coreinvocable import _CoreInvocable
from _raz.fwssys.fwcore.ipc.tsk.corejobfault import _CoreJobFault, _TaskErrorExtended
from _raz.fwssys.fwcore.ipc.tsk.jobemblem import _JobEmblem
from _raz.fwssys.fwcore.ipc.tsk.jobkit import _ETaskRightFlag as TR
from catchertools import EC, EI, Emblem, _FaultJournal, _Mutex, codes, entry, resolve, text
from threadkit import held_elsewhere


def emblem(tid=7, name="Worker", listener=False):
    rights = TR.eCoreJob | (TR.eDieXcpTarget if listener else TR.eNone)
    return _JobEmblem(taskName_=name, taskID_=tid, trMask_=rights)


class Owner:
    """The owner's task-error notification: records what reaches it and answers `answer`."""

    def __init__(self, answer=True):
        self.answer, self.got = answer, []

    def OnTENotification(self, errLog_):
        self.got.append(errLog_)
        if isinstance(self.answer, BaseException):
            raise self.answer
        return self.answer


def record(cls=_CoreJobFault, listener=False, answer=True, name="Worker"):
    owner = Owner(answer)
    cb = _CoreInvocable(owner.OnTENotification)
    r = cls(_Mutex(), emblem(listener=listener, name=name), teCBIF_=cb)
    assert r.jobEmblem is not None
    _owners[r] = owner, cb
    return r


_owners = weakref.WeakKeyDictionary()


def owner_of(r):
    return _owners[r]


def neutral(r):
    return (r.isErrorFree, r.isUserError, r.isFatalError, r.isNoImpactFatalErrorByFrcLinkage, r.jobEmblem,
            r.dtaskUID, r.dtaskName, r._apiMutex, r.currentErrorUniqueID, r.currentErrorShortMessage,
            r.currentErrorCode, r._currentErrorEntry, r.ToString(), r.ClearError())


NEUTRAL = (True, False, False, False, None, None, None, None, None, None, None, None, None, False)


@pytest.mark.parametrize("make, expected", [
    (lambda: (object(), emblem(), None), ["FE_00103"]),
    (lambda: (object(), Emblem(), None), ["FE_00103"]),  # the mutex is checked first, alone
    (lambda: (_Mutex(), Emblem(), None), ["FE_00103"]),
    (lambda: (_Mutex(), emblem(listener=True), None), ["VFE_00255"]),
    (lambda: (_Mutex(), emblem(), lambda e: True), ["VFE_00256"]),
    (lambda: (_Mutex(), emblem(listener=True), _CoreInvocable(42)), ["VFE_00256"]),
], ids=["mutex", "mutex-and-emblem", "emblem", "listener-without-callback", "plain-callable", "invalid-wrapper"])
def test_refused_construction_gives_neutral_answers(reports, make, expected):
    ma, emb, cb = make()
    reports.clear()
    r = _CoreJobFault(ma, emb, teCBIF_=cb)
    assert [c for c in (codes(reports) + codes(reports, "journalface")) if c != "FE_00073"] == expected
    assert neutral(r) == NEUTRAL
    r.CleanUp()


@pytest.mark.parametrize("cls", [_CoreJobFault, _TaskErrorExtended])
def test_fresh_record(cls):
    emb, m = emblem(), _Mutex()
    r = cls(m, emb)
    assert (r.isErrorFree, r.isUserError, r.isFatalError, r.currentErrorUniqueID, r._currentErrorEntry) == (
        True, False, False, None, None)
    assert (r.jobEmblem, r.dtaskUID, r.dtaskName, r._apiMutex) == (emb, 7, "Worker", m)
    prefix = text("eCoreJobFault_MsgPrefix").rstrip() + text("eMisc_Shared_FmtStr_010", "Worker") + " "
    assert r.ToString() == prefix + "None" and r._CoreJobFault__msgPrefix == prefix


def test_prefix_without_task_name_is_the_prefix_text():
    r = _CoreJobFault(_Mutex(), _JobEmblem(taskID_=7))
    assert r._CoreJobFault__msgPrefix == text("eCoreJobFault_MsgPrefix")


# current: what the record holds before; new: what is notified
@pytest.mark.parametrize("current, new, answer, expected, becomes_current", [
    (None, "user", True, [], True),
    ("user", "user", True, [], True),
    ("user", "fatal", True, [], True),
    ("fatal", "user", False, ["VFE_00260"], False),
    ("fatal", "fatal", False, ["VFE_00260"], False),
    ("linkage", "user", True, [], True),
    (None, "object", False, ["VFE_00257"], False),
    (None, "no-impact", False, ["VFE_00258"], False),
    (None, "foreign", False, ["VFE_00259"], False),
])
def test_own_notification(reports, current, new, answer, expected, becomes_current):
    r = record()
    old = None
    if current is not None:
        old = entry(7, fatal=current != "user")
        assert r._OnErrorNotification(old) is True
        if current == "linkage":
            resolve(old, EI.eNIByFrcLinkage)
    e = {"user": lambda: entry(7), "fatal": lambda: entry(7, fatal=True), "object": object,
         "no-impact": lambda: entry(7, impact=None), "foreign": lambda: entry(9)}[new]()
    reports.clear()
    assert r._OnErrorNotification(e) is answer
    assert codes(reports) == expected
    assert (r._currentErrorEntry is e) is becomes_current
    if current == "user" and becomes_current:
        assert old.errorImpact is EI.eNIByLogTypePrecedence  # the displaced user error
    elif old is not None:
        assert old.errorImpact is not EI.eNIByLogTypePrecedence


def test_extended_record_passes_foreign_errors_to_its_owner(reports):
    r = record(_TaskErrorExtended, listener=True)
    own, foreign = entry(7, fatal=True), entry(9, fatal=True)
    assert r._OnErrorNotification(foreign) is True and r.isErrorFree
    assert r._OnErrorNotification(own) is True and r._currentErrorEntry is own
    assert r._OnErrorNotification(object()) is False  # nothing logged on this path
    assert owner_of(r)[0].got == [foreign, own] and codes(reports) == []


@pytest.mark.parametrize("listener, log_task, expected", [
    (True, 7, ["VFE_00261"]),
    (False, 9, ["VFE_00262"]),
    (True, 9, []),
])
def test_foreign_precheck(reports, listener, log_task, expected):
    r = record(listener=listener)
    assert r._PreCheckNotification(entry(log_task), False) is (expected == [])
    assert codes(reports) == expected


def test_without_callback_the_log_becomes_current_and_the_answer_is_false():
    r = _CoreJobFault(_Mutex(), emblem())
    e = entry(7)
    assert r._OnErrorNotification(e) is False and r._currentErrorEntry is e


def test_raising_callback_is_reported_and_answers_false(reports):
    r = record(answer=LookupError("owner failed"))
    e = entry(7)
    assert r._OnErrorNotification(e) is False
    assert r._currentErrorEntry is e
    (report,) = [x for x in reports.all() if x[0] == "plainjournalface"]
    assert report[1:3] == ("_LogImplErrorEC", "VFE_00256") and "LookupError: owner failed" in report[3]


def test_callback_answer_passes_unchanged():
    r = record(answer="taken")
    assert r._OnErrorNotification(entry(7)) == "taken"


@pytest.mark.parametrize("fatal, impact, is_fatal, is_linkage_fatal, is_user", [
    (True, EI.eByFatalError, True, True, False),
    (True, EI.eNIByFrcLinkage, False, True, False),
    (False, EI.eByUserError, False, False, True),
    (False, EI.eNIByFrcLinkageDueAbortCmd, False, False, False),
])
def test_fatal_and_user_tests(fatal, impact, is_fatal, is_linkage_fatal, is_user):
    r = record()
    e = entry(7, fatal=fatal)
    r._OnErrorNotification(e)
    if impact is not e.errorImpact:
        resolve(e, impact)
    assert (r.isFatalError, r.isNoImpactFatalErrorByFrcLinkage, r.isUserError) == (is_fatal, is_linkage_fatal, is_user)
    assert r._CoreJobFault__IsFatalError(True) is is_linkage_fatal


def test_current_error_values_and_the_reset_check():
    r = record()
    e = entry(7, msg="disk full")
    r._OnErrorNotification(e)
    assert (r.currentErrorUniqueID, r.currentErrorShortMessage) == (e.uniqueID, "disk full")
    assert r.currentErrorCode == e.errorCode  # passed on as the entry gives it
    assert r.isErrorFree is False
    e.CleanUp()  # cleaned up elsewhere: the record drops it
    assert (r.isErrorFree, r._currentErrorEntry, r.currentErrorUniqueID) == (True, None, None)
    resolve_other = entry(7)
    r._OnErrorNotification(resolve_other)
    resolve(resolve_other, EI.eNIByLogTypePrecedence)
    assert r.isErrorFree and resolve_other.isValid  # dropped, not cleaned up


# who holds the record's mutex while the record is asked
@pytest.mark.parametrize("holder", ["nobody", "the asking thread", "another thread until it gives"])
def test_the_error_free_answer_whoever_holds_the_mutex(holder):
    r = record()
    m = r._apiMutex

    def ask():
        if holder == "nobody":
            return r.isErrorFree
        if holder == "the asking thread":
            assert m.Take()
            try:
                return r.isErrorFree
            finally:
                m.Give()
        release, out = threading.Event(), []
        held = held_elsewhere(m, release)
        asker = threading.Thread(target=lambda: out.append(r.isErrorFree))
        try:
            asker.start()
        finally:
            release.set()
            held.join(10.0)
        asker.join(10.0)
        assert not held.is_alive() and not asker.is_alive()
        return out[0]

    assert ask() is True
    e = entry(7, msg="disk full")
    r._OnErrorNotification(e)
    assert ask() is False and r._currentErrorEntry is e
    e.CleanUp()  # its effect gone: dropped at the next ask
    assert ask() is True and r._currentErrorEntry is None
    assert m.Take()  # free again
    m.Give()


def test_clear_error(reports):
    r = record()
    assert r.ClearError() is True and codes(reports, "journalface") == []
    user = entry(7)
    r._OnErrorNotification(user)
    assert r.ClearError() is True and user.isInvalid and r.isErrorFree
    fatal = entry(7, fatal=True)
    r._OnErrorNotification(fatal)
    reports.clear()
    assert r.ClearError() is False and r._currentErrorEntry is fatal and fatal.isValid
    assert [x[1:] for x in reports.all()] == [
        ("_LogWarning", 0, text("eLogMsg_CoreJobFault_TID_001", 7, fatal.uniqueID))]


@pytest.mark.parametrize("fatal", [False, True])
def test_cleanup(fatal):
    r = record()
    m, emb, cb = r._apiMutex, r.jobEmblem, owner_of(r)[1]
    e = entry(7, fatal=fatal)
    r._OnErrorNotification(e)
    r.CleanUp()
    assert cb.isValid is False and m._isValid and emb.dtaskUID == 7
    assert e.isValid is fatal  # a fatal error is only dropped; a user error is cleaned up
    assert neutral(r) == NEUTRAL
    r.CleanUp()


def test_code_of_a_current_error_made_with_one():
    r = record()
    coded = _coded_entry()
    r._OnErrorNotification(coded)
    assert r.currentErrorCode is EC.FE_00025


def _coded_entry():
    from catchertools import LT, _FaultJournal
    e = _FaultJournal(LT.ERR, errCode_=EC.FE_00025, taskID_=7, shortMsg_="coded")
    e._Adapt(uniqueID_=99999)
    e._SetErrorImpact(EI.eByUserError)
    return e


@pytest.mark.parametrize("cls", [_CoreJobFault, _TaskErrorExtended])
def test_python_subclass_supplies_the_object_hooks(cls):
    class Own(cls):
        cleanups = 0

        def _ToString(self):
            return "own:" + super()._ToString()

        def _CleanUp(self):
            type(self).cleanups += 1
            super()._CleanUp()

    r = Own(_Mutex(), emblem(name="Worker"))
    prefix = r._CoreJobFault__msgPrefix
    assert r.ToString() == str(r) == "own:" + prefix + "None"
    r.CleanUp()
    r.CleanUp()
    assert Own.cleanups == 1 and r.jobEmblem is None  # the base's clean-up ran too, once


# ---- members the record reaches in C++, replaced in Python ----------------------------------

def _own(cls):
    r = record()
    return r._OnErrorNotification(entry(7, cls=cls)), owner_of(r)[0].got != []


def _kinds(cls):
    r = record()
    r._OnErrorNotification(entry(7, cls=cls))
    return r.isUserError, r.isFatalError


def _foreign(listener, task):
    def probe(cls):
        return record(listener=listener)._PreCheckNotification(entry(task, cls=cls), False)
    return probe


# (member, Python replacement, probe of an entry class, answer as built, answer replaced); a
# replacement goes on a subclass of the entry class, or on the badge class for the badge's
# members.
MEMBER_REPLACED = {
    "entry IsForeignTaskError": ("IsForeignTaskError", lambda s, t: True, _own, (True, True), (False, False)),
    "entry hasNoErrorImpact": ("hasNoErrorImpact", property(lambda s: True), _own, (True, True), (False, False)),
    "entry IsMyTaskError": ("IsMyTaskError", lambda s, t: False, _foreign(True, 7), False, True),
    "entry hasErrorImpact": ("hasErrorImpact", property(lambda s: False), _kinds, (True, False), (False, False)),
    "entry isUserError": ("isUserError", property(lambda s: False), _kinds, (True, False), (False, False)),
    "entry isFatalError": ("isFatalError", property(lambda s: True), _kinds, (True, False), (True, True)),
    "badge hasForeignErrorListnerTaskRight": ("hasForeignErrorListnerTaskRight", property(lambda s: True),
                                              _foreign(False, 9), False, True),
    "badge dtaskUID": ("dtaskUID", property(lambda s: 9), lambda cls: record().dtaskUID, 7, 9),
    "badge dtaskName": ("dtaskName", property(lambda s: "other"), lambda cls: record().dtaskName, "Worker", "other"),
}


@pytest.mark.parametrize("row", MEMBER_REPLACED)
def test_a_member_replaced_in_python_is_what_the_record_asks(reports, monkeypatch, row):
    name, replacement, probe, built, replaced = MEMBER_REPLACED[row]
    assert probe(_FaultJournal) == built
    if row.startswith("badge"):
        monkeypatch.setattr(_JobEmblem, name, replacement)
        cls = _FaultJournal
    else:
        cls = type("Replaced", (_FaultJournal,), {name: replacement})
    assert probe(cls) == replaced

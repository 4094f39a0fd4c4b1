"""The handler's error processing: the unexpected call, the lifecycle failure, the own
errors above a user error, the observed foreign fatal errors, and the answers."""

import pytest

from catchertools import CB, EI, XC, Emblem, Owner, bound, codes, entry, resolve, text


def test_unbound_handler_answers_abort_and_asks_nothing(reports):
    o = Owner()
    assert o._ProcErrors() is XC.eAbortOrFailed and o.calls == [] and codes(reports) == []


@pytest.mark.parametrize("case, flags", [
    ("no-proxy", (False, True, False, False)),
    ("aborting", (False, False, True, False)),
    ("shutdown", (False, False, False, True)),
    ("no-badge", (True, False, False, False)),
])
def test_unexpected_call_is_printed_reported_and_called_back(capsys, reports, case, flags):
    o = bound(Emblem(tid=7, name="Worker"), proxy=case != "no-proxy")
    if case == "aborting":
        o.aborting = True
    elif case == "shutdown":
        o.proxy.shutdown = True
    elif case == "no-badge":
        o.emblem = None
    reports.clear()
    capsys.readouterr()
    o.answer = XC.eCancelOrNOK
    assert o._ProcErrors() is XC.eCancelOrNOK  # the callback's answer, unchanged
    name = "None" if case == "no-badge" else "Worker"
    line = "[EHdl][{}] _bInvalidBadge={}, _bInvalidPxy={}, _bAborting={}, _bPxyUnavailable={}".format(name, *flags)
    assert capsys.readouterr().out.splitlines()[0] == line  # the report's own line follows
    assert codes(reports) == ["VFE_00488"]
    ((cbid, kw),) = o.calls
    log = kw["curFE_"]
    assert cbid is CB.eAbortTaskDueToUnexpectedCall and list(kw) == ["curFE_"]
    assert log.errorCode.name == "FE_00025" and log.shortMessage == text("eLogMsg_FaultCatcher_TID_001", name)


def test_unexpected_call_wins_over_a_lifecycle_failure(capsys):
    o = bound()
    o.proxy.failure = True
    o.aborting = True
    o._ProcErrors()
    assert o.calls[0][0] is CB.eAbortTaskDueToUnexpectedCall


@pytest.mark.parametrize("running, expected", [(True, XC.eContinueOrOK), (False, XC.eStopOrNOK)])
def test_lifecycle_failure_answers_the_state_command_without_looking_at_bins(running, expected):
    o = bound()
    o._AddError(entry(7, fatal=True))
    o.proxy.failure = True
    o.running = running
    assert o._ProcErrors() is expected and o.calls == []


def test_nothing_pending_answers_the_state_command():
    o = bound()
    assert o._ProcErrors() is XC.eContinueOrOK and o.calls == []


@pytest.mark.parametrize("fatal, impact, head, callback", [
    (False, EI.eByUserError, False, None),
    (True, EI.eByUserError, False, None),
    (True, EI.eByFatalError, False, CB.eAbortTaskDueToLcFailure),
    (False, EI.eByAbortCmd, False, CB.eAbortTaskDueToLcFailure),
    (True, EI.eByFatalError, True, CB.eProcessCoreHeadLcFailure),
], ids=["user", "user-impact-fatal", "fatal", "abort-cmd", "main-task"])
def test_own_error_escalates_only_above_a_user_error(fatal, impact, head, callback):
    o = bound(Emblem(tid=7, head=head))
    e = entry(7, fatal=fatal, impact=impact)
    assert o._AddError(e)
    answer = o._ProcErrors()
    if callback is None:
        assert answer is XC.eContinueOrOK and o.calls == []
        assert o._curOwnError is e  # still waits for resolution: the bin keeps it
    else:
        assert answer is o.answer and o.calls == [(callback, {"curFE_": e})]


def test_resolved_own_error_is_cleared_by_processing():
    o = bound()
    e = entry(7)
    o._AddError(e)
    resolve(e, EI.eNIByFrcLinkage)
    assert o._ProcErrors() is XC.eContinueOrOK and e.isValid  # a linkage no-impact stays
    resolve(e, EI.eNIByLogTypePrecedence)
    assert o._ProcErrors() is XC.eContinueOrOK and e.isInvalid


def test_foreign_only_never_looks_at_own_errors(reports):
    o = bound(Emblem(listener=False))
    o._AddError(entry(7, fatal=True))
    reports.clear()
    assert o._ProcErrors(bCheckForFEOnly_=True) is XC.eAbortOrFailed
    assert codes(reports) == ["VFE_00489"] and o.calls == []


def test_listener_without_stored_list_aborts(reports):
    o = bound(Emblem(listener=True), stored=None)
    o._AddError(entry(9, fatal=True))
    reports.clear()
    assert o._ProcErrors() is XC.eAbortOrFailed and codes(reports) == ["VFE_00490"]


def _listener():
    return bound(Emblem(tid=5, listener=True), stored=[])


def test_new_foreign_fatal_errors_are_handed_over_once():
    o = _listener()
    b, c = entry(8, fatal=True), entry(9, fatal=True)
    o._AddError(b)
    o._AddError(c)
    assert o._ProcErrors() is o.answer
    assert o.calls == [(CB.eProcessObservedForeignFatalErrors, {"lstFFE_": [b, c]})]
    o.stored.extend([c, b])  # the service keeps them, in its own order
    assert o._ProcErrors() is XC.eContinueOrOK and len(o.calls) == 1  # same set: no second call
    assert o.updates == 2


@pytest.mark.parametrize("change", ["one-more", "one-resolved-in-store", "other-error"])
def test_changed_foreign_set_empties_the_store_and_calls_back(change):
    o = _listener()
    b = entry(8, fatal=True)
    o._AddError(b)
    stored = b.Clone()
    o.stored.append(stored)
    pending = [b]
    if change == "one-more":
        c = entry(9, fatal=True)
        o._AddError(c)
        pending = [b, c]
    elif change == "one-resolved-in-store":
        resolve(stored)
    else:
        o.stored[:] = [entry(9, fatal=True)]
    keep = o.stored
    assert o._ProcErrors() is o.answer
    assert o.stored is keep and keep == [] and o.calls == [(CB.eProcessObservedForeignFatalErrors, {"lstFFE_": pending})]


def test_stored_errors_without_a_pending_list_are_dropped_once():
    o = _listener()
    o.stored.append(entry(9, fatal=True))
    o._AddError(entry(5))  # an own user error makes processing look further
    assert o._ProcErrors(bCheckForFEOnly_=True) is o.answer
    assert o.calls == [(CB.eProcessObservedForeignFatalErrors, {"lstFFE_": None})] and o.stored == []
    assert o._ProcErrors(bCheckForFEOnly_=True) is XC.eContinueOrOK and len(o.calls) == 1


def test_all_foreign_errors_resolved_keeps_the_store_until_next_comparison():
    o = _listener()
    b = entry(8, fatal=True)
    o._AddError(b)
    o.stored.append(b)
    resolve(b)
    assert o._ProcErrors() is XC.eContinueOrOK and o.stored == [b] and o.calls == []


def test_exception_of_the_callback_passes_and_releases_the_mutex():
    o = bound()
    o._AddError(entry(7, fatal=True))

    def fail(cbID_, **kw):
        raise LookupError("callback")

    o._ProcErrorHandlerCallback = fail
    with pytest.raises(LookupError):
        o._ProcErrors()
    assert o.mutex.TakeNowait()  # given back on the way out
    o.mutex.Give()


def _fatal_from_another_thread(o):
    from catchertools import run_thread
    t, box = run_thread(lambda: o._AddError(entry(7, fatal=True)))
    t.join(30)
    assert not t.is_alive() and box == {"r": True}


@pytest.mark.parametrize("change, expected", [
    ("error-from-another-thread", CB.eAbortTaskDueToLcFailure),
    ("aborting", CB.eAbortTaskDueToUnexpectedCall),
    ("no-badge", CB.eAbortTaskDueToUnexpectedCall),
    ("shutdown", CB.eAbortTaskDueToUnexpectedCall),
    ("stopped", XC.eStopOrNOK),
    ("cleaned-up", XC.eAbortOrFailed),
])
def test_change_between_two_processings_of_a_task_without_errors_is_seen(capsys, change, expected):
    # The first processing finds no error and no observed task: the answer the next one
    # gives must still follow what changed since.
    o = bound(Emblem(tid=7))
    assert o._ProcErrors() is XC.eContinueOrOK and o.calls == []
    if change == "error-from-another-thread":
        _fatal_from_another_thread(o)
    elif change == "aborting":
        o.aborting = True  # a Python property of the owner, asked at every processing
    elif change == "no-badge":
        o.emblem = None
    elif change == "shutdown":
        o.proxy.shutdown = True
    elif change == "stopped":
        o.running = False
    else:
        o.CleanUp()
    answer = o._ProcErrors()
    if isinstance(expected, XC):
        assert answer is expected and o.calls == []
    else:
        assert answer is o.answer and [c for c, _ in o.calls] == [expected]
    assert o.mutex.TakeNowait() or change == "cleaned-up"  # nothing left held
    if change != "cleaned-up":
        o.mutex.Give()

"""The shared runtime state: one-time warnings about disabled subsystems, the booking of
keyboard interrupts, the main task's slot, the run-state object, and the one lock that
serialises them (injection included)."""

import sys
import threading

import pytest

from threadkit import join_all, until
from commontools import CC, D, EC, K, P, S, Attachable, cc, text, warned, warnings_logged
from _raz.fwssys.fwcore.lc.vitalstanding import _HCLZ
from _raz.fwssys.fwcore.lc.vitalstandingface import _HCSLZ

MSG_TEXT = text(K.eLogMsg_FwSubsysShare_TID_003)
TMR_TEXT = text(K.eLogMsg_FwSubsysShare_TID_001)
MP_TEXT = text(K.eLogMsg_FwSubsysShare_TID_002)


def with_annex(main, annexID):
    return main[:-1] + ":" + text(K.eMisc_Shared_FmtStr_012).format(text(annexID))


class TestDisabledSubsystemWarnings:
    def test_timer_is_warned_about_once_per_injection_cycle(self, shared, reports):
        assert cc._IsSubsysTmrDisabled() is True
        assert warnings_logged(reports) == [] and warned() is None
        assert [cc._WarnOnDisabledSubsysTmr() for _ in range(3)] == [True, True, True]
        assert warnings_logged(reports) == [(EC.UE_00239.name, TMR_TEXT)]
        assert warned() == [300]
        # De-injection forgets it: the next run warns afresh.
        CC._DepInjection(D.eDeInject)
        assert warned() is None
        assert cc._WarnOnDisabledSubsys(S.eTmr) is True
        assert len(warnings_logged(reports)) == 2

    def test_disabled_messaging(self, shared, policy, reports):
        policy._ConfigureRtePolicy(P.eDisableSubSystemMessaging)
        assert [cc._WarnOnDisabledSubsysMsg(), cc._WarnOnDisabledSubsys(S.eMsg)] == [True, True]
        assert cc._WarnOnDisabledSubsysMsg(bForce_=True) is True
        assert warnings_logged(reports) == [(EC.UE_00241.name, MSG_TEXT)] * 2
        assert warned() == [400]

    @pytest.mark.parametrize("annexID, expected", [
        (K.eMisc_Shared_Disabled_Subsys_MP, with_annex(MP_TEXT, K.eMisc_Shared_Disabled_Subsys_MP)),
        (None, MP_TEXT),
        ("eMisc_Shared_Disabled_Subsys_MP", MP_TEXT),  # a plain text is no text id
    ], ids=["text-id", "none", "plain-text"])
    def test_warning_with_an_annex(self, shared, policy, reports, annexID, expected):
        policy._ConfigureRtePolicy(P.eDisableSubSystemMultiProcessing)
        assert cc._WarnOnDisabledSubsysMP(annexID_=annexID) is True
        assert warnings_logged(reports) == [(EC.UE_00240.name, expected)]

    @pytest.mark.parametrize("sid", [S.eMP, S.eMsg, S.eLogging, S.eCore, 500], ids=repr)
    def test_enabled_or_unknown_subsystems_are_not_warned_about(self, shared, policy, reports, sid):
        disabled = not isinstance(sid, S)
        assert CC._WarnOnDisabledSubsys(sid, bForce_=True) is disabled
        assert warnings_logged(reports) == [] and warned() is None

    def test_checking_never_warns(self, shared, policy, reports):
        policy._ConfigureRtePolicy(P.eDisableSubSystemMessaging)
        assert cc._IsSubsysMsgDisabled() is True
        assert CC._CoreCommons__CheckOnDisabledSubsys(S.eMsg, bWarn_=False, bForce_=True) is True
        assert warnings_logged(reports) == [] and warned() is None

    def test_concurrent_warnings_log_one_line(self, shared, reports):
        start = threading.Barrier(8)

        def warn():
            start.wait(timeout=30)
            for _ in range(50):
                cc._WarnOnDisabledSubsysTmr()

        threads = [threading.Thread(target=warn) for _ in range(8)]
        for t in threads:
            t.start()
        join_all(threads)
        assert warnings_logged(reports) == [(EC.UE_00239.name, TMR_TEXT)]
        assert warned() == [300]


class TestKeyboardInterruptBooking:
    def test_count_and_urgent_warnings(self, shared, urgent):
        assert cc._BookKBI("first interrupt") == 1
        assert cc._BookKBI("second interrupt", bIgnoreWng_=True) == 2
        lines = urgent()
        assert len(lines) == 1 and lines[0].endswith("first interrupt")
        CC._DepInjection(D.eDeInject)
        assert CC._BookKBI(wngMsg_="third", bIgnoreWng_=True) == 3

    @pytest.mark.parametrize("cmd", [D.eInject, D.eReInject, D.eFinalize, D.eDontCare], ids=repr)
    def test_every_command_but_de_injection_restarts_the_count(self, shared, cmd):
        cc._BookKBI("x", True)
        cc._BookKBI("x", True)
        CC._DepInjection(cmd)
        assert cc._BookKBI("x", True) == 1

    def test_concurrent_bookings_each_get_their_own_number(self, shared):
        got = []
        start = threading.Barrier(8)

        def book():
            start.wait(timeout=30)
            got.extend(cc._BookKBI("x", bIgnoreWng_=True) for _ in range(100))

        threads = [threading.Thread(target=book) for _ in range(8)]
        for t in threads:
            t.start()
        join_all(threads)
        assert sorted(got) == list(range(1, 801))


class TestMainTaskSlot:
    def test_attached_task_is_answered_until_it_detaches(self, shared):
        task = Attachable()
        CC._SetMainXTask(task)
        assert CC._GetMainXTask() is task and CC._GetMainXTask() is task
        task.attached = False
        assert CC._GetMainXTask() is None
        task.attached = True  # dropped for good
        assert CC._GetMainXTask() is None and CC._CoreCommons__theMXT is None

    @pytest.mark.parametrize("clear", [lambda: CC._SetMainXTask(None), lambda: CC._DepInjection(D.eDeInject)],
                             ids=["set-none", "de-inject"])
    def test_slot_is_cleared(self, shared, clear):
        CC._SetMainXTask(Attachable())
        clear()
        assert CC._GetMainXTask() is None

    def test_injection_keeps_the_slot(self, shared):
        task = Attachable()
        CC._SetMainXTask(task)
        CC._DepInjection(D.eInject)
        assert CC._GetMainXTask() is task

    def test_failing_attachment_query_passes_and_frees_the_lock(self, shared):
        def fail():
            raise RuntimeError("facade gone")

        CC._SetMainXTask(Attachable(hook=fail))
        with pytest.raises(RuntimeError, match="facade gone"):
            CC._GetMainXTask()
        # Another thread gets the lock.
        t = threading.Thread(target=CC._SetMainXTask, args=(None,))
        t.start()
        join_all([t])
        assert CC._GetMainXTask() is None

    def test_attachment_query_may_call_back_into_the_shared_state(self, shared):
        seen = []
        task = Attachable(hook=lambda: seen.append(cc._BookKBI("x", True)))
        CC._SetMainXTask(task)
        assert CC._GetMainXTask() is task and seen == [1]


class TestRunState:
    def test_plain_object_until_a_hand_over(self, run_state):
        plain = CC._CoreCommons__rteSt
        if not isinstance(plain, _HCSLZ) or isinstance(plain, _HCLZ):
            pytest.skip("a run-state record was handed over earlier in this process")
        assert cc._HMDivCF() is plain and CC._HMDivCE() is plain
        assert not any(getattr(plain, q)() for q in
                       ("_HMLZAA", "_HMLZAB", "_HMLZAC", "_HMLZAD", "_HMLZAE", "_HMLZAF", "_HMLZAG", "_HMLZAH",
                        "_HMLZAJ"))

    def test_hand_over(self, run_state):
        record = _HCLZ()
        CC._HMDivCG(record)
        assert cc._HMDivCF() is record and isinstance(record, _HCSLZ)
        CC._HMDivCG(rs_=None)
        assert cc._HMDivCF() is None


def test_injection_waits_for_the_holder_of_the_lock(shared):
    """A thread inside a locked step keeps the lock across an injection that another thread
    has entered meanwhile: its two bookings are consecutive, and the injection's reset comes
    after them."""
    inside = []
    inject = CC._DepInjection
    entered = [False]

    def note(frame, event, arg):
        # Called just before the injection is. A plain store, and nothing after it that could
        # let the GIL go: the injector keeps the GIL from the mark into the lock's wait, which
        # gives it up, so a step that sees the mark has the injection waiting on the lock.
        if event == "c_call" and arg is inject:
            entered[0] = True

    def injector():
        sys.setprofile(note)
        try:
            inject(D.eInject)
        finally:
            sys.setprofile(None)

    injecting = threading.Thread(target=injector)

    def while_locked():
        if inside:
            return
        injecting.start()
        until(lambda: entered[0], "the injection's call")
        inside.append(cc._BookKBI("x", True))
        inside.append(cc._BookKBI("x", True))
        inside.append(injecting.is_alive())

    cc._BookKBI("x", True)
    CC._SetMainXTask(Attachable(hook=while_locked))
    CC._GetMainXTask()
    join_all([injecting])
    assert inside == [2, 3, True]
    assert cc._BookKBI("x", True) == 1

"""The log manager's data: configuration check, counters, maximum log times, the API lock
with its nesting count, the history of error entries, printing and clean-up."""

import threading
import time
from types import SimpleNamespace

import pytest

from rdtools import C, RecordingService, T

from _raz.fwssys.fwcore.logging import journalhubstore as jhs
from _raz.fwssys.fwcore.logging import journalterms as jt
from _raz.fwssys.fwcore.logging.journalitem import _JournalItem
from _raz.fwssys.fwerrh.logs import journalfault as jf
from _raz.fwssys.fwerrh.logs.faultjournal import _FatalLog

LT = jt._ELogType
Store = jhs._JournalHubStore


def boot(**change):
    """A start-up configuration that agrees with the logging configuration in force."""
    cfg = jt._LogConfig()
    values = dict(_fwLogLevel=cfg.logLevel, _userLogLevel=cfg.userLogLevel,
                  _isReleaseModeEnabled=cfg.isReleaseModeEnabled)
    values.update(change)
    return SimpleNamespace(**values)


@pytest.fixture
def store():
    s = Store(startupCfg_=boot())
    assert s.isValid
    yield s
    s.CleanUp()


@pytest.fixture
def log_config():
    """Restores the shared logging configuration that a test changes."""
    saved = jt._LogConfig()
    yield jt._LogConfig
    jt._LogConfig(bDieMode_=saved.isDieModeEnabled, bXcpMode_=saved.isExceptionModeEnabled,
                  logLevel_=saved.logLevel, userLogLevel_=saved.userLogLevel)


def entry(lt=LT.ERR, msg="m"):
    return _JournalItem(lt, shortMsg_=msg)


class Tracked:
    """Stands in for an entry or exception held by the store; records its clean-ups."""

    def __init__(self, name, log, store=None):
        self.name, self.log, self.store, self.isValid = name, log, store, True
        self.logType, self.isFreeLog = LT.ERR, False

    def _Adapt(self, **kw):
        pass

    def _clean(self, how):
        # The position it had in the history already holds nothing.
        held = self.store._JournalHubStore__al if self.store else None
        self.log.append((how, self.name, held is not None and self in held))

    def CleanUp(self):
        self._clean("CleanUp")

    def _ForceCleanUp(self):
        self._clean("_ForceCleanUp")


# ---- what the store relies on of the logging definitions --------------------------------------

@pytest.mark.parametrize("lt, non_error", [
    (LT.FREE, False), (LT.TRC, True), (LT.XINF, True), (LT.KPI, True), (LT.WNG_URGENT, True), (LT.ERR, False),
    (LT.XFTL, False), (LT.FTL_NERR, False),
])
def test_log_type_vocabulary(lt, non_error):
    assert lt.isNonError is non_error and lt._absValue == abs(lt.value)
    assert isinstance(lt._toLRLogType, T) and LT(lt.value) is lt


def test_counts_read_back_at_the_framework_values():
    for lt in (LT.FTL, LT.ERR, LT.WNG, LT.INF):
        assert lt._absValue == lt.value
    assert jt._LogUtil.GetLogTypeGroup(None) is None and jt._LogUtil.GetLogTypeGroup(LT.WNG_URGENT) is LT.WNG
    # An integer beyond 64 bits names no log type (and leaves no error behind).
    assert jt._LogUtil.GetLogTypeGroup(10**30) is None and jt._LogUtil.GetLogTypeGroup(-10**30) is None


# ---- construction and properties ------------------------------------------------------------

def test_a_fresh_store(store):
    keys = {m._absValue for m in LT.__members__.values()}
    assert set(store.counter) == keys and sum(store.counter.values()) == 0 and store.counter[9999] == 0
    assert (store.maxLogTime, store.firstFatalLog, store.subSeqXcp, store.pendingTaskID) == (0, None, None, None)
    assert store.logConf.isDieModeEnabled and store.isCompactOutputFormatEnabled is True
    assert str(store) == "" and store.ToString() == ""
    assert store._JournalHubStore__nl == 0 and store._JournalHubStore__al == []
    assert store._JournalHubStore__c is store.counter and store._JournalHubStore__cfg is store.logConf
    assert [getattr(store, "_JournalHubStore" + f) for f in ("__f", "__s", "__p", "__m")] == [None, None, None, 0]


@pytest.mark.parametrize("config, start, code", [
    (dict(bXcpMode_=False), {}, "VFE_00986"),
    (dict(bDieMode_=False), dict(_userLogLevel=None), "VFE_00986"),  # the modes come first
    ({}, dict(_userLogLevel=jt._ELogLevel.eFatal), "VFE_00462"),
    ({}, dict(_fwLogLevel=None, _userLogLevel=None, _isReleaseModeEnabled=None), "VFE_00462"),
    ({}, dict(_isReleaseModeEnabled=True), "VFE_00462"),
])
def test_a_refused_configuration(log_config, reports, config, start, code):
    if config:
        log_config(**config)
    reports.clear()
    s = Store(boot(**start))
    assert reports.codes() == [code]
    assert (s.isValid, s.logConf, s.counter, s.maxLogTime, s._JournalHubStore__al) == (False, None, None, None, None)
    fields = ("__f", "__s", "__c", "__p", "__l", "__nl", "__al", "__sw", "__m", "__me", "__cfg", "__rda")
    assert [getattr(s, "_JournalHubStore" + f) for f in fields] == [None] * 12
    s.CleanUp()


def test_a_start_up_configuration_that_cannot_be_read():
    with pytest.raises(AttributeError):
        Store(SimpleNamespace(_fwLogLevel=jt._LogConfig().logLevel))


def test_setters_keep_what_they_replace(store):
    first, second = entry(), entry()
    store.firstFatalLog = first
    store.firstFatalLog = second
    xcp = jf._JournalFaultFatal(shortMsg_="subsequent")
    store.subSeqXcp = xcp
    store.SetPendingTaskID(7)
    store.SetPendingTaskID(None)
    assert store.firstFatalLog is second and first.isValid and store.subSeqXcp is xcp and store.pendingTaskID is None


def test_max_log_times(store):
    store.UpdateMaxLogTime(bRestart_=True)
    assert store.maxLogTime == 0
    store.UpdateMaxLogTime(bRestart_=True)
    time.sleep(0.015)
    store.UpdateMaxLogTime()
    longest = store.maxLogTime
    assert longest >= 15
    store.UpdateMaxLogTime(bRestart_=True)
    store.UpdateMaxLogTime()
    assert store.maxLogTime >= longest  # never lowered
    store.UpdateMaxLogTime(bRestart_=True)
    time.sleep(0.02)
    before = store.maxLogTime
    store.UpdateMaxLogTime(bFaultJournalTime_=True)
    assert store.maxLogTime == before and store._JournalHubStore__me >= 20


# ---- API lock ----------------------------------------------------------------------------------

@pytest.mark.timeout(60)
def test_nesting_and_full_unlock(store):
    for n in (1, 2, 3):
        store.LockApi()
        assert store._JournalHubStore__nl == n
    got = threading.Event()

    def other():
        store.LockApi()
        got.set()
        store.UnlockApi()

    t = threading.Thread(target=other)
    t.start()
    assert not got.is_set()
    store.UnlockApi(bFullUnlock_=True)
    assert got.wait(timeout=10)
    t.join(timeout=10)
    assert not t.is_alive() and store._JournalHubStore__nl == 0


def test_lock_flags(store):
    store.LockApi(True, True)  # the full-unlock flag is ignored when locking
    assert store._JournalHubStore__nl == 1
    store.UnlockApi()
    store.UnlockApi(bFullUnlock_=True)  # free already: nothing changes
    assert store._JournalHubStore__nl == 0
    with pytest.raises(RuntimeError):
        store.UnlockApi()


def test_the_api_lock_field_is_the_lock_of_lock_api(store):
    lock = store._JournalHubStore__l
    store.LockApi()
    taken = []
    t = threading.Thread(target=lambda: taken.append(store._JournalHubStore__l.acquire(False)))
    t.start()
    t.join(timeout=10)
    assert taken == [False] and lock._is_owned()
    store.UnlockApi()
    with lock:
        assert lock._is_owned()
    assert not lock._is_owned()
    with pytest.raises(RuntimeError):
        lock.release()


@pytest.mark.timeout(60)
def test_a_thread_that_holds_no_level_cannot_give_one_back(store):
    store.LockApi()
    errors = []

    def other():
        for full in (False, True):
            try:
                store.UnlockApi(bFullUnlock_=full)
            except RuntimeError as e:
                errors.append(e)

    t = threading.Thread(target=other)
    t.start()
    t.join(timeout=10)
    assert len(errors) == 2 and store._JournalHubStore__nl == 1
    store.UnlockApi()


# ---- history -------------------------------------------------------------------------------

def test_add_journal_item(store, reports):
    reports.clear()
    dead = entry()
    dead.CleanUp()
    store.AddJournalItem(None)
    store.AddJournalItem(dead)
    store.AddJournalItem(42)
    assert reports.codes() == ["VFE_00466"] * 3 and store._JournalHubStore__al == []
    info = entry(LT.INF)
    store.AddJournalItem(info)
    assert store._JournalHubStore__al == [] and info.uniqueID == 0
    err, kept, free = entry(), entry(LT.FTL), entry(LT.FREE)
    kept._Adapt(uniqueID_=99)
    free._Adapt(uniqueID_=98)
    store.AddJournalItem(err)
    store.AddJournalItem(kept, doAddOnly_=True)
    store.AddJournalItem(free)
    store.AddJournalItem(err)  # twice stands twice
    assert store._JournalHubStore__al == [err, kept, free, err]
    assert err.uniqueID > 0 and (kept.uniqueID, free.uniqueID) == (99, 98) and reports.codes() == ["VFE_00466"] * 3


def test_the_history_keeps_its_newest_entries(store):
    entries = [entry(msg=str(i)) for i in range(Store.__dict__.get("kHistoryCapacity", 1000) + 5)]
    for e in entries:
        store.AddJournalItem(e)
    held = store._JournalHubStore__al
    assert len(held) == 1000 and held[0] is entries[5] and held[-1] is entries[-1]
    assert store._droppedLogHistoryCount == 5
    assert not any(e.isValid for e in entries[:5]) and all(e.isValid for e in entries[5:])


def test_clear_log_history(store):
    log = []
    store.firstFatalLog = Tracked("first", log)
    store.subSeqXcp = Tracked("subseq", log)
    for n in "abc":
        store.AddJournalItem(Tracked(n, log, store))
    store.counter[60] += 3
    store.SetPendingTaskID(5)
    store.LockApi()
    store._ClearLogHistory()
    assert log == [("CleanUp", "first", False), ("CleanUp", "subseq", False),
                   ("CleanUp", "c", False), ("CleanUp", "b", False), ("CleanUp", "a", False)]
    assert (store.firstFatalLog, store.subSeqXcp, store.pendingTaskID, len(store.counter)) == (None, None, None, 0)
    assert store._JournalHubStore__nl == 1 and store.isValid and store.counter[60] == 0
    store.UnlockApi()
    store._ClearLogHistory()  # an empty history


class OwnEntry(_JournalItem):
    """A runtime entry of a Python class, its clean-up replaced as the case says."""


@pytest.mark.parametrize("where", ["instance", "class"])
def test_a_replaced_entry_clean_up_is_what_the_history_calls(store, monkeypatch, where):
    log = []
    own, plain = OwnEntry(LT.ERR, shortMsg_="own"), entry(msg="plain")
    if where == "instance":
        own.CleanUp = lambda: log.append("own")
    else:
        monkeypatch.setattr(OwnEntry, "CleanUp", lambda self: log.append(self.shortMessage))
    store.AddJournalItem(own)
    store.AddJournalItem(plain)
    store._ClearLogHistory()
    # The replacement ran in place of the runtime's own; the plain entry is cleaned up.
    assert log == ["own"] and own.isValid and not plain.isValid


class Seen(Tracked):
    """An entry that, at its clean-up, notes the history as the store shows it; the entry
    named "b" adds a newer entry meanwhile."""

    def _clean(self, how):
        held = self.store._JournalHubStore__al
        self.log.append((how, self.name, held and [None if e is None else e.name for e in held]))
        if self.name == "b":
            self.store.AddJournalItem(Seen("late", self.log, self.store))


@pytest.mark.parametrize("clean, how, late_left", [("_ClearLogHistory", "CleanUp", True),
                                                    ("CleanUp", "_ForceCleanUp", False)])
def test_the_history_is_walked_from_its_newest_entry(clean, how, late_left):
    s = Store(boot())
    log = []
    for n in "abc":
        s.AddJournalItem(Seen(n, log, s))
    getattr(s, clean)()
    # Each position holds none when its entry's turn comes; an entry added meanwhile stays.
    assert log[:3] == [(how, "c", ["a", "b", None]), (how, "b", ["a", None, None]),
                       (how, "a", [None, None, None, "late"])]
    if late_left:
        assert len(log) == 3 and [e.name for e in s._JournalHubStore__al] == ["late"]
    else:
        assert log[3][:2] == ("_ForceCleanUp", "late") and s._JournalHubStore__al is None
    s.CleanUp()


# ---- printing ------------------------------------------------------------------------------

@pytest.fixture
def service(agent):
    svc = RecordingService()
    agent._AActivate()
    agent._ADeactivate(True, lrds_=svc)
    return svc


def test_lm_print(agent, service):
    s = Store(boot())
    try:
        assert s._JournalHubStore__rda is agent
        e = entry(LT.ERR, "printed")
        x = jf._JournalFaultFatal(shortMsg_="fatal one")
        empty = jf._JournalFault(initByFE_=1)
        records = [e._journalLine, x._enclosedFatalEntry._journalLine]
        service.added.clear()  # the lines printed while making them
        service.records.clear()
        for buf, color in [(None, None), (42, C.RED), (empty, None), (e, C.GREEN), (x, None), ("text", C.RED)]:
            s.LMPrint(buf, color)
        texts = [a[0] for a in service.added]
        assert texts[:3] == ["", "42", ""] and texts[5] == "text"
        assert "printed" in texts[3] and "fatal one" in texts[4]
        assert service.records[3] is records[0] and service.records[4] is records[1]
        assert [a[1] for a in service.added] == [C.NONE, C.RED, C.NONE, C.RED, C.RED, C.RED]
        assert service.added[4][2] is T.LR_FTL and e.isValid  # an error entry outlives its printed record
    finally:
        s.CleanUp()


def test_the_road_of_error_requests(agent, service):
    """Counts, history, first fatal log and print, the way the log manager uses its data."""
    s = Store(boot())
    try:
        for lt, msg in [(LT.ERR, "e1"), (LT.FTL, "f1"), (LT.WNG, "w1"), (LT.FTL, "f2"), (LT.XERR, "e2")]:
            e = _FatalLog(lt, 5, shortMsg_=msg) if lt is LT.FTL else entry(lt, msg)
            s.LockApi()
            s.counter[e.logType._absValue] += 1
            s.AddJournalItem(e)
            if e.isFatalError and s.firstFatalLog is None:
                s.firstFatalLog = e._Clone()
            s.LMPrint(e, C.RED)
            s.UnlockApi()
        assert [s.counter[t.value] for t in (LT.FTL, LT.ERR, LT.WNG, LT.INF)] == [2, 2, 1, 0]
        assert [e.shortMessage for e in s._JournalHubStore__al] == ["e1", "f1", "f2", "e2"]
        assert s.firstFatalLog.shortMessage == "f1" and s.firstFatalLog.isValid and s.firstFatalLog.isFatalError
        assert len({e.uniqueID for e in s._JournalHubStore__al}) == 4
        assert [a[2] for a in service.added] == [T.LR_ERR, T.LR_FTL, T.LR_WNG, T.LR_FTL, T.LR_ERR]
        assert s._JournalHubStore__nl == 0
    finally:
        s.CleanUp()


# ---- clean-up ------------------------------------------------------------------------------

def test_clean_up(reports):
    log = []
    s = Store(boot())
    s.firstFatalLog = Tracked("first", log)
    s.subSeqXcp = Tracked("subseq", log)
    fatal = _FatalLog(LT.FTL, 5, shortMsg_="held")
    s.AddJournalItem(fatal)
    s.AddJournalItem(Tracked("newest", log, s))
    s.LockApi()
    s.LockApi()
    reports.clear()
    s.CleanUp()
    assert log == [("CleanUp", "first", False), ("CleanUp", "subseq", False), ("_ForceCleanUp", "newest", False)]
    assert not fatal.isValid
    assert (s.isValid, s.counter, s.firstFatalLog, s.subSeqXcp, s.logConf, s.maxLogTime, s.pendingTaskID) == (
        False, None, None, None, None, None, None)
    assert (s._JournalHubStore__nl, s._JournalHubStore__al, s._JournalHubStore__sw, s._JournalHubStore__rda) == (
        None, None, None, None)
    assert [getattr(s, "_JournalHubStore" + f) for f in ("__f", "__s", "__c", "__p", "__m", "__cfg")] == [None] * 6
    for op in (s.LockApi, s.UnlockApi, s._ClearLogHistory, s.UpdateMaxLogTime, lambda: s.LMPrint("x"), s.CleanUp,
               s._CleanUp):
        op()
    assert s.isCompactOutputFormatEnabled is True and reports.codes() == []


@pytest.mark.timeout(60)
def test_clean_up_waits_for_the_thread_that_holds_the_lock():
    s = Store(boot())
    holding, release = threading.Event(), threading.Event()
    errors = []

    def holder():
        try:
            s.LockApi()
            holding.set()
            release.wait(timeout=10)
            s.UnlockApi()
        except Exception as e:  # noqa: BLE001
            errors.append(e)

    t = threading.Thread(target=holder)
    t.start()
    assert holding.wait(timeout=10)
    cleaner = threading.Thread(target=s.CleanUp)
    cleaner.start()
    release.set()
    for th in (t, cleaner):
        th.join(timeout=10)
        assert not th.is_alive()
    assert errors == [] and not s.isValid
    s.LockApi()  # a cleaned store has no lock to take


@pytest.mark.timeout(60)
def test_history_under_many_threads(store):
    stop = threading.Event()

    def adder():
        while not stop.is_set():
            store.AddJournalItem(entry())

    threads = [threading.Thread(target=adder) for _ in range(3)]
    for t in threads:
        t.start()
    for _ in range(20):
        store._ClearLogHistory()
    stop.set()
    for t in threads:
        t.join(timeout=10)
        assert not t.is_alive()
    assert len(store._JournalHubStore__al) <= 1000


def test_fields_set_to_none_hold_nothing(store):
    store.subSeqXcp = jf._JournalFaultImplError(shortMsg_="later")
    store.subSeqXcp = None
    store.firstFatalLog = None
    assert (store.subSeqXcp, store.firstFatalLog) == (None, None)
    store._ClearLogHistory()
    store.CleanUp()
    assert not store.isValid

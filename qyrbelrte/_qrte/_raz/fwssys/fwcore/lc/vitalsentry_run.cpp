// The guard thread: its start, the manager's set-up run on it, the loop with the alive
// supervision of the monitor and the coordinated-shutdown gates, its stop and join.
//
// The thread holds no lock between its steps; the fields it shares with other threads
// (`__h`, `__s`, `__msr`, the state) are single loads and stores. Everything it calls that
// may raise is caught at the thread body: an exception is reported with its traceback, a
// held semaphore is always given, so a start request never waits for ever.
#include <algorithm>
#include <chrono>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobstateepoch.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/lcmn/vitalwatchcore.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/runvitality.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalbrokerterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalchief.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalhaltcoord.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalchiefface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalchief_exit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalsentry.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalwatchboard.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journalterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/faultcatcher_entry.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/logs/faultjournal.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxkit.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

namespace {

constexpr const char* kSentryModule = "qyrbelrte._qrte._raz.fwssys.fwcore.lc.vitalsentry";
constexpr int64_t kGatePollMS = 20;

// The Python class `_VitalSentry` (kept for the life of the process).
py::handle SentryClass() {
  static pyx::OnceObject cls;
  return cls.Get([] { return pyx::ImportAttr(kSentryModule, "_VitalSentry"); });
}

// A class constant of `_VitalSentry` as the Python class holds it now (tests may set them).
py::object ClassConst(const pyx::Name& name_) {
  PyObject* v = PyObject_GetAttr(SentryClass().ptr(), name_.get());
  if (v) return py::reinterpret_steal<py::object>(v);
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
  PyErr_Clear();
  return py::none();
}

const pyx::Name kMinOffset{"_VitalSentry__MIN_OFFSET_RELATIVE_TO_LC_MON_CYCLE"};
const pyx::Name kFailOnAlarm{"_VitalSentry__bSET_LC_FAILURE_UPON_LC_MON_ALIVE_ALARM"};
const pyx::Name kIgnoreMainState{"_VitalSentry__bIGNORE_MRBL_STATE_UPON_LC_MON_ALIVE_ALARM"};

// The shutdown-request enumeration (kept for the life of the process).
py::handle SDRequestClass() {
  static pyx::OnceObject cls;
  return cls.Get([] { return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.lc.vitalbrokerterms", "_ELcSDRequest"); });
}

// The host's semaphore is asked by name at each use (the host's module); the runtime's own
// semaphore class is resolved once.
bool IsHostSemaphore(py::handle sem_) {
  static pyx::OnceObject own;
  return pyx::IsInstance(sem_, pyx::ImportAttr("threading", "Semaphore")) ||
         pyx::IsInstance(sem_, own.Get([] {
           return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.ipcp.lockkitbasis", "_PySemaphore");
         }));
}

_LcMonitorImpl& Mon(py::handle mon_) {
  if (auto* m = pyx::As<_LcMonitorImpl>(mon_)) return *m;
  return mon_.cast<_LcMonitorImpl&>();
}

// The runtime's own monitor, not a subclass that may script its answers: its flags and
// samples are read in C++ without their Python surface.
_LcMonitorImpl* OwnMonitor(py::handle mon_) { return pyx::As<_LcMonitorImpl>(mon_, pyx::exactly); }

// The class's version tag (renewed by the host, under the GIL, whenever the class or a base
// changes; 0 while it has none). Read under the GIL only: the host writes it as a plain word.
unsigned int ClassTag(py::handle cls_) {
  PYX_ASSERT_GIL();
  return pyx::refdetail::VersionTag(reinterpret_cast<PyTypeObject*>(cls_.ptr()));
}

// An alarm that ends the alive step without acting: the class's switch says an alarm is not
// to fail the lifecycle, there is no main record, or the main task still runs (unless the
// class says to ignore its state).
bool AlarmIsBenign(_LcMonitorImpl& m_) {
  if (!pyx::Truth(ClassConst(kFailOnAlarm))) return true;
  py::object mainTLB = m_._mainTLB();
  if (mainTLB.is_none()) return true;
  if (pyx::Truth(ClassConst(kIgnoreMainState))) return false;
  static const hopkit::FlagRow<_LcTLB> running{"isRunning", &_LcTLB::isRunning};
  return hopkit::Flag(running, mainTLB);
}

// An error entry's `isValid`.
bool SentryErrorValid(py::handle err_) {
  static const hopkit::FlagRow<_JournalItem> row{"isValid", &_JournalItem::isValid};
  return hopkit::Flag(row, err_);
}

// Reports what ended a step of the guard thread abnormally (code `code_`), with its
// traceback. Runs in the thread body's handlers: it never throws.
void ReportAbnormalEnd(_EFwErrorCode code_) {
  try {
    throw;
  } catch (const py::error_already_set& e) {
    report::Fatal(code_, pyx::FormatException(e));
  } catch (const std::exception& e) {
    report::Fatal(code_, e.what());
  }
}

// The host thread `thread_` is alive (is_alive through the exit-safe path: the call runs
// the host's Python code on a thread that may be ended at exit).
bool HostThreadAlive(py::handle thread_) {
  py::object alive = pyx::ExitSafeCallMethod(thread_, "is_alive");
  if (!alive) throw py::error_already_set();
  return pyx::Truth(alive);
}

}  // namespace

int64_t _VitalSentry::PhaseBudgetMS(py::handle mon_) {
  // The budget is a member a monitor's class (or a stand-in) may replace: asked by name
  // unless the monitor keeps the runtime's own.
  static const pyx::Hop<_LcMonitorImpl> hop("_GetPerShutdownPhaseTotalWaitTimespanMS");
  if (hop.Native(mon_)) return _LcMonitorImpl::_GetPerShutdownPhaseTotalWaitTimespanMS();
  const char* kName = hop.name().c_str();
  py::object op = pyx::IsNone(mon_) ? py::object(py::none()) : pyx::Attr(mon_, kName, pyx::orValue(py::none()));
  static pyx::OnceObject monitorClass;
  if (op.is_none())
    op = pyx::Attr(monitorClass.Get([] {
                       return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.lc.lcmn.vitalwatchcore", "_LcMonitorImpl");
                     }),
                     kName, pyx::orValue(py::none()));
  if (op.is_none()) return _LcMonitorImpl::_GetPerShutdownPhaseTotalWaitTimespanMS();
  return std::max<int64_t>(0, pyx::IndexAsInt64(op()));
}

std::string _VitalSentry::ThreadName() const {
  py::object thread = f_.Get(kH);
  if (!thread.is_none()) {
    py::object name = pyx::Attr(thread, "name", pyx::orValue(py::none()));  // the host thread's
    if (PyUnicode_Check(name.ptr())) return pyx::Str(name);
  }
  return _CoreWordingVault::GetText(_ECoreWordingKey::eLogMsg_VitalSentry_TID_004);
}

void _VitalSentry::SetState(_EVitalSentryState s_) {
  int32_t cur = mst_.load(std::memory_order_acquire);
  while (cur != kNoState && !mst_.compare_exchange_weak(cur, static_cast<int32_t>(s_), std::memory_order_acq_rel)) {
  }
}

bool _VitalSentry::_isGStarted() const {
  if (_isInvalid()) return false;
  std::optional<_EVitalSentryState> s = _state();
  return s && static_cast<int32_t>(*s) >= static_cast<int32_t>(_EVitalSentryState::ePendingRun);
}

void _VitalSentry::GiveHeldSemaphore() {
  // The field's own reference: a clean-up meanwhile leaves the semaphore to this thread.
  py::object sem = f_.Exchange(kS, py::none());
  if (sem && !sem.is_none()) {
    py::object done = pyx::ExitSafeCallMethod(sem, "release");
    if (!done) throw py::error_already_set();
  }
  handOff_.Set();
}

// ---- start, stop, join --------------------------------------------------------------------

bool _VitalSentry::_GStart(py::handle semStartStop_, py::handle vitalChiefSetupRunner_) {
  std::optional<std::pair<_EFwErrorCode, _EFwErrorCode>> refusal;
  if (!f_.IsNone(kH)) refusal = {_EFwErrorCode::VFE_00354, _EFwErrorCode::FE_LCSF_042};
  else if (!IsHostSemaphore(semStartStop_)) refusal = {_EFwErrorCode::VFE_00355, _EFwErrorCode::FE_LCSF_043};
  else if (vitalChiefSetupRunner_.is_none()) refusal = {_EFwErrorCode::VFE_00356, _EFwErrorCode::FE_LCSF_044};
  if (refusal) {
    report::Fatal(refusal->first);
    _LcFailure::CheckSetLcSetupFailure(refusal->second);
    return false;
  }
  if (_isInvalid()) return false;
  const std::string name = _CoreWordingVault::GetText(_ECoreWordingKey::eLogMsg_VitalSentry_TID_004);
  // The target keeps the guard alive while the thread runs; the host drops it at the end.
  py::object self = PySelfOf(*this);
  py::object body = pyx::MakeCallable([self]() { self.cast<_VitalSentry&>().ThreadBody(); });
  py::object thread = pyx::HostThreadClass()(py::arg("target") = body, py::arg("name") = name);
  f_.Set(kS, py::reinterpret_borrow<py::object>(semStartStop_));
  f_.Set(kH, thread);
  SetState(_EVitalSentryState::ePendingRun);
  f_.Set(kMsr, py::reinterpret_borrow<py::object>(vitalChiefSetupRunner_));
  // Marked before the host's start: a Ctrl+C in the host's wait for the new thread leaves a
  // thread that runs, and whoever undoes the start waits for its hand-off.
  launched_.store(true, std::memory_order_release);
  if (!_JobKit::_StartHThread(thread)) {
    launched_.store(false, std::memory_order_release);
    // Nothing will give the semaphore: the caller must not wait for it.
    f_.Set(kS, py::none());
    SetState(_EVitalSentryState::eFailed);
    _LcFailure::CheckSetLcSetupFailure(_EFwErrorCode::FE_LCSF_045);
    return false;
  }
  // The thread runs: the caller waits for its hand-off whatever the failure record holds.
  return true;
}

void _VitalSentry::_GStop(py::handle semStartStop_) {
  if (f_.IsNone(kH) || !_isGRunning() || !f_.IsNone(kS)) return;
  f_.Set(kS, py::reinterpret_borrow<py::object>(semStartStop_));
  SetState(_EVitalSentryState::ePendingStop);
}

void _VitalSentry::_GJoin() {
  if (_isInvalid() || f_.IsNone(kH) || !_isGStarted() || _isGStopped() || _isGFailed()) return;
  JoinFor(std::chrono::milliseconds(JoinBudgetMS(f_.Get(kM))));
}

bool _VitalSentry::JoinFor(std::chrono::milliseconds span_) {
  const auto deadline = std::chrono::steady_clock::now() + span_;
  py::object thread = f_.Get(kH);
  if (!Launched()) return true;
  // The guard thread itself (the manager's final stop runs on it) never waits for its end.
  if (!thread.is_none() && _JobKit::IsCurPyThread(thread)) return true;
  // On the end of the body, not the host's join: a Ctrl+C on the main thread raises from
  // the wait's slices, and the host's join, interrupted, would mark a thread that still runs
  // as ended.
  if (!ended_.WaitUntil(deadline)) return false;
  return thread.is_none() || AwaitHostThreadEnd(thread, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                            deadline - std::chrono::steady_clock::now()));
}

bool _VitalSentry::AwaitEnd(std::chrono::milliseconds span_) {
  if (!Launched()) return true;
  py::object thread = f_.Get(kH);
  if (!thread.is_none() && _JobKit::IsCurPyThread(thread)) return false;
  return ended_.Wait(span_);
}

bool _VitalSentry::AwaitHostThreadEnd(py::handle thread_, std::chrono::milliseconds span_) {
  // The body has returned: what is left is the host's own end of the thread, a moment.
  constexpr std::chrono::milliseconds kStep{1};
  const auto deadline = std::chrono::steady_clock::now() + std::max(span_, std::chrono::milliseconds(1000));
  while (HostThreadAlive(thread_)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pyx::SleepNoGil(kStep);
  }
  return true;
}

bool _VitalSentry::AwaitHandOff(std::chrono::milliseconds span_) {
  if (!Launched()) return true;
  return handOff_.Wait(span_);
}

void _VitalSentry::_GShutdownAfterFailedSetup(py::handle lcMon_) {
  if (_isInvalid() || !_isGFailed() || !py::isinstance<_LcMonitorImpl>(lcMon_)) return;
  py::object thread = f_.Get(kH);
  if (thread.is_none() || _JobKit::IsCurPyThread(thread)) return;
  // A failed set-up gives the semaphore just before its thread returns.
  if (!JoinFor(std::chrono::milliseconds(PhaseBudgetMS(lcMon_)))) {
    report::UrgentWarning("lifecycle guard: thread '" + ThreadName() + "' did not end within " +
                              std::to_string(PhaseBudgetMS(lcMon_)) +
                              " ms of its failed set-up; the shutdown goes on without it",
                          true);
  }
  GateStep(lcMon_);
}

// ---- the thread ---------------------------------------------------------------------------

void _VitalSentry::ThreadBody() {
  // Whatever way the body is left, the start request and the joins go on.
  struct Ended {
    _VitalSentry& g;
    ~Ended() {
      g.handOff_.Set();
      g.ended_.Set();
    }
  } ended{*this};
  SetState(_EVitalSentryState::eRunning);
  bool passed = false;
  try {
    passed = SetupRun();
  } catch (...) {
    ReportAbnormalEnd(_EFwErrorCode::FE_LCSF_046);
    passed = SetupFailed();
  }
  if (!passed) {
    GiveHeldSemaphore();
    RunLeftUndo();
    return;
  }
  try {
    Loop();
  } catch (...) {
    ReportAbnormalEnd(_EFwErrorCode::FE_00376);
  }
  GiveHeldSemaphore();
  SetState(_EVitalSentryState::eDone);
  RunLeftUndo();
}

bool _VitalSentry::LeaveUndo(py::object undo_) {
  leftUndo_.Set(0, std::move(undo_));
  int8_t none = 0;
  if (undoState_.compare_exchange_strong(none, 1, std::memory_order_acq_rel)) return true;
  leftUndo_.Take(0);
  return false;
}

void _VitalSentry::RunLeftUndo() {
  if (undoState_.exchange(2, std::memory_order_acq_rel) != 1) return;
  py::object undo = leftUndo_.Take(0);
  if (undo.is_none()) return;
  try {
    undo();
  } catch (...) {
    ReportAbnormalEnd(_EFwErrorCode::FE_LCSF_046);
  }
}

bool _VitalSentry::SetupFailed() {
  report::UserError(_EFwErrorCode::VUE_00032);
  SetState(_EVitalSentryState::eFailed);
  if (_LcFailure::IsLcErrorFree()) _LcFailure::CheckSetLcSetupFailure(_EFwErrorCode::FE_LCSF_046);
  GiveHeldSemaphore();
  return false;
}

bool _VitalSentry::SetupRun() {
  py::object runner = f_.Get(kMsr), mi = f_.Get(kMi);
  if (runner.is_none()) {
    _LcFailure::CheckSetLcSetupFailure(_EFwErrorCode::FE_LCSF_045);
    SetState(_EVitalSentryState::eFailed);
    GiveHeldSemaphore();
    return false;
  }
  if (mi.is_none()) return SetupFailed();  // cleaned up meanwhile
  using Runner = _LcManager::_VitalChiefSetupRunner;
  static const pyx::Hop<Runner> p("_p"), a("_a"), m("_m"), bS("_bS");
  static const hopkit::FlagRow<Runner> succeeded{"isVitalChiefSetupRunnerSucceeded",
                                                 &Runner::isVitalChiefSetupRunnerSucceeded};
  auto field = [&runner](const pyx::Hop<Runner>& h_, Runner::Field i_) {
    if (Runner* r = h_.Native(runner)) return r->Get(i_);
    return pyx::Attr(runner, h_.name());
  };
  py::object answer = mi.cast<_TILcManager&>()._HMBS(field(p, Runner::kP), field(a, Runner::kA), field(m, Runner::kM));
  if (Runner* r = bS.Native(runner)) r->Set(Runner::kBS, answer);
  else if (PyObject_SetAttr(runner.ptr(), bS.name().get(), answer.ptr()) != 0) throw py::error_already_set();
  if (!hopkit::Flag(succeeded, runner) || !_LcFailure::IsLcErrorFree())
    return SetupFailed();
  GiveHeldSemaphore();
  return true;
}

// A stretch of quiet cycles: everything a full cycle read that a quiet one takes as it
// was, and the references that keep what it reads alive (dropped with the GIL held).
struct _VitalSentry::Quiet {
  py::object mon, data;
  _LcMonitorImpl* m = nullptr;
  _LcMonData* d = nullptr;
  std::shared_ptr<_LcDynamicTLB> held;  // the main record's dynamic record, held in C++
  const _LcDynamicTLB* rec = nullptr;
  QuietBasis basis;
  uint64_t cfg = 0, sd = 0, records = 0, stores = 0;
  int32_t flags = 0;
  unsigned int tag = 0;
  int64_t counter = 0, alarm = 0;
};

void _VitalSentry::Loop() {
  using Flag = _LcMonitorImpl::_ELcMonStateFlag;
  const auto has = [](int32_t mask_, Flag f_) { return (mask_ & static_cast<int32_t>(f_)) != 0; };
  while (_isGRunning()) {
    // Read before the cycle's looks: a step of the shutdown meanwhile (the coordinated
    // shutdown enabled, a failure left for this cycle) ends the pause after it.
    const uint64_t seen = jobstate::ShutdownEpoch();
    py::object mgr = f_.Get(kMi);
    if (!mgr.is_none()) {
      auto* tif = pyx::As<_TILcManager>(mgr);
      (tif ? *tif : mgr.cast<_TILcManager&>())._TIFOnGuardCycle();
    }
    py::object mon = f_.Get(kM);
    QuietBasis basis;
    if (!mon.is_none()) {
      _LcMonitorImpl& m = Mon(mon);
      bool enabled = false;
      if (OwnMonitor(mon)) {
        // One read of the flags; the sample itself finds out whether there is a main record.
        const int32_t state = m.PeekState();
        if (state != 0 && has(state, Flag::ebfCoordSDByMR)) AliveStep(mon, &basis);
        enabled = has(m.PeekState(), Flag::ebfCoordSDMode);
      } else {
        if (!m._isCsdsIdle() && !m._mainTLB().is_none() && m._isCsdsByMR()) AliveStep(mon);
        enabled = m._isCsdsEnabled();
      }
      if (enabled) {
        GateStep(mon);
        return;
      }
    }
    const uint64_t cfg = cfg_.load(std::memory_order_acquire);
    py::object period = f_.Get(kF);
    if (period.is_none()) continue;
    // The cycle's period at most, as the sleep took it (an integer above 0, else 1 ms).
    int64_t ms = 1;
    if (PyLong_Check(period.ptr())) {
      int overflow = 0;
      const long long v = PyLong_AsLongLongAndOverflow(period.ptr(), &overflow);
      if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
      if (overflow > 0) ms = 86400000;
      else if (overflow == 0 && v > 0) ms = std::min<long long>(v, 86400000);
    }
    Quiet q;
    if (!basis.ok || !ArmQuiet(q, mgr, mon, basis, seen)) {
      jobstate::AwaitShutdownChange(seen, std::chrono::milliseconds(ms));
      continue;
    }
    q.cfg = cfg;
    // The cycles that find the number moved (or the alarm as harmless as the last full
    // cycle found it) and nothing else changed wait without the GIL and hold it only for
    // their few reads of C++ state and of the class's tag; the first that finds a change
    // leaves the rest of its cycle to a full one.
    do {
      pyx::GilRelease nogil;
      jobstate::AwaitShutdownChange(q.sd, std::chrono::milliseconds(ms));
    } while (QuietCycle(q));
  }
}

bool _VitalSentry::ArmQuiet(Quiet& q_, py::handle mgr_, py::handle mon_, const QuietBasis& basis_, uint64_t seen_) {
  // The runtime's own manager, whose cycle step only takes a failure left for it (which
  // moves the shutdown count), and its own monitor and records.
  if (!pyx::As<_LcManager>(mgr_, pyx::exactly)) return false;
  q_.m = OwnMonitor(mon_);
  if (!q_.m) return false;
  py::object main = q_.m->_mainField();
  auto* tlb = pyx::As<_LcTLB>(main, pyx::exactly);
  if (!tlb) return false;
  q_.held = tlb->DynamicHeld();
  q_.rec = q_.held.get();
  q_.data = f_.Get(kMd);
  q_.d = pyx::As<_LcMonData>(q_.data, pyx::exactly);
  if (!q_.rec || !q_.d) return false;
  q_.mon = py::reinterpret_borrow<py::object>(mon_);
  q_.basis = basis_;
  q_.sd = seen_;
  q_.flags = q_.m->PeekState();
  q_.records = lcrecords::Epoch();
  q_.stores = q_.d->StoreCount();
  q_.tag = ClassTag(SentryClass());
  q_.counter = q_.rec->RunNumberNoGil();
  py::object ac = q_.d->aliveCounter(), aac = q_.d->aliveAlarmCounter();
  // The record holds what the step stored: the run number and the alarm count as integers.
  if (q_.tag == 0 || q_.counter == _LcDynamicTLB::kNoRunNumber || !PyLong_CheckExact(aac.ptr()) ||
      !PyLong_CheckExact(ac.ptr()) || !pyx::Equal(ac, py::int_(q_.counter)))
    return false;
  q_.alarm = pyx::IndexAsInt64(aac);
  return _isGRunning() && jobstate::ShutdownEpoch() == seen_;
}

bool _VitalSentry::QuietCycle(Quiet& q_) {
  if (mst_.load(std::memory_order_acquire) != static_cast<int32_t>(_EVitalSentryState::eRunning) ||
      cfg_.load(std::memory_order_acquire) != q_.cfg || jobstate::ShutdownEpoch() != q_.sd ||
      q_.m->PeekState() != q_.flags || lcrecords::Epoch() != q_.records || ClassTag(SentryClass()) != q_.tag ||
      q_.d->StoreCount() != q_.stores)
    return false;
  const int64_t counter = q_.rec->RunNumberNoGil();
  int64_t bound = 0;
  if (counter == _LcDynamicTLB::kNoRunNumber || __builtin_add_overflow(q_.counter, q_.basis.offset, &bound) ||
      q_.alarm == INT64_MAX)
    return false;
  // The progress rule of the full step, on the same numbers.
  const int64_t alarm = counter > bound ? 0 : q_.alarm + 1;
  if (alarm > q_.basis.threshold && !lcexit::FrameworkLeftAtExit() && !q_.basis.alarmBenign) return false;
  if (!q_.d->StoreQuiet(q_.stores, counter, alarm)) return false;
  q_.counter = counter;
  q_.alarm = alarm;
  return true;
}

// ---- alive supervision --------------------------------------------------------------------

void _VitalSentry::_GSetLcMonitorImpl(py::handle vitalWatchCore_) {
  if (!py::isinstance<_LcMonitorImpl>(vitalWatchCore_)) return;
  _LcMonitorImpl& m = Mon(vitalWatchCore_);
  if (!m.isValid() || m._isDummyMonitor()) return;
  f_.Set(kM, py::reinterpret_borrow<py::object>(vitalWatchCore_));
  cfg_.fetch_add(1, std::memory_order_acq_rel);  // a quiet stretch ends
}

void _VitalSentry::_GUpdateRunCycleLoopTimespanMS(py::handle rclTSMS_) {
  const int gt = PyObject_RichCompareBool(rclTSMS_.ptr(), py::int_(0).ptr(), Py_GT);
  if (gt < 0) PyErr_Clear();  // not comparable: not a period
  if (gt != 1) {
    report::Fatal(_EFwErrorCode::VFE_00347);
    return;
  }
  f_.Set(kF, py::reinterpret_borrow<py::object>(rclTSMS_));
  cfg_.fetch_add(1, std::memory_order_acq_rel);  // a quiet stretch ends: the next cycle takes it
}

void _VitalSentry::AliveStep(py::handle mon_, QuietBasis* basis_) {
  _LcMonitorImpl& m = Mon(mon_);
  py::object md = f_.Get(kMd);
  if (md.is_none()) return;
  auto* own = pyx::As<_LcMonData>(md);
  _LcMonData& data = own ? *own : md.cast<_LcMonData&>();
  py::object flag = py::none(), phase = py::none(), counter = py::none();
  bool triple = true;
  if (OwnMonitor(mon_)) {
    _LcMonitorImpl::AliveSample sample;
    if (!m.SampleAlive(sample)) return;  // no main-task record yet
    flag = py::bool_(sample.enabled);
    phase = std::move(sample.phase);
    counter = std::move(sample.counter);
  } else {
    py::object sample = m._GetAliveCounter();
    triple = py::isinstance<py::tuple>(sample) && py::len(sample) == 3;
    if (triple) {
      flag = sample[py::int_(0)];
      phase = sample[py::int_(1)];
      counter = sample[py::int_(2)];
    }
    if (triple && flag.is_none()) return;  // no main-task record yet
  }
  const bool counterOk = counter.is_none() || (PyLong_Check(counter.ptr()) && !PyBool_Check(counter.ptr()));
  const bool phaseOk = phase.is_none() || pyx::IsInstance(phase, SDRequestClass());
  if (!triple || !PyBool_Check(flag.ptr()) || !phaseOk || !counterOk) {
    report::Fatal(_EFwErrorCode::VFE_00357);
    return;
  }
  py::object previous = data.aliveCounter();
  // A counter of none (a main record without a run number yet): nothing to compare before
  // a first counter, no progress after it.
  if (counter.is_none() && previous.is_none()) return;
  if (data.isShutdownEnabled().is_none()) {
    data._Update(py::bool_(false), phase, counter);
    data.setAliveAlarmCounter(py::int_(0));
    return;
  }
  const bool newlyEnabled = !data.isShutdownEnabled().equal(flag) && pyx::Truth(flag);
  data._Update(flag, phase, counter.is_none() ? previous : counter);
  if (newlyEnabled) {
    data.setAliveAlarmCounter(py::int_(0));
    return;
  }
  py::object offset = ClassConst(kMinOffset);
  if (offset.is_none()) {
    py::object freq = m._lcMonRunPhaseFreqMS(), period = f_.Get(kF);
    const bool small = freq.is_none() || period.is_none() || freq < period;
    offset = small ? py::object(py::int_(1)) : py::object(freq.attr("__floordiv__"_n)(period));
    // The class's attribute (tests set and reset it), written where it is read.
    if (PyObject_SetAttr(SentryClass().ptr(), kMinOffset.get(), offset.ptr()) != 0) throw py::error_already_set();
  }
  const bool progress = !counter.is_none() && (previous.is_none() || counter > (previous + offset));
  py::object aac = data.aliveAlarmCounter();
  data.setAliveAlarmCounter(progress || aac.is_none() ? py::object(py::int_(0)) : py::object(aac + py::int_(1)));
  // What a quiet cycle repeats: the steady sample (the shutdown not enabled, integers
  // throughout) and whether an alarm would end the step without acting.
  if (basis_ && flag.ptr() == Py_False && !counter.is_none() && PyLong_CheckExact(counter.ptr()) &&
      PyLong_CheckExact(offset.ptr()) && PyLong_CheckExact(data.threshold().ptr())) {
    int overflow = 0;
    const long long off = PyLong_AsLongLongAndOverflow(offset.ptr(), &overflow);
    const long long trsh = overflow ? 0 : PyLong_AsLongLongAndOverflow(data.threshold().ptr(), &overflow);
    if (!overflow) {
      basis_->offset = off;
      basis_->threshold = trsh;
      basis_->alarmBenign = AlarmIsBenign(m);
      basis_->ok = true;
    }
  }
  if (!data.isAliveAlarmOn()) return;
  // The interpreter's exit has left the framework to the host (it stopped the main task
  // itself, or gave up on it): a stalled main task is no failure of the run then, and the
  // failure's log would run interpreted code while the host finalises.
  if (lcexit::FrameworkLeftAtExit()) return;
  if (basis_ && basis_->ok) {
    if (basis_->alarmBenign) return;
    basis_->ok = false;
  } else if (AlarmIsBenign(m)) {
    return;
  }
  py::object mainTLB = m._mainTLB();
  if (mainTLB.is_none()) return;
  static const pyx::Hop<_LcTLB> elapsed("elapsedTimeSinceLastUpdate");
  const _LcTLB* mainRec = elapsed.Native(mainTLB);
  py::object missing = mainRec ? mainRec->elapsedTimeSinceLastUpdate() : pyx::Attr(mainTLB, elapsed.name());
  data.setAliveAlarmCounter(py::int_(0));
  const std::string msg =
      pyx::FormatPos(_CoreWordingVault::GetText(_ECoreWordingKey::eLogMsg_VitalSentry_TID_001), {py::str(missing).cast<std::string>()});
  // By name at each use: tests replace the logging interface's function.
  py::object err = pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.logging.journalface", "_CreateLogImplErrorEC")(
      pyx::EnumObject(_EFwErrorCode::FE_00376), msg);
  m._EnableCoordinatedShutdown(false);
  const auto dropError = [&err] {
    errentry::UpdateImpact(err, _EErrorImpact::eNIByOwnerCondition);
    hopkit::CleanUp(err);
  };
  if (m._isCsdsManagedByMR()) {
    if (!err.is_none()) dropError();
    return;
  }
  if (err.is_none()) {
    // The alarm is a failure of the main task whether or not the logging interface made
    // its error entry: the guard makes the fatal log itself, so the run never ends as
    // failure-free.
    err = faultjournal::_FatalLogClass()(py::arg("logType_") = pyx::EnumObject(_ELogType::FTL_IE),
                                         py::arg("errCode_") = pyx::EnumObject(_EFwErrorCode::FE_00376),
                                         py::arg("shortMsg_") = py::str(msg));
    errentry::SetImpact(err, _EErrorImpact::eByFatalError);
  }
  py::object done = _GSetLcFailure(pyx::EnumObject(_ELcCompID::eCoreHead), err, py::none(), false, true);
  if (!pyx::Truth(done)) dropError();
}

// ---- waits that ran out --------------------------------------------------------------------

bool _VitalSentry::BookLeftBehind(_ELcCompID lcCID_, const std::string& text_, py::handle atask_,
                                  std::optional<int64_t> errCode_) {
  report::UrgentWarning(text_, true);
  if (_isInvalid() || !_LcFailure::IsLcErrorFree()) return false;
  // The task left behind may be the application's object: asked by name.
  py::object task = pyx::Attr(atask_, "isValid", pyx::truthIfAny)
                        ? py::reinterpret_borrow<py::object>(atask_)
                        : py::object(py::none());
  // The failure's own fatal log, made without printing (the line is out already) and carrying
  // the task left behind; the code signed, as the log manager stores one.
  py::dict kw;
  kw["logType_"] = pyx::EnumObject(_ELogType::FTL);
  kw["errCode_"] = py::int_(errCode_.value_or(toSInt(_EFwErrorCode::FE_00376)));
  if (!task.is_none()) {
    kw["taskName_"] = pyx::Attr(task, "dtaskName"_n);
    kw["taskID_"] = pyx::Attr(task, "dtaskUID"_n);
  }
  kw["shortMsg_"] = py::str(text_);
  py::object err = faultjournal::_FatalLogClass()(**kw);
  if (!SentryErrorValid(err)) return false;
  errentry::SetImpact(err, _EErrorImpact::eByFatalError);
  const bool done = pyx::Truth(_GSetLcFailure(pyx::EnumObject(lcCID_), err, task, true, true));
  if (!done) hopkit::CleanUp(err);
  return done;
}

// ---- coordinated-shutdown gates -----------------------------------------------------------

void _VitalSentry::GateWait(py::handle mon_, bool bPendingShutdownGate_) {
  using Clock = std::chrono::steady_clock;
  _LcMonitorImpl& m = Mon(mon_);
  const auto opened = [&] {
    return bPendingShutdownGate_ ? m._isCsdsShutdownGateOpened() : m._isCsdsPreShutdownGateOpened();
  };
  // The main runnable's cease alive counter, which it moves while it works through its gates.
  const auto aliveCount = [&m]() -> py::object {
    py::object sample = m._GetAliveCounter();
    if (!py::isinstance<py::tuple>(sample) || py::len(sample) != 3) return py::none();
    return sample[py::int_(2)];
  };
  // Bounded: a main task that never opens the gate must not hold the stop and the join. The
  // main runnable's own gate steps are each bounded by one phase budget (before the
  // pre-shutdown gate: the ceasing wait, its groups and the pre-shutdown groups); it keeps
  // its counter moving meanwhile, so the wait ends one budget after the counter stood still,
  // and at most after as many budgets as the main runnable may take.
  const int64_t budget = PhaseBudgetMS(mon_);
  const auto span = std::chrono::milliseconds(budget);
  const auto start = Clock::now();
  const auto cap = start + span * (bPendingShutdownGate_ ? 2 : 3);
  auto still = start + span;
  py::object last = aliveCount();
  for (;;) {
    // Read before the look: the gate's opening (a step of the shutdown) ends the pause.
    const uint64_t seen = jobstate::ShutdownEpoch();
    if (opened()) break;
    const auto now = Clock::now();
    if (now >= still || now >= cap) {
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
      report::UrgentWarning(
          "lifecycle guard: the " + std::string(bPendingShutdownGate_ ? "shutdown" : "pre-shutdown") +
              " gate was not opened within " + std::to_string(waited) + " ms; the shutdown goes on",
          true);
      return;
    }
    jobstate::AwaitShutdownChange(seen, std::chrono::milliseconds(kGatePollMS));
    py::object cur = aliveCount();
    if (!cur.is_none() && !pyx::Equal(cur, last)) {
      last = cur;
      still = Clock::now() + span;
    }
  }
}

void _VitalSentry::GateStep(py::handle mon_) {
  _LcMonitorImpl& m = Mon(mon_);
  py::object mi = f_.Get(kMi);
  if (mi.is_none()) return;
  _TILcManager& mgr = mi.cast<_TILcManager&>();
  if (m._hpDivAC().is_none()) mgr._TIFOnLcShutdownRequest(pyx::EnumObject(_ELcSDRequest::eRPreShutdown));
  py::object coord = py::none();
  if (m._isCsdsRunning()) {
    if (m._isCsdsManagedByMR()) {
      GateWait(mon_, false);
    } else {
      coord = NewCoordinator(mon_);
      RunCoordGate(coord, ECoordGate::kCeasing);
      if (m._isCsdsRunning()) RunCoordGate(coord, ECoordGate::kPreShutdown);
    }
  }
  mgr._TIFOnLcShutdownRequest(pyx::EnumObject(_ELcSDRequest::eRShutdown));
  if (m._isCsdsRunning()) {
    if (!coord.is_none()) {
      RunCoordGate(coord, ECoordGate::kShutdown);
      plainjournalface::_LogKPI(_CoreWordingVault::GetText(_ECoreWordingKey::eLogMsg_VitalSentry_TID_003), true);
    } else {
      GateWait(mon_, true);
    }
  }
  m._StopCoordinatedShutdown();
  mgr._TIFFinalizeStopFW(false);
  plainjournalface::_LogNewline();
  plainjournalface::_LogNewline();
  py::object st = f_.Get(kSt);
  static const pyx::Hop<_Vitality> stopped("isLcStopped", pyx::HopKind::kVirtual);
  _Vitality* state = st.is_none() ? nullptr : stopped.Native(st);
  if (!st.is_none() && !(state ? state->isLcStopped() : pyx::Attr(st, stopped.name(), pyx::truth)))
    _GSetLcOperationalState(pyx::EnumObject(_ELcCompID::eVitalChief), py::bool_(false), py::none());
}

}  // namespace qyr

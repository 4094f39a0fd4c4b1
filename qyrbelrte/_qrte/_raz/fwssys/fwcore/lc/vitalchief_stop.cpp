// The lifecycle manager's stop request, its join with the terminal-mode and auto-stop
// wait, and the final stop on the guard thread.
#include <algorithm>
#include <chrono>
#include <string>
#include <tuple>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/waitnote.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobglance.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/gracespan.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/clocktools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobroster.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobstateepoch.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/lcmn/vitalwatchcore.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/runvitality.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalchief.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalchief_stop_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalhops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalbrokerterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobhops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalsentry.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/vitalterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalroute.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forkends.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/coreenvsetup.hpp"

namespace qyr::lcstop {

using namespace detail;
using K = _ECoreWordingKey;
using vitalhops::RsQ;
using vitalhops::SdQ;

// ---- shared helpers -----------------------------------------------------------------------

namespace detail {

std::string KbiText(const std::string& inner_) {
  // The line prefix without the space that ends it: the text puts its own around it.
  std::string prefix = M::MsgPrefix();
  while (!prefix.empty() && prefix.back() == ' ') prefix.pop_back();
  return _CoreWordingVault::FormatText(K::eMisc_Shared_KeyboardInterrupt, {prefix, inner_});
}

void PrintRunResult() {
  pyx::Quietly([] {
    std::shared_ptr<_LcFailure> rec = _LcFailure::_GetInstance();
    if (!rec || !rec->_isLcSetupFailure()) return;
    py::object state = _LcFailure::_GetCurrentVitality();
    const std::string cause = pyx::Str(rec->ToString());
    if (cause.empty()) return;
    // Before any state was handed in, the failure is the state (the banner shows the same).
    if (state.is_none()) return _LcFailure::_SetCurrentVitalityText(py::str(cause));
    const std::string now = pyx::Str(state);
    if (now.find(cause) == std::string::npos) _LcFailure::_SetCurrentVitalityText(py::str(now + "\n" + cause));
  });
  _LcFailure::_PrintLcResult();
}

bool BookIfKbi(const py::error_already_set& e_, const std::string& inner_) {
  if (!e_.matches(PyExc_KeyboardInterrupt)) return false;
  corecommons::_BookKBI(KbiText(inner_));
  return true;
}

void PauseForChange(uint64_t seen_, std::chrono::steady_clock::time_point lastLook_, std::chrono::milliseconds span_,
                    std::optional<uint64_t> stepSeen_) {
  constexpr std::chrono::milliseconds kCoalesce{5};
  jobstate::AwaitChange(seen_, span_);
  const auto next = std::min(lastLook_ + kCoalesce, lastLook_ + span_);
  const auto now = std::chrono::steady_clock::now();
  if (now >= next) return;
  if (!stepSeen_) {
    pyx::SleepNoGil(next - now);
    return;
  }
  // Task state changes are spaced; a step of the shutdown (its end among them) is looked at
  // once it is made.
  jobstate::AwaitShutdownChange(*stepSeen_,
                                std::chrono::ceil<std::chrono::milliseconds>(next - now));
}

std::string JoinTexts(py::handle items_) {
  py::list texts;
  for (py::handle it : items_) texts.append(py::str(it));
  return py::str(_CoreWordingVault::GetText(K::eMisc_Shared_FmtStr_027)).attr("join"_n)(texts).cast<std::string>();
}

}  // namespace detail

void _LcStopJoinState::SetPendingFailure(py::object failedCompID_, py::object atask_) {
  {
    std::lock_guard<std::mutex> g(m_);
    if (pending_) return;  // the first failure stands, as the record keeps its first cause
    pf_.Set(0, std::move(failedCompID_));
    pf_.Set(1, std::move(atask_));
    pending_ = true;
  }
  jobstate::BumpShutdown();  // the guard's next cycle comes now
}

bool _LcStopJoinState::TakePendingFailure(py::object& failedCompID_, py::object& atask_) {
  {
    std::lock_guard<std::mutex> g(m_);
    if (!pending_) return false;
    pending_ = false;
  }
  failedCompID_ = pf_.Exchange(0, py::none());
  atask_ = pf_.Exchange(1, py::none());
  return true;
}

bool _LcStopJoinState::JoinEndsWithGuardAlive() {
  std::lock_guard<std::mutex> g(m_);
  joinGaveUp_ = !finalDone_;
  return finalDone_;
}

bool _LcStopJoinState::FinalStopEnds() {
  std::lock_guard<std::mutex> g(m_);
  finalDone_ = true;
  return joinGaveUp_;
}

namespace {

void AddPhase(M& m_, _ERunVitality phase_) {
  py::object xh = m_.Field_(M::kXh);
  if (xh.is_none()) return;
  vitalhops::XhAdd(xh, phase_, static_cast<const _TILcManager*>(&m_), m_.Self());
}

py::object ErrorFree() { return py::bool_(_LcFailure::IsLcErrorFree()); }

void EnablePM() { M::__GetLogRDService(true); }

// The request record's flags under `__ld`: stop requested, and internal.
std::pair<bool, bool> StopRequested(M& m_) {
  pyx::HostLockScope ld(m_.Field_(M::kLd));
  py::object sdh = m_.Field_(M::kSdh);
  if (sdh.is_none()) return {false, false};
  const bool req = vitalhops::SdFlag(sdh, SdQ::kStop);
  return {req, req && vitalhops::SdFlag(sdh, SdQ::kInternalStop)};
}

// Forced KPI lines pass the release-mode suppression, not the log-level filter: the logging
// front's own rule holds, so below the trace level these lines do not show.
void LogKpi(K id_) { plainjournalface::_LogKPI(_CoreWordingVault::GetText(id_), true); }
void LogKpi(K id_, const std::vector<std::string>& args_) {
  plainjournalface::_LogKPI(_CoreWordingVault::FormatText(id_, args_), true);
}

py::object MainXTask(M& m_) {
  py::object m = m_.Field_(M::kM);
  return m.is_none() ? M::__GetMainXTask() : m;
}

// The guard's thread is still alive (after a join of it was cut short or ran out).
bool GuardThreadAlive(py::handle gi_) {
  if (gi_.is_none()) return false;
  if (py::isinstance<_VitalSentry>(gi_)) return gi_.cast<_VitalSentry&>().IsThreadRunning();
  py::object h = vitalhops::GuardThread(gi_);
  return !h.is_none() && pyx::Truth(pyx::CallAttr(h, "is_alive"_n));  // the host thread's
}

// The runtime's own guard thread ran and has ended: nothing is left to drive or end a
// shutdown under way. A stand-in guard is never taken for ended.
bool GuardThreadEnded(py::handle gi_) {
  return !gi_.is_none() && py::isinstance<_VitalSentry>(gi_) && gi_.cast<_VitalSentry&>().IsThreadEnded();
}

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds Left(Clock::time_point deadline_) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()));
}

// The guard of the manager as the guard class, null for another object.
_VitalSentry* Sentry(py::handle gi_) {
  return !gi_.is_none() && py::isinstance<_VitalSentry>(gi_) ? &gi_.cast<_VitalSentry&>() : nullptr;
}

// A task's text for the lines that name it: 'name' (id).
std::string TaskText(py::handle t_) {
  static const pyx::Hop<_AbsCoreJob> named("dtaskName"), id("dtaskUID");
  _AbsCoreJob* jn = named.Native(t_);
  _AbsCoreJob* ji = id.Native(t_);
  py::object name = jn ? jn->dtaskName() : pyx::Attr(t_, named.name().c_str(), pyx::orValue(py::none()));
  py::object uid = ji ? ji->BadgeValue("dtaskUID") : pyx::Attr(t_, id.name().c_str(), pyx::orValue(py::none()));
  return "'" + (name.is_none() ? std::string("?") : pyx::Str(py::str(name))) + "' (" +
         (uid.is_none() ? std::string("?") : pyx::Str(py::str(uid))) + ")";
}

bool TaskEnded(py::handle t_) {
  return t_.is_none() || !jobhops::TaskFlag(t_, jobhops::TaskQ::kValid) ||
         jobhops::TaskFlag(t_, jobhops::TaskQ::kTerminated);
}

// The time-out object of a task's join, `span_` long (at least 1 ms).
py::object JoinTimeout(std::chrono::milliseconds span_) {
  std::shared_ptr<_Timeout> t = _Timeout::CreateTimeoutMS(std::max<int64_t>(1, span_.count()));
  return t ? py::cast(t) : py::object(py::none());
}

// A set-up that failed after the framework's tasks came up (the manager holds a proxy):
// the guard thread ended without its shutdown step, and nothing would stop those tasks.
// The step runs here instead, on the joining thread; it ends with the final stop.
void FinishFailedSetup(M& m_, py::handle gi_) {
  py::object mi = m_.Field_(M::kMi);
  if (mi.is_none() || m_.Field_(M::kPi).is_none() || !py::isinstance<_VitalSentry>(gi_)) return;
  gi_.cast<_VitalSentry&>()._GShutdownAfterFailedSetup(mi);
}

// The framework's join waits for the end of the guard thread, at most the join budget. A
// Ctrl+C on the main thread is booked (each once) and the wait goes on: the join returns only
// once the guard thread has ended, or its bound has passed. False when it ran out.
bool AwaitGuardEnd(M& m_, py::handle gi_, const std::string& kbiInner_) {
  _VitalSentry* g = Sentry(gi_);
  if (!g) {
    // A guard of another class (a test's): its own join.
    for (;;) {
      try {
        vitalhops::GuardJoin(gi_);
        return true;
      } catch (py::error_already_set& e) {
        if (!BookIfKbi(e, kbiInner_)) throw;
      }
    }
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(_VitalSentry::JoinBudgetMS(m_.Field_(M::kMi)));
  for (;;) {
    try {
      return g->JoinFor(Left(deadline));
    } catch (py::error_already_set& e) {
      if (!BookIfKbi(e, kbiInner_)) throw;
    }
  }
}

// A fatal error printed during the run (the plain logging front's fatal lines since the log
// manager came) by a running task or by the framework leaves no run failure-free: the first
// one is booked, when nothing else is (in the final stop, before the lifecycle is recorded
// stopped). A fatal line that refused the application's request (a definition refused for
// its object) is that request's answer, not a failure of the run.
void BookReportedFatal(py::handle gi_) {
  _VitalSentry* g = Sentry(gi_);
  if (!g || !_LcFailure::IsLcErrorFree()) return;
  std::optional<journalroute::RunFatalLine> first = journalroute::FirstRunFatalLine();
  if (!first) return;
  g->BookLeftBehind(_ELcCompID::eMiscComp, "lifecycle manager: a fatal error was reported during the run: " + first->line,
                    py::none(), first->code);
}

// ---- the terminal-mode and auto-stop wait ------------------------------------------------

// The elapsed-time text of a mode's closing report (start KPI s_, end KPI e_): the time
// only when it amounts to at least 1 ms and less than 100 ms, the dot otherwise.
std::string ElapsedText(const std::shared_ptr<_KpiLogBook>& kpi_, _ELcKpiID s_, _ELcKpiID e_) {
  const std::string dot = ".";
  py::object sk = pyx::EnumObject(s_), ek = pyx::EnumObject(e_);
  if (!kpi_ || !kpi_->IsAddedKPI(sk)) return dot;
  kpi_->AddKPI(ek, py::none(), true);
  std::shared_ptr<_TimeDelta> td = kpi_->GetKpiTimeDelta(ek, sk);
  if (!td) return dot;
  std::string text = dot;
  std::shared_ptr<_TimeParts> tp = td->timeParts();
  if (tp && tp->hasParts() && tp->_Compare({}, {}, {}, {}, 100) == 1) text = _CoreWordingVault::FormatText(K::eLogMsg_LcManager_TID_009, {tp->_ToString()});
  td->CleanUp();
  return text;
}

constexpr int64_t kLookMS = 100;

void PauseForChange(uint64_t seen_, uint64_t stepSeen_, Clock::time_point lastLook_) {
  detail::PauseForChange(seen_, lastLook_, std::chrono::milliseconds(kLookMS), stepSeen_);
}

void TerminalWait(M& m_) {
  std::shared_ptr<_CoreEnvSetup> cfg = corecommons::_GetRteConfig();
  const bool terminal = cfg && cfg->_isTerminalModeEnabled();
  const bool forced = cfg && cfg->_isForcedAutoStopEnabled();
  const auto remark = [&cfg] {
    return cfg && cfg->_isAutoStopEnabledByDefault() ? _CoreWordingVault::GetText(K::eLogMsg_LcManager_TID_079)
                                                     : std::string();
  };
  std::shared_ptr<_KpiLogBook> kpi = _KpiLogBook::_GetStartupKPI();
  // A KPI of an earlier run of this process must not stand for this one.
  const auto book = [&kpi](_ELcKpiID id_) {
    if (kpi) kpi->AddKPI(pyx::EnumObject(id_), py::none(), true);
  };
  py::object rs = m_.Field_(M::kRs), gi = m_.Field_(M::kGi);
  int64_t polls = 0;
  bool sdSeen = false, stopReq = false, intStop = false;
  // The auto-stop's wait for the application's tasks says, once it is long, which still run.
  waitnote::Note note("The framework's join (auto-stop)");
  try {
    for (;;) {
      // Read before the look: a change during the look ends the pause after it at once.
      const uint64_t stepSeen = jobstate::ShutdownEpoch();
      const uint64_t seen = jobstate::Epoch();
      const auto look = Clock::now();
      if (vitalhops::RsAsk(rs, RsQ::kBB)) {
        sdSeen = true;
        // A shutdown left marked as running by a guard that has ended would hold the join
        // for ever: it is over, as far as anything can end it.
        if (GuardThreadEnded(gi)) break;
        PauseForChange(seen, stepSeen, look);
        continue;
      }
      if (!sdSeen) sdSeen = vitalhops::RsAsk(rs, RsQ::kAJ);
      if (sdSeen) break;
      py::object tm = _TJobRoster();
      if (tm.is_none()) {
        report::Fatal(_EFwErrorCode::VFE_00564);
        break;
      }
      // The tasks as objects: the announcements name them by their text forms.
      py::object tasks = vitalhops::TmXTasks(tm, true, true, false)[py::int_(0)];
      const size_t n = py::len(tasks);
      const bool first = polls == 0;
      bool keep = false;
      if (terminal) {
        keep = true;
        if (first) {
          book(_ELcKpiID::eTerminalModeStart);
          if (n > 0) LogKpi(K::eLogMsg_LcManager_TID_055, {std::to_string(n), JoinTexts(tasks)});
          else LogKpi(K::eLogMsg_LcManager_TID_054);
        }
      } else if (forced) {
        if (n > 0) LogKpi(K::eLogMsg_LcManager_TID_050, {JoinTexts(tasks)});
        else LogKpi(K::eLogMsg_LcManager_TID_052);
      } else {
        keep = n > 0;
        if (first) {
          const std::string rm = remark();
          book(_ELcKpiID::eAutoStopEnabledStart);
          if (n > 0) LogKpi(K::eLogMsg_LcManager_TID_061, {rm, std::to_string(n), JoinTexts(tasks)});
          else LogKpi(K::eLogMsg_LcManager_TID_053, {rm});
        }
      }
      if (keep && !terminal)
        note.Look([&] {
          std::vector<std::string> units;
          for (py::handle t : tasks) units.push_back(jobglance::DescribeAppTask(t));
          return waitnote::EndOf(units);
        });
      tasks = py::none();
      ++polls;
      std::tie(stopReq, intStop) = StopRequested(m_);
      if (keep && !stopReq) {
        PauseForChange(seen, stepSeen, look);
        continue;
      }
      if (intStop) break;
      if (forced) {
        if (stopReq) break;
        journalface::_LogErrorEC(_EFwErrorCode::UE_00217, _CoreWordingVault::GetText(K::eLogMsg_LcManager_TID_062));
        LogKpi(K::eLogMsg_LcManager_TID_059);
        break;
      }
      const std::string reason =
          _CoreWordingVault::GetText(stopReq ? K::eLogMsg_LcManager_TID_028 : K::eLogMsg_LcManager_TID_051);
      if (!terminal) {
        const std::string elapsed = ElapsedText(kpi, _ELcKpiID::eAutoStopEnabledStart, _ELcKpiID::eAutoStopEnabledEnd);
        LogKpi(K::eLogMsg_LcManager_TID_060, {reason, remark(), elapsed});
      } else {
        const std::string elapsed = ElapsedText(kpi, _ELcKpiID::eTerminalModeStart, _ELcKpiID::eTerminalModeEnd);
        LogKpi(K::eLogMsg_LcManager_TID_057, {reason, elapsed});
      }
      break;
    }
  } catch (py::error_already_set& e) {
    if (!BookIfKbi(e, _CoreWordingVault::GetText(K::eLogMsg_LcManager_TID_068))) {
      report::UrgentWarning(
          _CoreWordingVault::FormatText(K::eLogMsg_LcManager_TID_076, {py::str(e.value()).cast<std::string>()}), true);
      report::Fatal(_EFwErrorCode::VFE_00963);
    }
  }
  EnablePM();
}

// ---- the final stop's join step ----------------------------------------------------------

// A framework task's members the join step reads: in C++ on the runtime's own task classes.
py::object TaskThread(py::handle t_) {
  static const pyx::Hop<_AbsCoreJob> hop("dHThrd", pyx::HopKind::kVirtual);
  if (_AbsCoreJob* j = hop.Native(t_)) return j->dHThrd();
  return pyx::Attr(t_, hop.name());
}
py::object TaskName(py::handle t_) {
  static const pyx::Hop<_AbsCoreJob> hop("dtaskName");
  if (_AbsCoreJob* j = hop.Native(t_)) return j->dtaskName();
  return pyx::Attr(t_, hop.name());
}
void JoinTask(py::handle t_, py::handle timeout_) {
  static const pyx::Hop<_AbsCoreJob> hop("JoinTask");
  if (_AbsCoreJob* j = hop.Native(t_)) {
    j->JoinTask(pyx::BorrowOrNone(timeout_), py::none(), py::none());
    return;
  }
  pyx::Attr(t_, hop.name())(py::arg("timeout_") = timeout_);
}
void CleanUpTask(py::handle t_) {
  static const pyx::Hop<_AbsCoreJob> hop("CleanUp");
  if (_AbsCoreJob* j = hop.Native(t_)) {
    static_cast<_AORoot&>(*j).CleanUp();
    return;
  }
  pyx::Attr(t_, hop.name())();
}

void JoinStep(M& m_, py::handle pi_, py::handle uidMainXT_) {
  py::object gi = m_.Field_(M::kGi);
  const int64_t budget = _VitalSentry::PhaseBudgetMS(m_.Field_(M::kMi));
  static const pyx::Hop<_VitalBroker> joinHead("_PxyJoinCoreHead");
  _VitalBroker* pxy = joinHead.Native(pi_);
  py::list tasks = pxy ? pxy->_PxyJoinCoreHead(uidMainXT_)
                       : py::list(pyx::Attr(pi_, joinHead.name())(py::arg("mainXtUID_") = uidMainXT_));
  if (py::len(tasks) == 0) return;
  // One bound for the tasks together: a task that does not end within it is left behind,
  // named, and fails the run; it is not cleaned up under its running thread.
  const auto deadline = Clock::now() + std::chrono::milliseconds(budget);
  const waitnote::Part part("The framework's final stop");
  std::vector<py::object> left;
  py::object mainThreadTask = py::none();
  for (size_t i = 0; i < py::len(tasks); ++i) {
    py::object t = tasks[i];
    tasks[i] = py::none();
    if (t.is_none() || !jobhops::TaskFlag(t, jobhops::TaskQ::kValid)) continue;
    if (jobhops::TaskFlag(t, jobhops::TaskQ::kEnclosing) && _JobKit::IsMainPyThread(TaskThread(t))) {
      mainThreadTask = t;
      continue;
    }
    JoinTask(t, JoinTimeout(Left(deadline)));
    if (!TaskEnded(t)) {
      left.push_back(t);
      continue;
    }
    CleanUpTask(t);
  }
  pyx::Attr(tasks, "clear"_n)();
  py::object mt = mainThreadTask;
  if (!mt.is_none() && jobhops::TaskFlag(mt, jobhops::TaskQ::kValid) && jobhops::State(mt, "isStarted")) {
    const auto period = std::chrono::milliseconds(2 * _LcMonitorImpl::_GetPerShutdownRequestWaitTimespanMS());
    const std::string warning = _CoreWordingVault::FormatText(
        K::eLogMsg_LcManager_TID_044, {M::MsgPrefix(), py::str(TaskName(mt)).cast<std::string>()});
    bool ended = false;
    try {
      // A look at least every 20 ms, and at once when a task's state changed (its end); a
      // warning each period while it runs on.
      auto warnAt = Clock::now() + period;
      for (;;) {
        const uint64_t seen = jobstate::Epoch();
        if (!jobhops::TaskFlag(mt, jobhops::TaskQ::kValid) || jobhops::TaskFlag(mt, jobhops::TaskQ::kTerminated)) {
          ended = true;
          break;
        }
        if (Left(deadline).count() == 0) break;
        if (period.count() > 0 && Clock::now() >= warnAt) {
          report::UrgentWarning(warning, true);
          warnAt += period;
        }
        jobstate::AwaitChange(seen, std::min(std::chrono::milliseconds(20), Left(deadline)));
      }
    } catch (py::error_already_set& e) {
      const std::string inner = _CoreWordingVault::FormatText(K::eLogMsg_LcManager_TID_067,
                                                              {py::str(uidMainXT_).cast<std::string>()});
      if (!BookIfKbi(e, inner)) report::Fatal(_EFwErrorCode::VFE_00967);
      ended = TaskEnded(mt);
    }
    if (ended) CleanUpTask(mt);
    else left.push_back(mt);
  }
  if (left.empty()) return;
  std::string names;
  for (const py::object& t : left) names += (names.empty() ? "" : ", ") + TaskText(t);
  const std::string text = "lifecycle manager: " + std::string(left.size() == 1 ? "task " : "tasks ") + names +
                           " did not end within " + std::to_string(budget) +
                           " ms of the final stop; left behind running";
  if (_VitalSentry* g = Sentry(gi)) g->BookLeftBehind(_ELcCompID::eXTask, text, left.front());
  else report::UrgentWarning(text, true);
}

}  // namespace

// ---- stop ---------------------------------------------------------------------------------

py::object StopFW(M& m_) {
  bool ending = false;
  {
    pyx::HostLockScope la(m_.Field_(M::kLa));
    py::object rs = m_.Field_(M::kRs);
    const bool begun = IsFullIPC(m_.Field_(M::kTs)) && !rs.is_none() && vitalhops::RsAsk(rs, RsQ::kAC);
    if (!begun) StopFWProper(m_, false, &ending);
  }
  // Its pause holds no lock of the manager.
  if (ending) StopEnding(m_);
  return py::bool_(true);
}

void StopEnding(M& m_) {
  plainjournalface::_LogNewline();
  _JobKit::SleepMS(5);
  AddPhase(m_, _ERunVitality::eStopPhase);
}

py::object StopFWProper(M& m_, bool bInternalRequest_, bool* deferEnding_) {
  if (m_.__hpDivBC()) return ErrorFree();
  const bool full = IsFullIPC(m_.Field_(M::kTs));
  {
    pyx::HostLockScope ld(m_.Field_(M::kLd));
    py::object sdh = m_.Field_(M::kSdh);
    if (sdh.is_none()) return ErrorFree();  // cleaned up meanwhile
    if (bInternalRequest_) {
      if (vitalhops::SdFlag(sdh, SdQ::kStop) && vitalhops::SdFlag(sdh, SdQ::kInternalStop)) {
        report::Fatal(_EFwErrorCode::VFE_00563);
        return py::bool_(false);
      }
      vitalhops::SdSetStop(sdh, true);
      jobstate::BumpShutdown();  // a wait for a stop request looks again
    } else if (full) {
      if (vitalhops::SdFlag(sdh, SdQ::kStop)) return py::bool_(true);
      vitalhops::SdSetStop(sdh, false);
      jobstate::BumpShutdown();
      py::object rs = m_.Field_(M::kRs);
      if (rs.is_none() || !vitalhops::RsAsk(rs, RsQ::kAC)) LogKpi(K::eLogMsg_LcManager_TID_012);
      AddPhase(m_, _ERunVitality::eStopPhase);
      EnablePM();
      return py::bool_(true);
    }
  }
  if (deferEnding_) *deferEnding_ = true;
  else StopEnding(m_);
  return py::bool_(true);
}

// ---- join ---------------------------------------------------------------------------------

py::object JoinFW(M& m_, _LcStopJoinState& st_, const _LcRunEnd& end_) {
  if (!IsFullIPC(m_.Field_(M::kTs))) return py::bool_(true);
  py::object r = JoinFWProper(m_, st_, false, end_);
  if (!pyx::Truth(r)) return r;
  py::object m = MainXTask(m_);
  if (!m.is_none()) pyx::Attr(m, "DetachFromFW"_n)();
  return py::bool_(true);
}

namespace {

// The join's first wait, where a fixed pause stood: what it gave the framework time for is
// the end of its services, which the guard thread's end follows. It ends with the guard
// thread's body, at most `kJoinPauseMS`; the wait for the guard's end goes on after it.
constexpr int64_t kJoinPauseMS = 200;

void JoinPause(py::handle gi_) {
  if (_VitalSentry* g = Sentry(gi_)) g->AwaitEnd(std::chrono::milliseconds(kJoinPauseMS));
}

}  // namespace

py::object JoinFWProper(M& m_, _LcStopJoinState& st_, bool bInternalRequest_, const _LcRunEnd& end_) {
  py::object gi = m_.Field_(M::kGi);
  if (m_.__hpDivBD() || gi.is_none() || !m_.__hpDivBE()) return ErrorFree();
  py::object rs = m_.Field_(M::kRs);
  bool wait = false, stopEnding = false;
  {
    pyx::HostLockScope la(m_.Field_(M::kLa));
    py::object mi = m_.Field_(M::kMi);
    if (!mi.is_none() && vitalhops::MonAttached(mi)) {
      std::string name = py::str(pyx::Attr(_JobKit::GetCurPyThread(), "name"_n)).cast<std::string>();
      journalface::_LogErrorEC(_EFwErrorCode::UE_00103,
                               _CoreWordingVault::FormatText(K::eLogMsg_LcManager_TID_010, {name}));
      return py::bool_(false);
    }
    pyx::HostLockScope ld(m_.Field_(M::kLd));
    py::object sdh = m_.Field_(M::kSdh);
    if (sdh.is_none()) return ErrorFree();
    if (vitalhops::SdFlag(sdh, SdQ::kJoin)) {
      if (bInternalRequest_) report::Fatal(_EFwErrorCode::VFE_00561);
      else
        journalface::_LogErrorEC(_EFwErrorCode::UE_00209, _CoreWordingVault::GetText(K::eLogMsg_LcManager_TID_037));
      return py::bool_(false);
    }
    vitalhops::SdSetJoin(sdh, bInternalRequest_);
    if (!bInternalRequest_ && !vitalhops::RsAsk(rs, RsQ::kAC)) LogKpi(K::eLogMsg_LcManager_TID_043);
    if (vitalhops::SdFlag(sdh, SdQ::kStop)) {
      wait = !bInternalRequest_;
    } else if (!bInternalRequest_) {
      wait = true;
    } else {
      report::Fatal(_EFwErrorCode::VFE_00562);
      StopFWProper(m_, true, &stopEnding);
    }
  }
  // The internal stop's ending, once both locks are given back.
  if (stopEnding) StopEnding(m_);
  if (wait) TerminalWait(m_);
  if (!vitalhops::RsAsk(rs, RsQ::kAC)) {
    // A failure that waits for the guard's next cycle starts this shutdown as the guard
    // would have.
    py::object comp, task;
    // The shutdown's start: a Ctrl+C meanwhile is booked, the join goes on.
    try {
      if (st_.TakePendingFailure(comp, task)) {
        HMDivDA(m_, pyx::EnumObject(_ELcSDRequest::eRLcFailure), comp, task);
      } else {
        HMDivDA(m_, py::none(), py::none(), py::none());
      }
    } catch (py::error_already_set& e) {
      if (!BookIfKbi(e, _CoreWordingVault::GetText(K::eLogMsg_LcManager_TID_066))) throw;
    }
  }
  // The join's waits: a Ctrl+C is booked and the waits go on, so that the join returns once
  // the guard thread has ended (the framework stopped) or its bound has passed. Another
  // exception cuts the join short.
  const std::string kbiInner = _CoreWordingVault::GetText(K::eLogMsg_LcManager_TID_066);
  bool cut = false, ranOut = false;
  try {
    AddPhase(m_, _ERunVitality::eJoinPhase);
    try {
      JoinPause(gi);
    } catch (py::error_already_set& e) {
      if (!BookIfKbi(e, kbiInner)) throw;
    }
    ranOut = !AwaitGuardEnd(m_, gi, kbiInner);
    if (!ranOut) {
      try {
        FinishFailedSetup(m_, gi);
      } catch (py::error_already_set& e) {
        if (!BookIfKbi(e, kbiInner)) throw;
      }
      AddPhase(m_, _ERunVitality::eJoinPassed);
    }
  } catch (py::error_already_set& e) {
    cut = true;
    if (!BookIfKbi(e, kbiInner)) {
      report::UrgentWarning(
          _CoreWordingVault::FormatText(K::eLogMsg_LcManager_TID_075, {py::str(e.value()).cast<std::string>()}), true);
      report::Fatal(_EFwErrorCode::VFE_00965);
    }
  }
  if (cut && GuardThreadAlive(gi)) {
    try {
      ranOut = !AwaitGuardEnd(m_, gi, kbiInner);
    } catch (py::error_already_set&) {
      ranOut = true;
    }
  }
  // A run that no final stop ended (a failed start) is walked down here, before the
  // lifecycle is recorded stopped (the scope steps refuse a stopped lifecycle). No clean-up
  // under a guard thread that still runs: its final stop then ends the run.
  const bool guardLeft = (cut || ranOut) && GuardThreadAlive(gi);
  if (ranOut && guardLeft) {
    _VitalSentry* g = Sentry(gi);
    const std::string text = "lifecycle manager: the guard thread '" + (g ? g->ThreadName() : std::string("VitalSentry")) +
                             "' did not end within " + std::to_string(_VitalSentry::JoinBudgetMS(m_.Field_(M::kMi))) +
                             " ms of the join; left behind running";
    if (g) g->BookLeftBehind(_ELcCompID::eVitalChief, text, py::none());
    else report::UrgentWarning(text, true);
  }
  if (!guardLeft) end_.walkDown();
  py::object vit = m_.__vitality();
  if (!vit.is_none() && !vitalhops::VitalityFlag(vit, "isLcStopped") && !vitalhops::VitalityFlag(vit, "isLcFailed"))
    m_.__SetLcOpState(pyx::EnumObject(_ELcCompID::eVitalChief), false);
  if (!guardLeft || st_.JoinEndsWithGuardAlive()) end_.endRun();
  // Children that outlive the run, by name, before its result.
  forkends::WarnStillRunning(forkends::ESaidAt::eJoin);
  PrintRunResult();
  journalroute::EndOfRunStreams();  // after the run's last line: the TCP peer sees the end
  return ErrorFree();
}

// ---- final stop ---------------------------------------------------------------------------

py::object FinalizeStopFW(M& m_, _LcStopJoinState& st_, const _LcRunEnd& end_) {
  if (m_.__hpDivBD()) return py::bool_(false);
  py::object m = MainXTask(m_);
  py::object uid = m.is_none() ? py::object(py::none()) : pyx::Attr(m, "taskUID"_n);
  py::object pi = m_.Field_(M::kPi);
  if (!pi.is_none()) JoinStep(m_, pi, uid);
  // Before the walk down, which renews the plain logging front's record, and while the
  // lifecycle still takes a failure.
  BookReportedFatal(m_.Field_(M::kGi));

  end_.walkDown();

  py::object gi = m_.Field_(M::kGi);
  if (!gi.is_none() && vitalhops::GuardRunning(gi)) {
    if (m_.Field_(M::kS).is_none()) report::Fatal(_EFwErrorCode::VFE_00364);
    else vitalhops::GuardStop(gi, py::none());
  }
  AddPhase(m_, _ERunVitality::eStopPassed);
  if (st_.FinalStopEnds()) end_.endRun();
  return py::bool_(true);
}

}  // namespace qyr::lcstop

namespace qyr {

py::object _LcManager::_StopFW() { return lcstop::StopFW(*this); }
py::object _LcManager::__StopFW(bool bInternalRequest_) { return lcstop::StopFWProper(*this, bInternalRequest_); }
lcstop::_LcRunEnd _LcManager::RunEnd() {
  return {[this] { WalkScopeDown(); }, [this] { WalkDownAndCleanUp(); }};
}

py::object _LcManager::_JoinFW() { return lcstop::JoinFW(*this, sj_, RunEnd()); }
py::object _LcManager::__JoinFW(bool bInternalRequest_) {
  return lcstop::JoinFWProper(*this, sj_, bInternalRequest_, RunEnd());
}
py::object _LcManager::__JoinXUnits(bool bTasks_, py::handle xunits_, py::handle timeout_) {
  return lcstop::JoinXUnits(*this, bTasks_, xunits_, timeout_);
}
py::object _LcManager::_TerminateProcesses(py::handle procs_) { return lcstop::TerminateProcesses(*this, procs_); }
py::object _LcManager::_TIFOnLcFailure(py::object failedCompID_, py::object frcError_, py::object atask_,
                                       bool bPrvRequestReply_) {
  return lcstop::OnLcFailure(*this, sj_, failedCompID_, frcError_, atask_, bPrvRequestReply_);
}
py::object _LcManager::_TIFOnLcShutdownRequest(py::object sdRequest_) {
  return lcstop::OnLcShutdownRequest(*this, sj_, sdRequest_);
}
py::object _LcManager::_TIFFinalizeStopFW(bool) { return lcstop::FinalizeStopFW(*this, sj_, RunEnd()); }
void _LcManager::_TIFOnGuardCycle() { lcstop::ProcPendingFailure(*this, sj_); }
void _LcManager::__HMDivDA(py::handle sdRequest_, py::handle failedCompID_, py::handle atask_) {
  lcstop::HMDivDA(*this, sdRequest_, failedCompID_, atask_);
}

}  // namespace qyr

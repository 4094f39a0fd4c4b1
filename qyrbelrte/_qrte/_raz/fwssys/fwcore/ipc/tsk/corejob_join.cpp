// The join of a runnable-driven task: a wait for the end of the task, by polling an
// enclosed host thread or by joining the task's own host thread in slices.
#include <optional>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/clocktools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/gracespan.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/corejob.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobacts.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobtimesheet.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/qyrfault.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"

namespace qyr {

namespace {

using O = py::object;
using K = _ECoreWordingKey;

constexpr int64_t kEnclosedPollMS = 10;
constexpr int64_t kDefaultSliceMS = 100;

bool CsdsRunning(const O& dtlb_) { return !dtlb_.is_none() && pyx::Truth(dtlb_.attr("_isCsdsRunning")); }

}  // namespace

py::object _CoreJob::_JoinTask(O timeout_, O tskOpPCheck_, O curTask_) {
  O host = dHThrd();
  if (_isInvalid() || host.is_none()) return py::bool_(false);
  // 2: an infinite time-out waits as none does.
  std::shared_ptr<_Timeout> timeout;
  if (timeout_ && !timeout_.is_none()) {
    if (!_Timeout::IsTimeout(timeout_, true)) return py::bool_(false);
    auto t = HoldWithPython<_Timeout>(timeout_);
    if (!t->isInfiniteTimeout()) timeout = std::move(t);
  }
  // 3, 4
  const std::string name = pyx::Str(dtaskName());
  const std::string prefix = LogPrefix();
  if (CsdsRunning(_lcDynTLB())) return py::bool_(false);
  // 5: the API mutex only for the pre-check.
  {
    _LockKitHold api(Lock(kMA));
    O pcheck = tskOpPCheck_ ? tskOpPCheck_ : O(py::none());
    O op = pyx::EnumObject(_EJobActsID::eJoin);
    O pc;
    const bool own = pcheck.is_none();
    if (own) {
      pc = py::cast(_JobActsPreCheck::Create(op, _tskState(), _dHThrd(), py::bool_(isEnclosingPyThread()), true));
    } else {
      pc = pcheck;
      pc.attr("Update")(py::arg("taskOpID_") = op, py::arg("bReportErr_") = true);
    }
    const bool ignorable = pyx::Truth(pc.attr("isIgnorable"));
    const bool notApplicable = pyx::Truth(pc.attr("isNotApplicable"));
    if (own) pc.attr("CleanUp")();
    if (notApplicable || ignorable) return py::bool_(ignorable);
  }
  // 6
  if (O timer = ResourceTimer(); !timer.is_none()) {
    try {
      timer.attr("Stop")();
    } catch (py::error_already_set&) {
      plainjournalface::_LogOEC(false, _EFwErrorCode::VUE_00017);
    }
  }
  // 7
  O cur = curTask_ ? curTask_ : O(py::none());
  O savedBookmark;
  if (!cur.is_none() && BadgeFlag("isDrivingXTask")) savedBookmark = cur.attr("fwApiBookmarkID");
  // 8
  bool result = false, shutdown = false;
  std::optional<py::error_already_set> caught;
  auto ended = [this] { return _isInvalid() || StatePredicate("isTerminated"); };
  try {
    if (savedBookmark) cur.attr("_SetFwApiBookmark")(pyx::EnumObject(_EFwApiBookmarkID::eXTaskApiBeginActionJoin));
    if (isEnclosingPyThread()) {
      std::optional<_TimeAlert> alert;
      if (timeout) {
        alert.emplace(timeout->toNSec().value_or(0));
        alert->_CheckAlert();
      }
      for (;;) {
        if ((result = ended())) break;
        if (CsdsRunning(_lcDynTLB())) {
          shutdown = true;
          break;
        }
        _JobKit::SleepMS(kEnclosedPollMS);
        // A task that ended during the sleep has ended, whatever the clock says.
        if ((result = ended())) break;
        if (alert && alert->_CheckAlert()) break;
      }
    } else {
      const int64_t toMS = timeout ? timeout->toMSec().value_or(0) : 0;
      int64_t slice = _JobTimeSheet::_GetLcMonitorCyclicRunPauseTimespanMS().value_or(kDefaultSliceMS);
      if (slice <= 0) slice = kDefaultSliceMS;
      if (toMS > 0 && toMS < slice) slice = toMS;
      int64_t total = 0;
      for (;;) {
        if (dHThrd().is_none()) break;
        WaitBodyEnd(std::chrono::milliseconds(slice));
        total += slice;
        // The end is tested before the time-out: a task that ended within the last slice
        // has ended.
        if ((result = ended())) break;
        if (CsdsRunning(_lcDynTLB())) {
          shutdown = true;
          break;
        }
        if (toMS > 0 && total >= toMS) break;
        // A thread body that returned without ending its task never ends it: no spin.
        if (BodyEnded()) break;
      }
    }
  } catch (py::error_already_set& e) {
    static pyx::OnceObject taskXcp;
    py::handle itx = taskXcp.Get([] { return pyx::ImportAttr("qyrbelrte.api", "ITaskException"); });
    if (e.matches(itx) || e.matches(qyrfault::_QyrXcpRootBase())) {
      // dropped without a report of its own
    } else if (e.matches(PyExc_KeyboardInterrupt)) {
      std::string msg = _CoreWordingVault::FormatText(K::eLogMsg_CoreJob_TID_002, {name});
      corecommons::_BookKBI(_CoreWordingVault::FormatText(K::eMisc_Shared_KeyboardInterrupt, {prefix, msg}));
    } else {
      caught.emplace(std::move(e));
    }
  }
  // 10
  if (savedBookmark) cur.attr("_SetFwApiBookmark")(savedBookmark);
  // 11, 12
  if (caught) journalface::_LogUnhandledQyrBaseXcpEC(_EFwErrorCode::FE_00019, caught->value());
  if (!result && !shutdown)
    plainjournalface::_LogOEC(false, timeout ? _EFwErrorCode::VUE_00018 : _EFwErrorCode::VUE_00019);
  return py::bool_(result);
}

}  // namespace qyr

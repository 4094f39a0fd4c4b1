#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/coreloop.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/lcmn/vitalwatchcore.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/plainjournalface.hpp"

namespace qyr {

namespace {
constexpr int64_t kWaitStepMS = 20;

bool AttrTruth(py::handle obj_, const char* name_) { return !obj_.is_none() && pyx::Truth(obj_.attr(name_)); }
}  // namespace

void _CoreLoop::ConstructLoop(py::handle self_, py::handle lcMon_) {
  if (!py::isinstance<_LcMonitorImpl>(lcMon_) || !AttrTruth(lcMon_, "isValid")) {
    report::Fatal(_EFwErrorCode::VFE_00066);
    return;
  }
  Construct(self_, pyx::EnumObject(_ERblType::eCoreHeadRbl), py::none(), py::none(), py::none(), py::none(), false);
  if (_isInvalid()) {
    report::Fatal(_EFwErrorCode::VFE_00069);
    return;
  }
  {
    std::lock_guard<std::mutex> g(fm_);
    bA_ = true;
  }
  mi_.Set(0, py::reinterpret_borrow<py::object>(lcMon_));
}

std::optional<bool> _CoreLoop::Awaiting() const {
  if (_isInvalid()) return std::nullopt;
  _LockKitHold hold(_GetDataMutex());
  std::lock_guard<std::mutex> g(fm_);
  return bA_;
}

bool _CoreLoop::_isAwaitingCustomSetup() const { return Awaiting().value_or(false); }

bool _CoreLoop::_isCustomSetupDone() const {
  std::optional<bool> a = Awaiting();
  return !a || !*a;
}

bool _CoreLoop::_isCustomSetupFailed() const { return false; }

bool _CoreLoop::_StartFWCs() {
  _LockKitHold hold(_GetDataMutex());
  std::lock_guard<std::mutex> g(fm_);
  if (bA_) bA_ = false;
  return true;
}

py::object _CoreLoop::_RunExecutable() {
  py::object mon = _lcMonitorImpl();
  if (mon.is_none() || AttrTruth(mon, "_isCsdsEnabled")) return py::bool_(false);
  return py::bool_(_isRunning());
}

py::object _CoreLoop::_OnRunProgressNotification(py::handle eRunProgressID_) {
  if (!_PcIsLcOperable()) return py::none();
  std::optional<_ERunProgressID> id = pyx::EnumMemberOf<_ERunProgressID>(eRunProgressID_);
  if (!id) {
    report::Fatal(_EFwErrorCode::VFE_00072);
    return py::none();
  }
  if (*id != _ERunProgressID::eReadyToRun) return py::bool_(true);
  py::object mon = _lcMonitorImpl();
  // Normal mode comes once the starter has seen the task run; a stop of the task, or a
  // lifecycle that is no longer operable, ends the wait as well.
  while (!_PcIsVitalBrokerModeNormal()) {
    _JobKit::SleepMS(kWaitStepMS);
    if (AttrTruth(mon, "_isCsdsEnabled") || !_isRunning() || !_PcIsLcOperable()) break;
  }
  if (AttrTruth(mon, "_isCsdsEnabled") || !_PcIsVitalBrokerModeNormal()) return py::bool_(false);
  return _StartFWCs() ? py::object(py::bool_(true)) : py::object(py::none());
}

bool _CoreLoop::_OnProcShutdownAction(py::handle /*sdAction_*/, py::handle /*failedCompID_*/) {
  if (_isInvalid()) return false;
  const bool aborting = _isAborting();
  const bool mappedAbort = xcmd::IsAbort(xcmd::MapExecState2ExecCmdID(PySelfOf(*this)));
  if (_isInLcCeaseMode()) _UpdateCeaseTLB(mappedAbort);
  return !aborting && !mappedAbort;
}

void _CoreLoop::_PrepareCeasing() {
  py::object mon = _lcMonitorImpl();
  if (mon.is_none() || !AttrTruth(mon, "isValid")) return;
  // Nothing to coordinate in this form: the main task goes on to its end.
  _UpdateCeaseTLB(true);
}

py::object _CoreLoop::_ProcFwcErrorHandlerCallback(py::handle /*cbID_*/, py::handle /*curFE_*/,
                                                   py::handle /*lstFFE_*/) {
  if (_isInvalid()) return pyx::EnumObject(xcmd::Abort());
  return pyx::EnumObject(_isAborting() ? xcmd::Abort() : xcmd::Continue());
}

void _CoreLoop::_CleanUp() {
  _AbsRunnable::_CleanUp();
  {
    std::lock_guard<std::mutex> g(fm_);
    bA_.reset();
  }
  mi_.Clear();
}

}  // namespace qyr

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/corehead.hpp"

#include <algorithm>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/coreloop.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/corejobplan.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/corejobplan_hops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobstateepoch.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/watchcoreport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/config/setupfailport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

namespace {
constexpr int64_t kDefaultStepMS = 20;

pyx::RefFields<1>& Sgltn() {
  static auto* s = new pyx::RefFields<1>();  // lives as long as the process
  return *s;
}

bool IsSelf(py::handle obj_, const _CoreHead* self_) {
  return !obj_.is_none() && py::isinstance<_CoreHead>(obj_) && obj_.cast<_CoreHead*>() == self_;
}

// The main service's custom set-up queries (`_isAwaitingCustomSetup`, `_isCustomSetupDone`).
bool SetupFlag(py::handle svc_, bool done_) {
  using R = _CoreLoopRoot;
  static const hopkit::FlagRow<R> awaiting{"_isAwaitingCustomSetup", &R::_isAwaitingCustomSetup},
      done{"_isCustomSetupDone", &R::_isCustomSetupDone};
  return hopkit::Flag(done_ ? done : awaiting, svc_);
}
}  // namespace

py::object _CoreHead::_Registered() { return Sgltn().Get(0); }

void _CoreHead::Refuse(_EFwErrorCode lcsf_, _EFwErrorCode report_) {
  setupfailport::BookSetupFailure(lcsf_);
  report::Fatal(report_);
}

void _CoreHead::ConstructHead(py::handle self_, py::handle lcMon_) {
  std::optional<std::pair<_EFwErrorCode, _EFwErrorCode>> refusal;
  if (!Sgltn().IsNone(0)) {
    refusal = {_EFwErrorCode::FE_LCSF_010, _EFwErrorCode::VFE_00079};
  } else if (!watchcoreport::IsMonitor(lcMon_)) {
    refusal = {_EFwErrorCode::FE_LCSF_011, _EFwErrorCode::VFE_00080};
  }
  if (refusal) {
    CleanUp();
    Refuse(refusal->first, refusal->second);
    return;
  }
  py::list added;
  for (_ETaskRightFlag r :
       {_ETaskRightFlag::eDieXcpTarget, _ETaskRightFlag::eErrorObserver, _ETaskRightFlag::eDieXcpDelegateTarget})
    added.append(pyx::EnumObject(r));
  py::object rights = TaskRights::_AddCoreJobRightFlag(TaskRights::_CoreJobRightDefaultMask(), added);
  py::dict attrs;
  attrs[_CoreJobProfile::_ATTR_KEY_TASK_RIGHTS] = rights;
  attrs[_CoreJobProfile::_ATTR_KEY_ON_SIZE_BLOCKING_XQUEUE] = py::bool_(false);

  std::optional<_EFwErrorCode> failure;
  py::object prf = py::none();
  // Read from its module at each use: tests put a stand-in main service there.
  py::object svc = pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.fws.coreloop", "_CoreLoop")(lcMon_);
  static const pyx::Hop<_CoreLoop> monHop("_lcMonitorImpl");
  const _CoreLoop* made = monHop.Native(svc);
  if ((made ? made->_lcMonitorImpl() : pyx::Attr(svc, monHop.name())).is_none()) {
    svc = py::none();  // dropped without a clean-up request
    failure = _EFwErrorCode::FE_LCSF_012;
  } else {
    prf = py::cast(_CoreJobProfile::Create(svc, py::none(), py::none(), py::none(), py::none(), py::none(),
                                           py::none(), py::none(), attrs));
    if (!fwshops::ProfileValid(prf)) {
      failure = _EFwErrorCode::FE_LCSF_013;
    } else {
      py::object none = py::none();
      Construct(self_, prf, none, none, none, none, none, none, true, none, none, none);
      if (jobEmblem().is_none()) {
        CleanUp();
        failure = _EFwErrorCode::FE_LCSF_014;
      }
    }
  }
  if (failure) {
    hopkit::CleanUpIfAny(prf);
    hopkit::CleanUpIfAny(svc);
    Refuse(*failure, *failure);
    return;
  }
  Sgltn().Set(0, py::reinterpret_borrow<py::object>(self_));
  f_.Set(kMp, std::move(prf));
  f_.Set(kMr, std::move(svc));
}

bool _CoreHead::_StartCoreHead(py::handle semStart_) {
  py::object sem = py::reinterpret_borrow<py::object>(semStart_);
  py::object none = py::none();
  const bool accepted = pyx::Truth(StartTask(sem, none, none));
  // The semaphore's own `Take` (its fast method asks its Python hooks itself).
  if (accepted && !sem.is_none()) pyx::CallAttr(sem, "Take"_n);
  if (!accepted) {
    report::UserError(_EFwErrorCode::VUE_00002);
    return false;
  }
  if (!StatePredicate("isRunning")) {
    report::UserError(_EFwErrorCode::VUE_00003);
    return false;
  }
  return true;
}

bool _CoreHead::_StopCoreHead(py::handle semStop_) {
  py::object none = py::none();
  const bool stopped = pyx::Truth(StopTask(py::bool_(false), py::reinterpret_borrow<py::object>(semStop_), none, none));
  if (!stopped) report::UserError(_EFwErrorCode::VUE_00004);
  return stopped;
}

bool _CoreHead::_FinalizeCustomSetup() {
  if (!_PcIsVitalBrokerModeNormal()) {
    report::Fatal(_EFwErrorCode::VFE_00081);
    return false;
  }
  py::object svc = _mainService();
  if (svc.is_none()) {
    report::UserError(_EFwErrorCode::VUE_00005);
    return false;
  }
  py::object freq = fwshops::CardPeriod(fwshops::Card(svc));
  const int64_t step = freq.is_none() ? kDefaultStepMS : std::max<int64_t>(1, pyx::IndexAsInt64(freq));
  // A main task that ends before its service has started the others would leave the wait
  // without an end: the wait lasts as long as the task runs. The end of the set-up and the
  // task's own state changes move the count, so a look comes at once after either; the
  // step is only the longest gap between two looks.
  jobstate::LookOnEachChange([&] { return !SetupFlag(svc, false) || !StatePredicate("isRunning"); },
                             std::chrono::milliseconds(step));
  const bool done = !SetupFlag(svc, false) && SetupFlag(svc, true);
  if (!done) report::UserError(_EFwErrorCode::VUE_00005);
  return done;
}

py::object _CoreHead::_ProcShutdownAction(py::handle sdAction_, py::handle failedCompID_, py::handle frcError_,
                                          py::handle atask_) {
  py::object svc = _mainService();
  if (svc.is_none() || planhops::RblType(svc).is_none()) return py::bool_(false);
  static const pyx::Hop<_CoreLoop> hop("_OnProcShutdownAction");
  if (_CoreLoop* c = hopkit::ForCall(hop, svc))
    return py::bool_(c->_OnProcShutdownAction(sdAction_, failedCompID_, frcError_, atask_));
  return pyx::Attr(svc, hop.name())(sdAction_, py::arg("failedCompID_") = failedCompID_,
                                    py::arg("frcError_") = frcError_, py::arg("atask_") = atask_);
}

void _CoreHead::_CleanUp() {
  // An object that never got registered holds nothing of the registered main task; its own
  // task part (if any) is still released.
  py::object reg = Sgltn().Get(0);
  if (!IsSelf(reg, this)) {
    _CoreJob::_CleanUp();
    return;
  }
  Sgltn().Set(0, py::none());
  _CoreJob::_CleanUp();
  py::object svc = f_.Get(kMr), prf = f_.Get(kMp);
  hopkit::CleanUpIfAny(svc);
  hopkit::CleanUpIfAny(prf);
  f_.Take(kMp);
  f_.Take(kMr);
}

}  // namespace qyr

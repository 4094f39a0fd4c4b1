// The proxy client's self check and the three hooks
// through which a framework task sets its state, reports its failure and hands over an
// exception that escaped its code.
#include <optional>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/generaltools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobcondition.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalbrokeruser.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/qyrfault.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"

namespace qyr {

namespace {

using S = _JobCondition::_EState;

bool Flag(py::handle obj_, const char* name_) { return pyx::Truth(obj_.attr(name_)); }

// The task states' module imports the framework task's; it is imported at first use.
py::object StateObject(S s_) {
  pyx::Import("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobcondition");
  return pyx::EnumObject(s_);
}

bool Equal(py::handle a_, py::handle b_) {
  int eq = PyObject_RichCompareBool(a_.ptr(), b_.ptr(), Py_EQ);
  if (eq < 0) throw py::error_already_set();
  return eq == 1;
}

py::object Command(_EExecutionCmdID c_) { return pyx::EnumObject(c_); }

// Gives back an instance mutex that `_LockInstance()` handed out taken (none: nothing).
void GiveBack(py::object& lock_) {
  if (lock_ && !lock_.is_none()) lock_.attr("Give")();
  lock_ = py::object();
}

// The instance mutex of a fatal log, taken; none for a log class without one.
py::object LockInstance(py::handle log_) {
  py::object lock = py::getattr(log_, "_LockInstance", py::none());
  return lock.is_none() ? lock : lock();
}

}  // namespace

_ETaskSelfCheckResultID _VitalBrokerUser::_PcSelfCheck() {
  return _PcIsVitalBrokerSet() ? _ETaskSelfCheckResultID::eScrOK : _ETaskSelfCheckResultID::eScrStop;
}

py::object _VitalBrokerUser::_HMPKUSTZ(py::handle self_, py::handle newState_, bool bSetOnly_) {
  py::object cur = self_.attr("dJobConditionID");
  if (cur.is_none() || Equal(newState_, cur)) return cur;
  py::object uc = self_.attr("_utConn");
  // The failure check reads the error record under the task's data mutex; it runs before
  // the state mutex is taken, because error processing holds the data mutex while it may
  // change the state.
  if (!uc.is_none() && !bSetOnly_ && Equal(newState_, StateObject(S::eFailedByXCmdReturn)))
    self_.attr("_CheckNotifyLcFailure")();

  py::object mtx = self_.attr("_tstMtx");
  _LockKitHold scope(mtx);
  self_.attr("_GetLcCompID")();
  py::object res = self_.attr("_SetGetJobCondition")(newState_);
  if (!Equal(res, newState_)) {
    plainjournalface::_LogOEC(true, Flag(self_, "_isCoreWorker") ? _EFwErrorCode::VFE_00220 : _EFwErrorCode::VFE_00202);
    return res;
  }
  // The application task's mirror; the operational state of the main application task is
  // left to the lifecycle proxy's later forwards.
  if (!uc.is_none()) {
    py::object update = py::getattr(uc, "_UpdateUTD", py::none());
    if (!update.is_none()) update(self_);
  }
  return res;
}

bool _VitalBrokerUser::_HMPKUSLF(py::handle self_) {
  if (Flag(self_, "_isInvalid")) return false;
  py::object task = self_.attr("_dTask");
  _VitalBrokerUser* client = FromPy(task);
  py::object compID = task.attr("_GetLcCompID")();
  if (client && client->_PcHasLcCompAnyFailureState(compID, task)) return false;

  // The task's fatal error that still waits for its resolution, if there is one.
  py::object fatal = py::none(), lock = py::none();
  py::object te = self_.attr("taskError");
  if (!te.is_none()) {
    py::object entry = te.attr("_currentErrorEntry");
    if (!entry.is_none() && Flag(entry, "isFatalError")) {
      fatal = entry;
      lock = LockInstance(fatal);
      if (Flag(fatal, "isInvalid") || !Flag(fatal, "isPendingResolution")) {
        GiveBack(lock);
        fatal = py::none();
      }
    }
  }
  py::object badge = self_.attr("jobEmblem");
  const bool coreWorker = !badge.is_none() && Flag(badge, "isCoreWorker");
  const bool drivingX = !badge.is_none() && Flag(badge, "isDrivingXTask");

  if (fatal.is_none()) {
    if (!Flag(self_, "isAborting") && !Flag(self_, "isFailed")) return false;
    const bool abort = Flag(self_, "_hpKA");
    py::object prefix = py::getattr(self_, "_logPrefixCtr", py::none());
    if (prefix.is_none()) prefix = self_.attr("dtaskName");
    std::string text;
    if (abort) {
      py::object ctx = self_.attr("_GetTaskApiContext")();
      py::object ctxName = ctx.is_none() ? py::object(py::str("")) : py::object(ctx.attr("compactName"));
      text = _CoreWordingVault::FormatText(_ECoreWordingKey::eLogMsg_Shared_TID_002,
                                           {pyx::Str(prefix), pyx::Str(_GeneralTools::_DeCapialize(ctxName))});
    } else {
      _ECoreWordingKey word = drivingX ? _ECoreWordingKey::eMisc_Task
                              : coreWorker ? _ECoreWordingKey::eMisc_Thread
                                           : _ECoreWordingKey::eMisc_TNPrefix_Runnable;
      text = _CoreWordingVault::FormatText(_ECoreWordingKey::eLogMsg_Shared_TID_001,
                                           {pyx::Str(prefix), _CoreWordingVault::GetText(word)});
    }
    _EFwErrorCode code = drivingX ? (coreWorker ? _EFwErrorCode::FE_00023 : _EFwErrorCode::FE_00923)
                                  : (coreWorker ? _EFwErrorCode::FE_00022 : _EFwErrorCode::FE_00924);
    fatal = journalface::_CreateLogFatalEC(!drivingX, code, text, abort);
    if (fatal.is_none()) return false;
    lock = LockInstance(fatal);
  }

  py::object clone;
  try {
    clone = fatal.attr("Clone")();
  } catch (...) {
    GiveBack(lock);
    throw;
  }
  GiveBack(lock);
  if (clone.is_none()) {
    plainjournalface::_LogOEC(true, coreWorker ? _EFwErrorCode::VFE_00221 : _EFwErrorCode::VFE_00115);
    return false;
  }
  if (client) client->_PcNotifyLcFailure(compID, clone, task);
  fatal.attr("_UpdateErrorImpact")(pyx::EnumObject(_EErrorImpact::eNIByFrcLinkage));
  return true;
}

py::object _VitalBrokerUser::_HMPKBA(py::handle self_, py::handle xcp_, bool bCaughtByApiXtor_) {
  if (Flag(self_, "_isInvalid")) return Command(xcmd::Abort());
  const bool taskXcp = qyrfault::_IsXTXcp(xcp_);
  const bool wrapped = !taskXcp && !xcp_.is_none() && pyx::IsInstance(xcp_, qyrfault::_QyrBaseException());

  auto setState = [&](S s_, bool bSetOnly_) { self_.attr("_CheckSetJobCondition")(StateObject(s_), bSetOnly_); };
  if (wrapped && !Flag(self_, "isAborting") && pyx::Truth(self_.attr("_ProcUnhandledXcp")(xcp_)))
    setState(S::eProcessingAborted, false);
  self_.attr("_SetTaskXPhase")(pyx::EnumObject(_ETaskXPhaseID::eFwHandling));

  if (!Flag(self_, "isAborting")) {
    if (bCaughtByApiXtor_) {
      if (taskXcp && !Flag(self_, "isFailed")) setState(S::eFailed, true);
    } else {
      _EExecutionCmdID cmd = xcmd::ConvertFrom(self_.attr("_ProcErrors")());
      if (xcmd::IsAbort(cmd)) {
        setState(S::eProcessingAborted, false);
      } else if (!xcmd::IsContinue(cmd)) {
        if (xcmd::IsStop(cmd) && Flag(self_, "isCanceling")) cmd = xcmd::Cancel();
        setState(xcmd::IsCancel(cmd) ? S::eProcessingCanceled : S::eProcessingStopped, false);
      }
    }
  }
  if (Flag(self_, "isRunning")) return Command(xcmd::Continue());
  if (Flag(self_, "isAborting")) return Command(xcmd::Abort());
  if (Flag(self_, "isCanceling")) return Command(xcmd::Cancel());
  return Command(xcmd::Stop());
}

}  // namespace qyr

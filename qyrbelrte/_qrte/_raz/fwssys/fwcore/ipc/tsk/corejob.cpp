#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/corejob.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

#include <utility>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkitwatch.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/basecorejob_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/corejobplan.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/corejobplan_hops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobacts.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobcondition.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobglance.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/corefifo.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/basestepper.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/appjobcfg.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/jobweaveface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"

namespace qyr {

namespace {

using namespace corejobkit;
using S = _JobCondition::_EState;
using namespace shortnames;

constexpr const char* kBadgeModule = "qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobemblem";
constexpr const char* kErrorModule = "qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.corejobfault";
constexpr const char* kInvocableModule = "qyrbelrte._qrte._raz.fwssys.fwcore.base.coreinvocable";
constexpr const char* kLockModule = "qyrbelrte._qrte._raz.fwssys.fwcore.ipc.ipcp.lockkit";


O StateMember(S s_) {
  pyx::Import("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobcondition");
  return pyx::EnumObject(s_);
}

O NewMutex(const _LockRank& rank_) {
  pyx::Import(kLockModule);
  return py::cast(std::make_shared<_Mutex>(false, rank_));
}

bool IsOfClass(py::handle obj_, const char* module_, const char* cls_) {
  return pyx::IsInstance(obj_, pyx::ImportAttr(module_, cls_));
}

// The runnable's members the task reads or calls: in C++ while the runnable's class keeps
// the runtime's own, through Python otherwise (a stand-in, a Python override).
using CjRbl = _AbsRunnable;

// The live view's tally of an application task's run on the calling thread: its runnable's
// connection and queue, the runtime's own runnable and queue only (nothing for another).
void OpenTally(std::optional<jobtally::Run>& run_, _AbsCoreJob& job_, py::handle r_) {
  const CjRbl* r = pyx::As<CjRbl>(r_);
  if (!r) return;
  const _CoreFifo* q = _CoreFifo::Exactly(r->_xqueue());
  jobglance::OpenRun(run_, job_.BadgeValue("dtaskUID"), r->_utConn(), q ? q->Marks() : nullptr);
}

bool CjRblInvalid(py::handle r_) {
  static const pyx::Hop<CjRbl> hop("_isInvalid");
  return hopkit::Truth(hop, r_, [](CjRbl& r) { return r._isInvalid(); });
}

// The task profile's queries in C++ when its class keeps them all; a profile whose class
// overrides one (or replaces it on the instance) is asked through Python.
_CoreJobProfile* CjProfile(py::handle prf_) {
  static pyx::KeepsCpp<12> keeps({"isValid", "runnable", "isEnclosingPyThread", "enclosedPyThread", "taskRightsMask",
                                  "isEnclosingStartupThread", "dtaskName", "Freeze", "isFrozen",
                                  "isExternalQueueEnabled", "isInternalQueueEnabled", "isAutoStartEnclHThrdEnabled"});
  return keeps.Typed<_CoreJobProfile>(prf_);
}

void CjRblSetTask(py::handle r_, py::handle task_) {
  static const pyx::Hop<CjRbl> hop("_RblSetTask");
  if (CjRbl* r = hop.Native(r_)) return r->_RblSetTask(task_);
  pyx::Attr(r_, hop.name())(task_);
}

}  // namespace

_CoreJob::~_CoreJob() = default;

// ---- fields -----------------------------------------------------------------------------

bool _CoreJob::OwnsProfile() const { return bA_; }

// ---- properties -------------------------------------------------------------------------

bool _CoreJob::_isInvalid() { return f_.Get(kMD).is_none(); }

O _CoreJob::_tdMtx() { return f_.Get(kMD); }

O _CoreJob::HpKA() {
  O r = f_.Get(kR);
  static const pyx::Hop<CjRbl> hop("_hpKA");
  return hopkit::Value(hop, r, [](CjRbl& x) { return py::bool_(x._hpKA()); });
}

bool _CoreJob::_hpKA() {
  O v = HpKA();
  return !v.is_none() && pyx::Truth(v);
}

O _CoreJob::_xcard() {
  O r = f_.Get(kR);
  static const pyx::Hop<CjRbl> hop("_xcard");
  return hopkit::Value(hop, r, [](CjRbl& x) { return x._xcard(); });
}

bool _CoreJob::_isAutoStartEnclHThrdEnabled() {
  O tp = f_.Get(kTP);
  return !tp.is_none() && pyx::Truth(tp.attr("isAutoStartEnclHThrdEnabled"_n));
}

O _CoreJob::_daprofile() { return _isInvalid() ? O(py::none()) : _dtaskProfile(); }

O _CoreJob::sendOperator() {
  if (_isInvalid()) return py::none();
  O r = f_.Get(kR);
  if (r.is_none() || CjRblInvalid(r)) return py::none();
  return r;
}

O _CoreJob::_xrNumber() {
  if (_isInvalid() || f_.Get(kR).is_none()) return py::none();
  if (!BadgeFlag("isCoreHead")) return _xrNum();
  _LockKitHold hold(f_.Get(kMD));
  return _xrNum();
}

std::string _CoreJob::LogPrefix() {
  return _CoreWordingVault::GetText(K::eMisc_LogPrefix_Task) +
         _CoreWordingVault::FormatText(K::eMisc_Shared_FmtStr_010, {pyx::Str(dtaskName())});
}

std::string _CoreJob::_logPrefixCtr() {
  return LogPrefix() + _CoreWordingVault::FormatText(K::eMisc_LogPrefix_ExecCounter, {pyx::Str(xrNumber())});
}

O _CoreJob::ResourceTimer() {
  O tp = f_.Get(kTP);
  return tp.is_none() ? tp : O(tp.attr("timerResource"_n));
}

// ---- run counter, lifecycle proxy and identity ------------------------------------------

O _CoreJob::_IncEuRNumber() {
  if (_isInvalid() || f_.IsNone(kR)) return py::int_(-1);
  // Every cycle: the counter in C++ under one hold of the data mutex (the core head's
  // outer hold was the same mutex).
  if (std::optional<int64_t> n = IncCountedRun()) return py::int_(*n);
  if (!BadgeFlag("isCoreHead")) return _AbsCoreJob::_IncEuRNumber();
  _LockKitHold hold(f_.Get(kMD));
  return _AbsCoreJob::_IncEuRNumber();
}

void _CoreJob::CountRun() {
  if (_isInvalid() || f_.IsNone(kR)) return;
  if (!IncCountedRun()) (void)_IncEuRNumber();
}

O _CoreJob::_PropagateVitalBroker(O vitalBroker_) {
  if (_isInvalid()) return py::none();
  _LockKitHold hold(f_.Get(kMD));
  O r = f_.Get(kR);
  if (r.is_none() || !_PcIsVitalBrokerSet()) return py::none();
  O proxy = (vitalBroker_ && !vitalBroker_.is_none()) ? vitalBroker_ : _PcGetVitalBroker();
  static const pyx::Hop<CjRbl> hop("_PcSetVitalBroker");
  if (CjRbl* x = hop.Native(r)) {
    x->CjRbl::_PcSetVitalBroker(proxy, false);
  } else {
    pyx::Attr(r, hop.name())(proxy);
  }
  return py::none();
}

O _CoreJob::_GetLcCompID() {
  O r = f_.Get(kR);
  if (_isInvalid() || r.is_none() || CjRblInvalid(r)) return pyx::EnumObject(_ELcCompID::eMiscComp);
  std::optional<_ERblType> t = pyx::EnumMemberOf<_ERblType>(planhops::RblType(r));
  return pyx::EnumObject(t ? rbltype::ToLcCompID(*t) : _ELcCompID::eMiscComp);
}

_ETaskSelfCheckResultID _CoreJob::_PcSelfCheck() {
  O r = f_.Get(kR);
  if (r.is_none()) return _ETaskSelfCheckResultID::eScrStop;
  static const pyx::Hop<CjRbl> hop("_PcSelfCheck");
  if (CjRbl* x = hop.Native(r)) return x->CjRbl::_PcSelfCheck();
  return pyx::Attr(r, hop.name())().cast<_ETaskSelfCheckResultID>();
}

O _CoreJob::_CreateCeaseTLB(bool bEnding_) {
  O r = f_.Get(kR);
  if (_isInvalid() || r.is_none()) return py::none();
  static const pyx::Hop<CjRbl> hop("_CreateCeaseTLB");
  if (CjRbl* x = hop.Native(r)) return x->_CreateCeaseTLB(bEnding_);
  return pyx::Attr(r, hop.name())(py::arg("bEnding_") = bEnding_);
}

// ---- construction -----------------------------------------------------------------------

std::pair<O, O> _CoreJob::CheckArgs(py::handle self_, py::handle fwtPrf_, py::handle rbl_, py::handle taskName_,
                                    py::handle rmask_, py::handle delayedStartMS_, py::handle enclHThrd_,
                                    py::handle bASEnclHThrd_, py::handle args_, py::handle kwargs_,
                                    py::handle tpAttrs_) {
  O prf = py::reinterpret_borrow<O>(fwtPrf_);
  const bool own = prf.is_none();
  if (own) {
    prf = py::cast(_CoreJobProfile::Create(rbl_, taskName_, rmask_, delayedStartMS_, enclHThrd_, bASEnclHThrd_, args_,
                                           kwargs_, tpAttrs_));
  }
  std::optional<_EFwErrorCode> refused;
  _CoreJobProfile* tp = nullptr;
  if (!pyx::IsInstance(prf, pyx::TypeOf<_CoreJobProfile>())) {
    refused = _EFwErrorCode::VFE_00207;
  } else if (tp = CjProfile(prf); !(tp ? tp->isValid() : pyx::Truth(prf.attr("isValid"_n))) ||
                                  (tp ? tp->runnable() : O(prf.attr("runnable"_n))).is_none()) {
    refused = _EFwErrorCode::VFE_00208;
  } else if ((tp ? tp->isEnclosingPyThread() : pyx::Truth(prf.attr("isEnclosingPyThread"_n))) &&
             !pyx::Truth((tp ? tp->enclosedPyThread() : O(prf.attr("enclosedPyThread"_n))).attr("is_alive"_n)())) {
    refused = _EFwErrorCode::VFE_00209;
  }
  if (refused) {
    report::Fatal(*refused);
    if (own) hopkit::CleanUp(prf);
    return {py::none(), py::none()};
  }
  O state = py::cast(_JobCondition::Create(self_, _tstMtx(), py::none()));
  return {state, prf};
}

void _CoreJob::Construct(py::handle self_, py::handle fwtPrf_, py::handle rbl_, py::handle taskName_,
                         py::handle rmask_, py::handle delayedStartMS_, py::handle enclHThrd_,
                         py::handle bASEnclHThrd_, bool bCoreHead_, py::handle args_, py::handle kwargs_,
                         py::handle tpAttrs_) {
  O none = py::none();
  // B1, B2: the data mutex (the task is valid from now on) and the state mutex.
  O md = NewMutex(_LockRank(ELockRank::eTaskData));
  f_.Set(kMD, md);
  Set_tstMtx(NewMutex(_LockRank(ELockRank::eTaskState)));
  // B3, B4
  auto [state, prf] = CheckArgs(self_, fwtPrf_, rbl_, taskName_, rmask_, delayedStartMS_, enclHThrd_, bASEnclHThrd_,
                                args_, kwargs_, tpAttrs_);
  if (state.is_none()) {
    CleanUpOnCtorFailure(none, none, none, none, none, md);
    return;
  }
  const bool ownProfile = fwtPrf_.is_none();
  O ownPrf = ownProfile ? prf : none;
  // B5, B6: the runnable and the task kind.
  _CoreJobProfile* tp = CjProfile(prf);
  auto pFlag = [&](const pyx::Name& name_, bool (_CoreJobProfile::*fn_)() const) {
    return tp ? (tp->*fn_)() : pyx::Attr(prf, name_, pyx::truth);
  };
  auto pValue = [&](const pyx::Name& name_, O (_CoreJobProfile::*fn_)() const) {
    return tp ? (tp->*fn_)() : pyx::Attr(prf, name_);
  };
  O rbl = pValue("runnable"_n, &_CoreJobProfile::runnable);
  std::optional<_ERblType> rt = pyx::EnumMemberOf<_ERblType>(planhops::RblType(rbl));
  O conn = none;
  _ETaskType kind = _ETaskType::eCoreJob;
  if (bCoreHead_) {
    kind = _ETaskType::eCoreHeadTask;
  } else if (rt && rbltype::IsXTaskRunnable(*rt)) {
    kind = rbltype::IsMainXTaskRunnable(*rt) ? _ETaskType::eMainXTaskTask : _ETaskType::eXTaskTask;
    static const pyx::Hop<CjRbl> utConn("_utConn");
    conn = hopkit::Value(utConn, rbl, [](CjRbl& x) { return x._utConn(); });
  }
  // B7: the task id, booked by an application task or the next of its range.
  bool rcTask = false;
  O taskID;
  if (!conn.is_none()) {
    static const pyx::Hop<_IUTaskConn> taskConfig("_taskConfig", pyx::HopKind::kVirtual);
    O cfg = hopkit::Value(taskConfig, conn, [](_IUTaskConn& c) { return c._taskConfig(); });
    rcTask = appjobcfg::IsRcTask(cfg);
    taskID = appjobcfg::Booked(cfg, false);
  } else {
    O rights = pValue("taskRightsMask"_n, &_CoreJobProfile::taskRightsMask);
    const bool appJob = !rights.is_none() && pyx::Truth(rights.attr("hasAppJobRight"_n));
    taskID = _JobKit::GetNextTaskID(appJob, pFlag("isEnclosingStartupThread"_n,
                                                  &_CoreJobProfile::isEnclosingStartupThread))[py::int_(0)];
  }
  // B8: the generated name (the switch always answers true).
  O name = none;
  if (!_AbsFwProfile::_IsAutoGeneratedTaskNameEnabled()) name = pValue("dtaskName"_n, &_CoreJobProfile::dtaskName);
  if (name.is_none()) {
    K prefix = K::eMisc_TNPrefix_DTask;
    if (tasktype::IsXTaskTask(kind)) prefix = rcTask ? K::eMisc_TNPrefix_CRCTask : K::eMisc_TNPrefix_CXTask;
    name = py::str(_CoreWordingVault::GetText(prefix) + pyx::Str(taskID));
  }
  // B9, B10
  if (tp) {
    tp->_CoreJobProfile::Freeze(taskID, name);
  } else {
    pyx::Attr(prf, "Freeze"_n)(taskID, name);
  }
  if (!pFlag("isFrozen"_n, &_CoreJobProfile::isFrozen)) {
    CleanUpOnCtorFailure(none, none, none, ownPrf, none, md);
    return;
  }
  // B11: the host thread, enclosed or new (not started).
  const bool enclosing = pFlag("isEnclosingPyThread"_n, &_CoreJobProfile::isEnclosingPyThread);
  O host, nid = none;
  if (enclosing) {
    host = pValue("enclosedPyThread"_n, &_CoreJobProfile::enclosedPyThread);
    if (_JobKit::IsNativeThreadIdSupported()) nid = host.attr("native_id"_n);
  } else {
    host = NewHostThread(self_, name);
  }
  // B12: the queues.
  static const pyx::Hop<CjRbl> selfXQ("_isSelfManagingExternalQueue"), selfIQ("_isSelfManagingInternalQueue");
  bool xq = pFlag("isExternalQueueEnabled"_n, &_CoreJobProfile::isExternalQueueEnabled) ||
            hopkit::Truth(selfXQ, rbl, [](CjRbl&) { return false; });  // the binding answers false
  bool iq = pFlag("isInternalQueueEnabled"_n, &_CoreJobProfile::isInternalQueueEnabled) ||
            hopkit::Truth(selfIQ, rbl, [](CjRbl& x) { return x._isSelfManagingInternalQueue(); });
  // B13, B14: the badge.
  O fwsID = none;
  if (rt) {
    if (auto f = rbltype::ToFwcID(*rt)) fwsID = pyx::EnumObject(*f);
  }
  O badge = pyx::ImportAttr(kBadgeModule, "_JobEmblem")(
      py::arg("taskName_") = name, py::arg("taskID_") = taskID, py::arg("threadUID_") = _JobKit::GetPyThreadUID(host),
      py::arg("taskType_") = pyx::EnumObject(kind), py::arg("trMask_") = pValue("taskRightsMask"_n, &_CoreJobProfile::taskRightsMask),
      py::arg("threadNID_") = nid, py::arg("fwsID_") = fwsID, py::arg("bEnclHThrd_") = enclosing,
      py::arg("bEnclSThrd_") = tp ? O(py::bool_(tp->isEnclosingStartupThread()))
                                  : pyx::Attr(prf, "isEnclosingStartupThread"_n), py::arg("bXQ_") = xq, py::arg("bIQ_") = iq,
      py::arg("bRcTask_") = rcTask);
  if (badge.attr("dtaskUID"_n).is_none()) {
    CleanUpOnCtorFailure(none, none, badge, ownPrf, none, md);
    return;
  }
  // B15: the error-notification callback.
  O cif = pyx::ImportAttr(kInvocableModule, "_CoreInvocable")(rbl.attr("_OnTENotification"_n));
  if (!pyx::Truth(cif.attr("isValid"_n))) {
    CleanUpOnCtorFailure(none, cif, badge, ownPrf, none, md);
    return;
  }
  // B16, B17: the error record.
  const char* recordCls =
      pyx::Truth(badge.attr("hasForeignErrorListnerTaskRight"_n)) ? "_TaskErrorExtended" : "_CoreJobFault";
  O error = pyx::ImportAttr(kErrorModule, recordCls)(md, badge, cif);
  if (error.attr("jobEmblem"_n).is_none()) {
    CleanUpOnCtorFailure(error, cif, badge, ownPrf, none, md);
    return;
  }
  // B18 to B21
  Set_dHThrd(host);
  Set_utConn(conn);
  Set_tskBadge(badge);
  Set_tskError(error);
  Set_tskState(state);
  f_.Set(kR, rbl);
  f_.Set(kMA, NewMutex(_LockRank(ELockRank::eTaskApi)));
  f_.Set(kTP, prf);
  bA_ = ownProfile;
  // B22 to B24: from here on the task is complete, so a refusal is its ordinary clean-up.
  if (!conn.is_none()) {
    lockrank::Crossing attach(ELockCrossing::eFirstAttach);
    static const pyx::Hop<_IUTaskConn> update("_UpdateUTD", pyx::HopKind::kVirtual);
    _IUTaskConn* link = update.Native(conn);
    if (!(link ? link->_UpdateUTD(self_) : pyx::Truth(pyx::Attr(conn, update.name())(self_)))) {
      CleanUp();
      return;
    }
  }
  _SetUpPcEH(md);
  if (_isForeignErrorListener().is_none()) {
    CleanUp();
    return;
  }
  CjRblSetTask(rbl, self_);
  static const pyx::Hop<CjRbl> dTask("_dTask");
  if (hopkit::Value(dTask, rbl, [](CjRbl& x) { return x._dTask(); }).is_none()) {
    CleanUp();
    return;
  }
  // B25
  if (pyx::Truth(pValue("isAutoStartEnclHThrdEnabled"_n, &_CoreJobProfile::isAutoStartEnclHThrdEnabled))) SyncStart();
}

py::object _CoreJob::_CreateTask(py::handle fwtPrf_, py::handle rbl_, py::handle taskName_, py::handle rmask_,
                                 py::handle enclHThrd_, py::handle bASEnclHThrd_, py::handle delayedStartMS_,
                                 py::handle args_, py::handle kwargs_, py::handle tpAttrs_) {
  if (!fwtPrf_.is_none()) {
    // Something that is no profile at all is the constructor's to refuse.
    if (pyx::IsInstance(fwtPrf_, pyx::TypeOf<_CoreJobProfile>())) {
      _CoreJobProfile* tp = CjProfile(fwtPrf_);
      if (!(tp ? tp->isValid() : pyx::Truth(fwtPrf_.attr("isValid"_n)))) {
        report::UserError(_EFwErrorCode::VUE_00013);
        return py::none();
      }
    }
  } else if (!tpAttrs_.is_none() && PyDict_Check(tpAttrs_.ptr()) &&
             py::reinterpret_borrow<py::dict>(tpAttrs_).contains(_AbsFwProfile::_ATTR_KEY_ENCLOSED_PYTHREAD)) {
    report::UserError(_EFwErrorCode::VUE_00014);
    return py::none();
  }
  O task = py::type::of<_CoreJob>()(py::arg("fwtPrf_") = fwtPrf_, py::arg("rbl_") = rbl_,
                                    py::arg("taskName_") = taskName_, py::arg("rmask_") = rmask_,
                                    py::arg("delayedStartMS_") = delayedStartMS_, py::arg("enclHThrd_") = enclHThrd_,
                                    py::arg("bASEnclHThrd_") = bASEnclHThrd_, py::arg("args_") = args_,
                                    py::arg("kwargs_") = kwargs_, py::arg("tpAttrs_") = tpAttrs_);
  if (task.attr("jobEmblem"_n).is_none()) {
    hopkit::CleanUp(task);
    return py::none();
  }
  return task;
}

// ---- clean-up ---------------------------------------------------------------------------

void _CoreJob::CleanUpOnCtorFailure(py::handle tskError_, py::handle terrCIF_, py::handle tskBadge_,
                                    py::handle fwtPrf_, py::handle ma_, py::handle md_) {
  for (py::handle o : {tskError_, terrCIF_, tskBadge_, fwtPrf_, ma_, md_}) {
    if (o && !o.is_none()) hopkit::CleanUp(o);
  }
  f_.Clear();
  bA_ = false;
  _AbsCoreJob::_CleanUp();
  CleanUp();
}

void _CoreJob::_CleanUp() {
  if (_isInvalid()) return;
  O r = f_.Get(kR);
  if (!r.is_none()) CjRblSetTask(r, py::none());
  O timer = ResourceTimer();
  if (!timer.is_none()) hopkit::CleanUp(timer);
  O tp = f_.Get(kTP);
  if (OwnsProfile() && !tp.is_none()) hopkit::CleanUp(tp);
  O tid = BadgeValue("dtaskUID");
  const bool enclosing = isEnclosingPyThread();
  _AbsCoreJob::_CleanUp();
  O ma = f_.Take(kMA);
  if (!ma.is_none()) hopkit::CleanUp(ma);
  O md = f_.Take(kMD);
  if (!md.is_none()) hopkit::CleanUp(md);
  if (enclosing && PyLong_Check(tid.ptr())) {
    if (auto guard = _LockKitGuard::_GetInstance()) guard->ReleaseAcquiredLockKits(tid.cast<int64_t>());
  }
  // A start still waiting for its hand-off is released: its starter must not wait for ever.
  O sem = f_.Take(kS);
  if (!sem.is_none()) sem.attr("Give"_n)();
  f_.Take(kR);
  f_.Take(kTP);
  bA_ = false;
}

// ---- synchronous run and thread body ----------------------------------------------------

void _CoreJob::SetEndState() {
  S end = S::eDone;
  if (StatePredicate("isAborting")) {
    end = S::eFailed;
  } else if (StatePredicate("isCanceling")) {
    end = S::eCanceled;
  }
  _CheckSetJobCondition(StateMember(end), false);
}

void _CoreJob::MarkFailed() {
  // A run that an exception ended has failed: a waiting join must see the task end.
  if (!jobEmblem().is_none() && !StatePredicate("isTerminated")) _CheckSetJobCondition(StateMember(S::eFailed), false);
}

bool _CoreJob::SyncStart() {
  O host = dHThrd();
  if (host.is_none() || !pyx::Truth(host.attr("is_alive"_n)())) {
    report::UserError(_EFwErrorCode::VUE_00020);
    return false;
  }
  if (!_JobKit::IsCurPyThread(host)) {
    report::UserError(_EFwErrorCode::VUE_00021);
    return false;
  }
  _CheckSetJobCondition(StateMember(S::eRunning), false);
  _AbsCoreJob::FileLcTLB();
  _SetTaskXPhase(pyx::EnumObject(_ETaskXPhaseID::eFwHandling));
  O r = f_.Get(kR);
  std::optional<jobtally::Run> tally;
  OpenTally(tally, *this, r);
  OnFailure([&] { if (!r.is_none()) pyx::ExitSafeCall(r.attr("_Run"_n), py::none()); }, [this] { MarkFailed(); });
  if (jobEmblem().is_none()) {
    report::Fatal(_EFwErrorCode::VFE_00206);
    return true;
  }
  SetEndState();
  jobglance::CloseRun(tally, *this);
  return true;
}

void _CoreJob::GivePendingStart() {
  O sem;
  {
    _LockKitHold hold(_tstMtx());
    sem = f_.Take(kS);
  }
  if (!sem.is_none()) sem.attr("Give"_n)();
}

void _CoreJob::CompleteRuntimeIDs() {
  O badge = jobEmblem();
  if (badge.is_none()) return;
  O uid = badge.attr("threadUID"_n), nid = badge.attr("threadNID"_n);
  const bool nidSupported = _JobKit::IsNativeThreadIdSupported();
  if (!uid.is_none() && !(nid.is_none() && nidSupported)) return;
  O host = dHThrd();
  if (uid.is_none()) uid = _JobKit::GetPyThreadUID(host);
  if (nid.is_none() && nidSupported && !host.is_none()) nid = host.attr("native_id"_n);
  badge.attr("_UpdateRuntimeIDs"_n)(py::arg("threadUID_") = uid, py::arg("threadNID_") = nid);
}

void _CoreJob::HostThreadBody() {
  if (!StatePredicate("isStarted")) {
    report::Fatal(_EFwErrorCode::VFE_00203);
    GivePendingStart();
    return;
  }
  if (isEnclosingPyThread()) {
    report::Fatal(_EFwErrorCode::VFE_00204);
    GivePendingStart();
    return;
  }
  // Read before the run: the mutexes the task still holds at its end are released by it,
  // also when the task has lost its badge meanwhile.
  O tid = BadgeValue("dtaskUID");
  auto release = [tid] {
    if (!PyLong_Check(tid.ptr())) return;
    if (auto guard = _LockKitGuard::_GetInstance()) guard->ReleaseAcquiredLockKits(tid.cast<int64_t>());
  };
  auto body = [&] {
    O sem = py::none();
    {
      _LockKitHold data(f_.Get(kMD));
      CompleteRuntimeIDs();
      _CheckSetJobCondition(StateMember(S::eRunning), false);
      _AbsCoreJob::FileLcTLB();
      _LockKitHold state(_tstMtx());
      sem = f_.Take(kS);
    }
    O r = f_.Get(kR);
    std::optional<jobtally::Run> tally;
    OpenTally(tally, *this, r);
    if (!r.is_none()) pyx::ExitSafeCall(r.attr("_Run"_n), sem);
    if (jobEmblem().is_none()) {
      report::Fatal(_EFwErrorCode::VFE_00205);
      return;
    }
    SetEndState();
    jobglance::CloseRun(tally, *this);
  };
  // A thread that an exception ends releases its starter (the run driver does so from the
  // run on) and leaves its task failed.
  auto failed = [this] {
    GivePendingStart();
    MarkFailed();
  };
  Always([&] { OnFailure(body, failed); }, release);
}

// ---- start ------------------------------------------------------------------------------

py::object _CoreJob::_StartTask(O semStart_, O tskOpPCheck_, O curTask_) {
  if (_isInvalid()) return py::bool_(false);
  if (!_PcIsLcOperable()) return py::bool_(false);
  O sem = semStart_ ? semStart_ : O(py::none());
  O pcheck = tskOpPCheck_ ? tskOpPCheck_ : O(py::none());
  O cur = curTask_ ? curTask_ : O(py::none());
  const bool enclosing = isEnclosingPyThread();
  {
    _LockKitHold api(f_.Get(kMA));
    if (enclosing && !sem.is_none()) {
      report::Fatal(_EFwErrorCode::VFE_00196);
      return py::bool_(false);
    }
    if (!enclosing && !IsOfClass(sem, kLockModule, "_BinarySemaphore")) {
      report::Fatal(_EFwErrorCode::VFE_00197);
      return py::bool_(false);
    }
    if (std::optional<bool> settled = PreCheck(*this, _EJobActsID::eStart, pcheck).Settled()) {
      // No host thread will give it: the caller's take must return at once.
      if (*settled && !sem.is_none()) sem.attr("Give"_n)();
      return py::bool_(*settled);
    }
    if (!enclosing) {
      _LockKitHold state(_tstMtx());
      f_.Set(kS, sem);
      _CheckSetJobCondition(StateMember(S::ePendingRun), false);
    }
  }
  Bookmark bm(*this, cur);
  if (enclosing) {
    // No lock of the task is held while it runs, so that it can be stopped meanwhile.
    if (!bm.During(_EFwApiBookmarkID::eXTaskApiBeginActionStart, [&] { return SyncStart(); }))
      return py::bool_(false);
    if (_isInvalid() || f_.Get(kR).is_none()) return py::bool_(true);
  } else {
    _SetTaskXPhase(pyx::EnumObject(_ETaskXPhaseID::eFwHandling));
    bool started = false;
    std::optional<py::error_already_set> refusal;
    // A refusal is taken back below; a Ctrl+C is the caller's.
    bm.During(_EFwApiBookmarkID::eXTaskApiBeginActionStart,
              [&] { return started = _JobKit::StartTaskHThread(dHThrd(), refusal); });
    if (!started) {
      // The hand-off is taken back: the thread will never give it.
      {
        _LockKitHold state(_tstMtx());
        f_.Take(kS);
      }
      _CheckSetJobCondition(StateMember(S::eFailed), false);
      report::Fatal(_EFwErrorCode::VFE_00203);
      if (refusal) journalface::_PrintException(refusal->value());
      return py::bool_(false);
    }
    _LockKitHold data(f_.Get(kMD));
    CompleteRuntimeIDs();
  }
  if (!StatePredicate("isDone") && !StatePredicate("isCanceled")) {
    O r = f_.Get(kR);
    if (!r.is_none()) {
      std::optional<_ERblType> t = pyx::EnumMemberOf<_ERblType>(planhops::RblType(r));
      if (t && rbltype::IsMainXTaskRunnable(*t) && !_PcHasLcAnyFailureState())
        _PcSetLcOperationalState(pyx::EnumObject(rbltype::ToLcCompID(*t)), py::bool_(true), Self());
    }
  }
  return py::bool_(true);
}

// ---- join -------------------------------------------------------------------------------

py::object _CoreJob::_JoinTask(O timeout_, O tskOpPCheck_, O curTask_) {
  JoinReports reports{[this] { return LogPrefix(); }, [this] { return pyx::Str(dtaskName()); },
                      _EFwErrorCode::FE_00019, _EFwErrorCode::VUE_00018, _EFwErrorCode::VUE_00019};
  return JoinWith(timeout_, tskOpPCheck_, curTask_, f_.Get(kMA), reports, [this] {
    // The task's resource timer ends with the wait for the task.
    if (O timer = ResourceTimer(); !timer.is_none()) {
      try {
        timer.attr("Stop"_n)();
      } catch (py::error_already_set&) {
        report::UserError(_EFwErrorCode::VUE_00017);
      }
    }
  });
}

// ---- stop -------------------------------------------------------------------------------

py::object _CoreJob::_StopTask(O bCancel_, O /*semStop_*/, O tskOpPCheck_, O curTask_) {
  if (_isInvalid()) return py::bool_(false);
  const bool cancel = bCancel_ && pyx::Truth(bCancel_);
  O pcheck = tskOpPCheck_ ? tskOpPCheck_ : O(py::none());
  O cur = curTask_ ? curTask_ : O(py::none());
  std::optional<Bookmark> bm;
  {
    _LockKitHold api(f_.Get(kMA));
    bool pending;
    {
      _LockKitHold state(_tstMtx());
      pending = !f_.Get(kS).is_none();
    }
    if (pending) {
      report::Fatal(_EFwErrorCode::VFE_00201);
      return py::bool_(false);
    }
    if (std::optional<bool> settled = PreCheck(*this, cancel ? _EJobActsID::eCancel : _EJobActsID::eStop, pcheck).Settled())
      return py::bool_(*settled);
    bm.emplace(*this, cur);
  }
  // The bookmark is set and put back under the data mutex, the request under the state mutex.
  bm->Mark(f_.Get(kMD), _EFwApiBookmarkID::eXTaskApiBeginActionStop);
  Always(
      [&] {
        _LockKitHold state(_tstMtx());
        _CheckSetJobCondition(StateMember(cancel ? S::ePendingCancelRequest : S::ePendingStopRequest), false);
      },
      [&] { bm->Restore(f_.Get(kMD)); });
  return py::bool_(true);
}

}  // namespace qyr

// The checked transition of the state object: pre-check, the five rule checks, apply step.
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/generaltools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/faultcatcher_entry.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/runvitality.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitality.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/logs/faultjournal.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace qyr {

namespace {
using namespace shortnames;
using F = _EVitalityFlag;
using TReq = _EVitalityTransReq;
using PreChk = _TransReqPreCheckResult;

// The started, stopped and failed flag of the family that a component reports under.
struct Family {
  F started, stopped, failed;
};

Family FamilyOf(_ELcCompID c) {
  using C = _ELcCompID;
  switch (lccomp::GroupID(c)) {
    case C::eVitalChief:
      return {F::ebfLcStarted, F::ebfLcStopped, F::ebfLcFailed};
    case C::eTMgr:
      return {F::ebfTMgrStarted, F::ebfTMgrStopped, F::ebfTMgrFailed};
    case C::eFwSrv:
      if (lccomp::IsCoreHead(c)) return {F::ebfCoreHeadStarted, F::ebfCoreHeadStopped, F::ebfCoreHeadFailed};
      return {F::ebfFwCompStarted, F::ebfFwCompStopped, F::ebfFwCompFailed};
    case C::eXTask:
      if (lccomp::IsMainXtask(c)) return {F::ebfMainXTaskStarted, F::ebfMainXTaskStopped, F::ebfMainXTaskFailed};
      if (lccomp::IsXtask(c)) return {F::ebfXTaskStarted, F::ebfXTaskStopped, F::ebfXTaskFailed};
      return {F::ebfUThreadStarted, F::ebfUThreadStopped, F::ebfUThreadFailed};
    default:
      return {F::ebfMiscCompStarted, F::ebfMiscCompStopped, F::ebfMiscCompFailed};
  }
}

// The families whose components are many (framework services, application tasks, other
// components): only their failures are recorded, each as a root-cause record of its own.
bool IsManyFailedFlag(F f) { return f == F::ebfFwCompFailed || f == F::ebfXTaskFailed || f == F::ebfMiscCompFailed; }

bool IsUnsupportedStartStop(F f) {
  return f == F::ebfFwCompStarted || f == F::ebfFwCompStopped || f == F::ebfXTaskStarted ||
         f == F::ebfXTaskStopped || f == F::ebfMiscCompStarted || f == F::ebfMiscCompStopped;
}

py::object Flag(F f) { return pyx::EnumObject(f); }


py::str Text(K id, std::vector<py::object> args) { return _CoreWordingVault::FormatTextPy(id, args); }
}  // namespace

// ---- pre-check ---------------------------------------------------------------------------

std::shared_ptr<PreChk> _Vitality::PreCheck(py::handle lcCID_, py::handle bStartStopFailFlag_, py::handle frcError_,
                                       py::handle atask_) {
  std::optional<_ELcCompID> cid = pyx::EnumMemberOf<_ELcCompID>(lcCID_);
  if (!cid) {
    _RaiseException(Text(K::eLogMsg_VitalityImpl_TID_013, {_GeneralTools::_TypeNameObj(lcCID_)}));
    return nullptr;
  }
  std::optional<bool> flag;
  if (!bStartStopFailFlag_.is_none()) flag = pyx::Truth(bStartStopFailFlag_);
  const TReq req = vtrans::FromLcCompID(*cid, flag);

  // Both texts are made before any argument is checked: the reports quote them.
  const uint32_t m = Mask();
  py::str paramsStr = Text(K::eVitalityImpl_UpdateVitality_PreCheckSetRequest_FmtStr_01,
                           {py::str(vflag::Hex(m)), py::str(lccomp::CompactName(*cid)), py::str(bStartStopFailFlag_),
                            py::str(vtrans::CompactName(req)), _GeneralTools::_TypeNameObj(frcError_),
                            _GeneralTools::_TypeNameObj(atask_)});
  py::str state = Text(K::eMisc_Shared_FmtStr_012, {py::str(_ToString(false).value_or(std::string()))});
  py::str paramsCurStateStr = py::str(paramsStr + state);

  if (!atask_.is_none() && !vitality::IsValidCoreJob(atask_)) {
    _RaiseException(Text(K::eLogMsg_VitalityImpl_TID_014, {py::int_(1), paramsStr}));
    return nullptr;
  }
  if (vtrans::IsFailure(req)) {
    const bool fits = bStartStopFailFlag_.is_none() && pyx::IsInstance(frcError_, faultjournal::_FatalLogClass()) &&
                      !errentry::Flag(frcError_, errentry::EntryFlag::kHasNoErrorImpact);
    if (!fits) {
      _RaiseException(Text(K::eLogMsg_VitalityImpl_TID_014, {py::int_(2), paramsStr}));
      return nullptr;
    }
  } else if (!PyBool_Check(bStartStopFailFlag_.ptr()) || !frcError_.is_none()) {
    _RaiseException(Text(K::eLogMsg_VitalityImpl_TID_014, {py::int_(3), paramsStr}));
    return nullptr;
  }

  const Family fam = FamilyOf(*cid);
  const F cpFailed = fam.failed;
  const F cpStopped = fam.stopped;
  const F request = vtrans::IsStart(req) ? fam.started : vtrans::IsStop(req) ? fam.stopped : fam.failed;
  // A stop or a failure clears the started flag; a start clears nothing.
  const bool clears = !vtrans::IsStart(req);

  // The stopped test goes to bStopSeeded and the failed test to bFailSeeded: a stop after
  // a failure is refused, a repeated stop is taken without change.
  std::vector<py::object> v(PreChk::kCount);
  v[PreChk::kAbsTask] = pyx::BorrowOrNone(atask_);
  v[PreChk::kFatalError] = pyx::BorrowOrNone(frcError_);
  v[PreChk::kLcTrans] = pyx::EnumObject(req);
  v[PreChk::kLcCompID] = pyx::BorrowOrNone(lcCID_);
  v[PreChk::kParamsStr] = paramsStr;
  v[PreChk::kParamsCurStateStr] = paramsCurStateStr;
  v[PreChk::kRequest] = Flag(request);
  v[PreChk::kCpFailed] = Flag(cpFailed);
  v[PreChk::kCpStopped] = Flag(cpStopped);
  v[PreChk::kRequestInv] = clears ? Flag(fam.started) : py::none();
  v[PreChk::kStopSeeded] = py::bool_(vflag::IsSet(m, cpStopped));
  v[PreChk::kFailSeeded] = py::bool_(vflag::IsSet(m, cpFailed));
  v[PreChk::kRequestSeeded] = py::bool_(vflag::IsSet(m, request));
  return std::make_shared<PreChk>(std::move(v));
}

// ---- rule checks -------------------------------------------------------------------------

_EExecutionCmdID _Vitality::_CheckRuleViolation__LcAlreadyStopped(const PreChk& pcr_) {
  if (!isLcStopped()) return xcmd::Continue();
  _RaiseException(Text(K::eLogMsg_VitalityImpl_TID_004, {pcr_.Get(PreChk::kParamsCurStateStr)}));
  return xcmd::Abort();
}

_EExecutionCmdID _Vitality::_CheckRuleViolation__StartTransition(const PreChk& pcr_) {
  if (!vtrans::IsStart(pcr_.lcTrans())) return xcmd::Continue();
  if (!pcr_.Flag(PreChk::kStopSeeded) && !pcr_.Flag(PreChk::kFailSeeded)) return xcmd::Continue();
  _RaiseException(Text(K::eLogMsg_VitalityImpl_TID_005, {pcr_.Get(PreChk::kParamsCurStateStr)}));
  return xcmd::Abort();
}

_EExecutionCmdID _Vitality::_CheckRuleViolation__StopTransition(const PreChk& pcr_) {
  if (!vtrans::IsStop(pcr_.lcTrans())) return xcmd::Continue();
  if (!pcr_.Flag(PreChk::kFailSeeded)) return xcmd::Continue();
  _RaiseException(Text(K::eLogMsg_VitalityImpl_TID_006, {pcr_.Get(PreChk::kParamsCurStateStr)}));
  return xcmd::Abort();
}

_EExecutionCmdID _Vitality::_CheckRuleViolation__UnsupportStartStopTransition(const PreChk& pcr_) {
  if (vtrans::IsFailure(pcr_.lcTrans())) return xcmd::Continue();
  return IsUnsupportedStartStop(pcr_.ebfRequest()) ? xcmd::Stop() : xcmd::Continue();
}

_EExecutionCmdID _Vitality::_CheckRuleViolation__ResetSameTransition(const PreChk& pcr_) {
  if (vtrans::IsFailure(pcr_.lcTrans()) && IsManyFailedFlag(pcr_.ebfRequest())) {
    // No seeded test here: a further component or task of the family goes on to be booked.
    std::shared_ptr<_FrcRecMgr> rm = _listField();
    return rm && rm->FindFrcRecord(pcr_.Get(PreChk::kLcCompID), pcr_.Get(PreChk::kAbsTask)) ? xcmd::Abort() : xcmd::Continue();
  }
  return pcr_.Flag(PreChk::kRequestSeeded) ? xcmd::Stop() : xcmd::Continue();
}

// ---- apply step --------------------------------------------------------------------------

bool _Vitality::Apply(const PreChk& pcr_) {
  const uint32_t old = Mask();
  const F request = pcr_.ebfRequest();
  const std::optional<F> requestInv = pcr_.ebfRequestInv();
  const py::object pcs = pcr_.Get(PreChk::kParamsCurStateStr);
  const py::object cid = pcr_.Get(PreChk::kLcCompID);
  const py::object task = pcr_.Get(PreChk::kAbsTask);
  const py::object ferr = pcr_.Get(PreChk::kFatalError);
  // A copy: the Python code that this step runs may clean the object up meanwhile.
  const std::shared_ptr<_FrcRecMgr> rm = rm_;
  std::shared_ptr<_FrcRecord> booked;

  // A refused request leaves mask and failure list as they were; the mask is restored
  // before the report, which may raise.
  auto undo = [&] {
    RestoreMask(old);
    if (booked) rm->_DropLast(booked);
    booked.reset();
  };
  auto refuse = [&](py::str text) {
    undo();
    _RaiseException(text);
    return false;
  };
  // Cleaned up by Python code that this step ran (on this thread): refused without a
  // report, as an invalid object refuses.
  auto cleanedUp = [&] {
    if (!_isInvalid()) return false;
    undo();
    return true;
  };

  try {
    uint32_t m = old;
    if (requestInv) {
      m &= ~vflag::V(*requestInv);
      SetMask(m);
      if (vflag::IsSet(m, *requestInv)) return refuse(Text(K::eLogMsg_VitalityImpl_TID_007, {pcs}));
    }
    m |= vflag::V(request);
    SetMask(m);
    if (!vflag::IsSet(m, request)) return refuse(Text(K::eLogMsg_VitalityImpl_TID_008, {py::int_(1), pcs}));
    // A further failure of a family with many components changes no flag; it is booked.
    const bool further = vtrans::IsFailure(pcr_.lcTrans()) && IsManyFailedFlag(request);
    if (m == old && !further) return refuse(Text(K::eLogMsg_VitalityImpl_TID_008, {py::int_(2), pcs}));

    bool linkImpact = false;
    if (!ferr.is_none()) {
      // The error record's own reads (the error handling's entry hops).
      const bool isClone = errentry::Flag(ferr, errentry::EntryFlag::kIsClone);
      py::object held = isClone ? ferr : errentry::Clone(ferr);
      if (cleanedUp()) return false;
      if (held.is_none())
        return refuse(Text(K::eLogMsg_VitalityImpl_TID_010, {_GeneralTools::_TypeNameObj(ferr), pcs, ferr}));
      const size_t before = rm->size();
      const bool added = rm->AddFrcRecord(cid, held, task);
      if (added && rm->size() > before) booked = rm->Records()->back();
      if (cleanedUp()) return false;
      if (!added || !HasLcCompFRC(cid, task)) return refuse(Text(K::eLogMsg_VitalityImpl_TID_008, {py::int_(3), pcs}));
      linkImpact = !isClone;
    }

    const bool anyFailed = vflag::IsAnyFailed(Mask());
    const bool hasFirst = _firstFrcRecord() != nullptr;
    if (anyFailed && !hasFirst) return refuse(Text(K::eLogMsg_VitalityImpl_TID_012, {py::int_(4), pcs}));
    if (!anyFailed && hasFirst) return refuse(Text(K::eLogMsg_VitalityImpl_TID_012, {py::int_(5), pcs}));

    // Applied: only now does the reported error hand its impact to the root-cause record.
    if (linkImpact) errentry::UpdateImpact(ferr, _EErrorImpact::eNIByFrcLinkage);
    _LcFailure::_SetCurrentVitality(py::str(_ToString()), vitalCausePane(), static_cast<int64_t>(rm->size()));
    return true;
  } catch (const py::error_already_set&) {
    // An error of a called operation (a report's SystemExit included) leaves nothing half done.
    RestoreMask(old);
    if (booked) pyx::Quietly([&] { rm->_DropLast(booked); });
    throw;
  }
}

// ---- the transition ----------------------------------------------------------------------

bool _Vitality::_SetVitality(py::handle lcCID_, py::handle bStartStopFailFlag_, py::handle frcError_,
                             py::handle atask_) {
  if (_isInvalid()) return false;
  Guard g(*l_);
  if (_isInvalid()) return false;  // cleaned up while this thread waited
  std::shared_ptr<PreChk> pcr = PreCheck(lcCID_, pyx::BorrowOrNone(bStartStopFailFlag_), pyx::BorrowOrNone(frcError_), pyx::BorrowOrNone(atask_));
  if (!pcr) return false;
  using Rule = _EExecutionCmdID (_Vitality::*)(const PreChk&);
  static constexpr Rule kRules[] = {
      &_Vitality::_CheckRuleViolation__LcAlreadyStopped,
      &_Vitality::_CheckRuleViolation__StartTransition,
      &_Vitality::_CheckRuleViolation__StopTransition,
      &_Vitality::_CheckRuleViolation__UnsupportStartStopTransition,
      &_Vitality::_CheckRuleViolation__ResetSameTransition,
  };
  for (Rule rule : kRules) {
    const _EExecutionCmdID cmd = (this->*rule)(*pcr);
    if (!xcmd::IsContinue(cmd)) return xcmd::IsStop(cmd);
  }
  return Apply(*pcr);
}

}  // namespace qyr

// The per-task error handler: binding, intake, processing, escaped exceptions, text form
// and clean-up.
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/faultcatcher.hpp"

#include <functional>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/generaltools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/rosterport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/kbiport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journalfaceport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journalterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/qyrfault.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

namespace {
using R = _EErrBinOpResult;
using CB = _EFaultCatcherCBID;
using K = _ECoreWordingKey;
using errentry::Get;


using errentry::EntryFlag;

// The task's emblem: the runtime's in C++ unless its class replaces the member, another
// object by name; none (false) without an emblem.
using rosterport::EmblemField;
py::object EmblemAttr(py::handle emb, EmblemField f_) {
  if (emb.is_none()) return py::none();
  py::object v = rosterport::EmblemFieldOf(emb, f_);
  return v ? v : pyx::Attr(emb, rosterport::EmblemFieldName(f_));
}
bool EmblemFlag(py::handle emb, EmblemField f_) { return !emb.is_none() && pyx::Truth(EmblemAttr(emb, f_)); }

const char* TrueFalse(bool b) { return b ? "True" : "False"; }

// The text of a value for a message, "-" when it cannot be had.
std::string SafeText(const std::function<py::object()>& read) {
  try {
    return pyx::Str(read());
  } catch (const py::error_already_set&) {
    return _CommonDefines::_CHAR_SIGN_DASH;
  }
}
}  // namespace

// ---- callback and owner -----------------------------------------------------------------

py::object _FaultCatcher::_ProcErrorHandlerCallback(_EFaultCatcherCBID, py::object, py::object) {
  report::Fatal(_EFwErrorCode::VFE_00487);
  return pyx::EnumObject(xcmd::Abort());
}

py::object _FaultCatcher::Callback(_EFaultCatcherCBID cbID_, py::object curFE_, py::object lstFFE_) {
  return _ProcErrorHandlerCallback(cbID_, std::move(curFE_), std::move(lstFFE_));
}

_EExecutionCmdID _FaultCatcher::OwnerStateCmd() { return xcmd::MapExecState2ExecCmdID(PySelfOf(*this)); }

py::object _FaultCatcher::_myJobEmblem() { return isBound() ? jobEmblem() : py::object(py::none()); }

py::object _FaultCatcher::_myXRNumber() { return isBound() ? xrNumber() : py::object(py::none()); }

std::string _FaultCatcher::_myUniqueName() {
  if (!isBound()) return ClassNameOf(*this);
  return pyx::Str(EmblemAttr(_myJobEmblem(), EmblemField::kName));
}

py::object _FaultCatcher::_isForeignErrorListener() {
  if (!isBound()) return py::none();
  return EmblemAttr(_myJobEmblem(), EmblemField::kForeignListener);
}

// ---- binding ----------------------------------------------------------------------------

void _FaultCatcher::_SetUpPcEH(py::handle mtx_) {
  if (isBound()) {
    // A second binding would orphan the table and the handler's own mutex.
    report::Fatal(_EFwErrorCode::VFE_00498);
    return;
  }
  if (!_GeneralTools::_IsInstance(mtx_, pyx::TypeOf<_Mutex>(), true)) return;
  py::object xrn = xrNumber(), emb = jobEmblem(), te = taskError();
  if (emb.is_none()) return report::Fatal(_EFwErrorCode::VFE_00499);
  if (te.is_none()) return report::Fatal(_EFwErrorCode::VFE_00500);
  if (xrn.is_none()) return report::Fatal(_EFwErrorCode::VFE_00501);
  std::shared_ptr<_Mutex> md;
  std::shared_ptr<_PcFEBinTable> fb;
  if (EmblemFlag(emb, EmblemField::kForeignListener)) {
    md = std::make_shared<_Mutex>();
    fb = std::make_shared<_PcFEBinTable>(EmblemAttr(emb, EmblemField::kTaskID), py::cast(md));
    if (fb->ownerTaskID().is_none()) {
      fb->CleanUp();
      md->CleanUp();
      return;
    }
  }
  fb_ = std::move(fb);
  md_ = std::move(md);
  ma_ = mtx_.cast<std::shared_ptr<_Mutex>>();  // last: bound from here on
}

void _FaultCatcher::_CleanUp() {
  _VitalBrokerUser::_CleanUp();
  std::shared_ptr<_Mutex> ma = ma_;
  if (!ma) return;
  std::shared_ptr<_Mutex> md;
  {
    // The owner's mutex first, then the handler's own: an intake or a processing that
    // waits for either finds the handler unbound once it gets it.
    _LockKitHold holdA(ma);
    if (ma_ != ma) return;  // cleaned up meanwhile
    md = md_;
    _LockKitHold holdD(md);
    std::shared_ptr<_PcFEBinTable> fb = std::exchange(fb_, nullptr);
    std::shared_ptr<_PcErrorBin> b = std::exchange(b_, nullptr);
    md_.reset();
    ma_.reset();
    // The table and the bin before their mutex: their clean-up still runs locked.
    if (fb) fb->CleanUp();
    if (b) b->CleanUp();
  }
  if (md) md->CleanUp();
}

// ---- intake -----------------------------------------------------------------------------

py::object _FaultCatcher::_curOwnError() {
  std::shared_ptr<_Mutex> ma = ma_;
  if (!ma) return py::none();
  _LockKitHold hold(ma);
  std::shared_ptr<_PcErrorBin> b = b_;
  if (ma_ != ma || !b) return py::none();
  py::object cur = b->currentError();
  if (cur.is_none() || errentry::Flag(cur, EntryFlag::kHasNoImpactByFrcLinkage)) return py::none();
  return cur;
}

_EErrBinOpResult _FaultCatcher::_SetOwnErrorEntry(py::handle ownErrorEntry_, bool bForceOperation_) {
  if (errentry::Flag(ownErrorEntry_, EntryFlag::kIsInvalid)) return R::eErrBinOpResultInvalidObject;
  std::shared_ptr<_Mutex> ma = ma_;
  _LockKitHold hold(ma);  // the intake holds it already; taken again for direct callers
  if (!ma || ma_ != ma) return R::eErrBinOpResultInvalidObject;
  if (std::shared_ptr<_PcErrorBin> b = b_) return b->SetCurrentError(ownErrorEntry_, bForceOperation_);
  py::object tid = Get(ownErrorEntry_, "dtaskUID");
  auto bin = std::make_shared<_PcErrorBin>(tid, tid, py::cast(ma), ownErrorEntry_);
  if (bin->currentError().is_none()) {
    bin->CleanUp();
    return R::eErrBinOpResultInvalidObject;
  }
  b_ = std::move(bin);
  return R::eErrBinOpResultSuccess;
}

_EErrBinOpResult _FaultCatcher::Intake(py::handle entry_) {
  if (!isBound()) return R::eErrBinOpResultInvalidObject;
  if (!errentry::IsErrorLog(entry_)) return R::eErrBinOpResultImplError;
  if (errentry::Flag(entry_, EntryFlag::kIsInvalid) || errentry::Flag(entry_, EntryFlag::kHasNoErrorImpact))
    return R::eErrBinOpResultSuccess;
  py::object myTID = EmblemAttr(_myJobEmblem(), EmblemField::kTaskID);
  if (!errentry::IsForeignTaskError(entry_, myTID)) return _SetOwnErrorEntry(entry_, false);

  std::shared_ptr<_Mutex> md = md_;
  _LockKitHold hold(md);
  if (!isBound()) return R::eErrBinOpResultInvalidObject;  // cleaned up while waiting
  std::shared_ptr<_PcFEBinTable> fb = fb_;
  if (!fb) {
    report::Fatal(_EFwErrorCode::VFE_00502);
    return R::eErrBinOpResultImplError;
  }
  return fb->AddForeginErrorEntry(entry_, false);
}

bool _FaultCatcher::_AddError(py::handle euEEntry_) {
  try {
    return errbinop::IsTaken(Intake(euEEntry_));
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_KeyboardInterrupt)) {
      report::Fatal(_EFwErrorCode::VFE_00968);
      return false;
    }
  } catch (const std::exception&) {
    report::Fatal(_EFwErrorCode::VFE_00968);
    return false;
  }
  // Ctrl+C during the intake: booked, and the entry counts as not taken.
  std::string name = SafeText([this] { return EmblemAttr(_myJobEmblem(), EmblemField::kName); });
  std::string uid = SafeText([&] { return Get(euEEntry_, "uniqueID"); });
  std::string msg = SafeText([&] { return Get(euEEntry_, "shortMessage"); });
  std::string part = _CoreWordingVault::FormatText(K::eLogMsg_FaultCatcher_TID_002, {uid, msg});
  kbiport::Book(_CoreWordingVault::FormatText(K::eMisc_Shared_KeyboardInterrupt, {name, part}));
  return false;
}

// ---- processing -------------------------------------------------------------------------

py::object _FaultCatcher::_ProcErrors(bool bCheckForFEOnly_) {
  py::object answer;
  const _EExecutionCmdID cmd = Process(bCheckForFEOnly_, answer);
  return answer ? answer : pyx::EnumObject(cmd);
}

_EExecutionCmdID _FaultCatcher::ProcErrorsCmd(bool bCheckForFEOnly_) {
  py::object answer;
  const _EExecutionCmdID cmd = Process(bCheckForFEOnly_, answer);
  return answer ? xcmd::ConvertFrom(answer) : cmd;
}

_EExecutionCmdID _FaultCatcher::Process(bool bCheckForFEOnly_, py::object& answer_) {
  auto callback = [&](_EFaultCatcherCBID id_, py::object curFE_, py::object lstFFE_) {
    answer_ = Callback(id_, std::move(curFE_), std::move(lstFFE_));
    return xcmd::Continue();  // stands for nothing: the callback's answer is the answer
  };
  if (!ma_) return xcmd::Abort();

  // The checks ask the badge, the task and the lifecycle proxy, none of which the mutex
  // guards; it guards the bins, which only an error's intake makes.
  py::object emb = _myJobEmblem();
  bool aborting = !isBound() || isAborting();
  const bool invalidPxy = !_PcIsVitalBrokerSet();
  const bool invalidBadge = emb.is_none();
  // After every callback: the runtime's own proxy's mode read without its mode lock.
  const bool pxyUnavailable = ModeShutdownNow();
  // A task that never had an own error and observes no task (most callbacks) answers its
  // state command without the mutex: the bins are made and dropped with the GIL held, which
  // the caller holds throughout.
  if (!invalidBadge && !invalidPxy && !aborting && !pxyUnavailable && isBound() && !b_ && !fb_)
    return OwnerStateCmd();

  std::shared_ptr<_Mutex> ma = ma_;
  _LockKitHold hold(ma);
  aborting = aborting || !isBound() || ma_ != ma;  // cleaned up meanwhile

  if (invalidBadge || invalidPxy || aborting || pxyUnavailable) {
    std::string name = _myUniqueName();
    pyx::CallAttr(pyx::ImportModule("builtins"), "print"_n,pyx::FormatPos("[EHdl][{}] _bInvalidBadge={}, _bInvalidPxy={}, _bAborting={}, _bPxyUnavailable={}",
                             {name, TrueFalse(invalidBadge), TrueFalse(invalidPxy), TrueFalse(aborting),
                              TrueFalse(pxyUnavailable)}),
              py::arg("flush") = true);
    report::Fatal(_EFwErrorCode::VFE_00488);
    std::string text = _CoreWordingVault::FormatText(K::eLogMsg_FaultCatcher_TID_001, {name});
    py::object log = journalfaceport::_CreateLogImplErrorEC(_EFwErrorCode::FE_00025, text);
    return callback(CB::eAbortTaskDueToUnexpectedCall, log, py::object());
  }

  // A lifecycle failure and nothing pending both answer the state command: a task without
  // an own error and without observed tasks (after most callbacks) has the answer without
  // asking the lifecycle.
  std::shared_ptr<_PcErrorBin> b = isBound() ? b_ : nullptr;
  std::shared_ptr<_PcFEBinTable> fb = isBound() ? fb_ : nullptr;
  const bool ownEmpty = !b || b->currentError().is_none();
  if (ownEmpty && !fb) return OwnerStateCmd();
  if (_PcHasLcAnyFailureState()) return OwnerStateCmd();

  // What is pending now.
  py::object pending = py::none();
  if (fb) {
    _LockKitHold holdD(md_);
    pending = fb->GetAllPending(true);
  }
  if (ownEmpty && (pending.is_none() || py::len(pending) == 0)) return OwnerStateCmd();

  if (!ownEmpty && !bCheckForFEOnly_) {
    py::object cur = b->currentError();
    std::optional<int64_t> impact = cur.is_none() ? std::nullopt : errentry::ImpactValue(cur);
    if (impact && *impact > static_cast<int64_t>(_EErrorImpact::eByUserError)) {
      return callback(EmblemFlag(emb, EmblemField::kCoreHead) ? CB::eProcessCoreHeadLcFailure : CB::eAbortTaskDueToLcFailure,
                      cur, py::object());
    }
    b->ClearCurError();
    return OwnerStateCmd();
  }

  // Observed foreign fatal errors.
  if (!EmblemFlag(emb, EmblemField::kForeignListener)) {
    report::Fatal(_EFwErrorCode::VFE_00489);
    return xcmd::Abort();
  }
  py::object stored = _GetStoredFFEsList();
  if (stored.is_none()) {
    report::Fatal(_EFwErrorCode::VFE_00490);
    return xcmd::Abort();
  }
  if (pending.is_none() && py::len(stored) == 0) return OwnerStateCmd();

  _UpdateSFFEsPS();
  stored = _GetStoredFFEsList();
  const size_t numStored = stored.is_none() ? 0 : py::len(stored);
  if (pending.is_none()) {
    if (numStored == 0) return OwnerStateCmd();
    pyx::CallAttr(stored, "clear"_n);
    return callback(CB::eProcessObservedForeignFatalErrors, py::object(), py::none());
  }
  if (numStored == 0) return callback(CB::eProcessObservedForeignFatalErrors, py::object(), pending);

  bool same = py::len(pending) == numStored;
  for (py::handle s : stored) {
    if (!same) break;
    same = errentry::Flag(s, EntryFlag::kIsPendingResolution);
    if (!same) break;
    py::object uid = Get(s, "uniqueID");
    same = false;
    for (py::handle p : pending) {
      if (errentry::Equal(Get(p, "uniqueID"), uid)) {
        same = true;
        break;
      }
    }
  }
  if (same) return OwnerStateCmd();
  pyx::CallAttr(stored, "clear"_n);
  return callback(CB::eProcessObservedForeignFatalErrors, py::object(), pending);
}

// ---- escaped exceptions -----------------------------------------------------------------

bool _FaultCatcher::_ProcUnhandledXcp(py::handle xcp_) {
  if (!isBound()) return false;
  if (!qyrfault::IsRuntimeXcp(xcp_)) {
    report::Fatal(_EFwErrorCode::VFE_00491);
    return false;
  }
  const bool bXTask = qyrfault::_IsXTXcp(xcp_);
  py::object rx = (!bXTask && qyrfault::IsFault(xcp_)) ? py::reinterpret_borrow<py::object>(xcp_) : py::object(py::none());
  if (!bXTask) {
    if (rx.is_none()) {
      report::Fatal(_EFwErrorCode::VFE_00492);
      return false;
    }
    // The exception's kind predicates (a class's own answer where it gives one).
    if (!qyrfault::IsQyrBaseFault(rx) && !qyrfault::IsLogFault(rx) && !qyrfault::IsDieFault(rx)) {
      report::Fatal(_EFwErrorCode::VFE_00493);
      return false;
    }
  }
  py::object uid;
  if (bXTask) {
    py::object entry = journalfaceport::_GetCurrentXTaskErrorEntry(Get(xcp_, "uniqueID"));
    if (entry.is_none()) {
      report::Fatal(_EFwErrorCode::VFE_00494);
      return false;
    }
    uid = Get(entry, "uniqueID");
  } else {
    uid = Get(rx, "uniqueID");
  }
  if (!bXTask && qyrfault::IsQyrBaseFault(rx)) {
    journalfaceport::_LogUnhandledQyrBaseXcpEC(_EFwErrorCode::FE_00018, rx);
    return true;
  }
  py::object own = _curOwnError();
  if (!rx.is_none() && !errentry::Equal(Get(rx, "dtaskUID"), EmblemAttr(_myJobEmblem(), EmblemField::kTaskID))) {
    report::Fatal(_EFwErrorCode::VFE_00495);
  } else if (own.is_none()) {
    report::Fatal(_EFwErrorCode::VFE_00496);
  } else if (!errentry::Equal(Get(own, "uniqueID"), uid) && !errentry::Flag(own, EntryFlag::kIsFatalError)) {
    report::Fatal(_EFwErrorCode::VFE_00497);
  }
  return false;
}

py::object _FaultCatcher::Field(std::string_view name_) const {
  auto opt = [](auto p) { return p ? py::cast(p) : py::object(py::none()); };
  if (name_ == "ma") return opt(ma_);
  if (name_ == "md") return opt(md_);
  if (name_ == "b") return opt(b_);
  return opt(fb_);
}

// ---- text form --------------------------------------------------------------------------

std::optional<std::string> _FaultCatcher::Text() {
  std::shared_ptr<_Mutex> ma = ma_;
  if (!ma) return std::nullopt;
  _LockKitHold hold(ma);
  if (ma_ != ma) return std::nullopt;
  std::shared_ptr<_PcErrorBin> b = b_;
  std::shared_ptr<_PcFEBinTable> fb = fb_;
  std::string mid = b ? b->Text().value_or(_CommonDefines::_CHAR_SIGN_DASH) : _CommonDefines::_CHAR_SIGN_DASH;
  std::string text = _CoreWordingVault::FormatText(
      K::eFaultCatcher_ToString_01, {pyx::Str(EmblemAttr(_myJobEmblem(), EmblemField::kName)), mid});
  if (fb) text += _CoreWordingVault::FormatText(K::eFaultCatcher_ToString_02, {fb->Text().value_or(std::string())});
  return text;
}

}  // namespace qyr

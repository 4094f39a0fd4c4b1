/*
 * Keeps the error a task currently has and decides what a newly logged error does to it. A
 * notification is checked, then replaces the current error and is handed to the owner's callable;
 * the extended record hands on errors of other tasks without storing them. Queries about the
 * current error first drop an entry that has lost its effect, so the answer follows the entry's
 * present impact. An empty mutex pointer marks a record that was refused or cleaned up, and those
 * queries then give a neutral answer.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/corejobfault.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/coreinvocable.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/generaltools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journalterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobhops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/faultcatcher_entry.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/logs/faultjournal.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"

namespace qyr {

namespace {
using K = _ECoreWordingKey;
using errentry::Get;

constexpr const char* kJobEmblem = "qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobemblem";


// The badge's right to hear other tasks' errors, its task's id and name.
bool JobFaultForeignListener(py::handle badge_) {
  static const hopkit::FlagRow<_JobEmblem> row{"hasForeignErrorListnerTaskRight",
                                               &_JobEmblem::hasForeignErrorListnerTaskRight};
  return hopkit::Flag(row, badge_);
}

// Imports the class on the first call and answers a borrowed handle to the kept object, so callers
// must not release it.
py::handle EmblemClass() {
  static pyx::OnceObject cls;
  return cls.Get([] { return pyx::ImportAttr(kJobEmblem, "_JobEmblem"); });
}

}  // namespace

// A missing callable is accepted for a task without the right to hear foreign errors. With that
// right it is refused, since a foreign error is not stored and would reach nobody. The deferred
// form returns before this test because its callable does not exist yet.
bool _CoreJobFault::Accept(py::handle mtx_, py::handle jobEmblem_, py::handle teCBIF_, bool bDeferred_) {
  if (!_GeneralTools::_IsInstance(mtx_, pyx::TypeOf<_Mutex>(), true)) return false;
  if (!_GeneralTools::_IsInstance(jobEmblem_, EmblemClass(), true)) return false;
  if (bDeferred_) return true;  // the owner's own method: a valid callable once made
  if (teCBIF_.is_none()) {
    if (!JobFaultForeignListener(jobEmblem_)) return true;
    report::Fatal(_EFwErrorCode::VFE_00255);
    return false;
  }
  // A null pointer, for an object that is no _CoreInvocable, and an invalid callable end in the
  // same refusal.
  _CoreInvocable* cb = _CoreInvocable::FromPy(teCBIF_);
  if (cb && cb->isValid()) return true;
  report::Fatal(_EFwErrorCode::VFE_00256);
  return false;
}

_CoreJobFault::_CoreJobFault(py::handle mtx_, py::handle jobEmblem_, py::handle teCBIF_) {
  if (!Accept(mtx_, jobEmblem_, teCBIF_, false)) {
    CleanUp();  // marks the record as done; nothing was set
    return;
  }
  ma_ = mtx_.cast<std::shared_ptr<_Mutex>>();
  tb_.exchange(py::reinterpret_borrow<py::object>(jobEmblem_));
  // Without a callable both cbi_ and cbiOwner_ stay empty; Callable() then answers none and
  // _CallOnTaskErrorIF answers false, while the error itself is still recorded.
  if (!teCBIF_.is_none()) cbi_.exchange(py::reinterpret_borrow<py::object>(teCBIF_));
}

_CoreJobFault::_CoreJobFault(py::handle mtx_, py::handle jobEmblem_, DeferredCallable, py::handle owner_) {
  if (!Accept(mtx_, jobEmblem_, py::none(), true)) {
    CleanUp();
    return;
  }
  ma_ = mtx_.cast<std::shared_ptr<_Mutex>>();
  tb_.exchange(py::reinterpret_borrow<py::object>(jobEmblem_));
  cbiOwner_.exchange(py::reinterpret_borrow<py::object>(owner_));
}

// Looking up the owner's method and making the callable can run Python code, during which another
// thread may enter. Both fields are therefore read again before the store: if two readers each
// make a callable, the first one stored is answered to both and the second is dropped.
py::object _CoreJobFault::Callable() const {
  py::object cb = cbi_.get();
  if (!cb.is_none() || cbiOwner_.empty()) return cb;
  py::object owner = cbiOwner_.get();
  py::object made = pyx::CastNew(std::make_shared<_CoreInvocable>(owner.attr("_OnTENotification"_n)));
  // Made by another reader, or cleaned up, while this one was made: that answer stands.
  if (!cbi_.empty() || cbiOwner_.empty()) return cbi_.get();
  cbi_.exchange(made);
  // The owner is let go after the store. In the reverse order a reader coming in between would
  // find both fields empty and take the record for one without a callable.
  cbiOwner_.reset();
  return made;
}

// ---- queries ----------------------------------------------------------------------------

py::object _CoreJobFault::dtaskUID() const {
  py::object tb = tb_.get();
  return tb.is_none() ? tb : jobhops::BadgeTaskID(tb);
}

py::object _CoreJobFault::dtaskName() const {
  py::object tb = tb_.get();
  return jobhops::BadgeName(tb);
}

void _CoreJobFault::_CheckResetCurError() {
  py::object cur = cee_.get();
  if (cur.is_none()) return;
  // The impact is read anew on each call, because it can change after the entry was stored. An
  // entry with linkage impact stays, since _IsFatalError(true) still has to find it.
  std::optional<int64_t> impact = errentry::ImpactValue(cur);
  // A current error that lost every effect is dropped (not cleaned up: it is not ours).
  if (!impact || (!errentry::IsEffective(*impact) && !errentry::IsLinkage(*impact))) cee_.reset();
}

bool _CoreJobFault::isErrorFree() {
  std::shared_ptr<_Mutex> ma = ma_;
  if (!ma) return true;
  // Asked before every message, with the GIL held: while the mutex is free no holder is
  // inside, and every holder keeps the GIL through its steps on the record, so the read
  // needs no take. A held mutex (also by this thread) is taken as before.
  if (ma->_owner() == _LkRLockCore::kNoOwner) {
    _CheckResetCurError();
    // An entry with nothing but linkage impact is kept by the check above, so this answers false
    // for it although isFatalError() answers false too.
    return cee_.get().is_none();
  }
  _LockKitHold hold(ma);
  _CheckResetCurError();
  return cee_.get().is_none();
}

bool _CoreJobFault::isUserError() {
  std::shared_ptr<_Mutex> ma = ma_;
  if (!ma) return false;
  _LockKitHold hold(ma);
  _CheckResetCurError();
  py::object cur = cee_.get();
  if (cur.is_none() || !errentry::Flag(cur, errentry::EntryFlag::kHasErrorImpact)) return false;
  return errentry::Flag(cur, errentry::EntryFlag::kIsUserError);
}

// The argument widens the test instead of switching it: with true, an effective fatal error counts
// as well as one with linkage impact. isNoImpactFatalErrorByFrcLinkage() is thus true for both,
// and _ClearError treats both alike.
bool _CoreJobFault::_IsFatalError(bool bCheckNoImpactByFrcLinkage_) {
  std::shared_ptr<_Mutex> ma = ma_;
  if (!ma) return false;
  _LockKitHold hold(ma);
  _CheckResetCurError();
  py::object cur = cee_.get();
  if (cur.is_none()) return false;
  std::optional<int64_t> impact = errentry::ImpactValue(cur);
  bool counts = impact && errentry::IsEffective(*impact);
  if (!counts && bCheckNoImpactByFrcLinkage_) counts = impact && errentry::IsLinkage(*impact);
  return counts && errentry::Flag(cur, errentry::EntryFlag::kIsFatalError);
}

py::object _CoreJobFault::CurrentErrorAttr(const char* name_) {
  std::shared_ptr<_Mutex> ma = ma_;
  if (!ma) return py::none();
  _LockKitHold hold(ma);
  // The mutex is already held by this thread here, so isErrorFree() finds an owner and takes it a
  // second time; this works because the mutex is recursive.
  if (isErrorFree()) return py::none();
  py::object cur = cee_.get();
  return cur.is_none() ? cur : Get(cur, name_);
}

py::object _CoreJobFault::currentErrorCode() {
  std::shared_ptr<_Mutex> ma = ma_;
  if (!ma) return py::none();
  _LockKitHold hold(ma);
  _CheckResetCurError();
  py::object cur = cee_.get();
  return cur.is_none() ? cur : Get(cur, "errorCode");
}

py::object _CoreJobFault::_currentErrorEntry() {
  std::shared_ptr<_Mutex> ma = ma_;
  if (!ma) return py::none();
  _LockKitHold hold(ma);
  _CheckResetCurError();
  return cee_.get();
}

// ---- notification -----------------------------------------------------------------------

bool _CoreJobFault::_PreCheckNotification(py::handle errLog_, bool bOwnError_) {
  auto refuse = [](_EFwErrorCode c) {
    report::Fatal(c);
    return false;
  };
  if (!errentry::IsErrorLog(errLog_)) return refuse(_EFwErrorCode::VFE_00257);
  if (errentry::Flag(errLog_, errentry::EntryFlag::kHasNoErrorImpact)) return refuse(_EFwErrorCode::VFE_00258);
  if (bOwnError_) {
    // An own error must carry this task's id, and it is refused while an effective fatal error is
    // current. A current user error, or a fatal one with linkage impact only, does not stop it.
    if (errentry::IsForeignTaskError(errLog_, dtaskUID())) return refuse(_EFwErrorCode::VFE_00259);
    if (!isFatalError()) return true;
    return refuse(_EFwErrorCode::VFE_00260);
  }
  // For a foreign error the record's own current error plays no part; what counts is the emblem's
  // right to listen.
  if (errentry::IsMyTaskError(errLog_, dtaskUID())) return refuse(_EFwErrorCode::VFE_00261);
  py::object tb = tb_.get();
  if (!tb.is_none() && JobFaultForeignListener(tb)) return true;
  return refuse(_EFwErrorCode::VFE_00262);
}

py::object _CoreJobFault::_CallOnTaskErrorIF(py::handle errLog_) {
  py::object cb = Callable();
  if (cb.is_none()) return py::bool_(false);
  try {
    // For an own error this runs with the record's mutex held. The callable may query the record
    // on the same thread, but other threads wait for the mutex until it returns, so it must not
    // wait for one of them to do so.
    return cb(errLog_);
  } catch (py::error_already_set& e) {
    // The owner's error path failed: reported, so that the fault does not go unseen.
    std::string what = std::string(Py_TYPE(e.value().ptr())->tp_name) + ": " + pyx::Str(e.value());
    plainjournalface::_LogImplErrorEC(_EFwErrorCode::VFE_00256, _msgPrefix() + what);
    return py::bool_(false);
  }
}

py::object _CoreJobFault::_OnErrorNotification(py::handle errLog_) {
  std::shared_ptr<_Mutex> ma = ma_;
  if (!ma) return py::bool_(false);
  _LockKitHold hold(ma);
  if (ma_ != ma) return py::bool_(false);  // cleaned up while this call waited
  if (!_PreCheckNotification(errLog_, true)) return py::bool_(false);
  if (isUserError()) {
    // Taken out before its impact is changed, so that the record no longer refers to the displaced
    // entry while the update runs.
    py::object displaced = cee_.take();
    static const pyx::Hop<_FaultJournal> update("_UpdateErrorImpact");
    py::object impact = pyx::EnumObject(_EErrorImpact::eNIByLogTypePrecedence);
    // A native entry is updated by a direct call, any other object through its Python method of
    // the same name.
    if (_FaultJournal* e = update.Native(displaced)) e->_UpdateErrorImpact(impact);
    else pyx::CallAttr(displaced, update.name(), impact);
  }
  // Stored before the callable runs, so that a handler asking the record finds the new error as
  // the current one.
  cee_.exchange(py::reinterpret_borrow<py::object>(errLog_));
  return _CallOnTaskErrorIF(errLog_);
}

// Sorts errors by task: an own error takes the base path with its storing, a foreign one goes to
// the callable after its pre-check and without the mutex. Something that is no error log is
// answered false here without the fatal report that the base pre-check makes.
py::object _TaskErrorExtended::_OnErrorNotification(py::handle errLog_) {
  if (!errentry::IsErrorLog(errLog_)) return py::bool_(false);
  if (!_apiMutex()) return py::bool_(false);
  if (errentry::IsMyTaskError(errLog_, dtaskUID())) return _CoreJobFault::_OnErrorNotification(errLog_);
  if (!_PreCheckNotification(errLog_, false)) return py::bool_(false);
  return _CallOnTaskErrorIF(errLog_);
}

// ---- clearing ---------------------------------------------------------------------------

bool _CoreJobFault::_ClearError(bool bOnCleanup_) {
  if (isErrorFree()) return true;
  _CheckResetCurError();
  // A fatal error, effective or with linkage impact, is not cleared on request: a warning is
  // logged and the entry stays. On clean-up the reference is dropped without cleaning up the
  // entry. Both cases answer false.
  if (isNoImpactFatalErrorByFrcLinkage()) {
    if (bOnCleanup_) {
      cee_.reset();
    } else {
      journalface::_LogWarning(_CoreWordingVault::FormatText(
          K::eLogMsg_CoreJobFault_TID_001, {pyx::Str(dtaskUID()), pyx::Str(currentErrorUniqueID())}));
    }
    return false;
  }
  // The entry leaves the record before its own clean-up starts, so the record does not refer to a
  // half cleaned entry.
  py::object cur = cee_.take();
  if (!cur.is_none()) hopkit::CleanUp(cur);
  return true;
}

bool _CoreJobFault::ClearError() {
  std::shared_ptr<_Mutex> ma = ma_;
  if (!ma) return false;
  _LockKitHold hold(ma);
  // The local copy keeps the mutex alive while this call waits; a changed ma_ means that the
  // record was cleaned up meanwhile.
  if (ma_ != ma) return false;
  return _ClearError(false);
}

// ---- text form and clean-up -------------------------------------------------------------

std::string _CoreJobFault::_msgPrefix() const {
  std::string prefix = _CoreWordingVault::GetText(K::eCoreJobFault_MsgPrefix);
  py::object name = dtaskName();
  if (name.is_none()) return prefix;
  // Cuts trailing white space so that the name follows directly. For a prefix of nothing but white
  // space the search gives npos, npos + 1 wraps to 0, and the whole prefix is erased.
  prefix.erase(prefix.find_last_not_of(" \t\r\n\f\v") + 1);
  return prefix + _CoreWordingVault::FormatText(K::eMisc_Shared_FmtStr_010, {pyx::Str(name)}) +
         _CommonDefines::_CHAR_SIGN_SPACE;
}

std::optional<std::string> _CoreJobFault::Text() {
  std::shared_ptr<_Mutex> ma = ma_;
  if (!ma) return std::nullopt;
  _LockKitHold hold(ma);
  std::string text = isErrorFree() ? std::string(_CommonDefines::_STR_NONE) : pyx::Str(pyx::CallAttr(cee_.get(), "ToString"_n));
  return _msgPrefix() + text;
}

// Reading "cbi" is not a pure look: it makes a deferred callable. A name other than "ma", "cbi"
// and "tb" answers the current error.
py::object _CoreJobFault::Field(std::string_view name_) const {
  if (name_ == "ma") return ma_ ? py::cast(ma_) : py::object(py::none());
  if (name_ == "cbi") return Callable();
  return (name_ == "tb" ? tb_ : cee_).get();
}

void _CoreJobFault::_CleanUp() {
  // The emblem serves as the mark of a live record, so a second clean-up, or one after a refused
  // construction, ends here.
  if (tb_.get().is_none()) return;
  cbiOwner_.reset();  // a callable never made needs no clean-up
  py::object cb = cbi_.take();
  if (!cb.is_none()) hopkit::CleanUp(cb);
  // Has to come before the mutex pointer is reset: without a mutex isErrorFree() answers true,
  // _ClearError would return at once, and the current error would stay referenced.
  _ClearError(true);
  ma_.reset();
  tb_.reset();
}

}  // namespace qyr

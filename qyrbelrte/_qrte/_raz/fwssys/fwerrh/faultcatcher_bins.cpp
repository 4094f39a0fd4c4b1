// The error bin and the foreign error bin table.
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/faultcatcher.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journalterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

namespace {
using R = _EErrBinOpResult;
using K = _ECoreWordingKey;
using errentry::Get;
using errentry::EntryFlag;

// PyLong_Check also accepts bool, since bool is a subclass of int in Python, so a caller that must
// keep out True and False needs its own PyBool_Check. A null handle gives false.
bool IsInt(py::handle o) { return o && PyLong_Check(o.ptr()); }

// Anything that is not a _Mutex, None and a null handle included, becomes a null pointer instead
// of an error. The bin constructor goes on with that null, while the table constructor refuses it.
std::shared_ptr<_Mutex> MutexOf(py::handle ma_) {
  if (!ma_ || !py::isinstance<_Mutex>(ma_)) return nullptr;
  return ma_.cast<std::shared_ptr<_Mutex>>();
}

std::string Fmt(K id, std::initializer_list<std::string> args) { return _CoreWordingVault::FormatText(id, args); }

// The line of an entry in the bin's text form: `outer` wrapping `line` filled with the
// entry's unique id and run number.
std::string EntryLine(K line, py::handle entry) {
  return Fmt(K::ePcErrorBin_ToString_07,
             {Fmt(line, {pyx::Str(Get(entry, "uniqueID")), errentry::RunNumberText(entry)})});
}
}  // namespace

// ---- error bin --------------------------------------------------------------------------

bool _PcErrorBin::_IsRegistrableEE(py::handle ownerTID_, py::handle ee_, py::handle binTID_) {
  // Reports the code and yields false, so that each failed check can return in one statement and
  // exactly one code is reported per refusal.
  auto refuse = [](_EFwErrorCode c) {
    report::Fatal(c);
    return false;
  };
  // The class check comes first because the reads below expect the members of an error log entry.
  if (!errentry::IsErrorLog(ee_)) return refuse(_EFwErrorCode::VFE_00507);
  py::object uid = Get(ee_, "uniqueID");
  // The unique id must be a real integer; True would pass IsInt and is turned away separately.
  // Clones are refused too, so the copies that a bin keeps in f_ and p_ can't be registered again
  // as errors.
  if (!IsInt(uid) || PyBool_Check(uid.ptr()) || errentry::Flag(ee_, EntryFlag::kIsClone) ||
      errentry::Flag(ee_, EntryFlag::kHasNoErrorImpact))
    return refuse(_EFwErrorCode::VFE_00507);
  py::object taskID = Get(ee_, "dtaskUID");
  // Without a bin id the entry's own task id stands in, which makes the comparison further down
  // hold trivially.
  py::handle binID = binTID_.is_none() ? py::handle(taskID) : binTID_;
  if (!IsInt(ownerTID_) || !IsInt(binID)) return refuse(_EFwErrorCode::VFE_00508);
  // A bin takes entries of one task: for bin 7, an entry of task 9 ends here with VFE_00509.
  if (!errentry::Equal(taskID, binID)) return refuse(_EFwErrorCode::VFE_00509);
  // An entry of the owner's task is accepted whether or not it is pending. With owner 5, a foreign
  // entry of task 9 is accepted just while its resolution is pending, otherwise it is refused with
  // VFE_00510.
  if (!errentry::IsForeignTaskError(ee_, ownerTID_)) return true;
  if (errentry::Flag(ee_, EntryFlag::kIsPendingResolution)) return true;
  return refuse(_EFwErrorCode::VFE_00510);
}

// A refused entry leaves the fields unset. AddForeginErrorEntry recognises this by an
// ownerTaskID() of None, so the owner id must not be stored before the check has passed.
_PcErrorBin::_PcErrorBin(py::handle ownerTID_, py::handle binTID_, py::handle mtx_, py::handle errorEntry_) {
  if (!_IsRegistrableEE(ownerTID_, errorEntry_, binTID_)) {
    CleanUp();
    return;
  }
  std::shared_ptr<_Mutex> m = MutexOf(mtx_);
  _LockKitHold hold(m);
  b_.exchange(py::reinterpret_borrow<py::object>(errorEntry_));
  bt_.exchange(binTID_.is_none() ? Get(errorEntry_, "dtaskUID") : py::reinterpret_borrow<py::object>(binTID_));
  ht_.exchange(py::reinterpret_borrow<py::object>(ownerTID_));
  ma_ = m;
  // Two separate clones are needed because _CleanUp cleans up f_ and p_ one by one. They also
  // outlive the original, which leaves b_ once it is resolved or replaced. p_ is set just here,
  // whereas f_ may still be filled by SetCurrentError.
  if (errentry::Flag(errorEntry_, EntryFlag::kIsFatalError)) {
    f_.exchange(errentry::Clone(errorEntry_));
    p_.exchange(errentry::Clone(errorEntry_));
  }
}

// False for an invalid bin, and it compares ht_ with bt_, so it has to be asked before these two
// are reset.
bool _PcErrorBin::isForeignBin() const { return isValid() && !errentry::Equal(ht_.get(), bt_.get()); }

// Forced clean-up needs both the caller's wish and a foreign bin; an own entry gets the plain
// CleanUp even when true is passed.
void _PcErrorBin::DisposeOf(py::handle entry_, bool bForcedIfForeign_) {
  if (bForcedIfForeign_ && isForeignBin()) {
    errentry::ForceCleanUp(entry_);
  } else {
    errentry::CleanUp(entry_);
  }
}

// Drops the current entry once it is resolved; callers hold ma_ and have checked isValid(). An
// entry that is pending or has no impact by linkage stays.
void _PcErrorBin::CheckOnPendingResolution() {
  py::object cur = b_.get();
  if (cur.is_none()) return;
  if (errentry::Flag(cur, EntryFlag::kIsInvalid)) {
    b_.reset();  // no longer ours to clean up
    return;
  }
  if (errentry::Flag(cur, EntryFlag::kIsPendingResolution) || errentry::Flag(cur, EntryFlag::kHasNoImpactByFrcLinkage))
    return;
  // The bin lets go of the entry first, so nothing reached from its clean-up finds it here as the
  // current error.
  b_.reset();
  DisposeOf(cur, true);
}

py::object _PcErrorBin::firstFatalError() {
  if (!isValid()) return py::none();
  // Text() calls this method while it holds ma_ itself, so the mutex must let the same thread take
  // it again.
  _LockKitHold hold(ma_);
  return f_.get();
}

// Reading has a side effect: a resolved entry is removed and cleaned up first, so the result may
// be None although b_ was set. Validity is tested again under the lock because a clean-up may have
// run during the wait.
py::object _PcErrorBin::currentError() {
  if (!isValid()) return py::none();
  _LockKitHold hold(ma_);
  if (!isValid()) return py::none();
  CheckOnPendingResolution();
  return b_.get();
}

void _PcErrorBin::ClearCurError() {
  if (!isValid()) return;
  _LockKitHold hold(ma_);
  if (isValid()) CheckOnPendingResolution();
}

_EErrBinOpResult _PcErrorBin::SetCurrentError(py::handle errorEntry_, bool bForce_) {
  if (!isValid()) return R::eErrBinOpResultInvalidObject;
  if (!_IsRegistrableEE(ht_.get(), errorEntry_, bt_.get())) return R::eErrBinOpResultImplError;
  _LockKitHold hold(ma_);
  // A clean-up that ran while this call waited for the mutex leaves nothing to set.
  if (!isValid()) return R::eErrBinOpResultInvalidObject;
  // Purging first keeps a resolved entry from counting as a duplicate or as an occupant that
  // blocks the new one.
  CheckOnPendingResolution();
  py::object cur = b_.get();
  if (!cur.is_none()) {
    // The duplicate test precedes bForce_, so force can't reinsert the same entry. With current id
    // 12, inserting 12 gives DuplicateInsertion; inserting 13 gives OverwriteError, or replaces 12
    // when forced.
    if (errentry::Equal(Get(cur, "uniqueID"), Get(errorEntry_, "uniqueID")))
      return R::eErrBinOpResultDuplicateInsertion;
    if (!bForce_) return R::eErrBinOpResultOverwriteError;
    b_.reset();
    DisposeOf(cur, false);
  }
  // Stored inside the locked section: no caller depends on holding the mutex itself.
  b_.exchange(py::reinterpret_borrow<py::object>(errorEntry_));
  // Only the first fatal error is kept; later ones leave f_ as it is.
  if (f_.get().is_none() && errentry::Flag(errorEntry_, EntryFlag::kIsFatalError)) f_.exchange(errentry::Clone(errorEntry_));
  return R::eErrBinOpResultEntryAdded;
}

std::optional<std::string> _PcErrorBin::Text() {
  if (!isValid()) return std::nullopt;
  _LockKitHold hold(ma_);
  if (!isValid()) return std::nullopt;
  CheckOnPendingResolution();
  std::string text = _CommonDefines::_STR_EMPTY;
  if (isForeignBin()) text += Fmt(K::ePcErrorBin_ToString_01, {pyx::Str(ht_.get())});
  text += Fmt(K::ePcErrorBin_ToString_02, {pyx::Str(bt_.get())});
  if (py::object p = p_.get(); !p.is_none()) text += EntryLine(K::ePcErrorBin_ToString_03, p);
  if (py::object f = firstFatalError(); !f.is_none()) text += EntryLine(K::ePcErrorBin_ToString_04, f);
  py::object cur = b_.get();
  text += cur.is_none() ? _CoreWordingVault::GetText(K::ePcErrorBin_ToString_06)
                        : EntryLine(K::ePcErrorBin_ToString_05, cur);
  return text;
}

void _PcErrorBin::_CleanUp() {
  if (!isValid()) return;
  // The local copy keeps the mutex alive until the hold is released, since ma_ is reset in
  // between.
  std::shared_ptr<_Mutex> m = ma_;
  _LockKitHold hold(m);
  if (!isValid()) return;
  // Must be read before ht_ and bt_ are reset, or the bin would count as not foreign and its entry
  // would miss the forced clean-up.
  const bool foreign = isForeignBin();
  // The entries are moved out and the fields emptied before any entry is cleaned up, so a nested
  // call finds an invalid bin and returns early.
  py::object cur = b_.take(), f = f_.take(), p = p_.take();
  bt_.reset();
  ht_.reset();
  ma_.reset();
  if (!cur.is_none()) foreign ? errentry::ForceCleanUp(cur) : errentry::CleanUp(cur);
  for (py::object* c : {&f, &p})
    if (!c->is_none()) errentry::CleanUp(*c);
}

// Any name not tested here yields p_, so a new field needs its own branch.
py::object _PcErrorBin::Field(std::string_view name_) const {
  if (name_ == "ma") return ma_ ? py::cast(ma_) : py::object(py::none());
  if (name_ == "b") return b_.get();
  if (name_ == "ht") return ht_.get();
  if (name_ == "bt") return bt_.get();
  return (name_ == "f" ? f_ : p_).get();
}

// ---- foreign error bin table ------------------------------------------------------------

_PcFEBinTable::_PcFEBinTable(py::handle ownerTID_, py::handle mtx_) {
  auto refuse = [this](_EFwErrorCode c) {
    CleanUp();
    report::Fatal(c);
  };
  std::shared_ptr<_Mutex> m = MutexOf(mtx_);
  if (!IsInt(ownerTID_)) {
    refuse(_EFwErrorCode::VFE_00511);
    return;
  }
  if (!m) {
    refuse(_EFwErrorCode::VFE_00512);
    return;
  }
  ht_.exchange(py::reinterpret_borrow<py::object>(ownerTID_));
  ma_ = std::move(m);
}

// Counts the stored bins without purging, so a bin whose error has been resolved still counts
// until LiveBin or GetAllPending removes it.
int64_t _PcFEBinTable::feeBinTableSize() {
  if (!isValid()) return 0;
  _LockKitHold hold(ma_);
  py::object t = t_.get();
  return t.is_none() ? 0 : static_cast<int64_t>(py::len(t));
}

// Returns the task's bin if it still has a current error; otherwise removes the bin and returns
// null, so the caller can create a new one. The caller holds ma_.
std::shared_ptr<_PcErrorBin> _PcFEBinTable::LiveBin(py::handle taskID_) {
  py::object t = t_.get();
  if (t.is_none()) return nullptr;
  // The lookup returns a borrowed reference, and null means either a missing key or a raised
  // error; PyErr_Occurred tells them apart.
  PyObject* found = PyDict_GetItemWithError(t.ptr(), taskID_.ptr());
  if (!found) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return nullptr;
  }
  auto bin = py::reinterpret_borrow<py::object>(found).cast<std::shared_ptr<_PcErrorBin>>();
  if (!bin->currentError().is_none()) return bin;
  // The shared pointer keeps the bin alive after its removal from the dict, so it can still be
  // cleaned up.
  if (PyDict_DelItem(t.ptr(), taskID_.ptr()) < 0) throw py::error_already_set();
  bin->CleanUp();
  return nullptr;
}

// Files an entry under its task id: with owner 5, an entry of task 9 goes to bin 9, and one of
// task 5 is refused with VFE_00513. taskID, declared in a condition, stays in scope for the
// branches after it.
_EErrBinOpResult _PcFEBinTable::AddForeginErrorEntry(py::handle fee_, bool bForce_) {
  R res = R::eErrBinOpResultImplError;
  if (!isValid()) {
    res = R::eErrBinOpResultInvalidObject;
  } else if (!_PcErrorBin::_IsRegistrableEE(ht_.get(), fee_)) {
    res = R::eErrBinOpResultImplError;
  } else if (py::object taskID = Get(fee_, "dtaskUID"); errentry::Equal(taskID, ht_.get())) {
    report::Fatal(_EFwErrorCode::VFE_00513);
    res = R::eErrBinOpResultImplError;
  } else {
    _LockKitHold hold(ma_);
    if (!isValid()) {
      res = R::eErrBinOpResultInvalidObject;
    } else if (std::shared_ptr<_PcErrorBin> bin = LiveBin(taskID)) {
      res = bin->SetCurrentError(fee_, bForce_);
    } else {
      // The bin shares the table's mutex, so its methods lock again what this thread already
      // holds.
      auto fresh = std::make_shared<_PcErrorBin>(ht_.get(), taskID, py::cast(ma_), fee_);
      if (fresh->ownerTaskID().is_none()) {
        fresh->CleanUp();
        res = R::eErrBinOpResultImplError;
      } else {
        // The dict is created with the first bin; until then t_ is None, which the other methods
        // treat as empty.
        if (t_.get().is_none()) t_.exchange(py::dict());
        t_.get()[fresh->binTaskID()] = py::cast(fresh);
        res = R::eErrBinOpResultEntryAdded;
      }
    }
  }
  if (errbinop::IsFailed(res)) report::Fatal(_EFwErrorCode::VFE_00514);
  return res;
}

py::object _PcFEBinTable::GetAllPending(bool bFatalErrorsOnly_) {
  if (!isValid()) return py::none();
  _LockKitHold hold(ma_);
  py::object t = t_.get();
  if (!isValid() || t.is_none()) return py::none();
  py::list pending;
  // Iterates over a copy of the keys because the loop deletes from the dict.
  for (py::handle key : py::list(pyx::CallAttr(t, "keys"_n))) {
    auto bin = t[key].cast<std::shared_ptr<_PcErrorBin>>();
    py::object cur = bin->currentError();
    if (cur.is_none()) {
      if (PyDict_DelItem(t.ptr(), key.ptr()) < 0) throw py::error_already_set();
      bin->CleanUp();
    } else if (errentry::Flag(cur, EntryFlag::kIsFatalError) ||
               (!bFatalErrorsOnly_ && errentry::Flag(cur, EntryFlag::kHasNoImpactByFrcLinkage))) {
      pending.append(cur);
    }
  }
  return py::len(pending) == 0 ? py::object(py::none()) : py::object(pending);
}

std::optional<std::string> _PcFEBinTable::Text() {
  if (!isValid()) return std::nullopt;
  return Fmt(K::eMisc_Shared_FmtStr_030, {pyx::Str(ht_.get()), std::to_string(feeBinTableSize())});
}

py::object _PcFEBinTable::Field(std::string_view name_) const {
  if (name_ == "ma") return ma_ ? py::cast(ma_) : py::object(py::none());
  return name_ == "t" ? t_.get() : ht_.get();
}

void _PcFEBinTable::_CleanUp() {
  if (!isValid()) return;
  std::shared_ptr<_Mutex> m = ma_;
  _LockKitHold hold(m);
  if (!isValid()) return;
  // The table is detached and invalidated first, then each bin is popped before its clean-up, so
  // no bin under clean-up can still be looked up.
  py::object t = t_.take();
  ht_.reset();
  ma_.reset();
  if (t.is_none()) return;
  for (py::handle key : py::list(pyx::CallAttr(t, "keys"_n))) {
    py::object bin = pyx::CallAttr(t, "pop"_n, key);
    bin.cast<std::shared_ptr<_PcErrorBin>>()->CleanUp();
  }
}

}  // namespace qyr

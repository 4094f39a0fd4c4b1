#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/logs/faultjournal.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/rosterport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/corefaultnumbers.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxkit.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

namespace {
namespace jt = journalterms;
PyObject* gFatalLogCls = nullptr;  // strong, never released



std::optional<_EErrorImpact> ImpactOf(py::handle o) {
  py::detail::make_caster<_EErrorImpact> c;
  if (pyx::IsNone(o) || !c.load(o, false)) return std::nullopt;
  return static_cast<_EErrorImpact>(c);
}

bool IsImpact(_EErrorImpact e) { return static_cast<int32_t>(e) >= static_cast<int32_t>(_EErrorImpact::eByUserError); }

// An integer error code: an integer or an enumeration member of integer kind, no truth value.
std::optional<int64_t> CodeOf(py::handle c) {
  if (!PyLong_Check(c.ptr()) || PyBool_Check(c.ptr())) return std::nullopt;
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(c.ptr(), &overflow);
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow) return std::nullopt;
  return v;
}

bool IsMember(py::handle o, _EErrorImpact e) {
  auto m = ImpactOf(o);
  return m && *m == e;
}

// Gives one take of the instance mutex back.
// The runtime mutex's own entry (its hooks and signal handling are there).
void GiveBack(const py::object& mtx) {
  if (!mtx.is_none()) pyx::CallAttr(mtx, "Give"_n);
}

}  // namespace

// ---- error log --------------------------------------------------------------------------

template <class F>
auto _FaultJournal::UnderInstanceLock(F&& f_) const {
  py::object mtx = _LockInstance();
  if (mtx.is_none()) return std::forward<F>(f_)();
  try {
    if constexpr (std::is_void_v<decltype(f_())>) {
      std::forward<F>(f_)();
      GiveBack(mtx);
    } else {
      auto r = std::forward<F>(f_)();
      GiveBack(mtx);
      return r;
    }
  } catch (...) {
    // The mutex goes back before the exception passes on; a failing give must not hide it.
    try {
      GiveBack(mtx);
    } catch (const py::error_already_set&) {
    }
    throw;
  }
}

_FaultJournal::_FaultJournal(const FJArgs& args_) { InitFJ(args_); }

void _FaultJournal::InitFJ(const FJArgs& a) {
  Args entry;
  entry.doSkipSetup = true;
  if (a.doSkipSetup) return Init(entry);
  auto lt = pyx::LoadedAs<_ELogType>(a.errLogType);
  if (!lt || !jt::IsError(*lt)) {
    report::Fatal(_EFwErrorCode::VFE_00429);
    return Init(entry);
  }
  py::object code;
  if (pyx::IsNone(a.errCode)) {
    code = py::int_(_LogErrorCode::_GetAnonymousErrorCode());
  } else if (auto v = CodeOf(a.errCode); v && !_LogErrorCode::_IsInvalidErrorCode(*v)) {
    code = a.errCode;
  } else if (jt::IsFwApiLogType(*lt)) {
    py::str msg = _CoreWordingVault::FormatTextPy(_ECoreWordingKey::eLogMsg_FaultJournal_TID_001,
                                                  {py::str(pyx::TypeName(a.errCode)), py::str(a.errCode)});
    report::UserError(_EFwErrorCode::UE_00260, msg.cast<std::string>());
  } else {
    report::Fatal(_EFwErrorCode::VFE_00430);
  }
  entry = Args{a.errLogType, a.taskName, a.taskID, a.shortMsg, a.longMsg, a.cloneby, a.xrn, py::object(), false};
  Init(entry);
  if (isInvalid()) return;
  if (!pyx::IsNone(a.cloneby)) {
    if (auto* src = EntryPart<_FaultJournal>(a.cloneby)) code = src->errorCode();
    else report::Fatal(_EFwErrorCode::VFE_00422);
  }
  if (code && !code.is_none()) f_.Set(kC, code);
}

bool _FaultJournal::_isClone() const {
  if (!isValid()) return false;
  py::object bC = f_.Get(kBC);
  return !bC.is_none() && py::bool_(bC);
}

std::optional<_EErrorImpact> _FaultJournal::StoredImpact() const { return ImpactOf(f_.Get(kEi)); }

py::object _FaultJournal::errorImpact() const {
  return UnderInstanceLock([this] { return f_.Get(kEi); });
}

py::object _FaultJournal::_LockInstance() const {
  py::object mtx = f_.Get(kM);
  if (mtx.is_none() || isInvalid()) return py::none();
  pyx::CallAttr(mtx, "Take"_n);
  return mtx;
}

bool _FaultJournal::hasErrorImpact() const {
  if (isInvalid()) return false;
  auto e = ImpactOf(errorImpact());
  return e && IsImpact(*e);
}

bool _FaultJournal::_isPendingResolution() const {
  if (isInvalid()) return false;
  return UnderInstanceLock([this] {
    auto e = StoredImpact();
    return e && IsImpact(*e);
  });
}

bool _FaultJournal::hasNoImpactByFrcLinkage() const {
  if (isInvalid()) return false;
  auto e = ImpactOf(errorImpact());
  return e && (*e == _EErrorImpact::eNIByFrcLinkage || *e == _EErrorImpact::eNIByFrcLinkageDueAbortCmd);
}

py::object _FaultJournal::_errorCode2String() const {
  py::object c = f_.Get(kC);
  if (c.is_none()) return c;
  auto v = CodeOf(c);
  if (v && _LogErrorCode::_IsAnonymousErrorCode(*v)) return py::none();
  return py::str(py::int_(c));
}

bool _FaultJournal::isAnonymousError() const {
  auto v = CodeOf(f_.Get(kC));
  return v && _LogErrorCode::_IsAnonymousErrorCode(*v);
}

void _FaultJournal::_SetErrorImpact(py::handle eErrImpact_, py::handle mtxErrImpact_) {
  if (!ImpactOf(eErrImpact_)) return report::Fatal(_EFwErrorCode::VFE_00424);
  if (!errorImpact().is_none()) return report::Fatal(_EFwErrorCode::VFE_00425);
  const bool withMutex = !pyx::IsNone(mtxErrImpact_);
  if (withMutex && !f_.IsNone(kM)) return report::Fatal(_EFwErrorCode::VFE_00426);
  // The first impact is set by the record's creator before anybody else sees the record.
  if (withMutex) f_.Set(kM, pyx::BorrowOrNone(mtxErrImpact_));
  f_.Set(kEi, pyx::BorrowOrNone(eErrImpact_));
}

void _FaultJournal::_UpdateErrorImpact(py::handle eErrImpact_) {
  auto e = ImpactOf(eErrImpact_);
  if (!e) return report::Fatal(_EFwErrorCode::VFE_00427);
  if (!StoredImpact()) return report::Fatal(_EFwErrorCode::VFE_00428);
  UnderInstanceLock([&] {
    _EErrorImpact v = *e;
    if ((v == _EErrorImpact::eNIByFrcLinkage || v == _EErrorImpact::eNIByFrcLinkageDueAbortCmd) &&
        StoredImpact() == _EErrorImpact::eByAbortCmd)
      v = _EErrorImpact::eNIByFrcLinkageDueAbortCmd;
    f_.Set(kEi, v == *e ? pyx::BorrowOrNone(eErrImpact_) : pyx::EnumObject(v));
  });
}

void _FaultJournal::_SetTaskInstance(py::handle tskInst_, bool bAdaptTaskInfo_) {
  if (isInvalid()) return;
  py::object task = pyx::BorrowOrNone(tskInst_);
  f_.Set(kI, task);
  if (!bAdaptTaskInfo_ || task.is_none()) return;
  // The runtime's task in C++ unless its class replaces the member, any other by name.
  // (asked through the task manager's port).
  const int valid = rosterport::TaskValid(task);
  if (!(valid >= 0 ? valid == 1 : pyx::Attr(task, "isValid", pyx::truth))) return;
  py::object none = py::none();
  py::object name = rosterport::TaskName(task);
  if (!name) name = pyx::Attr(task, "dtaskName");
  py::object uid = rosterport::TaskUID(task);
  if (!uid) uid = pyx::Attr(task, "dtaskUID");
  _Adapt(none, none, none, none, none, name, uid);
}

void _FaultJournal::_MakeClone(py::handle eErrorImpact_, py::handle tskInst_) {
  if (!isValid()) return;
  // The impact is looked up first, so that an argument the host refuses changes nothing.
  py::object ei = py::none();
  if (!pyx::IsNone(eErrorImpact_)) {
    // The value of a member (of whatever enumeration), or a plain integer.
    // A member's value read without the host's interpreted property (the clone is made on any
    // thread, the guard's at exit included).
    static pyx::OnceObject hostEnum;
    py::handle enumCls = hostEnum.Get([] { return pyx::ImportAttr("enum", "Enum"); });
    py::object v = pyx::IsInstance(eErrorImpact_, enumCls) ? pyx::EnumMemberValue(eErrorImpact_)
                                                           : pyx::Attr(eErrorImpact_, "value", pyx::orValue(eErrorImpact_));
    py::object m = pyx::EnumMemberByValue(pyx::EnumClass<_EErrorImpact>(), pyx::IndexAsInt64(v));
    if (m) ei = m;
  }
  f_.Set(kI, pyx::BorrowOrNone(tskInst_));
  f_.Set(kBC, py::bool_(true));
  f_.Set(kEi, ei);
}

py::object _FaultJournal::_Clone() {
  if (!isValid()) return py::none();
  FJArgs a;
  a.errLogType = logType();
  a.cloneby = py::cast(std::static_pointer_cast<_FaultJournal>(shared_from_this()));
  return AdoptClone(std::make_shared<_FaultJournal>(a));
}

py::object _FaultJournal::AdoptClone(std::shared_ptr<_FaultJournal> c_) const {
  if (c_->isInvalid()) {
    c_->CleanUp();
    return py::none();
  }
  c_->_MakeClone(errorImpact(), _taskInstance());
  return py::cast(c_);
}

void _FaultJournal::ClearFJ() {
  // The mutex and the task are only let go of, never cleaned up.
  f_.Clear();
}

void _FaultJournal::_CleanUp() {
  _JournalItem::_CleanUp();
  ClearFJ();
}

py::tuple _FaultJournal::SaveState() const { return SaveAfter(_JournalItem::SaveState(), f_, {kC, kI, kBC, kEi}); }

size_t _FaultJournal::RestoreState(py::tuple s) {
  return RestoreAt(s, _JournalItem::RestoreState(s), f_, {kC, kI, kBC, kEi});
}

// ---- fatal log --------------------------------------------------------------------------

_FatalLog::_FatalLog(const FLArgs& a) {
  FJArgs fj;
  fj.doSkipSetup = true;
  const bool clone = !pyx::IsNone(a.cloneby);
  _FatalLog* src = clone ? EntryPart<_FatalLog>(a.cloneby) : nullptr;
  if (clone && !(src && src->isValid())) {
    report::Fatal(_EFwErrorCode::VFE_00431);
    InitFJ(fj);
    return;
  }
  if (!clone) {
    _ELogType lt = pyx::LoadedAs<_ELogType>(a.logType).value_or(_ELogType::FTL);
    if (jt::AbsValue(lt) == jt::AbsValue(_ELogType::FTL_SOX) && pyx::IsNone(a.qyrBaseXcp)) {
      report::Fatal(_EFwErrorCode::VFE_00432);
      InitFJ(fj);
      return;
    }
  }
  fj = FJArgs{a.logType, a.errCode, a.taskName, a.taskID, a.shortMsg, a.longMsg, a.cloneby, a.xrn, false};
  InitFJ(fj);
  if (isInvalid()) return;
  f_.Set(kBP, py::bool_(true));
  if (clone) {
    f_.Set(kCs, src->f_.Get(kCs));
    py::object bx = src->f_.Get(kBx);
    if (!bx.is_none()) f_.Set(kBx, pyx::CallAttr(bx, "Clone"_n));
    return;
  }
  f_.Set(kCs, faultjournal::CallStackText());
  auto own = pyx::LoadedAs<_ELogType>(logType());
  if (own && jt::AbsValue(*own) == jt::AbsValue(_ELogType::FTL_SOX)) f_.Set(kBx, pyx::BorrowOrNone(a.qyrBaseXcp));
}

py::object _FatalLog::_nestedLogXcp() const {
  py::object lx = f_.Get(kLx);
  return lx.is_none() ? lx : pyx::Attr(lx, "_nestedLogXcp"_n);
}

void _FatalLog::_SetCleanUpPermission(py::handle b) {
  if (b && PyBool_Check(b.ptr())) f_.Set(kBP, pyx::BorrowOrNone(b));
}

void _FatalLog::_ForceCleanUp() {
  if (isInvalid()) return;
  UnderInstanceLock([this] {
    auto e = StoredImpact();
    if (e && *e != _EErrorImpact::eNIBySharedCleanup)
      _UpdateErrorImpact(pyx::EnumObject(_EErrorImpact::eNIBySharedCleanup));
    f_.Set(kBP, py::bool_(true));
    // Forced means ended: also a shared record whose impact was never set, and a record
    // whose clean-up hook deferred the end.
    forcing_ = true;
    try {
      CleanUp();
    } catch (...) {
      forcing_ = false;
      throw;
    }
    forcing_ = false;
    if (isValid()) {
      EndRecord();
      _MarkCleanedUp();
    }
  });
}

py::object _FatalLog::CloneFL(bool bCalledByLogXcp_, py::handle self_) {
  if (isInvalid()) return py::none();
  py::object lx = f_.Get(kLx);
  // The log exception's members are the fault classes' hooks: by name.
  if (!lx.is_none() && !pyx::Attr(lx, "_enclosedFatalEntry"_n).is_none() && !bCalledByLogXcp_) {
    py::object c = pyx::CallAttr(lx, "Clone"_n);
    return c.is_none() ? c : pyx::Attr(c, "_enclosedFatalEntry"_n);
  }
  FLArgs a;
  a.logType = logType();
  a.cloneby = self_ ? pyx::BorrowOrNone(self_) : py::cast(std::static_pointer_cast<_FatalLog>(shared_from_this()));
  return AdoptClone(std::make_shared<_FatalLog>(a));
}

bool _FatalLog::_IsEqual(py::handle rhs_) const {
  const _FatalLog* r = EntryPart<_FatalLog>(rhs_);
  if (!r) return false;
  if (r == this) return true;
  // Two records are the same fatal error only by a valid unique id they share: causes and
  // enclosing exceptions alone would make different errors equal.
  py::object uid = uniqueID();
  if (uid.is_none() || !PyLong_Check(uid.ptr())) return false;
  if (uid.equal(py::int_(_LogUtil::GetInvalidUniqueID()))) return false;
  return uid.equal(r->uniqueID());
}

bool _FatalLog::IsCleanUpPermitted() const { return f_.Get(kBP).ptr() == Py_True; }

void _FatalLog::_CleanUp() {
  if (isInvalid()) return;
  if (!IsCleanUpPermitted()) {
    ResetCleanupFlag();  // withheld: a later CleanUp() may end it
    return;
  }
  if (!forcing_ && _isShared()) {
    py::object ei = errorImpact();
    if (!IsMember(ei, _EErrorImpact::eNIBySharedCleanup)) {
      // The first permitted request on a shared record only marks it.
      ResetCleanupFlag();
      if (!ei.is_none()) _UpdateErrorImpact(pyx::EnumObject(_EErrorImpact::eNIBySharedCleanup));
      return;
    }
  }
  EndRecord();
}

void _FatalLog::EndRecord() {
  _FaultJournal::_CleanUp();
  py::object bx = f_.Get(kBx);
  hopkit::CleanUpIfAny(bx);
  f_.Clear();
}

py::tuple _FatalLog::SaveState() const { return SaveAfter(_FaultJournal::SaveState(), f_, {kBP, kBx, kCs, kLx}); }

size_t _FatalLog::RestoreState(py::tuple s) {
  return RestoreAt(s, _FaultJournal::RestoreState(s), f_, {kBP, kBx, kCs, kLx});
}

namespace faultjournal {
py::object _FatalLogClass() {
  if (!gFatalLogCls) pyx::Import("qyrbelrte._qrte._raz.fwssys.fwerrh.logs.faultjournal");
  return py::reinterpret_borrow<py::object>(gFatalLogCls ? gFatalLogCls : Py_None);
}
void SetFatalLogClass(py::handle cls_) { gFatalLogCls = cls_.inc_ref().ptr(); }

py::str CutCallStack(py::list entries_) {
  const size_t n = py::len(entries_);
  py::list words = pyx::CallAttr(py::str(_CoreWordingVault::GetText(_ECoreWordingKey::eLogMsg_FaultJournal_TID_005)),
                                 "split"_n);
  size_t i = n;
  for (size_t k = 0; k < n && i == n; ++k) {
    py::object e = entries_[k];
    for (auto w : words)
      if (pyx::Truth(pyx::CallAttr(e, "__contains__"_n, w))) {
        i = k;
        break;
      }
  }
  const size_t skip = (i > 0 && i < n) ? n - i - 1 : 0;
  const bool cut = skip > 0 && skip < n;
  py::str all("");
  for (size_t k = 0; k < n - (cut ? skip : 0); ++k) {
    py::str e = py::str(entries_[k]);
    if (py::len(pyx::CallAttr(e, "strip"_n)) == 0) continue;
    all = py::str(all + e);
  }
  all = py::str(pyx::CallAttr(all, "rstrip"_n));
  if (cut) all = py::str(all + py::str(_CoreWordingVault::GetText(_ECoreWordingKey::eLogMsg_FaultJournal_TID_006)));
  return all;
}

// The stack is read by interpreted code, where the host may end this thread at exit (a
// daemon thread taking the GIL back while the interpreter finalises): the call is
// exit-safe, so the thread stops there before the constructor's and the dispatcher's
// objects are dropped without the GIL.
py::object CallStackText() {
  py::object formatStack = pyx::ImportAttr("traceback", "format_stack");
  return CutCallStack(pyx::ExitSafeCall(formatStack));
}
}  // namespace faultjournal

}  // namespace qyr

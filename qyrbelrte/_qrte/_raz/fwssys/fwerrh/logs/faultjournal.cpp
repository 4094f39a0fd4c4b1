#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/logs/faultjournal.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/corefaultnumbers.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"

namespace qyr {

namespace {
namespace jt = journalterms;
PyObject* gFatalLogCls = nullptr;  // strong, never released

py::object Borrow(py::handle h) { return py::reinterpret_borrow<py::object>(h ? h : py::handle(Py_None)); }
bool IsNone(py::handle h) { return !h || h.is_none(); }

std::optional<_ELogType> LogTypeOf(py::handle o) {
  py::detail::make_caster<_ELogType> c;
  if (IsNone(o) || !c.load(o, false)) return std::nullopt;
  return static_cast<_ELogType>(c);
}

std::optional<_EErrorImpact> ImpactOf(py::handle o) {
  py::detail::make_caster<_EErrorImpact> c;
  if (IsNone(o) || !c.load(o, false)) return std::nullopt;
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

// The call stack of the calling thread, outermost frame first, without blank entries.
py::object CallStackText() {
  py::list entries = pyx::ImportAttr("traceback", "format_stack")();
  py::str all("");
  for (auto e : entries) {
    py::str s = py::reinterpret_borrow<py::str>(e);
    if (py::len(s.attr("strip")()) == 0) continue;
    all = py::str(all + s);
  }
  return all.attr("rstrip")();
}


}  // namespace

// ---- error log --------------------------------------------------------------------------

_FaultJournal::_FaultJournal(const FJArgs& args_) { InitFJ(args_); }

void _FaultJournal::InitFJ(const FJArgs& a) {
  Args entry;
  entry.doSkipSetup = true;
  if (a.doSkipSetup) return Init(entry);
  auto lt = LogTypeOf(a.errLogType);
  if (!lt || !jt::IsError(*lt)) {
    plainjournalface::_LogOEC(true, _EFwErrorCode::VFE_00429);
    return Init(entry);
  }
  py::object code;
  if (IsNone(a.errCode)) {
    code = py::int_(_LogErrorCode::_GetAnonymousErrorCode());
  } else if (auto v = CodeOf(a.errCode); v && !_LogErrorCode::_IsInvalidErrorCode(*v)) {
    code = a.errCode;
  } else if (jt::IsFwApiLogType(*lt)) {
    py::str msg = _CoreWordingVault::FormatTextPy(_ECoreWordingKey::eLogMsg_FaultJournal_TID_001,
                                                  {a.errCode.get_type().attr("__name__"), py::repr(a.errCode)});
    plainjournalface::_XLogErrorEC(_EFwErrorCode::UE_00260, msg.cast<std::string>());
  } else {
    plainjournalface::_LogOEC(true, _EFwErrorCode::VFE_00430);
  }
  entry = Args{a.errLogType, a.taskName, a.taskID, a.shortMsg, a.longMsg, a.cloneby, a.xrn, py::object(), false};
  Init(entry);
  if (isInvalid()) return;
  if (!IsNone(a.cloneby)) {
    if (auto* src = EntryPart<_FaultJournal>(a.cloneby)) code = src->errorCode();
    else plainjournalface::_LogOEC(true, _EFwErrorCode::VFE_00422);
  }
  if (code && !code.is_none()) c_.exchange(code);
}

bool _FaultJournal::_isClone() const { return isValid() && !bC_.get().is_none() && py::bool_(bC_.get()); }

bool _FaultJournal::hasErrorImpact() const {
  auto e = ImpactOf(errorImpact());
  return isValid() && e && IsImpact(*e);
}

bool _FaultJournal::_isPendingResolution() const { return hasErrorImpact(); }

bool _FaultJournal::hasNoImpactByFrcLinkage() const {
  auto e = ImpactOf(errorImpact());
  return isValid() && e && (*e == _EErrorImpact::eNIByFrcLinkage || *e == _EErrorImpact::eNIByFrcLinkageDueAbortCmd);
}

py::object _FaultJournal::_errorCode2String() const {
  py::object c = c_.get();
  if (c.is_none()) return c;
  auto v = CodeOf(c);
  if (v && _LogErrorCode::_IsAnonymousErrorCode(*v)) return py::none();
  return py::str(py::int_(c));
}

bool _FaultJournal::isAnonymousError() const {
  auto v = CodeOf(c_.get());
  return v && _LogErrorCode::_IsAnonymousErrorCode(*v);
}

void _FaultJournal::_SetErrorImpact(py::handle eErrImpact_) {
  if (!ImpactOf(eErrImpact_)) return plainjournalface::_LogOEC(true, _EFwErrorCode::VFE_00424);
  if (!ei_.get().is_none()) return plainjournalface::_LogOEC(true, _EFwErrorCode::VFE_00425);
  ei_.exchange(Borrow(eErrImpact_));
}

void _FaultJournal::_UpdateErrorImpact(py::handle eErrImpact_) {
  auto e = ImpactOf(eErrImpact_);
  if (!e) return plainjournalface::_LogOEC(true, _EFwErrorCode::VFE_00427);
  auto cur = ImpactOf(ei_.get());
  if (!cur) return plainjournalface::_LogOEC(true, _EFwErrorCode::VFE_00428);
  if ((*e == _EErrorImpact::eNIByFrcLinkage || *e == _EErrorImpact::eNIByFrcLinkageDueAbortCmd) &&
      *cur == _EErrorImpact::eByAbortCmd)
    e = _EErrorImpact::eNIByFrcLinkageDueAbortCmd;
  ei_.exchange(pyx::EnumObject(*e));
}

void _FaultJournal::_MakeClone(py::handle eErrorImpact_, py::handle tskInst_) {
  if (!isValid()) return;
  i_.exchange(Borrow(tskInst_));
  bC_.exchange(py::bool_(true));
  py::object ei = py::none();
  if (!IsNone(eErrorImpact_)) {
    py::object m = pyx::EnumMemberByValue(pyx::EnumClass<_EErrorImpact>(), Borrow(eErrorImpact_).attr("value").cast<long long>());
    if (m) ei = m;
  }
  ei_.exchange(ei);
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
  for (auto* f : {&c_, &i_, &bC_, &ei_}) f->reset();
}

void _FaultJournal::_CleanUp() {
  _JournalItem::_CleanUp();
  ClearFJ();
}

py::tuple _FaultJournal::SaveState() const { return SaveAfter(_JournalItem::SaveState(), {&c_, &i_, &bC_, &ei_}); }

size_t _FaultJournal::RestoreState(py::tuple s) {
  return RestoreAt(s, _JournalItem::RestoreState(s), {&c_, &i_, &bC_, &ei_});
}

// ---- fatal log --------------------------------------------------------------------------

_FatalLog::_FatalLog(const FLArgs& a) {
  FJArgs fj;
  fj.doSkipSetup = true;
  const bool clone = !IsNone(a.cloneby);
  _FatalLog* src = clone ? EntryPart<_FatalLog>(a.cloneby) : nullptr;
  if (clone && !(src && src->isValid())) {
    plainjournalface::_LogOEC(true, _EFwErrorCode::VFE_00431);
    InitFJ(fj);
    return;
  }
  if (!clone) {
    _ELogType lt = LogTypeOf(a.logType).value_or(_ELogType::FTL);
    if (jt::AbsValue(lt) == jt::AbsValue(_ELogType::FTL_SOX) && IsNone(a.qyrBaseXcp)) {
      plainjournalface::_LogOEC(true, _EFwErrorCode::VFE_00432);
      InitFJ(fj);
      return;
    }
  }
  fj = FJArgs{a.logType, a.errCode, a.taskName, a.taskID, a.shortMsg, a.longMsg, a.cloneby, a.xrn, false};
  InitFJ(fj);
  if (isInvalid()) return;
  bP_.exchange(py::bool_(true));
  if (clone) {
    cs_.exchange(src->cs_.get());
    py::object bx = src->bx_.get();
    if (!bx.is_none()) bx_.exchange(bx.attr("Clone")());
    return;
  }
  cs_.exchange(CallStackText());
  auto own = LogTypeOf(logType());
  if (own && jt::AbsValue(*own) == jt::AbsValue(_ELogType::FTL_SOX)) bx_.exchange(Borrow(a.qyrBaseXcp));
}

py::object _FatalLog::_nestedLogXcp() const {
  py::object lx = lx_.get();
  return lx.is_none() ? lx : lx.attr("_nestedLogXcp");
}

void _FatalLog::_SetCleanUpPermission(py::handle b) {
  if (b && PyBool_Check(b.ptr())) bP_.exchange(Borrow(b));
}

void _FatalLog::_ForceCleanUp() {
  if (isInvalid()) return;
  auto e = ImpactOf(errorImpact());
  if (e && *e != _EErrorImpact::eNIBySharedCleanup) _UpdateErrorImpact(pyx::EnumObject(_EErrorImpact::eNIBySharedCleanup));
  bP_.exchange(py::bool_(true));
  CleanUp();
}

py::object _FatalLog::CloneFL(bool bCalledByLogXcp_, py::handle self_) {
  if (isInvalid()) return py::none();
  py::object lx = lx_.get();
  if (!lx.is_none() && !lx.attr("_enclosedFatalEntry").is_none() && !bCalledByLogXcp_) {
    py::object c = lx.attr("Clone")();
    return c.is_none() ? c : c.attr("_enclosedFatalEntry");
  }
  FLArgs a;
  a.logType = logType();
  a.cloneby = self_ ? Borrow(self_) : py::cast(std::static_pointer_cast<_FatalLog>(shared_from_this()));
  return AdoptClone(std::make_shared<_FatalLog>(a));
}

bool _FatalLog::_IsEqual(py::handle rhs_) const {
  const _FatalLog* r = EntryPart<_FatalLog>(rhs_);
  if (!r) return false;
  const _FatalLog& rhs = *r;
  if (&rhs == this) return true;
  py::object uid = uniqueID();
  if (!uid.is_none() && uid.equal(rhs.uniqueID())) return true;
  py::object bx = bx_.get(), rbx = rhs.bx_.get();
  bool causes = (bx.is_none() && rbx.is_none()) || (!bx.is_none() && bx.equal(rbx));
  return causes && (!lx_.get().is_none() || rhs.lx_.get().is_none());
}

void _FatalLog::_CleanUp() {
  if (isInvalid()) return;
  py::object p = bP_.get();
  if (!(PyBool_Check(p.ptr()) && p.ptr() == Py_True)) {
    ResetCleanupFlag();  // withheld: a later CleanUp() may end it
    return;
  }
  _FaultJournal::_CleanUp();
  py::object bx = bx_.get();
  if (!bx.is_none()) bx.attr("CleanUp")();
  for (auto* f : {&bP_, &bx_, &cs_, &lx_}) f->reset();
}

py::tuple _FatalLog::SaveState() const { return SaveAfter(_FaultJournal::SaveState(), {&bP_, &bx_, &cs_, &lx_}); }

size_t _FatalLog::RestoreState(py::tuple s) { return RestoreAt(s, _FaultJournal::RestoreState(s), {&bP_, &bx_, &cs_, &lx_}); }

namespace faultjournal {
py::object _FatalLogClass() {
  if (!gFatalLogCls) pyx::Import("qyrbelrte._qrte._raz.fwssys.fwerrh.logs.faultjournal");
  return py::reinterpret_borrow<py::object>(gFatalLogCls ? gFatalLogCls : Py_None);
}
void SetFatalLogClass(py::handle cls_) { gFatalLogCls = cls_.inc_ref().ptr(); }
}  // namespace faultjournal

}  // namespace qyr

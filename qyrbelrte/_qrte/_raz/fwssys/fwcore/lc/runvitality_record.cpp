// The failure record: its class-level state, the constructor, the set-up failure booking,
// the current lifecycle state and the run-time failure, the failure view.
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/runvitality.hpp"

#include <utility>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/runvitality_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalfreecount.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/config/setupfailport.hpp"

namespace qyr {

std::atomic<uint64_t>& lcfreecount::Count() {
  static std::atomic<uint64_t> n{1};  // 0 stands for no kept answer
  return n;
}

using namespace runvitality_detail;
using namespace shortnames;

namespace {

// The class-level state. The references are single values, read without the class lock;
// the record is registered and dropped under it.
struct ClassState {
  std::mutex m;  // leaf: guards `record` only
  pyx::ForkLock<std::mutex> mFork{m, pyx::EForkLock::eFree};
  std::shared_ptr<_LcFailure> record;
  std::atomic<bool> silent{false};
  std::atomic<bool> printed{false};
  pyx::RefFields<3> refs;
};
constexpr size_t kFRC = 0, kVit = 1, kHist = 2;

ClassState& RecordClassState() {
  static auto* s = new ClassState();  // never destroyed: read until the process ends
  return *s;
}

void SetRecord(std::shared_ptr<_LcFailure> rec_) {
  std::shared_ptr<_LcFailure> old;
  {
    std::lock_guard<std::mutex> g(RecordClassState().m);
    old = std::exchange(RecordClassState().record, std::move(rec_));
  }
  lcfreecount::Bump();
}

std::shared_ptr<_RunVitalityHistory> InstalledHistory() {
  py::object h = RecordClassState().refs.Get(kHist);
  if (h.is_none()) return nullptr;
  return HoldWithPython<_RunVitalityHistory>(h);
}

bool Positive(py::handle n_) {
  int r = PyObject_RichCompareBool(n_.ptr(), py::int_(0).ptr(), Py_GT);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

}  // namespace

// ---- the record ------------------------------------------------------------------------

namespace {
// The record's set-up failure (`_LcSetupFailure`): in C++ while its class keeps the member,
// by name otherwise.
bool SetupFailureValid(py::handle sf_) {
  static const pyx::Hop<_LcSetupFailure> hop("isValid");
  if (const _LcSetupFailure* p = hop.Native(sf_)) return p->isValid();
  return pyx::Attr(sf_, hop.name(), pyx::truth);
}
py::object SetupFailureText(py::handle sf_) {
  static const pyx::Hop<_LcSetupFailure> hop("ToString");
  if (const _LcSetupFailure* p = hop.Native(sf_)) return p->ToString(pyx::Str(sf_.get_type().attr("__name__"_n)));
  return pyx::CallAttr(sf_, hop.name());
}
void SetupFailureClear(py::handle sf_) {
  static const pyx::Hop<_LcSetupFailure> hop("_ClearLcFailure");
  if (_LcSetupFailure* p = hop.Native(sf_)) return p->_ClearLcFailure();
  pyx::CallAttr(sf_, hop.name());
}
void SetupFailureUpdate(py::handle sf_, py::handle code_, py::handle msg_) {
  static const pyx::Hop<_LcSetupFailure> hop("_Update");
  if (_LcSetupFailure* p = hop.Native(sf_)) return p->_Update(code_, msg_);
  pyx::Attr(sf_, hop.name())(code_, py::arg("errMsg_") = msg_);
}
}  // namespace

std::shared_ptr<_LcFailure> _LcFailure::_New(py::handle lcFailure_, bool bIgnoreHist_) {
  auto rec = std::make_shared<_LcFailure>();
  rec->f_.Set(kNrf, py::int_(0));
  // The test for a registered record and the registration are one step.
  std::lock_guard<_RecursiveLockNoGil> g(ClassLock());
  if (_GetInstance()) {
    ReportPair(EC::VFE_00332, K::eLogMsg_RunVitalityHistory_TID_001);
    return rec;
  }
  if (!bIgnoreHist_ && RecordClassState().refs.IsNone(kHist)) {
    ReportPair(EC::VFE_00333, K::eLogMsg_RunVitalityHistory_TID_002);
    return rec;
  }
  if (pyx::IsInstance(lcFailure_, py::type::of<_LcSetupFailure>())) {
    if (!SetupFailureValid(lcFailure_)) {
      ReportPair(EC::VFE_00334, K::eLogMsg_RunVitalityHistory_TID_003, {lcFailure_.get_type().attr("__name__"_n)});
      return rec;
    }
    rec->f_.Set(kSf, py::reinterpret_borrow<py::object>(lcFailure_));
  } else if (PyLong_Check(lcFailure_.ptr()) && Positive(lcFailure_)) {
    rec->f_.Set(kNrf, py::reinterpret_borrow<py::object>(lcFailure_));
  } else {
    ReportPair(EC::VFE_00335, K::eLogMsg_RunVitalityHistory_TID_004,
               {py::reinterpret_borrow<py::object>(lcFailure_)});
    return rec;
  }
  {
    std::lock_guard<std::mutex> f(rec->fm_);
    rec->l_ = std::make_shared<_RecursiveLockNoGil>();
  }
  SetRecord(rec);
  return rec;
}

std::shared_ptr<_RecursiveLockNoGil> _LcFailure::Lock() const {
  std::lock_guard<std::mutex> g(fm_);
  return l_;
}

py::object _LcFailure::SetupFailure() const { return f_.Get(kSf); }
py::object _LcFailure::Count() const { return f_.Get(kNrf); }

bool _LcFailure::_isLcSetupFailure() const {
  auto l = Lock();
  if (!l) return false;
  std::lock_guard<_RecursiveLockNoGil> g(*l);
  return isValid() && !f_.IsNone(kSf);
}

bool _LcFailure::_IsRuntimeRecord() const {
  auto l = Lock();
  if (!l) return false;
  std::lock_guard<_RecursiveLockNoGil> g(*l);
  py::object n = f_.Get(kNrf);
  return isValid() && !n.is_none() && Positive(n);
}

py::str _LcFailure::ToString() const {
  auto l = Lock();
  if (!l) return py::str(_CommonDefines::_STR_EMPTY);
  std::lock_guard<_RecursiveLockNoGil> g(*l);
  if (!isValid()) return py::str(_CommonDefines::_STR_EMPTY);  // cleared meanwhile
  if (_isLcSetupFailure()) {
    py::object text = SetupFailureText(f_.Get(kSf));
    return text.is_none() ? py::str(_CommonDefines::_STR_EMPTY) : py::str(text);
  }
  py::object vit = RecordClassState().refs.Get(kVit);
  return vit.is_none() ? py::str(_CommonDefines::_STR_EMPTY) : py::str(vit);
}

void _LcFailure::_ClearLcFailure() {
  if (!isValid()) return;
  if (_isLcSetupFailure()) {
    SetupFailureClear(f_.Get(kSf));
    f_.Set(kSf, py::none());
  }
  std::shared_ptr<_RecursiveLockNoGil> old;  // a holder keeps its own copy
  {
    std::lock_guard<std::mutex> g(fm_);
    old = std::exchange(l_, nullptr);
  }
  f_.Set(kNrf, py::none());
}

// ---- queries ---------------------------------------------------------------------------

std::shared_ptr<_LcFailure> _LcFailure::_GetInstance() {
  std::lock_guard<std::mutex> g(RecordClassState().m);
  return RecordClassState().record;
}

bool _LcFailure::IsLcErrorFree() {
  bool keepable = false;
  return IsLcErrorFreeKeepable(keepable);
}

bool _LcFailure::IsLcErrorFreeKeepable(bool& keepable_) {
  // Asked per send: the history read in place while its Python object is held here (no
  // shared owner made); anything else through the holder's cast, which raises as it did.
  py::object obj = RecordClassState().refs.Get(kHist);
  keepable_ = true;
  if (const _RunVitalityHistory* p = pyx::As<_RunVitalityHistory>(obj)) return p->isFailureFree();
  keepable_ = obj.is_none();
  if (auto h = InstalledHistory()) return h->isFailureFree();
  return !_GetInstance();
}

bool _LcFailure::IsLcNotErrorFree() {
  auto h = InstalledHistory();
  return h && !h->isFailureFree();
}

bool _LcFailure::IsConfigPhasePassed() {
  auto h = InstalledHistory();
  return h && h->hasPassedConfigPhase();
}

bool _LcFailure::IsSetupPhasePassed() {
  auto h = InstalledHistory();
  return h && h->hasPassedSetupPhase();
}

py::str _LcFailure::AsStr() {
  auto rec = _GetInstance();
  return rec ? rec->ToString() : py::str(_CommonDefines::_STR_EMPTY);
}

// ---- set-up failure booking ------------------------------------------------------------

void _LcFailure::CheckSetLcSetupFailure(py::handle errCode_, py::handle errMsg_, bool bForce_) {
  // One booking at a time: two first bookings give one record.
  std::lock_guard<_RecursiveLockNoGil> g(ClassLock());
  py::object msg;
  if (errMsg_.is_none()) {
    msg = Text(K::eLogMsg_LcFailure_TID_001);
  } else if (auto id = pyx::EnumMemberOf<K>(errMsg_)) {
    msg = Text(*id);
  } else {
    msg = py::reinterpret_borrow<py::object>(errMsg_);
  }

  if (auto rec = _GetInstance()) {
    if (!rec->_isLcSetupFailure()) {
      py::object booked = errCode_.is_none() ? py::object(py::str(msg))
                                             : py::object(Format(K::eMisc_Shared_FmtStr_009,
                                                                 {py::reinterpret_borrow<py::object>(errCode_), msg}));
      ReportPair(EC::VFE_00337, K::eLogMsg_LcFailure_TID_003, {booked});
      return;
    }
    if (!bForce_) return;  // the first set-up failure counts
    // A forced update takes code and message exactly as the caller passed them.
    auto l = rec->Lock();
    if (!l) return;
    if (!rec->_isLcSetupFailure()) {
      ReportPair(EC::VFE_00343, K::eLogMsg_LcFailure_TID_011);
      return;
    }
    std::lock_guard<_RecursiveLockNoGil> rg(*l);
    SetupFailureUpdate(rec->SetupFailure(), errCode_, errMsg_);
    return;
  }

  auto hist = InstalledHistory();
  if (hist) {
    if (!bForce_ && hist->IsLcExecutionStateSet(_ERunVitality::eSetupPassed))
      ReportPair(EC::VFE_00338, K::eLogMsg_LcFailure_TID_006);
    hist->_AddExecutionState(_ERunVitality::eLcSetupFailure);
  }
  py::object sf = py::type::of<_LcSetupFailure>()(errCode_, py::arg("errMsg_") = msg);
  _New(sf, !hist);
  auto rec = _GetInstance();
  if (!rec || !rec->_isLcSetupFailure()) ReportPair(EC::VFE_00339, K::eLogMsg_LcFailure_TID_005);
}

void _LcFailure::CheckSetLcSetupFailure(_EFwErrorCode errCode_, std::optional<std::string> errMsg_, bool bForce_) {
  pyx::GilAcquire gil;
  py::object msg = errMsg_ ? py::object(py::str(*errMsg_)) : py::object(py::none());
  CheckSetLcSetupFailure(py::cast(errCode_), msg, bForce_);
}

// ---- current lifecycle state and run-time failure --------------------------------------

py::object _LcFailure::_GetCurrentLcFRC() { return RecordClassState().refs.Get(kFRC); }
py::object _LcFailure::_GetCurrentVitality() { return RecordClassState().refs.Get(kVit); }

void _LcFailure::_SetCurrentVitality(py::handle curVitality_, py::handle lcFRC_, py::handle numFRC_) {
  RecordClassState().refs.Set(kFRC, py::reinterpret_borrow<py::object>(lcFRC_));
  RecordClassState().refs.Set(kVit, py::reinterpret_borrow<py::object>(curVitality_));
  if (lcFRC_.is_none()) return;

  std::lock_guard<_RecursiveLockNoGil> g(ClassLock());
  if (auto rec = _GetInstance()) {
    if (!rec->_IsRuntimeRecord()) {
      ReportPair(EC::VFE_00977, K::eLogMsg_LcFailure_TID_007);
      return;
    }
    if (!Positive(numFRC_)) {
      rec->_ClearLcFailure();
      SetRecord(nullptr);
      return;
    }
    rec->f_.Set(kNrf, py::reinterpret_borrow<py::object>(numFRC_));
    return;
  }
  // The first root cause: the history learns of it even when no record can be made.
  if (auto hist = InstalledHistory()) hist->_AddExecutionState(_ERunVitality::eLcRuntimeFailure);
  _New(numFRC_, false);
  auto rec = _GetInstance();
  if (!rec || !rec->_IsRuntimeRecord()) ReportPair(EC::VFE_00978, K::eLogMsg_LcFailure_TID_010);
}

void _LcFailure::_SetCurrentVitality(py::handle curVitality_, py::handle lcFRC_, int64_t numFRC_) {
  _SetCurrentVitality(curVitality_, lcFRC_, py::int_(numFRC_));
}

py::object _LcFailure::_GetLcFailure() {
  auto rec = _GetInstance();
  if (!rec) return py::none();
  py::object src = rec->_isLcSetupFailure() ? rec->SetupFailure() : _GetCurrentLcFRC();
  if (src.is_none()) return py::none();  // no error to show
  py::str text(_GetCurrentVitality());   // "None" before the first state text
  // A set-up failure or a root-cause record: read by their common names.
  return FailureViewClass()(text, pyx::Attr(src, "errorMessage"_n), pyx::Attr(src, "errorCode"_n));
}

// ---- history, clearing, injection ------------------------------------------------------

py::object _LcFailure::_GetRunVitalityHistory() { return RecordClassState().refs.Get(kHist); }

void _LcFailure::_SetRunVitalityHistory(py::handle eExecStateHistory_) {
  if (!pyx::IsInstance(eExecStateHistory_, py::type::of<_RunVitalityHistory>())) return;
  eExecStateHistory_.cast<_RunVitalityHistory&>();  // refuses an instance never constructed
  RecordClassState().refs.Set(kHist, py::reinterpret_borrow<py::object>(eExecStateHistory_));
  lcfreecount::Bump();
}

void _LcFailure::_SetHistoryField(py::handle h_) {
  if (h_.is_none()) {
    RecordClassState().refs.Set(kHist, py::none());
    lcfreecount::Bump();
    return;
  }
  if (!pyx::IsInstance(h_, py::type::of<_RunVitalityHistory>()))
    throw py::type_error("a _RunVitalityHistory or None expected");
  _SetRunVitalityHistory(h_);
}

void _LcFailure::_ClearInstance() {
  std::lock_guard<_RecursiveLockNoGil> g(ClassLock());
  auto rec = _GetInstance();
  if (!rec) return;
  rec->_ClearLcFailure();
  SetRecord(nullptr);
}

void _LcFailure::_DepInjection(py::handle dinjCmd_, py::handle bSM_) {
  // A command without the predicate counts by its value, as the logging deputy hands it.
  py::object inject = pyx::Attr(dinjCmd_, "isInject", pyx::orValue(py::none()));
  bool isInject = false;
  if (!inject.is_none()) {
    isInject = pyx::Truth(inject);
  } else if (PyLong_Check(dinjCmd_.ptr())) {
    isInject = pyx::IndexAsInt64(dinjCmd_) == static_cast<int64_t>(_EDepInjCmd::eInject);
  }
  if (isInject) RecordClassState().silent.store(pyx::Truth(bSM_), std::memory_order_release);
}

bool _LcFailure::_IsSilentMode() { return RecordClassState().silent.load(std::memory_order_acquire); }
void _LcFailure::_SetSilentMode(bool bSM_) { RecordClassState().silent.store(bSM_, std::memory_order_release); }
bool _LcFailure::_IsResultPrinted() { return RecordClassState().printed.load(std::memory_order_acquire); }
void _LcFailure::_SetResultPrinted(bool bPrinted_) { RecordClassState().printed.store(bPrinted_, std::memory_order_release); }
void _LcFailure::_SetCurrentVitalityText(py::object curVitality_) { RecordClassState().refs.Set(kVit, std::move(curVitality_)); }
void _LcFailure::_SetCurrentLcFRC(py::object lcFRC_) { RecordClassState().refs.Set(kFRC, std::move(lcFRC_)); }
void _LcFailure::_SetInstance(std::shared_ptr<_LcFailure> rec_) {
  std::lock_guard<_RecursiveLockNoGil> g(ClassLock());
  SetRecord(std::move(rec_));
}

namespace {
// The start options' refusals are booked here: the port filled when the core library loads.
[[maybe_unused]] const bool gSetupFailPortFilled = (setupfailport::Fill([](_EFwErrorCode code_, std::optional<std::string> msg_) {
  _LcFailure::CheckSetLcSetupFailure(code_, std::move(msg_));
}), true);
}  // namespace

}  // namespace qyr

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/lcmn/vitalwatchcore.hpp"

#include <array>
#include <atomic>
#include <mutex>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalbrokerterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalwatchboard.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/plainjournalface.hpp"

namespace qyr {

namespace {
using F = _LcMonitorImpl::_ELcMonStateFlag;
constexpr int32_t Bit(F f_) { return static_cast<int32_t>(f_); }

// The monitor constructed last and not cleaned up yet (identity only).
std::atomic<const _LcMonitorImpl*> gTheLcMon{nullptr};

bool AttrTruth(py::handle obj_, const char* name_) { return !obj_.is_none() && pyx::Truth(obj_.attr(name_)); }
}  // namespace

_LcMonitorImpl::_LcMonitorImpl(std::optional<int64_t> ppass_, py::object rst_) : _RunVitalityDriver(ppass_) {
  f_.Set(kRunState, std::move(rst_));
}

_LcMonitorImpl::~_LcMonitorImpl() {
  // A monitor gone without its owner's clean-up is no longer the monitor of the process.
  const _LcMonitorImpl* self = this;
  gTheLcMon.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

void _LcMonitorImpl::Link(py::handle self_) {
  if (!isValid()) return;
  gTheLcMon.store(this, std::memory_order_release);
  py::object self = py::reinterpret_borrow<py::object>(self_);
  _LcCeaseTLB::_SetLcMonitorImpl(self);
  _LcDynamicTLB::_SetLcMonitorImpl(self);
  _LcDummyDynamicTLB::_CreateDummyTLB();
}

py::object _LcMonitorImpl::_mainTLB() const {
  if (!isValid()) return py::none();
  std::lock_guard<_RecursiveLockNoGil> g(md_);
  return mt_.get();
}

py::dict _LcMonitorImpl::_table() const {
  py::dict out;
  std::lock_guard<_RecursiveLockNoGil> g(md_);
  for (const auto& [uid, rec] : tt_) out[py::int_(uid)] = rec.get();
  return out;
}

py::object _LcMonitorImpl::_CreateTLB(py::handle tskInst_, py::handle tskBadg_, py::handle xcard_,
                                      py::handle bRUzar_) {
  if (!isValid()) return py::none();
  if (tskInst_.is_none() || !AttrTruth(tskInst_, "isValid")) return py::none();
  if (tskBadg_.is_none()) return py::none();
  py::object uid = tskBadg_.attr("dtaskUID");
  if (uid.is_none() || !PyLong_Check(uid.ptr())) return py::none();
  if (xcard_.is_none() || !AttrTruth(xcard_, "isValid")) return py::none();
  const int64_t key = pyx::IndexAsInt64(uid);
  py::object result = py::none();
  bool refused = false;
  {
    std::lock_guard<_RecursiveLockNoGil> g(md_);
    for (const auto& [k, rec] : tt_) {
      if (k == key) return rec.get();
    }
    py::object rec = py::cast(std::make_shared<_LcTLB>(tskInst_, tskBadg_, xcard_, bRUzar_));
    if (!pyx::Truth(rec.attr("isValid"))) {
      rec.attr("CleanUp")();
      refused = true;
    } else {
      tt_.emplace_back(key, pyx::AnyThreadRef(rec));
      py::object stat = rec.attr("lcStaticTLB");
      py::object badge = stat.is_none() ? py::object(py::none()) : py::object(stat.attr("jobEmblem"));
      if (AttrTruth(badge, "isCoreHead")) mt_.exchange(rec);
      result = rec;
    }
  }
  if (refused) report::Fatal(_EFwErrorCode::VFE_00418);
  return result;
}

py::object _LcMonitorImpl::_CreateCeaseTLB(py::handle tskID_, py::handle md_, py::handle bEnding_) {
  if (!isValid()) return py::none();
  if (!PyLong_Check(tskID_.ptr()) || PyBool_Check(tskID_.ptr())) return py::none();
  if (!pyx::IsInstance(md_, py::type::of<_Mutex>())) return py::none();
  const int64_t key = pyx::IndexAsInt64(tskID_);
  py::object result = py::none();
  bool refused = false;
  {
    std::lock_guard<_RecursiveLockNoGil> g(this->md_);
    py::object rec;
    for (const auto& [k, r] : tt_) {
      if (k == key) rec = r.get();
    }
    if (!rec || rec.is_none() || !pyx::Truth(rec.attr("isValid"))) return py::none();
    py::object ctlb =
        py::cast(std::make_shared<_LcCeaseTLB>(rec.attr("lcStaticTLB"), md_, pyx::Truth(bEnding_)));
    if (!pyx::Truth(ctlb.attr("isValid"))) {
      ctlb.attr("CleanUp")();
      refused = true;
    } else {
      rec.attr("_SetCeaseTLB")(ctlb);
      result = ctlb;
    }
  }
  if (refused) report::Fatal(_EFwErrorCode::VFE_00419);
  return result;
}

bool _LcMonitorImpl::HasState(_ELcMonStateFlag f_) const {
  if (!isValid()) return false;
  std::lock_guard<_RecursiveLockNoGil> g(ma_);
  return (sm_ & Bit(f_)) != 0;
}

int32_t _LcMonitorImpl::_stateMask() const {
  std::lock_guard<_RecursiveLockNoGil> g(ma_);
  return sm_;
}

py::object _LcMonitorImpl::_hpDivAC() const {
  if (!isValid()) return py::none();
  std::lock_guard<_RecursiveLockNoGil> g(ma_);
  return f_.Get(kPhase);
}

py::object _LcMonitorImpl::_GetAliveCounter() { return py::none(); }

py::object _LcMonitorImpl::_GetCeaseTLBLists(py::handle /*cstate_*/, bool /*bRSorted_*/) {
  return py::make_tuple(py::none(), py::none());
}

void _LcMonitorImpl::UpdateRunState(const py::kwargs& kw_) const {
  py::object rst = f_.Get(kRunState);
  if (!rst.is_none()) rst.attr("_HMLZBC")(**kw_);
}

void _LcMonitorImpl::_OpenCoordinatedGate(py::handle bfLcMonState_) {
  if (!isValid()) return;
  const auto flag = static_cast<int32_t>(pyx::EnumValueClamped(bfLcMonState_));
  std::lock_guard<_RecursiveLockNoGil> g(ma_);
  sm_ |= flag;
}

void _LcMonitorImpl::_StopCoordinatedShutdown(bool /*bDueToUnexpectedError_*/) {
  if (!isValid()) return;
  std::lock_guard<_RecursiveLockNoGil> g(ma_);
  if ((sm_ & Bit(F::ebfCoordSDRunning)) == 0) return;
  sm_ &= ~Bit(F::ebfCoordSDRunning);
  // (A passed shutdown is booked in the execution-phase history, which is not kept yet.)
  py::kwargs kw;
  kw["bCsdsStopped_"] = true;
  UpdateRunState(kw);
}

void _LcMonitorImpl::_EnableCoordinatedShutdown(std::optional<bool> bManagedByMR_) {
  if (!isValid()) return;
  std::lock_guard<_RecursiveLockNoGil> g(ma_);
  if ((sm_ & Bit(F::ebfCoordSDMode)) != 0) return;
  const bool byMR = bManagedByMR_.value_or(false);
  if (f_.IsNone(kPhase)) f_.Set(kPhase, pyx::EnumObject(_ELcSDRequest::eRPreShutdown));
  sm_ |= Bit(F::ebfCoordSDMode) | Bit(F::ebfCoordSDRunning) | (byMR ? Bit(F::ebfCoordSDByMR) : 0);
  py::kwargs kw;
  kw["bFwssmExpired_"] = true;
  kw["bCsdsEnabled_"] = true;
  kw["sdPhase_"] = f_.Get(kPhase);
  kw["bSDByMR"] = byMR;
  UpdateRunState(kw);
}

void _LcMonitorImpl::_HMDivCD(py::handle sdPhase_) {
  if (!isValid()) return;
  std::lock_guard<_RecursiveLockNoGil> g(ma_);
  py::object cur = f_.Get(kPhase);
  if (!cur.is_none()) {
    int eq = PyObject_RichCompareBool(cur.ptr(), sdPhase_.ptr(), Py_EQ);
    if (eq < 0) throw py::error_already_set();
    if (eq == 1) return;
  }
  f_.Set(kPhase, py::reinterpret_borrow<py::object>(sdPhase_));
  py::kwargs kw;
  kw["sdPhase_"] = sdPhase_;
  kw["bSDByMR"] = (sm_ & Bit(F::ebfCoordSDByMR)) != 0;
  UpdateRunState(kw);
}

void _LcMonitorImpl::_CleanUpByOwnerRequest() {
  const _LcMonitorImpl* self = this;
  if (gTheLcMon.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel)) {
    _LcCeaseTLB::_SetLcMonitorImpl(py::none());
    _LcDynamicTLB::_SetLcMonitorImpl(py::none());
    _LcDummyDynamicTLB::_CleanUpDummyTLB();
  }
  std::vector<std::pair<int64_t, pyx::AnyThreadRef>> records;
  py::object mt;
  {
    std::lock_guard<_RecursiveLockNoGil> g(md_);
    records.swap(tt_);
    mt = mt_.exchange(py::object());
  }
  // A record cleaned up already is not cleaned up twice.
  for (auto& [uid, rec] : records) {
    py::object r = rec.get();
    if (AttrTruth(r, "isValid")) r.attr("CleanUp")();
  }
  std::array<py::object, 2> old;
  {
    std::lock_guard<_RecursiveLockNoGil> g(ma_);
    old = f_.TakeAll();
  }
}

}  // namespace qyr

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/lcmn/vitalwatchcore.hpp"

#include <array>
#include <mutex>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalbrokerterms.hpp"

namespace qyr {

namespace {
using F = _LcMonitorImpl::_ELcMonStateFlag;
constexpr int32_t Bit(F f_) { return static_cast<int32_t>(f_); }
}  // namespace

_LcMonitorImpl::_LcMonitorImpl(std::optional<int64_t> ppass_, py::object rst_) : _ProtAbsSlotsObject(ppass_) {
  f_.Set(kRunState, std::move(rst_));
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
  std::array<py::object, 2> old;
  {
    std::lock_guard<_RecursiveLockNoGil> g(ma_);
    old = f_.TakeAll();
  }
}

}  // namespace qyr

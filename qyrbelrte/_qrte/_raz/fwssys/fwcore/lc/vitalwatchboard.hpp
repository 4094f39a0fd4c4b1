// Lifecycle monitor task records. So far: the cease states of a task's cease record and
// the cease record itself, as far as a task and its runnable create and advance it.
#pragma once

#include <cstdint>
#include <memory>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"

namespace qyr {

enum class _ELcCeaseTLBState : int32_t {
  eNone = 0,
  eEndingCease = 85490,
  eRFTPrepareCeasing = 85491,
  eEnterCeasing = 85492,
  ePreShutdownPhase = 85493,
  eShutdownPhase = 85494,
  eDeceased = 85495,
};

namespace ceasestate {
using S = _ELcCeaseTLBState;
constexpr int32_t V(S s) { return static_cast<int32_t>(s); }
constexpr bool IsNone(S s) { return s == S::eNone; }
constexpr bool IsEndingCease(S s) { return s == S::eEndingCease; }
constexpr bool IsPrepareCeasing(S s) { return s == S::eRFTPrepareCeasing; }
constexpr bool IsEnterCeasing(S s) { return s == S::eEnterCeasing; }
// Strictly between entering and deceased: the pre-shutdown and shutdown phases.
constexpr bool IsCeasing(S s) { return V(s) > V(S::eEnterCeasing) && V(s) < V(S::eDeceased); }
constexpr bool IsDeceased(S s) { return s == S::eDeceased; }
}  // namespace ceasestate

// A task's cease record: its cease state and the time of its last update, guarded by the
// task's data mutex given at creation. Created ending (eEndingCease) or preparing
// (eRFTPrepareCeasing). A record whose mutex is no `_Mutex` is invalid from the start.
class _LcCeaseTLB : public _AbsSlotsObject {
 public:
  _LcCeaseTLB(py::handle lcStatTLB_, py::handle md_, bool bEnding_);

  bool isValid() const { return md_ != nullptr; }
  py::object lcStaticTLB() const { return st_.get(); }
  _ELcCeaseTLBState ceaseState();
  // Monotonic nanoseconds of the last update.
  int64_t updateTime();
  // Invalid records do nothing; otherwise stamps the update time and, with bEnding_, moves
  // the record to eEndingCease.
  void UpdateCeaseState(bool bEnding_);

  std::string _ToString() override;
  void _CleanUp() override;

 private:
  pyx::AnyThreadRef st_;
  std::shared_ptr<_Mutex> md_;
  _ELcCeaseTLBState cs_ = _ELcCeaseTLBState::eNone;
  int64_t ut_ = 0;
};

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_ELcCeaseTLBState)

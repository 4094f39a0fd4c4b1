#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalwatchboard.hpp"

#include <chrono>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkitbasis.hpp"

namespace qyr {

namespace {
int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

_LcCeaseTLB::_LcCeaseTLB(py::handle lcStatTLB_, py::handle md_, bool bEnding_) {
  if (!pyx::IsInstance(md_, py::type::of<_Mutex>())) return;
  st_.exchange(py::reinterpret_borrow<py::object>(lcStatTLB_));
  this->md_ = md_.cast<std::shared_ptr<_Mutex>>();
  cs_ = bEnding_ ? _ELcCeaseTLBState::eEndingCease : _ELcCeaseTLBState::eRFTPrepareCeasing;
  ut_ = Now();
}

_ELcCeaseTLBState _LcCeaseTLB::ceaseState() {
  std::shared_ptr<_Mutex> md = md_;
  _LockKitHold hold(md);
  return cs_;
}

int64_t _LcCeaseTLB::updateTime() {
  std::shared_ptr<_Mutex> md = md_;
  _LockKitHold hold(md);
  return ut_;
}

void _LcCeaseTLB::UpdateCeaseState(bool bEnding_) {
  std::shared_ptr<_Mutex> md = md_;
  if (!md) return;
  _LockKitHold hold(md);
  ut_ = Now();
  if (bEnding_) cs_ = _ELcCeaseTLBState::eEndingCease;
}

std::string _LcCeaseTLB::_ToString() { return "_LcCeaseTLB"; }

void _LcCeaseTLB::_CleanUp() {
  md_.reset();  // the task's mutex: not ours to clean up
  st_.reset();
}

}  // namespace qyr

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalstanding.hpp"

namespace qyr {

namespace {
std::mutex gSgltnLock;  // leaf
pyx::ForkLock<std::mutex> gSgltnLockFork(gSgltnLock, pyx::EForkLock::eFree);
std::shared_ptr<_HCLZ>& Sgltn() {
  static auto* s = new std::shared_ptr<_HCLZ>();
  return *s;
}
}  // namespace

void _HCLZ::_Register(const std::shared_ptr<_HCLZ>& rec_) {
  std::lock_guard<std::mutex> g(gSgltnLock);
  if (!Sgltn()) Sgltn() = rec_;
}

std::shared_ptr<_HCLZ> _HCLZ::_HMLZBA() {
  std::lock_guard<std::mutex> g(gSgltnLock);
  if (!Sgltn()) Sgltn() = std::make_shared<_HCLZ>();
  return Sgltn();
}

bool _HCLZ::Any(int32_t bits) const {
  std::lock_guard<std::mutex> g(l_);
  return (bm_ & bits) != 0;
}

int32_t _HCLZ::_mask() const {
  std::lock_guard<std::mutex> g(l_);
  return bm_;
}

void _HCLZ::_HMLZBC(bool bFailure_, bool bFwssmEnabled_, bool bFwssmExpired_, bool bCsdsEnabled_,
                    bool bCsdsStopped_) {
  std::lock_guard<std::mutex> g(l_);
  auto set = [this](int32_t f) { bm_ |= f; };
  auto clr = [this](int32_t f) { bm_ &= ~f; };
  auto has = [this](int32_t f) { return (bm_ & f) != 0; };
  if (bFailure_) {
    clr(1);
    set(2);
  } else if (!has(2)) {
    set(1);
  }
  if (bFwssmEnabled_ && !has(8)) set(4);
  if (bFwssmExpired_ && has(4)) { clr(4); set(8); }
  if (bCsdsEnabled_ && !has(32)) set(16);
  if (bCsdsStopped_ && has(16)) { clr(16); set(32); }
}

}  // namespace qyr

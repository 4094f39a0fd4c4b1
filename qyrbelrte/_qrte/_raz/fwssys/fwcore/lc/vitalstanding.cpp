#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalstanding.hpp"

#include <mutex>

#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

namespace {

constexpr const char* kVitalstandingModule = "qyrbelrte._qrte._raz.fwssys.fwcore.lc.vitalstanding";

std::mutex gStandingLock;  // leaf: only moves the reference
pyx::ForkLock<std::mutex> gStandingLockFork(gStandingLock, pyx::EForkLock::eFree);
std::shared_ptr<_HCLZ>& StandingSgltn() {
  static auto* s = new std::shared_ptr<_HCLZ>();  // never destroyed: read until exit
  return *s;
}

constexpr int32_t Bit(_HCLZ::_HCLZK f_) { return static_cast<int32_t>(f_); }

// Shows the singleton as the class attribute `_HCLZ__sgltn` (GIL held).
void Publish(const std::shared_ptr<_HCLZ>& rec_, py::handle self_) {
  py::object obj = self_ ? py::reinterpret_borrow<py::object>(self_) : py::cast(rec_);
  // The class attribute is the one place Python and tests read; the class is the bound one.
  static pyx::OnceObject cls;
  py::setattr(cls.Get([] { return pyx::ImportAttr(kVitalstandingModule, "_HCLZ"); }), "_HCLZ__sgltn"_n, obj);
}

}  // namespace

void _HCLZ::_Register(const std::shared_ptr<_HCLZ>& rec_, py::handle self_) {
  {
    std::lock_guard<std::mutex> g(gStandingLock);
    if (StandingSgltn()) return;
    StandingSgltn() = rec_;
  }
  Publish(rec_, self_);
}

std::shared_ptr<_HCLZ> _HCLZ::_HMLZBA() {
  if (std::shared_ptr<_HCLZ> s = _Singleton()) return s;
  _Register(std::make_shared<_HCLZ>());
  return _Singleton();
}

std::shared_ptr<_HCLZ> _HCLZ::_Singleton() {
  std::lock_guard<std::mutex> g(gStandingLock);
  return StandingSgltn();
}

bool _HCLZ::Has(_HCLZK f_) const { return (bm_.load(std::memory_order_acquire) & Bit(f_)) != 0; }

bool _HCLZ::Either(bool (_HCLZ::*first_)() const, bool (_HCLZ::*second_)() const, int32_t bits_) const {
  // One read of the whole mask answers as the two bit tests under the lock would.
  if (own_) return (bm_.load(std::memory_order_acquire) & bits_) != 0;
  std::lock_guard<_RecursiveLockNoGil> g(*l_);
  return (this->*first_)() || (this->*second_)();
}

namespace {
using StandingFlag = _HCLZ::_HCLZK;
constexpr int32_t kSsm = Bit(StandingFlag::eRStFwSSMRunning) | Bit(StandingFlag::eRStFwSSMExpired);
constexpr int32_t kCsds = Bit(StandingFlag::eRStCsdsRnunning) | Bit(StandingFlag::eRStCsdsStopped);
}  // namespace

bool _HCLZ::_HMLZAC() const { return Either(&_HCLZ::_HMLZAD, &_HCLZ::_HMLZAG, kSsm | kCsds); }
bool _HCLZ::_HMLZAD() const { return Either(&_HCLZ::_HMLZAE, &_HCLZ::_HMLZAF, kSsm); }
bool _HCLZ::_HMLZAG() const { return Either(&_HCLZ::_HMLZAH, &_HCLZ::_HMLZAJ, kCsds); }
bool _HCLZ::_HMLZBB() const {
  return Either(&_HCLZ::_HMLZAE, &_HCLZ::_HMLZAH, Bit(StandingFlag::eRStFwSSMRunning) | Bit(StandingFlag::eRStCsdsRnunning));
}

py::object _HCLZ::_HMLZAK() const {
  std::lock_guard<_RecursiveLockNoGil> g(*l_);
  return cph_.get();
}

int32_t _HCLZ::_mask() const { return bm_.load(std::memory_order_acquire); }

bool _HCLZ::_byMR() const {
  std::lock_guard<_RecursiveLockNoGil> g(*l_);
  return bMR_;
}

void _HCLZ::_HMLZBC(bool bFailure_, bool bFwssmEnabled_, bool bFwssmExpired_, bool bCsdsEnabled_,
                    bool bCsdsStopped_, py::object sdPhase_, bool bSDByMR) {
  using K = _HCLZK;
  py::object oldPhase;
  {
    std::lock_guard<_RecursiveLockNoGil> g(*l_);
    // Worked out on a copy and stored whole: a reader without the lock never sees a pair
    // between its two flags.
    int32_t bm = bm_.load(std::memory_order_relaxed);
    auto has = [&bm](K f) { return (bm & Bit(f)) != 0; };
    auto set = [&bm, &has](K f) {
      if (!has(f)) bm |= Bit(f);
    };
    auto clr = [&bm, &has](K f) {
      if (has(f)) bm &= ~Bit(f);
    };
    // The lifecycle condition: a failure is final; normal only while nothing failed.
    if (bFailure_) {
      clr(K::eRStLcNormal);
      set(K::eRStLcFailure);
    } else if (!has(K::eRStLcFailure)) {
      set(K::eRStLcNormal);
    }
    // Each pair moves from its first flag to its final one, never back.
    if (bFwssmEnabled_ && !has(K::eRStFwSSMExpired)) set(K::eRStFwSSMRunning);
    if (bFwssmExpired_ && has(K::eRStFwSSMRunning)) {
      clr(K::eRStFwSSMRunning);
      set(K::eRStFwSSMExpired);
    }
    if (bCsdsEnabled_ && !has(K::eRStCsdsStopped)) set(K::eRStCsdsRnunning);
    if (bCsdsStopped_ && has(K::eRStCsdsRnunning)) {
      clr(K::eRStCsdsRnunning);
      set(K::eRStCsdsStopped);
    }
    bm_.store(bm, std::memory_order_release);
    if (sdPhase_ && !sdPhase_.is_none()) {
      oldPhase = cph_.exchange(std::move(sdPhase_));
      bMR_ = bSDByMR;
    }
  }
  // The phase replaced goes after the lock.
}

std::optional<bool> PyHCLZ::Ask(const char* name_) const {
  pyx::GilAcquire gil;
  if (py::function ov = pyx::Override(static_cast<const _HCLZ*>(this), name_)) return pyx::Truth(ov());
  return std::nullopt;
}

}  // namespace qyr

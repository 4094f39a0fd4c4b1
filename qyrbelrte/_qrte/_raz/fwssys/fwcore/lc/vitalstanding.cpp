#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalstanding.hpp"

#include <mutex>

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

bool _HCLZ::Has(_HCLZK f_) const {
  std::lock_guard<_RecursiveLockNoGil> g(*l_);
  return (bm_ & Bit(f_)) != 0;
}

bool _HCLZ::Either(bool (_HCLZ::*first_)() const, bool (_HCLZ::*second_)() const) const {
  std::lock_guard<_RecursiveLockNoGil> g(*l_);
  return (this->*first_)() || (this->*second_)();
}

bool _HCLZ::_HMLZAC() const { return Either(&_HCLZ::_HMLZAD, &_HCLZ::_HMLZAG); }
bool _HCLZ::_HMLZAD() const { return Either(&_HCLZ::_HMLZAE, &_HCLZ::_HMLZAF); }
bool _HCLZ::_HMLZAG() const { return Either(&_HCLZ::_HMLZAH, &_HCLZ::_HMLZAJ); }
bool _HCLZ::_HMLZBB() const { return Either(&_HCLZ::_HMLZAE, &_HCLZ::_HMLZAH); }

py::object _HCLZ::_HMLZAK() const {
  std::lock_guard<_RecursiveLockNoGil> g(*l_);
  return cph_.get();
}

int32_t _HCLZ::_mask() const {
  std::lock_guard<_RecursiveLockNoGil> g(*l_);
  return bm_;
}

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
    auto has = [this](K f) { return (bm_ & Bit(f)) != 0; };
    auto set = [this, &has](K f) {
      if (!has(f)) bm_ |= Bit(f);
    };
    auto clr = [this, &has](K f) {
      if (has(f)) bm_ &= ~Bit(f);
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

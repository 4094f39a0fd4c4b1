#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkit.hpp"

#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

// ---- semaphores ------------------------------------------------------------------------

_SemaphoreBase::_SemaphoreBase(int64_t initialCount_, bool bBounded_)
    : _LockKitBase(bBounded_ ? _ELockKitType::eBoundedSemaphore : _ELockKitType::eSemaphore, initialCount_) {
  if (!_isValid()) return;
  if (bBounded_ != isBoundedSemaphore()) {
    _ReportOEC(_EFwErrorCode::FE_00633);
    return;
  }
  ic_.store(initialCount_, std::memory_order_release);
}

std::optional<int64_t> _SemaphoreBase::_ic() const {
  int64_t v = ic_.load(std::memory_order_acquire);
  if (v == kNone) return std::nullopt;
  return v;
}

int64_t _SemaphoreBase::_initialCount() const { return _ic().value_or(0); }

bool _SemaphoreBase::_Take() { return _SemaphoreBase::_TakeWait(kInfinite); }

bool _SemaphoreBase::_TakeWait(Span timeout_) {
  // A take that need not wait needs no share of the primitive (two atomic operations).
  auto* raw = _Core<_LkSemCore>();
  if (!raw) return false;
  if (raw->Take(Span::zero())) return true;
  if (timeout_ <= Span::zero()) return false;
  auto c = _CoreRef<_LkSemCore>();
  return c->Take(timeout_);
}

bool _SemaphoreBase::_TakeNowait() {
  auto* c = _Core<_LkSemCore>();
  return c && c->Take(Span::zero());
}

bool _SemaphoreBase::_Give() {
  auto* c = _Core<_LkSemCore>();
  if (!c) return false;
  // Count, bound and waiters are one state: the check and the give are one step, and a
  // give always wakes one waiter.
  switch (c->Give(1)) {
    case _LkSemCore::EGive::eGiven: return true;
    case _LkSemCore::EGive::eAboveBound: _ReportOEC(_EFwErrorCode::FE_00200); return false;
    case _LkSemCore::EGive::eOverflow:
    case _LkSemCore::EGive::eClosed: return false;
  }
  return false;
}

int64_t _SemaphoreBase::_TryRelease(int64_t maxTryNum_) {
  if (!_isValid()) return 0;
  if (maxTryNum_ <= 0) {
    _ReportOEC(_EFwErrorCode::FE_00634);
    return 0;
  }
  auto* c = _Core<_LkSemCore>();
  return c ? c->GiveUpTo(maxTryNum_) : 0;
}

std::string _SemaphoreBase::_ToString() {
  std::optional<int64_t> ic = _ic();
  std::optional<int64_t> cnt = counter();
  if (!_isValid() || !ic || !cnt) return std::string();
  std::string kind = _CoreWordingVault::GetText(isBoundedSemaphore() ? _ECoreWordingKey::eSemaphoreBase_ToString_01
                                                                     : _ECoreWordingKey::eSemaphoreBase_ToString_02);
  return _CoreWordingVault::FormatText(_ECoreWordingKey::eSemaphoreBase_ToString_03,
                                       {_ClassName(), kind, std::to_string(*ic), std::to_string(*cnt)});
}

void _SemaphoreBase::_CleanUp() {
  _LockKitBase::_CleanUp();
  ic_.store(kNone, std::memory_order_release);
}

_BinarySemaphore::_BinarySemaphore(_Key) : _BoundedSemaphore(_Refused{}), own_(1) {
  _AdoptCore(&own_, _ELockKitType::eBoundedSemaphore);
  _AdoptInitialCount(1);
}

std::shared_ptr<_BinarySemaphore> _BinarySemaphore::Create(bool take_) {
  auto s = std::make_shared<_BinarySemaphore>(_Key());
  // A fresh semaphore of count one: this take never waits.
  if (take_) s->Take();
  return s;
}

// ---- mutex -----------------------------------------------------------------------------

_Mutex::_Mutex(bool take_, const _LockRank& rank_) : _LockKitBase(_Refused{}), own_(rank_) {
  runtimeMutex_ = true;
  _AdoptCore(&own_, _ELockKitType::eMutex);
  // Held by the creating thread; a fresh mutex is free, so this take never waits.
  if (take_) own_.Take(_LkThreadID(), Span::zero());
}

bool _Mutex::_Take() { return _Mutex::_TakeWaitAs(kInfinite, _LkThreadID()); }

bool _Mutex::_TakeWait(Span timeout_) { return _TakeWaitAs(timeout_, _LkThreadID()); }

bool _Mutex::_TakeWaitAs(Span timeout_, int64_t tid_, bool bWaitOn_) {
  // As the semaphores: the share of the primitive only for a take that waits.
  auto* raw = _Core<_LkRLockCore>();
  if (!raw) return false;
  // The order is checked for every take that may wait, also one that finds the mutex free.
  if (timeout_ > Span::zero()) raw->_CheckRank();
  if (raw->Take(tid_, Span::zero())) return true;
  if (timeout_ <= Span::zero()) return false;
  auto c = _CoreRef<_LkRLockCore>();
  return c->Take(tid_, timeout_, true, bWaitOn_ ? _LkRLockCore::EWait::eWatchedOn : _LkRLockCore::EWait::eWatched);
}

bool _Mutex::_TakeNowait() {
  auto* c = _Core<_LkRLockCore>();
  return c && c->Take(_LkThreadID(), Span::zero());
}

bool _Mutex::_Give() {
  auto* c = _Core<_LkRLockCore>();
  return c && _GiveBy(c, _LkThreadID());
}

bool _Mutex::_GiveBy(_LkRLockCore* c_, int64_t tid_) {
  switch (c_->Give(tid_)) {
    case _LkRLockCore::EGive::eGiven: return true;
    case _LkRLockCore::EGive::eNotOwner: _ReportOEC(_EFwErrorCode::FE_00199); return false;
    case _LkRLockCore::EGive::eFree:
    case _LkRLockCore::EGive::eClosed: return false;
  }
  return false;
}

// As Take(): a mutex takes nothing once invalid and tells the guard nothing.
bool _Mutex::_TakeAs(int64_t tid_, bool bWaitOn_) { return _isValid() && _TakeWaitAs(kInfinite, tid_, bWaitOn_); }

// As Give().
bool _Mutex::_GiveAs(int64_t tid_) {
  auto* c = _Core<_LkRLockCore>();
  if (!_isValid()) {
    // Cleaned up under its holder: the hold ends all the same.
    if (c) c->_RankGiveRefused();
    return false;
  }
  if (!c) return false;
  return _GiveBy(c, c->Owner() == tid_ ? tid_ : _LkThreadID());
}

std::optional<int64_t> _Mutex::_owner() const {
  auto* c = _Core<_LkRLockCore>();
  if (!_isValid() || !c) return std::nullopt;
  return c->Owner();
}

std::string _Mutex::_ToString() {
  auto* c = _Core<_LkRLockCore>();
  if (!_isValid() || !c) return std::string();
  auto [owner, depth] = c->State();
  return _CoreWordingVault::FormatText(_ECoreWordingKey::eMutex_ToString_01,
                                       {"_Mutex", std::to_string(owner), std::to_string(depth)});
}

namespace {
// The mutex behind `mutex_`, for a hold taken on most runtime calls: an instance of exactly
// the bound class read from its instance (its value is the mutex itself) with its own shared
// owner (it has no Python part to keep alive), any other `_Mutex` kept with its Python
// object as HoldWithPython does.
std::shared_ptr<_LockKitBase> HeldMutex(py::handle mutex_) {
  if (_Mutex* raw = pyx::As<_Mutex>(mutex_, pyx::exactly)) {
    // A built instance owns its object, so the share is there to take (one atomic step).
    try {
      return std::shared_ptr<_LockKitBase>(raw->shared_from_this(), raw);
    } catch (const std::bad_weak_ptr&) {
    }
  }
  return pyx::IsInstance(mutex_, pyx::TypeOf<_Mutex>()) ? HoldWithPython<_LockKitBase>(mutex_) : nullptr;
}
}  // namespace

_LockKitHold::_LockKitHold(py::handle mutex_) : _LockKitHold(HeldMutex(mutex_)) {}

std::shared_ptr<_LockKitBase> LockKitResOf(py::handle mutex_) { return HeldMutex(mutex_); }

_LockKitHold::_LockKitHold(std::shared_ptr<_LockKitBase> res_) : r_(std::move(res_)), taken_(false) {
  if (!r_) return;
  // The section runs only under the lock: a wait for it does not give up (a runtime mutex
  // told so by its take, any other kind, whose hooks may take one, by the thread's scope).
  if (r_->_IsRuntimeMutex()) {
    const int64_t tid = _LkThreadID();
    taken_ = static_cast<_Mutex*>(r_.get())->_TakeAs(tid, true);
    if (taken_) tid_ = tid;
  } else {
    _LkWaitOnScope waitOn;
    taken_ = r_->Take();
  }
}

_LockKitHold::_LockKitHold(std::shared_ptr<_LockKitBase> res_, int64_t tid_) : r_(std::move(res_)), taken_(false) {
  if (!r_) return;
  if (r_->_IsRuntimeMutex()) {
    taken_ = static_cast<_Mutex*>(r_.get())->_TakeAs(tid_, true);
    if (taken_) this->tid_ = tid_;
  } else {
    _LkWaitOnScope waitOn;
    taken_ = r_->Take();
  }
}

void _LockKitHold::_GiveNow() {
  if (tid_ != 0) static_cast<_Mutex*>(r_.get())->_GiveAs(tid_);
  else r_->Give();
}

}  // namespace qyr

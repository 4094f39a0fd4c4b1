#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkitwatch.hpp"

#include <algorithm>
#include <exception>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkitbasis.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/plainjournalface.hpp"

namespace qyr {

namespace {

// The registered guard. Never destroyed, so it outlives the interpreter's shutdown.
std::mutex gRegM;
pyx::ForkLock<std::mutex> gRegMFork(gRegM, pyx::EForkLock::eFree);
std::shared_ptr<_LockKitGuard>& Registered() {
  static auto* g = new std::shared_ptr<_LockKitGuard>();
  return *g;
}

// Locks a leaf mutex: at once when free, else with the GIL released while blocking.
std::unique_lock<std::mutex> LockLeaf(std::mutex& m) { return pyx::UniqueLockNoGil(m); }

}  // namespace

// ---- records ---------------------------------------------------------------------------

void _LockKitGuard::_TaskEntry::_CleanUp() {
  if (!tid_) return;
  n_.reset();
  tid_.reset();
}

_LockKitGuard::_SResEntry::_SResEntry(const std::shared_ptr<_LockKitBase>& sres_) : sr_(sres_) {}

std::shared_ptr<_LockKitBase> _LockKitGuard::_SResEntry::sres() const {
  return live_ ? sr_.lock() : nullptr;
}

int64_t _LockKitGuard::_SResEntry::numTasks() const { return live_ ? static_cast<int64_t>(at_.size()) : 0; }

std::shared_ptr<_LockKitGuard::_TaskEntry> _LockKitGuard::_SResEntry::_FindTask(int64_t taskID_) const {
  for (const auto& te : at_)
    if (te->dtaskUID() == taskID_) return te;
  return nullptr;
}

void _LockKitGuard::_SResEntry::_RemoveTask(const std::shared_ptr<_TaskEntry>& te_) {
  auto it = std::find(at_.begin(), at_.end(), te_);
  if (it != at_.end()) at_.erase(it);
}

std::shared_ptr<_LockKitGuard::_TaskEntry> _LockKitGuard::_SResEntry::UpdateTask(int64_t taskID_, bool bAdding_) {
  // An entry without a resource (made for none, or its resource is gone) books nothing.
  if (!live_ || sr_.expired()) return nullptr;
  if (at_.empty()) {
    if (!bAdding_) return nullptr;
    auto te = std::make_shared<_TaskEntry>(taskID_, true);
    at_.push_back(te);
    *n_ += 1;
    return te;
  }
  std::shared_ptr<_TaskEntry> te = _FindTask(taskID_);
  if (!te) {
    if (bAdding_) {
      te = std::make_shared<_TaskEntry>(taskID_, false);
      at_.push_back(te);
    } else {
      te = at_.front();
    }
  }
  if (bAdding_) {
    te->IncNumLocks();
  } else if (te->DecNumLocks() <= 0) {
    _RemoveTask(te);
    te->CleanUp();
    return nullptr;
  }
  *n_ += bAdding_ ? 1 : -1;
  return te;
}

void _LockKitGuard::_SResEntry::DecNumLocks(int64_t decVal_) {
  if (!live_ || sr_.expired() || decVal_ > *n_) return;
  *n_ -= decVal_;
}

void _LockKitGuard::_SResEntry::_CleanUp() {
  if (!live_) return;
  for (auto& te : at_) te->CleanUp();
  at_.clear();
  n_.reset();
  sr_.reset();
  live_ = false;
}

// ---- guard -----------------------------------------------------------------------------

std::shared_ptr<_LockKitGuard> _LockKitGuard::_New() {
  auto g = std::make_shared<_LockKitGuard>(_Key());
  bool refused = false;
  {
    std::lock_guard<std::mutex> lk(gRegM);
    if (Registered()) {
      refused = true;
    } else {
      g->live_ = true;
      Registered() = g;
    }
  }
  if (refused) {
    report::Fatal(_EFwErrorCode::VFE_00175);
    g->CleanUp();
  }
  return g;
}

std::shared_ptr<_LockKitGuard> _LockKitGuard::_GetInstance() {
  std::lock_guard<std::mutex> lk(gRegM);
  return Registered();
}

std::shared_ptr<_LockKitGuard> _LockKitGuard::_CreateInstance() {
  std::lock_guard<std::mutex> lk(gRegM);
  if (!Registered()) {
    auto g = std::make_shared<_LockKitGuard>(_Key());
    g->live_ = true;
    Registered() = g;
  }
  return Registered();
}

bool _LockKitGuard::_ClsDepInjection(bool bDeInject_) {
  if (bDeInject_) {
    if (auto g = _GetInstance()) g->CleanUp();
    return true;
  }
  if (_CreateInstance()) return true;
  report::Fatal(_EFwErrorCode::VFE_00956);
  return false;
}

void _LockKitGuard::GuardLockKit(const std::shared_ptr<_LockKitBase>& sres_, int64_t taskID_,
                                 const std::shared_ptr<_LockKitBase>& syncPeer_) {
  _UpdateLockKit(sres_, taskID_, true, syncPeer_);
}

void _LockKitGuard::DisregardLockKit(const std::shared_ptr<_LockKitBase>& sres_, int64_t taskID_) {
  _UpdateLockKit(sres_, taskID_, false, nullptr);
}

std::shared_ptr<_LockKitGuard::_SResEntry> _LockKitGuard::_Find(const std::shared_ptr<_LockKitBase>& sres_) {
  std::weak_ptr<_LockKitBase> w(sres_);
  std::shared_ptr<_SResEntry> found;
  for (auto it = ar_.begin(); it != ar_.end();) {
    if ((*it)->_Expired()) {
      (*it)->CleanUp();
      it = ar_.erase(it);
      continue;
    }
    if (!found && (*it)->_Refers(w)) found = *it;
    ++it;
  }
  return found;
}

void _LockKitGuard::_UpdateLockKit(const std::shared_ptr<_LockKitBase>& sres_, int64_t taskID_, bool bAdding_,
                                   const std::shared_ptr<_LockKitBase>& syncPeer_) {
  if (!sres_ || !sres_->_isValid()) return;
  auto lk = LockLeaf(m_);
  if (!live_) return;
  std::shared_ptr<_SResEntry> e = _Find(sres_);
  if (!e) {
    if (!bAdding_) return;
    e = std::make_shared<_SResEntry>(sres_);
    ar_.push_back(e);
  }
  std::shared_ptr<_TaskEntry> te = e->UpdateTask(taskID_, bAdding_);
  if (e->numTasks() <= 0) {
    ar_.erase(std::find(ar_.begin(), ar_.end(), e));
    e->CleanUp();
  }
  // The guard never creates an entry for a peer; a peer that is booked gets one more take
  // of the same task.
  if (bAdding_ && syncPeer_ && te) {
    if (std::shared_ptr<_SResEntry> pe = _Find(syncPeer_)) pe->UpdateTask(taskID_, true);
  }
}

void _LockKitGuard::ReleaseAcquiredLockKits(int64_t taskID_) {
  std::vector<std::pair<std::shared_ptr<_LockKitBase>, int64_t>> gives;
  {
    auto lk = LockLeaf(m_);
    if (!live_) return;
    std::vector<std::shared_ptr<_SResEntry>> done;
    for (const auto& e : ar_) {
      std::shared_ptr<_LockKitBase> r = e->sres();
      if (!r) {
        done.push_back(e);  // the resource is gone
        continue;
      }
      if (!r->_isValid()) continue;
      if (std::shared_ptr<_TaskEntry> te = e->_FindTask(taskID_)) {
        const int64_t n = te->numLocks().value_or(0);
        if (n > 0) gives.emplace_back(r, n);
        e->DecNumLocks(n);
        e->_RemoveTask(te);
        te->CleanUp();
      }
      if (e->numTasks() <= 0) done.push_back(e);
    }
    for (const auto& e : done) {
      ar_.erase(std::find(ar_.begin(), ar_.end(), e));
      e->CleanUp();
    }
  }
  // The gives run after the guard's lock is left: the guard's lock is never held together
  // with a resource's, so no lock order between the two can form. A give that raises (a
  // subclass's hook) does not keep the others from running; the first error follows them.
  std::exception_ptr first;
  for (auto& [r, n] : gives) {
    try {
      r->_TryRelease(n);
    } catch (const std::exception&) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

int64_t _LockKitGuard::numResources() const {
  auto lk = LockLeaf(m_);
  return live_ ? static_cast<int64_t>(ar_.size()) : 0;
}

void _LockKitGuard::_DropLockKit(const std::weak_ptr<_AbsSlotsObject>& sres_) {
  auto lk = LockLeaf(m_);
  if (!live_) return;
  for (auto it = ar_.begin(); it != ar_.end();) {
    if ((*it)->_Refers(sres_) || (*it)->_Expired()) {
      (*it)->CleanUp();
      it = ar_.erase(it);
    } else {
      ++it;
    }
  }
}

void _LockKitGuard::_CleanUp() {
  {
    std::lock_guard<std::mutex> lk(gRegM);
    if (Registered().get() == this) Registered().reset();
  }
  auto lk = LockLeaf(m_);
  if (!live_) return;
  live_ = false;
  for (auto& e : ar_) e->CleanUp();
  ar_.clear();
}

}  // namespace qyr

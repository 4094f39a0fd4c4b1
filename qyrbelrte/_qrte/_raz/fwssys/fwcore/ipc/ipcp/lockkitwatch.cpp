#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkitwatch.hpp"

#include <algorithm>
#include <exception>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkitbasis.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"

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

_LockKitGuard::Table::iterator _LockKitGuard::FindSlot(const std::shared_ptr<_LockKitBase>& sres_) {
  DropGone(false);
  return ar_.find(Key(sres_));
}

std::shared_ptr<_LockKitGuard::_SResEntry> _LockKitGuard::_Find(const std::shared_ptr<_LockKitBase>& sres_) {
  auto it = FindSlot(sres_);
  return it == ar_.end() || it->second.e->numTasks() <= 0 ? nullptr : it->second.e;
}

void _LockKitGuard::Forget(Table::iterator it_) {
  std::shared_ptr<_SResEntry> e = it_->second.e;
  for (const auto& te : e->_TaskRefs()) {
    if (std::optional<int64_t> id = te->dtaskUID()) {
      auto t = byTask_.find(*id);
      if (t == byTask_.end()) continue;
      t->second.erase(e.get());
      if (t->second.empty()) byTask_.erase(t);
    }
  }
  ar_.erase(it_);
  e->CleanUp();
}

void _LockKitGuard::Reindex(const std::shared_ptr<_SResEntry>& e_,
                            std::initializer_list<std::optional<int64_t>> taskIDs_) {
  std::optional<int64_t> done;
  for (const std::optional<int64_t>& id : taskIDs_) {
    if (!id || id == done) continue;  // the same task once
    done = id;
    if (e_->_FindTask(*id)) {
      // An entry indexed already stays as it is (no node made and dropped).
      byTask_[*id].try_emplace(e_.get(), e_);
      continue;
    }
    auto t = byTask_.find(*id);
    if (t == byTask_.end()) continue;
    t->second.erase(e_.get());
    if (t->second.empty()) byTask_.erase(t);
  }
}

void _LockKitGuard::DropGone(bool always_) {
  if (!always_ && ar_.size() < 2 * swept_ + 16) return;
  for (auto it = ar_.begin(); it != ar_.end();) {
    auto next = std::next(it);
    if (it->second.e->_Expired()) Forget(it);
    it = next;
  }
  swept_ = ar_.size();
}

void _LockKitGuard::_UpdateLockKit(const std::shared_ptr<_LockKitBase>& sres_, int64_t taskID_, bool bAdding_,
                                   const std::shared_ptr<_LockKitBase>& syncPeer_) {
  if (!sres_ || !sres_->_isValid()) return;
  auto lk = LockLeaf(m_);
  if (!live_) return;
  auto it = FindSlot(sres_);
  std::shared_ptr<_SResEntry> e = it == ar_.end() ? nullptr : it->second.e;
  if (!e || e->numTasks() <= 0) {
    if (!bAdding_) return;
    if (e) {
      // An idle entry is filed again as a new one would be: its bookings go back in the
      // order of their first takes.
      e->_Renew();
      it->second.seq = seq_++;
    } else {
      e = std::make_shared<_SResEntry>(sres_);
      ar_.emplace(Key(sres_), Slot{e, seq_++});
    }
  }
  // A give by a task without a booking is booked on the longest-standing holder.
  std::optional<int64_t> front = e->_FrontTaskID();
  std::shared_ptr<_TaskEntry> te = e->UpdateTask(taskID_, bAdding_);
  Reindex(e, {taskID_, front});
  // The guard never creates an entry for a peer; a peer that is booked gets one more take
  // of the same task.
  if (bAdding_ && syncPeer_ && te) {
    if (std::shared_ptr<_SResEntry> pe = _Find(syncPeer_)) {
      pe->UpdateTask(taskID_, true);
      Reindex(pe, {taskID_});
    }
  }
}

void _LockKitGuard::ReleaseAcquiredLockKits(int64_t taskID_) {
  std::vector<std::pair<std::shared_ptr<_LockKitBase>, int64_t>> gives;
  {
    auto lk = LockLeaf(m_);
    if (!live_) return;
    DropGone(false);
    // The task's bookings, in the order their entries were filed.
    std::vector<std::pair<uint64_t, Table::iterator>> mine;
    if (auto t = byTask_.find(taskID_); t != byTask_.end()) {
      for (auto& [p, w] : t->second) {
        std::shared_ptr<_SResEntry> e = w.lock();
        auto it = e ? ar_.find(Key(e->_Identity())) : ar_.end();
        if (it != ar_.end() && it->second.e == e) mine.emplace_back(it->second.seq, it);
      }
    }
    std::sort(mine.begin(), mine.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [seq, it] : mine) {
      std::shared_ptr<_SResEntry> e = it->second.e;
      std::shared_ptr<_LockKitBase> r = e->sres();
      if (!r) {
        Forget(it);  // the resource is gone
        continue;
      }
      if (!r->_isValid()) continue;
      if (std::shared_ptr<_TaskEntry> te = e->_FindTask(taskID_)) {
        const int64_t n = te->numLocks().value_or(0);
        if (n > 0) gives.emplace_back(r, n);
        e->DecNumLocks(n);
        e->_RemoveTask(te);
        te->CleanUp();
        Reindex(e, {taskID_});
      }
      if (e->numTasks() <= 0) Forget(it);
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
  if (!live_) return 0;
  // Entries of resources that are gone do not count (they leave at the next sweep), nor
  // idle ones.
  int64_t n = 0;
  for (const auto& [k, slot] : ar_) n += slot.e->_Expired() || slot.e->numTasks() <= 0 ? 0 : 1;
  return n;
}

void _LockKitGuard::_DropLockKit(const std::weak_ptr<_AbsSlotsObject>& sres_) {
  auto lk = LockLeaf(m_);
  if (!live_) return;
  auto it = ar_.find(Key(sres_));
  if (it != ar_.end()) Forget(it);
  DropGone(false);
}

void _LockKitGuard::_CleanUp() {
  {
    std::lock_guard<std::mutex> lk(gRegM);
    if (Registered().get() == this) Registered().reset();
  }
  auto lk = LockLeaf(m_);
  if (!live_) return;
  live_ = false;
  for (auto& [k, slot] : ar_) slot.e->CleanUp();
  ar_.clear();
  byTask_.clear();
}

}  // namespace qyr

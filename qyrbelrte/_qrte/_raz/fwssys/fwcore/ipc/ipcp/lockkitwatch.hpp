// Lock ownership guard: books which task holds how many takes of which resource and gives
// back what a task still holds when it ends. The bookings are found by resource (its
// identity) and by task, never by walking all of them; entries of resources gone without a
// clean-up are dropped once their number has doubled since the last such sweep.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"

namespace qyr {

class _LockKitBase;

class _LockKitGuard : public _AbsSlotsObject {
 public:
  // The takes that one task holds of one resource.
  class _TaskEntry : public _AbsSlotsObject {
   public:
    _TaskEntry(int64_t taskID_, bool lock_) : n_(lock_ ? 1 : 0), tid_(taskID_) {}
    int64_t IncNumLocks() { return n_ ? ++*n_ : 0; }
    // No lower bound.
    int64_t DecNumLocks() { return n_ ? --*n_ : 0; }
    std::optional<int64_t> dtaskUID() const { return tid_; }
    std::optional<int64_t> numLocks() const { return n_; }
    void _CleanUp() override;

   private:
    std::optional<int64_t> n_;
    std::optional<int64_t> tid_;
  };

  // One resource and the tasks that hold takes of it. The resource is known by identity
  // and held weakly: the guard never keeps a resource alive.
  class _SResEntry : public _AbsSlotsObject {
   public:
    explicit _SResEntry(const std::shared_ptr<_LockKitBase>& sres_);
    // Books one take (adding) or one give of the task; answers the task entry that holds
    // the booking afterwards, or none. A give by a task that holds no take is booked on
    // the longest-standing holder (a hand-off: one task takes, another gives).
    std::shared_ptr<_TaskEntry> UpdateTask(int64_t taskID_, bool bAdding_);
    void DecNumLocks(int64_t decVal_);
    std::shared_ptr<_LockKitBase> sres() const;
    std::vector<std::shared_ptr<_TaskEntry>> tasks() const { return at_; }
    const std::vector<std::shared_ptr<_TaskEntry>>& _TaskRefs() const { return at_; }
    // The task of the longest-standing booking, or none.
    std::optional<int64_t> _FrontTaskID() const { return at_.empty() ? std::nullopt : at_.front()->dtaskUID(); }
    std::optional<int64_t> numLocks() const { return n_; }
    int64_t numTasks() const;
    void _CleanUp() override;

    // Whether this entry's resource is the given one (identity, also once it is gone).
    template <class T>
    bool _Refers(const std::weak_ptr<T>& r) const {
      return live_ && !sr_.owner_before(r) && !r.owner_before(sr_);
    }
    bool _Expired() const { return live_ && sr_.expired(); }
    // The resource's identity, also once it is gone.
    std::weak_ptr<const void> _Identity() const { return sr_; }
    std::shared_ptr<_TaskEntry> _FindTask(int64_t taskID_) const;
    // An entry without bookings that the guard files again: counted anew.
    void _Renew() {
      if (live_) n_ = 0;
    }
    void _RemoveTask(const std::shared_ptr<_TaskEntry>& te_);

   private:
    bool live_ = true;
    std::optional<int64_t> n_{0};
    std::vector<std::shared_ptr<_TaskEntry>> at_;
    std::weak_ptr<_LockKitBase> sr_;
  };

  // A new guard. It registers itself unless a guard is registered already; then the
  // creation is reported and the new guard stays empty for good.
  static std::shared_ptr<_LockKitGuard> _New();
  // The registered guard, or none.
  static std::shared_ptr<_LockKitGuard> _GetInstance();
  // The registered guard; a new one when none is registered. A live guard is never
  // replaced, so its bookings survive a repeated injection.
  static std::shared_ptr<_LockKitGuard> _CreateInstance();
  // De-injection cleans the registered guard up; every other command creates one (or keeps
  // the live one). Answers whether it succeeded.
  static bool _ClsDepInjection(bool bDeInject_);

  void GuardLockKit(const std::shared_ptr<_LockKitBase>& sres_, int64_t taskID_,
                    const std::shared_ptr<_LockKitBase>& syncPeer_ = nullptr);
  void DisregardLockKit(const std::shared_ptr<_LockKitBase>& sres_, int64_t taskID_);
  // The update behind both (`__UpdateLockKit`).
  void _UpdateLockKit(const std::shared_ptr<_LockKitBase>& sres_, int64_t taskID_, bool bAdding_,
                      const std::shared_ptr<_LockKitBase>& syncPeer_);
  // Gives back, through each resource's _TryRelease, the takes that the task still holds.
  void ReleaseAcquiredLockKits(int64_t taskID_);
  int64_t numResources() const;
  // Forgets every booking of a resource that ends (its clean-up).
  void _DropLockKit(const std::weak_ptr<_AbsSlotsObject>& sres_);

  void _CleanUp() override;
  std::string _ToString() override { return std::string(); }

  // Use _New() / _CreateInstance().
  struct _Key {
   private:
    _Key() = default;
    friend class _LockKitGuard;
  };
  explicit _LockKitGuard(_Key) {}

 private:
  // The entries by resource identity (the owner's control block, also once the resource
  // is gone), each with its filing number: the order in which bookings are given back.
  using Key = std::weak_ptr<const void>;
  struct Slot {
    std::shared_ptr<_SResEntry> e;
    uint64_t seq = 0;
  };
  using Table = std::map<Key, Slot, std::owner_less<Key>>;

  // All under m_. The entry of the resource, or none. An entry whose bookings were all
  // given back stays filed (idle) for the resource's next take; it counts and is found as
  // none, and goes with its resource.
  std::shared_ptr<_SResEntry> _Find(const std::shared_ptr<_LockKitBase>& sres_);
  Table::iterator FindSlot(const std::shared_ptr<_LockKitBase>& sres_);
  // Cleans an entry up and forgets it.
  void Forget(Table::iterator it_);
  // Files the entry's bookings of these tasks in the index by task anew.
  void Reindex(const std::shared_ptr<_SResEntry>& e_, std::initializer_list<std::optional<int64_t>> taskIDs_);
  // Drops the entries of resources that are gone: always, or once their number may have
  // doubled since the last sweep.
  void DropGone(bool always_);

  // Leaf lock: never held while calling Python or another lock.
  mutable std::mutex m_;
  // Free in a forked child: a resource may be destroyed under m_ (see pyx, "Fork").
  pyx::ForkLock<std::mutex> mFork_{m_, pyx::EForkLock::eFree};
  bool live_ = false;
  Table ar_;
  uint64_t seq_ = 0;
  size_t swept_ = 0;  // entries left by the last sweep
  // The entries that hold bookings of a task.
  std::unordered_map<int64_t, std::unordered_map<_SResEntry*, std::weak_ptr<_SResEntry>>> byTask_;
};

}  // namespace qyr

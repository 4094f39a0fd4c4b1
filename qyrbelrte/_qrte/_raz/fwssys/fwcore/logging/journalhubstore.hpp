// The log manager's data: the API lock with its nesting count, the counts per log type,
// the first fatal log, the subsequent exception, the pending task id, the history of
// error entries, the longest request times and the redirection agent it prints through.
//
// The fields are under a leaf lock (never held while Python runs: references that go are
// dropped after it); a write in a function whose caller takes it asserts it is held
// (PYX_ASSERT_HELD: the race detector, which takes the GIL for a lock, cannot see a write
// here that skips it). The API lock is a re-entrant lock taken GIL-aware and held by
// std::shared_ptr, so a clean-up never destroys it under a thread that waits for it; the
// clean-up and the clearing of the history take it too, so they never cut into a request
// that another thread is handling. The history keeps the newest entries only, its oldest
// ones dropped (and counted) beyond its capacity.
//
// Lock order: the API lock, then the redirection agent's lock. Every member needs the GIL.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/clocktools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logrd/journalrelayenvoy.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"
#include "qyrbelrte/_qrte/pyx/pyxheld.hpp"

namespace qyr {

class _JournalHubStore : public _AbsSlotsObject {
 public:
  static constexpr size_t kHistoryCapacity = 1000;

  // Builds the store and checks the logging configuration against `startupCfg_` (read
  // through its `_fwLogLevel`, `_userLogLevel` and `_isReleaseModeEnabled`); a store whose
  // check fails is cleaned up and reported (VFE_00986, VFE_00462). Errors of reading the
  // configurations pass to the caller.
  static std::shared_ptr<_JournalHubStore> Create(py::handle startupCfg_);

  bool isValid() const;
  static bool isCompactOutputFormatEnabled();
  py::object counter() const;
  py::object subSeqXcp() const;
  void SetSubSeqXcp(py::object val_);
  py::object firstFatalLog() const;
  void SetFirstFatalLog(py::object val_);
  py::object logConf() const;
  std::optional<int64_t> maxLogTime() const;
  py::object pendingTaskID() const;
  void SetPendingTaskID(py::object pendingTaskID_);
  void UpdateMaxLogTime(bool bFaultJournalTime_ = false, bool bRestart_ = false);

  // Takes one level (waiting as long as another thread holds the lock), or gives one or
  // every level back; giving back from a thread that holds no level raises RuntimeError.
  void LockApi(bool bLock_ = true, bool bFullUnlock_ = false);
  void UnlockApi(bool bFullUnlock_ = false) { LockApi(false, bFullUnlock_); }
  // Clears the pending task id only when the calling thread set it and no other thread
  // holds the API lock (this one never waits for it); answers whether it cleared it.
  bool ClearOwnPendingTaskID();
  void AddJournalItem(py::handle le_, bool doAddOnly_ = false);
  // Answers whether the record went to the agent (false: the store has none).
  bool LMPrint(py::handle buf_, py::handle color_ = py::none());
  // `LMPrint` of a store (or of a stand-in); the record of a request that meets the store
  // cleaned up under it (its log manager ended meanwhile) goes to the process-wide agent
  // instead of nowhere.
  static void PrintOrForward(py::handle store_, py::handle buf_, py::handle color_ = py::none());
  void _ClearLogHistory();
  std::string _ToString() override { return std::string(); }
  void _CleanUp() override;

  // Private state as Python sees it (`_JournalHubStore__nl` ...).
  std::optional<int64_t> NestingCount() const;
  std::optional<std::vector<py::object>> History() const;
  std::optional<int64_t> MaxFaultJournalTime() const;
  std::shared_ptr<_StopWatch> StopWatch() const;
  std::shared_ptr<_JournalRelayEnvoy> Agent() const;
  int64_t DroppedHistoryCount() const;
  std::shared_ptr<_RecursiveLockNoGil> SharedApiLock() const { return ApiLock(); }  // __l
  // Threads waiting for the API lock.
  int ApiLockWaiters() const;

 private:
  using Lock = std::shared_ptr<_RecursiveLockNoGil>;
  _JournalHubStore() = default;
  bool CheckConfig(py::handle startupCfg_);
  static void Put(const std::shared_ptr<_JournalRelayEnvoy>& rda_, py::handle buf_, py::handle color_);
  Lock ApiLock() const;
  py::object Read(const pyx::AnyThreadRef& field_) const;
  void Replace(pyx::AnyThreadRef& field_, py::object val_);
  // Gives back every level the calling thread holds through LockApi.
  void UnlockAll(const Lock& lock_);
  // Cleans the history's entries up from the newest to the oldest (`_ForceCleanUp` with
  // `bForce_`, else `CleanUp`), each position holding none when its entry's turn comes,
  // then removes the visited positions. The first error is kept in `first_`.
  void WalkHistory(bool bForce_, std::optional<py::error_already_set>& first_);
  // Keeps `le_` in the history, `dm_` held: beyond the capacity the oldest entry leaves
  // (counted) and is answered, for its clean-up after the lock.
  pyx::AnyThreadRef KeepInHistory(py::handle le_);
  friend struct _JournalHubStoreDouble;  // the test-only module's way in, for the held check

  mutable pyx::CheckedMutex dm_;  // leaf
  pyx::ForkLock<pyx::CheckedMutex> dmFork_{dm_, pyx::EForkLock::eFree};
  pyx::AnyThreadRef f_;    // __f
  pyx::AnyThreadRef s_;    // __s
  pyx::AnyThreadRef c_;    // __c (a collections.Counter)
  pyx::AnyThreadRef p_;    // __p
  std::thread::id pOwner_;  // the thread that set __p
  Lock l_;                 // __l
  std::atomic<int64_t> nl_{-1};  // __nl; -1: none (cleaned up); changed by the holder only
  std::optional<std::deque<pyx::AnyThreadRef>> al_;  // __al
  std::shared_ptr<_StopWatch> sw_;                   // __sw
  std::optional<int64_t> m_, me_;                    // __m, __me
  pyx::AnyThreadRef cfg_;                            // __cfg
  std::shared_ptr<_JournalRelayEnvoy> rda_;          // __rda
  int64_t dropped_ = 0;
};

}  // namespace qyr

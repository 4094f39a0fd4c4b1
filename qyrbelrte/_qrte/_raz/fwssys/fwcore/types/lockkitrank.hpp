// The checked lock order: a rank for each lock of the runtime's hierarchy, given where the
// lock is made, and a per-thread record of the ranked locks a thread holds. A waiting take of
// a ranked lock while the same thread holds a lock of a lower (inner) rank is a violation;
// the record keeps it with both locks, and the test run fails the test that made it.
//
// Off (the default) the check costs one relaxed atomic load per take and give. It is switched
// on by the environment variable QYR_LOCK_RANK, read once when the core library loads ("1":
// on, violations also printed to stderr; a file path: on, violations also appended to that
// file, one line each, by every process that inherits the variable), or by
// lockrank::Switch() (`lockkitbasis._LockRankSwitch`). Unranked locks are never checked;
// tries (takes that do not wait) are recorded but not checked; a re-take of a recursive lock
// the thread holds is no violation.
//
// Only the runtime's recursive locks carry ranks (the lock kit's `_LkRLockCore`, behind
// `_Mutex` and `_PyRLock`, and `_RecursiveLockNoGil`). Semaphores are hand-offs, not locks
// held around a section: they have no rank.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

namespace qyr {

// The levels, innermost first: a thread that holds a lock of one level takes only locks of
// a lower level, locks of its own level, or a lock it holds already. ARCHITECTURE.md
// ("Lock order") lists the locks of each level.
enum class ELockRank : uint8_t {
  eUnranked = 0,
  eLeaf,            // nothing ranked is taken under it
  eLcMonitor,       // the lifecycle monitor's state and data mutexes
  eLcProxyMode,     // the lifecycle proxy's mode lock
  eAppLinkData,     // an application task connection's data mutex
  eTaskState,       // a task's state mutex
  eLcProxyApi,      // the lifecycle proxy's API lock
  eQueueData,       // a message queue's data mutex
  eQueueApi,        // a message queue's access mutex
  eRelayData,       // the dispatcher's data lock
  eRelayApi,        // the dispatcher's registry lock
  eForkLink,        // a child-process connection's mutex
  eForkAgent,       // a child-process agent's lock
  eForkTable,       // the child-process manager's table lock
  eForkApi,         // the child-process manager's registration lock
  eTaskData,        // a task's data mutex
  eLogApi,          // the log manager's API lock
  eTaskApi,         // a task's API mutex
  eTMgrTable,       // the task manager's table mutex
  eTMgrApi,         // the task manager's API mutex
  eAppLinkApi,      // an application task connection's API mutex
  eTop = eAppLinkApi
};

// Crossings of the ranks that ARCHITECTURE.md documents as exceptions, named by the step
// that makes them (the table in lockkitrank.cpp gives the two levels and the reason).
enum class ELockCrossing : uint8_t { eFirstAttach, eStartRegistration };

// The level's name as in the enumeration ("eTaskState"); "?" for no level.
const char* LockRankName(ELockRank level_);

// A lock's rank: its level and where the lock was made (the file and line of the
// construction site, for the reports). Default: unranked.
class _LockRank {
 public:
  constexpr _LockRank() = default;
  explicit constexpr _LockRank(ELockRank level_, std::source_location where_ = std::source_location::current())
      : level_(level_), file_(where_.file_name()), line_(where_.line()) {}

  ELockRank level() const { return level_; }
  bool ranked() const { return level_ != ELockRank::eUnranked; }
  // "eTaskState (corejob.cpp:179)".
  std::string Describe() const;

 private:
  ELockRank level_ = ELockRank::eUnranked;
  const char* file_ = "";
  uint32_t line_ = 0;
};

namespace lockrank {

namespace detail {
extern std::atomic<bool> gOn;
uint32_t OpenCrossing(ELockCrossing c_);
void CloseCrossing(uint32_t prev_);
void CheckTake(const void* lock_, const _LockRank& rank_);
void NoteTaken(const void* lock_, const _LockRank& rank_, int64_t n_);
void NoteGiven(const void* lock_, bool bAll_);
}  // namespace detail

inline bool On() { return detail::gOn.load(std::memory_order_relaxed); }

// The hooks of a ranked lock. Before a take that may wait: the order check.
inline void CheckTake(const void* lock_, const _LockRank& rank_) {
  if (On() && rank_.ranked()) detail::CheckTake(lock_, rank_);
}
// After a successful take of `n_` levels.
inline void NoteTaken(const void* lock_, const _LockRank& rank_, int64_t n_ = 1) {
  if (On() && rank_.ranked()) detail::NoteTaken(lock_, rank_, n_);
}
// After a give by the thread that holds it (whatever the give answered: a lock closed under
// its holder is not held any more); bAll_: every level at once.
inline void NoteGiven(const void* lock_, const _LockRank& rank_, bool bAll_ = false) {
  if (On() && rank_.ranked()) detail::NoteGiven(lock_, bAll_);
}

// While alive, the calling thread may make the crossing `c_`: take a lock of its lower level
// while it holds one of its higher level.
class Crossing {
 public:
  explicit Crossing(ELockCrossing c_) : on_(On()), prev_(on_ ? detail::OpenCrossing(c_) : 0) {}
  ~Crossing() {
    if (on_) detail::CloseCrossing(prev_);
  }
  Crossing(const Crossing&) = delete;
  Crossing& operator=(const Crossing&) = delete;

 private:
  const bool on_;
  const uint32_t prev_;
};

// Switches the check on or off; answers the former setting. A change starts every thread's
// record afresh (at its next ranked take), so holds from before it do not count.
bool Switch(bool bOn_);

// The test run's hooks. The calling thread runs the tests: its violations belong to the
// test `tag_` (from now on). Any other thread's violations belong to the test that was
// running when that thread first took a ranked lock with the check on.
void SetTest(int64_t tag_);

struct Violation {
  int64_t tag = -1;    // the test it belongs to (-1: none set)
  std::string text;
  int64_t count = 0;   // how often it happened (the first time's text)
};
// The violations recorded so far (of the test `tag_` only, when given), in order; they leave
// the record.
std::vector<Violation> TakeViolations(std::optional<int64_t> tag_ = std::nullopt);

}  // namespace lockrank
}  // namespace qyr

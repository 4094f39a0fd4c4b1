#pragma once
// What each application task did with messages, counted where it happens, for a reader that
// asks (the live view, `qyrbelrte.view`): messages sent, delivered, refused by reason and
// dropped at an end, a send that waits for room, and its queue's depth, high-water mark and
// oldest message. One tally per task, made when its run begins on its thread; the thread
// finds it as its current tally, so each count is one plain increment on a path that runs
// anyway (docs/internals/messages.md, "Counted for the view", names each place). Nothing
// here takes the GIL; the registry's lock is a leaf, taken once per task and by a reader.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qyr::jobtally {

// Why a send was refused, as the view tells the counts apart.
enum class Refusal : uint8_t {
  kNotTaking,        // the runtime takes no messages now: not started, failed, stopping, messaging disabled
  kSender,           // the sender cannot send: its run phase has ended, it has a current error, no queue of its own
  kReceiverUnknown,  // no task of that id, or no task id at all
  kReceiverEnded,    // the receiver no longer runs
  kReceiverNoQueue,  // the receiver takes no messages
  kFull,             // the receiver's queue and the dispatcher's back log are full (also after a wait)
  kIds,              // a label or cluster refused, or a message to the sender itself
  kPayload,          // the payload refused (invalid, or it does not pickle)
  kOther,            // anything else the hand-over or the dispatch refused
};
constexpr size_t kRefusalCount = 9;
// The reason's name in the view ("not_taking", "sender", ...).
const char* RefusalName(Refusal why_);

// What a task is, read once when its run begins.
enum Kind : uint8_t { kSync = 1, kMessages = 2, kBlocking = 4, kCyclic = 8, kMain = 16 };

// A task queue's marks, kept beside the queue's size and written with it under the queue's
// data lock; read by anyone without a lock.
struct QueueMarks {
  std::atomic<int64_t> depth{0}, high{0};
  // Messages taken out of the queue so far (its reader's batches; the clean-up's too).
  std::atomic<uint64_t> taken{0};
  // Ticks (coarse) since which the oldest message waits: when the queue last went from empty
  // to holding one, or, after a take that left some behind, the take's (a bound from below).
  std::atomic<int64_t> oldestNS{0};
  void Grew(size_t n_) noexcept;
  void Shrank(size_t n_) noexcept;
};

struct Tally {
  explicit Tally(int64_t tid_) : tid(tid_) {}
  const int64_t tid;
  // Written by the task's own thread (a plain increment), read by anyone.
  std::atomic<uint64_t> sent{0}, delivered{0};
  std::array<std::atomic<uint64_t>, kRefusalCount> refused{};
  // Written by the task's thread and the dispatcher's.
  std::atomic<uint64_t> dropped{0};
  // The send that waits for room now: its receiver's id (0: none), since when and until when
  // (ticks).
  std::atomic<int64_t> waitTo{0}, waitSinceNS{0}, waitUntilNS{0};
};

// The calling thread's task's tally: set while the task runs on it, null elsewhere.
Tally* Current() noexcept;

inline void Bump(std::atomic<uint64_t>& n_) noexcept { n_.store(n_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }
// A message the calling task sent (the send answered its id).
inline void Sent() noexcept {
  if (Tally* t = Current()) Bump(t->sent);
}
// A message the calling task's callback was handed.
inline void Delivered() noexcept {
  if (Tally* t = Current()) Bump(t->delivered);
}
// A send of the calling task refused.
inline void Refused(Refusal why_) noexcept {
  if (Tally* t = Current()) Bump(t->refused[static_cast<size_t>(why_)]);
}
// Accepted messages of the calling task that it will never be handed (its end).
void Dropped(int64_t n_) noexcept;
// The same for the task `tid_` (from another thread: the dispatcher's back log).
void DroppedFor(int64_t tid_, int64_t n_);

// A task's run on the calling thread (its thread body, or the starter's thread for a
// synchronous task): the task's tally is the thread's current one for the scope's length.
class Run {
 public:
  Run(int64_t tid_, std::string alias_, uint8_t kind_, std::shared_ptr<const QueueMarks> queue_);
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  // The state the run ended in (the task's `_EState` value), once it is set.
  void Ended(std::optional<int> state_);

 private:
  std::shared_ptr<Tally> t_;
  Tally* prev_ = nullptr;
};

// The calling task's send waits for room in the queue of `rcvID_` until `untilNS_` (ticks).
class WaitingSend {
 public:
  WaitingSend(int64_t rcvID_, int64_t untilNS_) noexcept;
  ~WaitingSend();
  WaitingSend(const WaitingSend&) = delete;
  WaitingSend& operator=(const WaitingSend&) = delete;

 private:
  Tally* t_ = nullptr;
};

// A new framework run: the tallies of the one before are forgotten.
void NewRun();

// One task as a reader sees it.
struct Row {
  int64_t tid = 0;
  std::string alias;
  uint8_t kind = 0;
  bool ended = false;
  std::optional<int> endState;
  int64_t startedNS = 0, endedNS = 0;
  uint64_t sent = 0, delivered = 0, dropped = 0;
  std::array<uint64_t, kRefusalCount> refused{};
  bool queue = false;
  int64_t depth = 0, high = 0, oldestNS = 0;
  uint64_t taken = 0;
  int64_t waitTo = 0, waitSinceNS = 0, waitUntilNS = 0;
};
// The tasks of this run, in the order their runs began: every one whose run lasts, and of
// those whose run has ended the most recent `maxEnded_` (the registry keeps a few thousand).
std::vector<Row> Rows(size_t maxEnded_ = SIZE_MAX);
// Every task id of this run with its alias (also long after its end: the most recent tens of
// thousands).
std::vector<std::pair<int64_t, std::string>> Aliases();
// The alias of task `tid_` as its run filed it (also long after its end), or none.
std::optional<std::string> AliasOf(int64_t tid_);
// Its kind (`Kind` bits) while its tally is kept, or none.
std::optional<uint8_t> KindOf(int64_t tid_);

}  // namespace qyr::jobtally

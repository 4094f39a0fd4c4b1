/*
 * Keeps one set of atomic counters per task id in a process-wide registry and copies them into
 * rows for a reader. A Run files or finds its task's counters under the registry's lock and makes
 * them the thread's current ones, so counting on that thread needs neither lookup nor lock. Its
 * destructor restores the previous ones, saves the queue's high mark and trims the oldest ended
 * tasks. Rows copies under the same lock while counters may still move, so the figures of one row
 * need not belong to one instant.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobtally.hpp"

#include <deque>
#include <mutex>
#include <unordered_map>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"
#include "qyrbelrte/_qrte/pyx/pyxclock.hpp"

namespace qyr::jobtally {

namespace {

// Ended tasks whose whole tally stays readable, and ended tasks whose alias does: the most
// recent ones (a run of short tasks would otherwise keep every one of them).
constexpr size_t kEndedKept = 4096;
constexpr size_t kAliasesKept = 65536;

// What the registry knows of a task besides its counts (under the registry's lock).
struct Filed {
  // Shared with the Run, so the counters stay valid for the running thread even after NewRun has
  // emptied the registry.
  std::shared_ptr<Tally> tally;
  std::string alias;
  uint8_t kind = 0;
  bool ended = false;
  std::optional<int> endState;
  int64_t startedNS = 0, endedNS = 0;
  std::shared_ptr<const QueueMarks> queue;  // while the run lasts
  int64_t finalHigh = 0;                    // the queue's mark at the run's end
  // Stays true after `queue` is released, so the row of an ended task still tells that it had one.
  bool hadQueue = false;
};

// One lock covers all the containers. `ended` may name an id that has begun again, so its readers
// also check Filed::ended; an alias outlives its entry in `byID`.
struct Registry {
  std::mutex m;
  std::unordered_map<int64_t, Filed> byID;
  std::vector<int64_t> order;  // the runs' ids as they began (ended ones trimmed)
  std::deque<int64_t> ended;
  std::unordered_map<int64_t, std::string> aliases;
  std::deque<int64_t> aliasOrder;

  void _BeforeFork() {}
  void _AfterForkParent() {}
  void _AfterForkChild() { pyx::RenewInChild(m); }
  // Members are initialised in declaration order, so the mutex and containers exist before the
  // hook receives `this`.
  pyx::ForkHook<Registry> hook{this};  // the last member
};

Registry& Reg() {
  static Registry* const r = new Registry();  // never destroyed: threads may count at exit
  return *r;
}

// A plain pointer is enough: the Run that set it holds the shared pointer and puts the previous
// value back before letting go.
thread_local Tally* tCurrent = nullptr;

// The caller holds the lock. An id already present keeps its first alias and its place, so
// `aliasOrder` names each id once and matches the map's keys.
void KeepAlias(Registry& r_, int64_t tid_, const std::string& alias_) {
  if (r_.aliases.emplace(tid_, alias_).second) r_.aliasOrder.push_back(tid_);
  while (r_.aliasOrder.size() > kAliasesKept) {
    r_.aliases.erase(r_.aliasOrder.front());
    r_.aliasOrder.pop_front();
  }
}

}  // namespace

// There is no default case, so a compiler can warn when a new reason lacks a name; a value outside
// the enum ends as "other".
const char* RefusalName(Refusal why_) {
  switch (why_) {
    case Refusal::kNotTaking: return "not_taking";
    case Refusal::kSender: return "sender";
    case Refusal::kReceiverUnknown: return "receiver_unknown";
    case Refusal::kReceiverEnded: return "receiver_ended";
    case Refusal::kReceiverNoQueue: return "receiver_no_queue";
    case Refusal::kFull: return "full";
    case Refusal::kIds: return "ids";
    case Refusal::kPayload: return "payload";
    case Refusal::kOther: break;
  }
  return "other";
}

// Separate loads and stores suffice only because writers are serialised by the queue's data lock.
// With a high mark of 5, Grew(3) sets the depth to 3 and leaves the mark at 5.
void QueueMarks::Grew(size_t n_) noexcept {
  const auto n = static_cast<int64_t>(n_);
  depth.store(n, std::memory_order_relaxed);
  if (n > high.load(std::memory_order_relaxed)) high.store(n, std::memory_order_relaxed);
  if (n == 1) oldestNS.store(pyx::clock::CoarseTicksNS(), std::memory_order_relaxed);
}

// The old depth is read before it is overwritten, since the difference is what was taken: from 5
// down to 2 adds 3 to `taken`.
void QueueMarks::Shrank(size_t n_) noexcept {
  const int64_t was = depth.load(std::memory_order_relaxed);
  if (was > static_cast<int64_t>(n_))
    taken.store(taken.load(std::memory_order_relaxed) + static_cast<uint64_t>(was - static_cast<int64_t>(n_)),
                std::memory_order_relaxed);
  depth.store(static_cast<int64_t>(n_), std::memory_order_relaxed);
  oldestNS.store(n_ == 0 ? 0 : pyx::clock::CoarseTicksNS(), std::memory_order_relaxed);
}

Tally* Current() noexcept { return tCurrent; }

void Dropped(int64_t n_) noexcept {
  // An atomic add, unlike Bump's load and store, because DroppedFor may add to the same counter
  // from another thread.
  if (Tally* t = Current(); t && n_ > 0) t->dropped.fetch_add(static_cast<uint64_t>(n_), std::memory_order_relaxed);
}

// The lock keeps the entry from being trimmed during the add. A count for an id no longer filed is
// discarded.
void DroppedFor(int64_t tid_, int64_t n_) {
  if (n_ <= 0) return;
  Registry& r = Reg();
  std::lock_guard<std::mutex> g(r.m);
  auto it = r.byID.find(tid_);
  if (it != r.byID.end()) it->second.tally->dropped.fetch_add(static_cast<uint64_t>(n_), std::memory_order_relaxed);
}

// An id begun again while still filed keeps its counters and goes on from them. The previous tally
// is remembered first, so runs can nest on one thread.
Run::Run(int64_t tid_, std::string alias_, uint8_t kind_, std::shared_ptr<const QueueMarks> queue_) : prev_(tCurrent) {
  Registry& r = Reg();
  {
    std::lock_guard<std::mutex> g(r.m);
    Filed& f = r.byID[tid_];
    if (!f.tally) {
      f.tally = std::make_shared<Tally>(tid_);
      r.order.push_back(tid_);
    }
    f.alias = std::move(alias_);
    f.kind = kind_;
    f.ended = false;
    f.startedNS = pyx::clock::TicksNS();
    f.hadQueue = f.hadQueue || queue_ != nullptr;
    f.queue = std::move(queue_);
    // Reads the filed copy, as `alias_` has been moved from by now.
    KeepAlias(r, tid_, f.alias);
    t_ = f.tally;
  }
  tCurrent = t_.get();
}

void Run::Ended(std::optional<int> state_) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> g(r.m);
  auto it = r.byID.find(t_->tid);
  // After NewRun the same id may be filed with a new tally; comparing the tallies keeps an older
  // run from writing its state there.
  if (it != r.byID.end() && it->second.tally == t_) it->second.endState = state_;
}

// Must run on the constructing thread, with nested runs ending in reverse order, or `tCurrent`
// would be restored wrongly.
Run::~Run() {
  tCurrent = prev_;
  Registry& r = Reg();
  std::lock_guard<std::mutex> g(r.m);
  auto it = r.byID.find(t_->tid);
  if (it == r.byID.end() || it->second.tally != t_) return;
  Filed& f = it->second;
  f.ended = true;
  f.endedNS = pyx::clock::TicksNS();
  // Read before the queue is released, because Rows falls back on `finalHigh` afterwards.
  if (f.queue) f.finalHigh = f.queue->high.load(std::memory_order_relaxed);
  f.queue.reset();
  r.ended.push_back(t_->tid);
  while (r.ended.size() > kEndedKept) {
    const int64_t old = r.ended.front();
    r.ended.pop_front();
    auto o = r.byID.find(old);
    if (o != r.byID.end() && o->second.ended) r.byID.erase(o);
  }
  // `order` is compacted only when it is well over twice what is filed: with 4096 entries, once it
  // passes 2 * (4096 + 16) = 8224. The cost of a pass is thus spread over many ends.
  if (r.order.size() > 2 * (r.byID.size() + 16)) {
    std::vector<int64_t> kept;
    kept.reserve(r.byID.size());
    for (int64_t id : r.order)
      if (r.byID.count(id)) kept.push_back(id);
    r.order.swap(kept);
  }
}

// `waitTo` is stored last with release order; a reader that sees it non-zero through an acquire
// load also sees the times stored before it. Without a current tally nothing is noted.
WaitingSend::WaitingSend(int64_t rcvID_, int64_t untilNS_) noexcept : t_(Current()) {
  if (!t_) return;
  t_->waitSinceNS.store(pyx::clock::TicksNS(), std::memory_order_relaxed);
  t_->waitUntilNS.store(untilNS_, std::memory_order_relaxed);
  t_->waitTo.store(rcvID_, std::memory_order_release);
}

WaitingSend::~WaitingSend() {
  if (t_) t_->waitTo.store(0, std::memory_order_release);
}

// Runs still in progress keep counting into their own tallies, but their ends no longer find a
// matching entry and change nothing here.
void NewRun() {
  Registry& r = Reg();
  std::lock_guard<std::mutex> g(r.m);
  r.byID.clear();
  r.order.clear();
  r.ended.clear();
  r.aliases.clear();
  r.aliasOrder.clear();
}

std::vector<Row> Rows(size_t maxEnded_) {
  std::vector<Row> rows;
  Registry& r = Reg();
  std::lock_guard<std::mutex> g(r.m);
  rows.reserve(r.byID.size());
  // Ended runs beyond the most recent `maxEnded_` are left out (`ended` lists them as they
  // ended; an entry of a run begun again since is no longer ended).
  size_t skipEnded = r.ended.size() > maxEnded_ ? r.ended.size() - maxEnded_ : 0;
  std::unordered_map<int64_t, bool> left;
  // The oldest ends stand in front: with 10 ended and `maxEnded_` 3, the first 7 ids are marked.
  for (size_t i = 0; i < skipEnded; ++i) left[r.ended[i]] = true;
  for (int64_t id : r.order) {
    auto it = r.byID.find(id);
    if (it == r.byID.end()) continue;
    const Filed& f = it->second;
    if (f.ended && left.count(id)) continue;
    const Tally& t = *f.tally;
    Row row;
    row.tid = id;
    row.alias = f.alias;
    row.kind = f.kind;
    row.ended = f.ended;
    row.endState = f.endState;
    row.startedNS = f.startedNS;
    row.endedNS = f.endedNS;
    row.sent = t.sent.load(std::memory_order_relaxed);
    row.delivered = t.delivered.load(std::memory_order_relaxed);
    row.dropped = t.dropped.load(std::memory_order_relaxed);
    for (size_t i = 0; i < kRefusalCount; ++i) row.refused[i] = t.refused[i].load(std::memory_order_relaxed);
    row.queue = f.hadQueue;
    if (f.queue) {
      row.depth = f.queue->depth.load(std::memory_order_relaxed);
      row.high = f.queue->high.load(std::memory_order_relaxed);
      // The time means something only while a message waits, so an empty queue reports 0.
      row.oldestNS = row.depth > 0 ? f.queue->oldestNS.load(std::memory_order_relaxed) : 0;
      row.taken = f.queue->taken.load(std::memory_order_relaxed);
    } else {
      row.high = f.finalHigh;
    }
    row.waitTo = t.waitTo.load(std::memory_order_acquire);
    if (row.waitTo != 0) {
      row.waitSinceNS = t.waitSinceNS.load(std::memory_order_relaxed);
      row.waitUntilNS = t.waitUntilNS.load(std::memory_order_relaxed);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<std::pair<int64_t, std::string>> Aliases() {
  Registry& r = Reg();
  std::lock_guard<std::mutex> g(r.m);
  std::vector<std::pair<int64_t, std::string>> out;
  out.reserve(r.aliasOrder.size());
  // Each id in `aliasOrder` has its entry in the map, so the subscript inserts nothing.
  for (int64_t id : r.aliasOrder) out.emplace_back(id, r.aliases[id]);
  return out;
}

std::optional<std::string> AliasOf(int64_t tid_) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> g(r.m);
  auto it = r.aliases.find(tid_);
  if (it == r.aliases.end()) return std::nullopt;
  return it->second;
}

std::optional<uint8_t> KindOf(int64_t tid_) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> g(r.m);
  auto it = r.byID.find(tid_);
  if (it == r.byID.end()) return std::nullopt;
  return it->second.kind;
}

}  // namespace qyr::jobtally

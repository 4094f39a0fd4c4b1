#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobstateepoch.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"
#include "qyrbelrte/_qrte/pyx/routeepoch.hpp"

namespace qyr {

namespace jobstate {
namespace {

// A count of changes and the events of the threads inside a wait for its next change. A
// change costs one more atomic load while nobody waits; the count and the number of waiters
// are sequentially consistent, so a waiter that registers after a change sees the new
// count, and a change after the registration sees the waiter.
struct Count {
  explicit Count(std::atomic<uint64_t>& v_) : v(v_) {}
  std::atomic<uint64_t>& v;
  std::mutex m;  // leaf: only the list, the registrants and the waiters' own (leaf) locks under it
  struct Waiter {
    void (*wake)(void*) = nullptr;
    void* arg = nullptr;  // identifies the registration
    const void* task = nullptr;  // null: every change
    Also also{};
  };
  static void SetEvent(void* e_) { static_cast<pyx::Event*>(e_)->Set(); }
  std::vector<Waiter> list;
  std::atomic<int> n{0};
  // The tasks with a registration (`Also::kRegistered`), counted per registration; one of
  // unknown task makes every change count for those watches.
  std::unordered_map<const void*, int> registered;
  int unknownRegistrants = 0;

  // `task_` null: a change every waiter looks at.
  void Bump(const void* task_ = nullptr) {
    v.fetch_add(1);
    pyx::memo::NoteRouteChange();
    if (n.load() == 0) return;
    std::lock_guard<std::mutex> g(m);
    int reg = -1;  // looked up once, for the first watch that asks
    for (const Waiter& w : list) {
      bool wake = !task_ || !w.task || w.task == task_;
      if (!wake && w.also == Also::kRegistered) {
        if (reg < 0) reg = unknownRegistrants > 0 || registered.count(task_) ? 1 : 0;
        wake = reg == 1;
      }
      if (wake) w.wake(w.arg);
    }
  }
  void Add(void (*wake_)(void*), void* arg_, const void* task_ = nullptr, Also also_ = Also::kNothing) {
    {
      std::lock_guard<std::mutex> g(m);
      list.push_back(Waiter{wake_, arg_, task_, also_});
    }
    n.fetch_add(1);
  }
  void Add(pyx::Event* e_, const void* task_ = nullptr, Also also_ = Also::kNothing) { Add(&SetEvent, e_, task_, also_); }
  // The last waiter takes the place of the one that leaves: a thousand tasks waiting at
  // once would otherwise move the list's tail at every wake of one of them. The list's
  // order means nothing: a change sets every event it concerns.
  void Remove(void* arg_) {
    n.fetch_sub(1);
    std::lock_guard<std::mutex> g(m);
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->arg != arg_) continue;
      if (&*it != &list.back()) *it = list.back();
      list.pop_back();
      break;
    }
  }
  // The one wait for `ev_` or the count's next change from `seen_`: registered first, then
  // the count is the wait's own look (under the event's lock, before each park).
  Woke Await(pyx::Event& ev_, uint64_t seen_, std::chrono::nanoseconds span_, const void* task_, Also also_,
             std::chrono::nanoseconds spin_) {
    struct Entry {
      Count& c;
      pyx::Event* e = nullptr;
      Entry(Count& c_, pyx::Event* e_, const void* task_, Also also_) : c(c_), e(e_) { c.Add(e, task_, also_); }
      ~Entry() { c.Remove(e); }
    } entry(*this, &ev_, task_, also_);
    const auto moved = [this, seen_] { return v.load(std::memory_order_acquire) != seen_; };
    // A Ctrl+C on the main thread raises from here; the entry leaves.
    switch (ev_.WaitOrLook(span_, /*consume=*/true, spin_, pyx::Look(moved))) {
      case pyx::Event::Woke::kSet:
        return Woke::kSet;
      case pyx::Event::Woke::kLook:
        return Woke::kChanged;
      case pyx::Event::Woke::kTimedOut:
        break;
    }
    return Woke::kTimedOut;
  }
  bool AwaitMove(uint64_t seen_, std::chrono::milliseconds span_) {
    if (v.load(std::memory_order_acquire) != seen_) return true;
    if (span_.count() <= 0) return false;
    pyx::Event ev;
    Await(ev, seen_, span_, nullptr, Also::kNothing, std::chrono::nanoseconds(0));
    return v.load(std::memory_order_acquire) != seen_;
  }

  friend class pyx::ForkHook<Count>;
  void _BeforeFork() {}
  void _AfterForkParent() {}
  // The waiters did not come along.
  void _AfterForkChild() {
    pyx::RenewInChild(m);
    list.clear();
    n.store(0);
    registered.clear();  // the registrants' tasks did not come along either
    unknownRegistrants = 0;
  }
  void Register(const void* task_, int by_) {
    std::lock_guard<std::mutex> g(m);
    if (!task_) {
      unknownRegistrants = std::max(0, unknownRegistrants + by_);
      return;
    }
    auto it = registered.find(task_);
    if (by_ > 0) {
      if (it == registered.end()) registered.emplace(task_, by_);
      else it->second += by_;
    } else if (it != registered.end() && (by_ == 0 || (it->second += by_) <= 0)) {
      registered.erase(it);
    }
  }
  pyx::ForkHook<Count> forkHook_{this};  // the last member
};

// Never destroyed: a change may come at exit.
Count& Tasks() {
  static Count* c = new Count(detail::gTaskEpoch);
  return *c;
}
Count& Shutdown() {
  static std::atomic<uint64_t> v{0};
  static Count* c = new Count(v);
  return *c;
}

}  // namespace

void Bump() { Tasks().Bump(); }
void BumpFor(const void* task_) { Tasks().Bump(task_); }
bool AwaitChange(uint64_t seen_, std::chrono::milliseconds span_) { return Tasks().AwaitMove(seen_, span_); }

uint64_t ShutdownEpoch() { return Shutdown().v.load(std::memory_order_acquire); }
void BumpShutdown() {
  Shutdown().Bump();
  Tasks().Bump();
}
bool AwaitShutdownChange(uint64_t seen_, std::chrono::milliseconds span_) { return Shutdown().AwaitMove(seen_, span_); }

Woke AwaitEventOrChange(pyx::Event& ev_, uint64_t seen_, std::chrono::nanoseconds span_, const void* task_, Also also_,
                        std::chrono::nanoseconds spin_) {
  return Tasks().Await(ev_, seen_, span_, task_, also_, spin_);
}

Woke AwaitEventOrShutdownStep(pyx::Event& ev_, uint64_t seen_, std::chrono::nanoseconds span_,
                              std::chrono::nanoseconds spin_) {
  return Shutdown().Await(ev_, seen_, span_, nullptr, Also::kNothing, spin_);
}

void NoteRegistration(const void* task_, bool added_) { Tasks().Register(task_, added_ ? 1 : -1); }
void ForgetTask(const void* task_) {
  if (task_) Tasks().Register(task_, 0);
}

Watch::Watch(pyx::Event& e_, const void* task_, Also also_) : e_(e_) { Tasks().Add(&this->e_, task_, also_); }
Watch::~Watch() { Tasks().Remove(&e_); }

WakeOnShutdownChange::WakeOnShutdownChange(pyx::Event& ev_) : WakeOnShutdownChange(&Count::SetEvent, &ev_) {}
WakeOnShutdownChange::WakeOnShutdownChange(void (*wake_)(void*), void* arg_) : wake_(wake_), arg_(arg_) {
  Shutdown().Add(wake_, arg_);
}
WakeOnShutdownChange::~WakeOnShutdownChange() { Shutdown().Remove(arg_); }

}  // namespace jobstate

}  // namespace qyr

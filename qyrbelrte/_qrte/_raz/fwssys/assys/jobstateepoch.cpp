#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobstateepoch.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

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
  std::mutex m;  // leaf: only the list, the registrants and the events' own (leaf) locks under it
  struct Waiter {
    pyx::Event* e = nullptr;
    const void* task = nullptr;  // null: every change
    Also also{};
  };
  std::vector<Waiter> list;
  std::atomic<int> n{0};
  // The tasks with a registration (`Also::kRegistered`), counted per registration; one of
  // unknown task makes every change count for those watches.
  std::unordered_map<const void*, int> registered;
  int unknownRegistrants = 0;

  // `task_` null: a change every waiter looks at.
  void Bump(const void* task_ = nullptr) {
    v.fetch_add(1);
    if (n.load() == 0) return;
    std::lock_guard<std::mutex> g(m);
    int reg = -1;  // looked up once, for the first watch that asks
    for (const Waiter& w : list) {
      bool wake = !task_ || !w.task || w.task == task_;
      if (!wake && w.also == Also::kRegistered) {
        if (reg < 0) reg = unknownRegistrants > 0 || registered.count(task_) ? 1 : 0;
        wake = reg == 1;
      }
      if (wake) w.e->Set();
    }
  }
  void Add(pyx::Event* e_, const void* task_ = nullptr, Also also_ = Also::kNothing) {
    {
      std::lock_guard<std::mutex> g(m);
      list.push_back(Waiter{e_, task_, also_});
    }
    n.fetch_add(1);
  }
  // The last waiter takes the place of the one that leaves: a thousand tasks waiting at
  // once would otherwise move the list's tail at every wake of one of them. The list's
  // order means nothing: a change sets every event it concerns.
  void Remove(pyx::Event* e_) {
    n.fetch_sub(1);
    std::lock_guard<std::mutex> g(m);
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->e != e_) continue;
      if (&*it != &list.back()) *it = list.back();
      list.pop_back();
      break;
    }
  }
  bool Await(uint64_t seen_, std::chrono::milliseconds span_) {
    if (v.load(std::memory_order_acquire) != seen_) return true;
    if (span_.count() <= 0) return false;
    pyx::Event ev;
    struct Entry {
      Count& c;
      pyx::Event* e = nullptr;
      Entry(Count& c_, pyx::Event* e_) : c(c_), e(e_) { c.Add(e); }
      ~Entry() { c.Remove(e); }
    } entry(*this, &ev);
    if (v.load() != seen_) return true;
    ev.Wait(span_);  // a Ctrl+C on the main thread raises from here; the entry leaves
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
bool AwaitChange(uint64_t seen_, std::chrono::milliseconds span_) { return Tasks().Await(seen_, span_); }

uint64_t ShutdownEpoch() { return Shutdown().v.load(std::memory_order_acquire); }
void BumpShutdown() {
  Shutdown().Bump();
  Tasks().Bump();
}
bool AwaitShutdownChange(uint64_t seen_, std::chrono::milliseconds span_) { return Shutdown().Await(seen_, span_); }

void NoteRegistration(const void* task_, bool added_) { Tasks().Register(task_, added_ ? 1 : -1); }
void ForgetTask(const void* task_) {
  if (task_) Tasks().Register(task_, 0);
}

Watch::Watch(pyx::Event& e_, const void* task_, Also also_) : e_(e_) { Tasks().Add(&this->e_, task_, also_); }
Watch::~Watch() { Tasks().Remove(&e_); }

WakeOnShutdownChange::WakeOnShutdownChange(pyx::Event& ev_) : ev_(ev_) { Shutdown().Add(&this->ev_); }
WakeOnShutdownChange::~WakeOnShutdownChange() { Shutdown().Remove(&ev_); }

}  // namespace jobstate

}  // namespace qyr

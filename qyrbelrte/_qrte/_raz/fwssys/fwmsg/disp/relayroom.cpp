#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relayroom.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobstateepoch.hpp"
#include "qyrbelrte/_qrte/pyx/pyx.hpp"
#include "qyrbelrte/_qrte/pyx/pyxmemo.hpp"

namespace qyr::relayroom {

namespace {

thread_local SendNote tNote;

std::atomic<uint64_t> gRoom{0};
std::atomic<int> gWaiters{0};
std::atomic<bool> gBackLogHolds{false};

// Room per receiver, in a few counts that receivers share by their key: a shared count only
// wakes a waiter for nothing now and then. Each on its own line, as receivers count apart.
constexpr size_t kKeyCounts = 64;
struct alignas(64) KeyCount {
  std::atomic<uint64_t> n{0};
};
KeyCount gKeyRoom[kKeyCounts];
size_t CountOf(const void* key_) {
  const auto u = reinterpret_cast<uintptr_t>(key_);
  return ((u >> 6) ^ (u >> 12)) % kKeyCounts;
}

// A sender waiting for room: its event, and the receiver whose room it waits for (null: any).
struct Waiter {
  pyx::Event* ev = nullptr;
  const void* key = nullptr;
};
// The senders waiting for room. Leaf: held only to add, drop or set them.
// Taken before a fork, so a forked child finds the list whole; the waiters did not come
// along, so the child's list is empty.
struct Waiters {
  std::mutex m;
  std::vector<Waiter> events;
  pyx::ForkHook<Waiters> hook{this};
  void _BeforeFork() { m.lock(); }
  void _AfterForkParent() { m.unlock(); }
  void _AfterForkChild() {
    pyx::GiveBackInChild(m);
    events.clear();
    gWaiters.store(0);
  }
};
Waiters& TheWaiters() {
  static Waiters* w = new Waiters();  // never destroyed: a sender may wait while the process ends
  return *w;
}

pyx::Event& Kick() {
  static pyx::Event* e = new pyx::Event();
  return *e;
}

}  // namespace

SendNote& Note() { return tNote; }

std::string Text(Refusal why_) {
  switch (why_) {
    case Refusal::kNone:
      return std::string();
    case Refusal::kQueueAndBackLogFull:
      return "the receiving task's queue is full, and so is the dispatcher's back log";
    case Refusal::kQueueFull:
      return "the receiving task's queue is full";
    case Refusal::kBackLogFull:
      return "earlier messages to the receiving task wait in the dispatcher's back log, which is full";
    case Refusal::kNotRunning:
      return "the receiving task is not running";
    case Refusal::kUnknown:
      return "its receiver is unknown or no longer running";
    case Refusal::kReceiverRefused:
      return "the receiving task refused it";
    case Refusal::kDispatcherDown:
      return "the dispatcher is not serving";
  }
  return std::string();
}

uint64_t Seen(const void* key_) { return key_ ? gKeyRoom[CountOf(key_)].n.load() : gRoom.load(); }

void Made(const void* key_) {
  gRoom.fetch_add(1);
  const size_t at = key_ ? CountOf(key_) : kKeyCounts;
  if (key_) gKeyRoom[at].n.fetch_add(1);
  if (gWaiters.load() == 0) return;
  Waiters& w = TheWaiters();
  std::lock_guard<std::mutex> g(w.m);
  for (const Waiter& x : w.events)
    if (!x.key || CountOf(x.key) == at) x.ev->Set();
}

namespace {
std::atomic<void (*)()> gAwaitProbe{nullptr};
}  // namespace

void SetAwaitProbe(void (*probe_)()) { gAwaitProbe.store(probe_); }

bool Await(uint64_t seen_, std::chrono::steady_clock::time_point deadline_, const void* key_) {
  if (void (*probe)() = gAwaitProbe.exchange(nullptr)) probe();
  pyx::Event ev;
  Waiters& w = TheWaiters();
  {
    std::lock_guard<std::mutex> g(w.m);
    w.events.push_back({&ev, key_});
    gWaiters.fetch_add(1);
  }
  struct Leave {
    Waiters& w;
    pyx::Event* ev = nullptr;
    ~Leave() {
      std::lock_guard<std::mutex> g(w.m);
      w.events.erase(std::find_if(w.events.begin(), w.events.end(), [this](const Waiter& x_) { return x_.ev == ev; }));
      gWaiters.fetch_sub(1);
    }
  } leave{w, &ev};
  // Any task's state change ends the wait too: the receiver's end, the sender's or the
  // framework's stop.
  jobstate::Watch watch(ev);
  // Registered before the wait looks at the count: room made since `seen_` is not slept through.
  const auto moved = [&] { return Seen(key_) != seen_ && !pyx::memo::LeftOutByTest("await-second-look"); };
  return ev.WaitOrLook(pyx::Event::SpanTo(deadline_), false, std::chrono::nanoseconds(0), pyx::Look(moved)) !=
         pyx::Event::Woke::kTimedOut;
}

void SetBackLogHolds(bool holds_) { gBackLogHolds.store(holds_, std::memory_order_relaxed); }

bool BackLogHolds() { return gBackLogHolds.load(std::memory_order_relaxed); }

void KickCycle() {
  if (BackLogHolds()) Kick().Set();
}

bool AwaitKick(std::chrono::milliseconds span_) { return Kick().Wait(span_, true); }

}  // namespace qyr::relayroom

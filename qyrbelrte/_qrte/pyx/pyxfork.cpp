// Forks: the registry of what is renewed in a forked child, and the host's locks across a fork.
#include "qyrbelrte/_qrte/pyx/pyx.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

#include <algorithm>
#include <csignal>
#include <utility>
#include <vector>

#include <pthread.h>

namespace qyr::pyx {

// ---- fork registry ---------------------------------------------------------------------

namespace detail {

// The registry's list and lock; never destroyed, so forks and registrants at exit find it.
// A link or unlink holds the lock for a few stores (tasks make and drop dozens of
// registrants each), a fork from before its first handler to after its last; a thread that
// finds it taken meanwhile sleeps until the fork is through.
struct ForkWalk {
  BriefLock busy;
  ForkNode* head = nullptr;
  ForkNode* tail = nullptr;

  static ForkWalk& Get() {
    static auto* w = [] {
      auto* made = new ForkWalk();
      pthread_atfork(&ForkWalk::Prepare, &ForkWalk::Parent, &ForkWalk::Child);
      return made;
    }();
    return *w;
  }
  void Lock() { busy.lock(); }
  void Unlock() { busy.unlock(); }
  static void Prepare() {
    ForkWalk& w = Get();
    w.Lock();
    for (ForkNode* n = w.head; n; n = n->next_) n->Before();
  }
  static void Parent() {
    ForkWalk& w = Get();
    for (ForkNode* n = w.tail; n; n = n->prev_) n->Parent();
    w.Unlock();
  }
  static void Child() {
    ForkWalk& w = Get();
    for (ForkNode* n = w.tail; n; n = n->prev_) n->Child();
    w.busy.unlock();
  }
};

void ForkNode::Link() {
  ForkWalk& w = ForkWalk::Get();
  w.Lock();
  prev_ = w.tail;
  next_ = nullptr;
  (w.tail ? w.tail->next_ : w.head) = this;
  w.tail = this;
  w.Unlock();
}

void ForkNode::Unlink() {
  ForkWalk& w = ForkWalk::Get();
  w.Lock();
  (prev_ ? prev_->next_ : w.head) = next_;
  (next_ ? next_->prev_ : w.tail) = prev_;
  prev_ = next_ = nullptr;
  w.Unlock();
}

}  // namespace detail

// ---- host locks across a fork -----------------------------------------------------------

namespace {

// The hooks run on the forking thread with the GIL: the lists need no lock of their own.
struct HostForkLocks {
  std::vector<py::object (*)()> lockOf;
  std::vector<py::object> held;   // taken before the fork: given back after it
  std::vector<py::object> stale;  // held elsewhere beyond the bound: renewed in the child

  void Before() {
    for (auto lockOf_ : lockOf) {
      py::object lk;
      try {
        lk = lockOf_();
        if (!lk || lk.is_none()) continue;
        if (Truth(CallAttr(lk, "acquire"_n, py::bool_(true), py::float_(kHostForkLockBound))))
          held.push_back(std::move(lk));
        else
          stale.push_back(std::move(lk));
      } catch (py::error_already_set& e) {
        // A Ctrl+C in the wait (main thread) is made again for after the fork, which the
        // host makes whatever its hooks raise.
        if (e.matches(PyExc_KeyboardInterrupt)) PyErr_SetInterruptEx(SIGINT);
        if (lk && !lk.is_none()) stale.push_back(std::move(lk));
      }
    }
  }
  void After(bool child_) {
    for (auto it = held.rbegin(); it != held.rend(); ++it) Quietly([&] { CallAttr(*it, "release"_n); });
    if (child_)
      for (py::object& lk : stale) Quietly([&] { CallAttr(lk, "_at_fork_reinit"_n); });
    held.clear();
    stale.clear();
  }
};
HostForkLocks* gHostForkLocks = nullptr;  // made with the first registration, never released

}  // namespace

void HoldHostLockAcrossFork(py::object (*lockOf_)()) {
  if (!gHostForkLocks) {
    auto* made = new HostForkLocks();
    py::dict kw;
    kw["before"] = MakeCallable([made] { made->Before(); });
    kw["after_in_parent"] = MakeCallable([made] { made->After(false); });
    kw["after_in_child"] = MakeCallable([made] { made->After(true); });
    ImportAttr("os", "register_at_fork")(**kw);
    gHostForkLocks = made;
  }
  auto& v = gHostForkLocks->lockOf;
  if (std::find(v.begin(), v.end(), lockOf_) == v.end()) v.push_back(lockOf_);
}

}  // namespace qyr::pyx

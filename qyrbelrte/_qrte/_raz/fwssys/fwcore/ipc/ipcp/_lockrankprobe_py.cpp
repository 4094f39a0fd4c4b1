// Test hooks for the checked lock order (ranked locks of each kind made from Python), for
// the runtime mutex's takes by threads without the GIL and the end of the process at its
// wait's bound, the guard's kept notices of a resource, a step of the framework's shutdown
// as the waits see it, the watches of task state changes, and pyx's brief lock under
// contention. Not used by the runtime itself.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/lockkitrank.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobstateepoch.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

namespace qyr {
namespace {

ELockRank Level(const std::string& name_) {
  for (int l = 0; l <= static_cast<int>(ELockRank::eTop); ++l)
    if (name_ == LockRankName(static_cast<ELockRank>(l))) return static_cast<ELockRank>(l);
  throw py::value_error("no such lock rank: " + name_);
}

// A `_RecursiveLockNoGil` of its own.
struct RankedRecursiveLock {
  explicit RankedRecursiveLock(ELockRank level_) : l(_LockRank(level_)) {}
  _RecursiveLockNoGil l;
  int64_t count = 0;  // stepped under l only
};

// A brief lock that a test holds from Python (against the lock's rule, harmless for a lock
// of its own) while a native thread waits to take it.
struct BriefLockProbe {
  pyx::BriefLock l;
  std::thread taker;
  std::atomic<int64_t> takerTid{0};
  std::atomic<bool> taken{false};

  ~BriefLockProbe() {
    if (taker.joinable()) taker.detach();  // never met: the test joins it
  }
};

}  // namespace
}  // namespace qyr

PYBIND11_MODULE(_lockrankprobe, m) {
  pyx::ImportRuntime({"fwssys.fwcore.ipc.ipcp.lockkit"});

  m.def(
      "BeginQuiet", [](const std::shared_ptr<_LockKitBase>& sres_) { sres_->_BeginQuiet(); }, py::arg("sres_"),
      "Keeps the guard's notices of the resource untold from now on.");
  m.def(
      "EndQuiet", [](const std::shared_ptr<_LockKitBase>& sres_, bool bTell_) { sres_->_EndQuiet(bTell_); },
      py::arg("sres_"), py::arg("bTell_"), "Tells the kept notices in their order, or drops them.");
  m.def(
      "GiveUnbooked", [](const std::shared_ptr<_LockKitBase>& sres_) { return sres_->_GiveUnbooked(); },
      py::arg("sres_"), "A give by a giver that holds no booking of the resource.");
  m.def(
      "Mutex", [](const std::string& level_, bool take_) { return std::make_shared<_Mutex>(take_, _LockRank(Level(level_))); },
      py::arg("level_"), py::arg("take_") = false, "A runtime `_Mutex` of that rank.");
  m.def(
      "RLock", [](const std::string& level_) { return std::make_shared<_LkRLockCore>(_LockRank(Level(level_))); },
      py::arg("level_"), "A `_PyRLock` of that rank.");

  m.def(
      "TakeGiveNoGil",
      [](std::shared_ptr<_Mutex> mutex_, int64_t n_) {
        int64_t pairs = 0;
        pyx::GilRelease nogil;
        for (int64_t i = 0; i < n_; ++i) {
          if (!mutex_->Take()) break;
          pairs += mutex_->Give() ? 1 : 0;
        }
        return pairs;
      },
      py::arg("mutex_"), py::arg("n_"),
      "Takes and gives `mutex_` n_ times on the calling thread without the GIL; answers the pairs made.");
  m.def(
      "LockWaitEnds", [](bool on_) { return lkwait::SetEnds(on_); }, py::arg("on_"),
      "Whether a runtime mutex's wait that its bound ends ends the process, from now on; answers the former setting.");
  m.def(
      "BumpShutdown", [] { jobstate::BumpShutdown(); },
      "Counts a step of the framework's shutdown, as the lifecycle does at each of its steps.");
  m.def(
      "AwaitTaskChange",
      [](double seconds_) {
        return jobstate::AwaitChange(jobstate::Epoch(), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                            std::chrono::duration<double>(seconds_)));
      },
      py::arg("seconds_"), "Waits at most seconds_ for the next task state change; answers whether one came.");
  m.def(
      "WatchesSetBy",
      [](py::list tasks_, py::list leave_, int changed_) {
        // Watch i watches task tasks_[i] (0: every change); those in leave_ end in that order,
        // then task changed_ changes: the watches still in place whose events it set.
        static int tokens[16];
        auto token = [](int t_) -> const void* {
          if (t_ < 0 || t_ >= 16) throw py::value_error("a task is 0 to 15");
          return t_ == 0 ? nullptr : &tokens[t_];
        };
        const size_t n = tasks_.size();
        std::vector<std::unique_ptr<pyx::Event>> evs;
        std::vector<std::unique_ptr<jobstate::Watch>> watches;
        for (size_t i = 0; i < n; ++i) {
          evs.push_back(std::make_unique<pyx::Event>());
          watches.push_back(std::make_unique<jobstate::Watch>(*evs.back(), token(tasks_[i].cast<int>())));
        }
        for (py::handle i : leave_) watches.at(i.cast<size_t>()).reset();
        jobstate::BumpFor(token(changed_));
        py::list set;
        for (size_t i = 0; i < n; ++i)
          if (watches[i] && evs[i]->IsSet()) set.append(py::int_(i));
        watches.clear();
        return set;
      },
      py::arg("tasks_"), py::arg("leave_"), py::arg("changed_"),
      "The watches (by index) whose events a change of task changed_ sets after those in leave_ ended.");
  m.def(
      "InFirstAttach",
      [](py::object fn_) {
        lockrank::Crossing c(ELockCrossing::eFirstAttach);
        return fn_();
      },
      py::arg("fn_"), "Calls fn_() as the first attach of a connection does (its crossing allowed).");

  m.def(
      "BriefLockContend",
      [](int threads_, int64_t n_, int64_t pauseEvery_) {
        // Each thread steps a plain counter under the lock n_ times; every pauseEvery_-th
        // step the holder sleeps inside, so the others find it held long enough to sleep.
        pyx::BriefLock l;
        int64_t count = 0;
        std::atomic<int64_t> tries{0};
        auto work = [&] {
          for (int64_t i = 1; i <= n_; ++i) {
            if (i % 7 == 0 && l.try_lock()) {
              ++count;
              l.unlock();
              tries.fetch_add(1, std::memory_order_relaxed);
              continue;
            }
            std::lock_guard<pyx::BriefLock> g(l);
            const int64_t c = count;
            if (pauseEvery_ > 0 && i % pauseEvery_ == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
            count = c + 1;
          }
        };
        pyx::GilRelease nogil;
        std::vector<std::thread> ts;
        for (int t = 0; t < threads_; ++t) ts.emplace_back(work);
        for (std::thread& t : ts) t.join();
        return count;
      },
      py::arg("threads_"), py::arg("n_"), py::arg("pauseEvery_"),
      "Steps a counter under one brief lock from `threads_` native threads, n_ times each; answers the count.");

  py::class_<BriefLockProbe, std::shared_ptr<BriefLockProbe>>(m, "BriefLockProbe")
      .def(py::init<>())
      .def("Hold", [](BriefLockProbe& p) { p.l.lock(); })
      .def("Release", [](BriefLockProbe& p) { p.l.unlock(); })
      .def("StartTaker",
           [](BriefLockProbe& p) {
             p.taker = std::thread([&p] {
               p.takerTid.store(static_cast<int64_t>(::syscall(SYS_gettid)));
               std::lock_guard<pyx::BriefLock> g(p.l);
               p.taken.store(true);
             });
           })
      .def_property_readonly("takerTid", [](BriefLockProbe& p) { return p.takerTid.load(); })
      .def_property_readonly("taken", [](BriefLockProbe& p) { return p.taken.load(); })
      .def("JoinTaker", [](BriefLockProbe& p) {
        pyx::GilRelease nogil;
        if (p.taker.joinable()) p.taker.join();
      });

  py::class_<RankedRecursiveLock, std::shared_ptr<RankedRecursiveLock>>(m, "RecursiveLock",
                                                                      "A `_RecursiveLockNoGil` of that rank.")
      .def(py::init([](const std::string& level_) { return std::make_shared<RankedRecursiveLock>(Level(level_)); }),
           py::arg("level_"))
      .def("acquire", [](RankedRecursiveLock& r) { r.l.lock(); })
      .def("try_acquire", [](RankedRecursiveLock& r) { return r.l.try_lock(); })
      .def("release", [](RankedRecursiveLock& r) {
        if (!r.l.ReleaseIfOwner()) throw py::value_error("not held by the calling thread");
      })
      .def(
          "StepNoGil",
          [](RankedRecursiveLock& r, int64_t n_) {
            pyx::GilRelease nogil;
            for (int64_t i = 0; i < n_; ++i) {
              std::lock_guard<_RecursiveLockNoGil> g(r.l);
              std::lock_guard<_RecursiveLockNoGil> again(r.l);  // nested, as the runtime's holders do
              const int64_t c = r.count;
              std::this_thread::yield();
              r.count = c + 1;
            }
          },
          py::arg("n_"), "Steps the counter n_ times under the lock, on the calling thread without the GIL.")
      .def_property_readonly("count", [](RankedRecursiveLock& r) {
        std::lock_guard<_RecursiveLockNoGil> g(r.l);
        return r.count;
      });
}

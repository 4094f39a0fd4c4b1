// Framework queue: the thread-safe element queue of a task's internal and external queues
// and of the dispatcher's delivery queue, with a size limit or without one. No push or
// pop waits for space or for an element: a caller waits at most for access to the queue
// (without bound, bounded by a time-out, or not at all). At the limit a push is refused,
// or raises ValueError with the exception option; a pop from an empty queue yields none,
// or raises with that option. Once the framework's shutdown has begun every push is
// refused and every pop yields none. Every push signals an arrival event that the
// blocking-queue pop (and a task's pause between its cycles) waits on.
//
// Locks: the access mutex `__ma`, then the data mutex `__md` (both the runtime's
// recursive `_Mutex`); an engine gives `__ma` back as soon as it holds `__md`, and
// nobody waits for `__ma` while holding `__md`. The clean-up takes `__md` alone. The
// mutexes and the element store live in one shared store that every operation holds a
// share of while it runs: a push or pop that resumes after the clean-up has ended finds
// its mutex cleaned up (a failed take) and refuses, and never meets a store that is gone.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterstate.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/corefaultnumbers.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingkey.hpp"

namespace qyr {

namespace jobtally {
struct QueueMarks;
}

class _CoreFifo : public _AbsSlotsObject {
 public:
  // Size options (bit flags); at most one is kept after construction.
  enum class EQOption : int32_t { eNone = 0, eExceptionOnQueueSize = 1, eBlockOnQueueSize = 2 };
  // The queue's state: idle while live, eDtor once its clean-up has begun. eEmpty and
  // eFull are never set.
  enum class EQState : int32_t { eIdle = 0, eEmpty = 1, eFull = 2, eDtor = 4 };

  static constexpr int64_t kFiniteQueueMinSize = 2;
  static constexpr int64_t kFiniteQueueDefaultSize = 200;
  // The blocking-queue pop's sleep when the caller gives no period.
  static constexpr int64_t kDefaultPollMS = 50;
  // The clean-up's settle wait: so many checks in a row that find the sentinel alone.
  static constexpr int kSettleChecks = 5;

  // optFlags_: none, one EQOption flag or a list of them; maxSize_: none or an integer of
  // 0 (no limit; only without option) or at least 2. A refused argument is reported and
  // leaves the queue cleaned up; the factories then answer null.
  _CoreFifo(py::handle optFlags_ = py::none(), py::handle maxSize_ = py::none(), py::handle bFIFO_ = py::bool_(true));
  ~_CoreFifo() override;

  static int64_t GetFiniteQueueMinSize() { return kFiniteQueueMinSize; }
  static int64_t GetFiniteQueueDefaultSize() { return kFiniteQueueDefaultSize; }
  static std::shared_ptr<_CoreFifo> CreateInstance(py::handle maxSize_ = py::none(), py::handle bFIFO_ = py::bool_(true));
  static std::shared_ptr<_CoreFifo> CreateInstanceBlockingOnSize(py::handle maxSize_ = py::none(),
                                                                 py::handle bFIFO_ = py::bool_(true));
  static std::shared_ptr<_CoreFifo> CreateInstanceExceptionOnSize(py::handle maxSize_ = py::none(),
                                                                  py::handle bFIFO_ = py::bool_(true));

  // True from a successful construction until the clean-up has ended.
  bool isLive() const { return Live() != nullptr; }
  // The order flag as given; none once cleaned up.
  py::object isFIFO() const;
  // The size limit as accepted (0: no limit); none once cleaned up.
  py::object capacity() const;
  bool hasInfiniteSize() const;
  bool hasFiniteSize() const;
  bool isBlockingOnQueueSize() const { return HasOption(EQOption::eBlockOnQueueSize); }
  bool isRaisingExceptionOnQueueSize() const { return HasOption(EQOption::eExceptionOnQueueSize); }

  // The element count, under the data mutex; 0 once cleaned up.
  int64_t qsize() const;
  // The size as the last change of it stored it, without the data lock: a bound for a
  // reader that takes what waits now (what comes after is taken by its next look).
  int64_t QueuedNow() const;
  // The queue's marks for the live view (depth, high-water mark, oldest message), shared
  // with the store; null once cleaned up.
  std::shared_ptr<const jobtally::QueueMarks> Marks() const;
  bool isEmpty() const { return qsize() == 0; }
  // A queue with a size limit that holds that many elements; never one without a limit.
  bool isFull() const;
  // Live and below its limit as the last change stored its size (without the data lock: a
  // push may still find it full or cleaned up).
  bool HasRoomNow() const;

  // The engines. bBlock_: wait for access (bounded by a finite `_Timeout` when one is
  // given; any other time-out is reported, UE_00132 / UE_00133, and refused), else give up
  // at once when another caller is inside. A push answers whether it stored the element; a
  // pop answers the element or none.
  bool _Push(py::handle elem_, bool bBlock_, py::handle timeout_ = py::none());
  py::object _Pop(bool bBlock_, py::handle timeout_ = py::none());
  bool Push(py::handle elem_) { return _Push(elem_, true); }
  // Only a finite time-out leads to a push (the infinite one answers false).
  bool PushWait(py::handle elem_, py::handle timeout_);
  bool PushNowait(py::handle elem_) { return _Push(elem_, false); }
  // `PushNowait` of the elements in order, in one access while they fit: how many of the
  // first it stored (0 when the access was refused: the caller pushes those left one by
  // one, as before).
  size_t PushSomeNowait(const std::vector<py::object>& elems_);
  py::object Pop() { return _Pop(true); }
  py::object PopWait(py::handle timeout_);
  py::object PopNowait() { return _Pop(false); }
  // As many `PopNowait` in a row as the queue holds, up to `max_`, in one access: the
  // elements in the order they would come out. An element that is None ends the take, as
  // for a caller that pops until it meets none: it is taken, not answered.
  std::vector<py::object> PopSomeNowait(size_t max_);
  // Every element the queue holds, oldest first, also once the shutdown has begun (which
  // refuses the pops): for its owner, which accounts for what it drops. None while the
  // queue is being destroyed.
  std::vector<py::object> TakeAll();
  // For a blocking queue only (else VFE_00529 and none): the next element without
  // waiting; with none queued, a wait for the next push of at most `sleepTimeMS_` (50 ms
  // when none, 0 or less), then that element, or none when nothing came. The period bounds
  // the wait (the caller tests its state between two calls); it never delays an element.
  // The wait holds no queue lock and releases the GIL (Ctrl+C ends it on the main thread).
  py::object PopBlockingQueue(py::handle sleepTimeMS_ = py::none());
  py::object PopBlockingQueueMS(int64_t periodMS_);
  // The blocking pop of a task waiting for messages on a thread other than the main one:
  // as PopBlockingQueue, but a period that ends with nothing arrived and no task state
  // changed in the process (`jobstate::Epoch`) is followed by another, without the GIL, up
  // to `maxPeriods_` in all: an idle task costs nothing, a stop request (a state change)
  // is still seen within its period. `epochSeen_`: the count the caller read before it
  // tested its state; a change since then ends the wait before it begins. `queued_`, when
  // given, gets what `QueuedNow` answers just after an element was taken (left as it was
  // otherwise).
  py::object PopBlockingQueueWhileQuiet(py::handle sleepTimeMS_, int maxPeriods_, const void* task_ = nullptr,
                                        std::optional<uint64_t> epochSeen_ = std::nullopt, int64_t* queued_ = nullptr);
  // The same with the period read already (`PeriodMS`).
  py::object PopBlockingQueueWhileQuietMS(int64_t periodMS_, int maxPeriods_, const void* task_ = nullptr,
                                          std::optional<uint64_t> epochSeen_ = std::nullopt, int64_t* queued_ = nullptr);
  // The period in milliseconds that the blocking pops read from `sleepTimeMS_` (the default
  // for none, 0 or less).
  static int64_t PeriodMS(py::handle sleepTimeMS_);
  // Waits until an element has been pushed since the last wait that saw one, at most
  // `span_`; true when one came (the signal is consumed). Without the queue's store (cleaned
  // up) it answers false at once. For the queue's one consumer (a task's own thread). With
  // `wakeOnShutdownStep_`, a step of the lifecycle's stop or shutdown ends the wait too
  // (true as well: the caller tells the two apart by `jobstate::ShutdownEpoch`). Off the
  // main thread the wait watches the queue briefly before it sleeps, as the blocking pop.
  bool WaitForArrival(std::chrono::nanoseconds span_, bool wakeOnShutdownStep_ = false);
  // The same, woken by a step of the stop or shutdown after `shutdownSeen_` (a
  // `jobstate::ShutdownEpoch` read before the caller looked): true at once for one that came
  // before the wait began.
  bool WaitForArrivalOrShutdownStep(std::chrono::nanoseconds span_, uint64_t shutdownSeen_);
  // The same, woken by any change of a task's state or step of the shutdown after
  // `epochSeen_` (a `jobstate::Epoch` read before the caller looked); given a task, only by
  // that task's changes, those every task looks at and, with `bRegistered_`, those of the
  // tasks with a dispatch registration (`jobstate::Watch`).
  bool WaitForArrivalOrChange(std::chrono::nanoseconds span_, uint64_t epochSeen_, const void* task_ = nullptr,
                              bool bRegistered_ = false);
  // The same for the queue's reader, a task (`task_`) between its cycles: it watches the
  // queue briefly before it sleeps, as WaitForArrival, so that a reply is taken at once.
  bool WaitForArrivalOrOwnChange(std::chrono::nanoseconds span_, uint64_t epochSeen_, const void* task_);

  // Cleans up the runtime objects still queued (the most recent first), refuses every
  // push and pop from then on, and drops the mutexes and the store.
  void _CleanUp() override;
  // The queue has no text form of its own.
  std::string _ToString() override { return std::string(); }

  // The private fields for Python (`__ma`, `__md`, `__s`, `__mp`, `__ms`, `__m`, `__bF`,
  // `__q`: a copy of the elements); none before a successful construction and once
  // cleaned up.
  py::object FieldValue(const char* name_) const;

  // The queue behind `obj_` when its class is this one itself (not a Python subclass, whose
  // overrides must be reached by attribute), else null.
  static _CoreFifo* Exactly(py::handle obj_);

  // The sentinel left in a queue under destruction (`__theInvalidQEntry`), made once by
  // the binding module.
  static letterstate::LoadTimeObject invalidEntry;

 private:
  struct Store;
  static std::shared_ptr<_CoreFifo> Create(EQOption opt_, py::handle maxSize_, py::handle bFIFO_);
  // The queue's store while live (a share for the caller), else null.
  std::shared_ptr<Store> Live() const;
  bool HasOption(EQOption opt_) const;
  // True once the framework's shutdown has begun: queues then take and hand out nothing.
  static bool ShutdownBegun();
  // With `bBlock_`, a time-out that is given and not finite is reported; true then.
  static bool TimeoutRefused(bool bBlock_, py::handle timeout_, _EFwErrorCode code_, _ECoreWordingKey text_);
  // Takes the access mutex as asked, then the data mutex, and gives the access mutex
  // back. True: the caller holds the data mutex; false: it holds nothing.
  static bool Enter(Store& s_, bool bBlock_, py::handle timeout_);
  // The pop's work on the store it found live (after its run-state and time-out tests).
  py::object PopFrom(Store& store_, bool bBlock_, py::handle timeout_);

  mutable std::mutex sm_;  // leaf: guards `st_` (a pointer copy or swap, nothing else)
  pyx::ForkLock<std::mutex> smFork_{sm_, pyx::EForkLock::eWhole};
  std::shared_ptr<Store> st_;
};

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_CoreFifo::EQOption)
QYR_PY_ENUM_CASTER(qyr::_CoreFifo::EQState)

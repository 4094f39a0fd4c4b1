// A process-wide count of task state changes. Whoever keeps facts derived from the states
// of tasks (the dispatcher's registrations, whose targets are valid while their tasks
// operate) looks at the tasks again only when the count has moved, instead of on a timer;
// whoever waits for such a change waits on it (AwaitChange).
#pragma once

#include <chrono>
#include <cstdint>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/jobstatecount.hpp"
#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::jobstate {

// Epoch(), the number of state changes so far, is jobstatecount.hpp's.
// Counts one change that every waiter looks at (the lifecycle's mode, shutdown, cease and
// stop-request changes, a service's run state); wakes the waiters below.
void Bump();
// Counts a change of the state of the task `task_` (the task state holder's writes and
// clean-up): wakes the waiters of every change and the watches of that task.
void BumpFor(const void* task_);
// Waits until the count differs from `seen_` (read before the caller looked at what it
// waits for) or `span_` has passed; true when it moved. The one wait (`pyx::Event`): the
// GIL given up, and on the main thread a Ctrl+C raises from the wait.
bool AwaitChange(uint64_t seen_, std::chrono::milliseconds span_);
// Looks (`done_`, which may call Python) until it answers true: at once, then after each
// change of the count and at the latest `period_` after the last look. The count is read
// before each look, so a change made during a look is never slept through.
template <class Done>
void LookOnEachChange(Done&& done_, std::chrono::milliseconds period_) {
  for (;;) {
    const uint64_t seen = Epoch();
    if (done_()) return;
    AwaitChange(seen, period_);
  }
}

// What a watch of one task looks at besides that task and the changes every task looks at:
// nothing, or the changes of the tasks with a dispatch registration (the dispatcher, whose
// purge drops the registrations of tasks that stopped operating).
enum class Also : uint8_t { kNothing, kRegistered };

// A registration of the task `task_` added or dropped (counted per registration); null for
// a registrant whose task is not known, whose registration makes every change count for
// `Also::kRegistered`. `ForgetTask` drops the task's count at its state holder's clean-up.
void NoteRegistration(const void* task_, bool added_);
void ForgetTask(const void* task_);

// For its scope, the changes counted set `e_` (a waiter that sleeps until its event or the
// next change waits on its event alone): every change, or, given a task, the changes of
// that task's state, those every task looks at and those `also_` names. Registered before
// the wait's look at the count, so that no change between the caller's reading and the
// wait is missed (AwaitEventOrChange does both). Leaf: takes only its own lock and the
// event's.
class Watch {
 public:
  explicit Watch(pyx::Event& e_, const void* task_ = nullptr, Also also_ = Also::kNothing);
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

 private:
  pyx::Event& e_;
};

// The same for the steps of the lifecycle's stop and shutdown alone (a stop request booked,
// a failure left for the guard, the coordinated shutdown enabled or stopped, its phase, a
// gate of the monitor opened): those who wait for such a step are not woken by every task's
// state change. A step counts as a task state change too. A cease record's own gates and
// hops signal that record's events instead (`_LcCeaseTLB`), so a walk over many records does
// not wake every ceasing task at each record.
uint64_t ShutdownEpoch();
void BumpShutdown();
bool AwaitShutdownChange(uint64_t seen_, std::chrono::milliseconds span_);
// While it lives, a step of the shutdown also sets `ev_`: a wait on an event of the waiter's
// own (a cease record's gate signal) ends at such a step too. Made and dropped without a
// lock held.
class WakeOnShutdownChange {
 public:
  explicit WakeOnShutdownChange(pyx::Event& ev_);
  // A waiter of its own kind: `wake_(arg_)` at each step (a runtime mutex's parked waits,
  // whose wake takes the mutex's leaf lock: nothing takes this list's lock under that one).
  WakeOnShutdownChange(void (*wake_)(void*), void* arg_);
  ~WakeOnShutdownChange();
  WakeOnShutdownChange(const WakeOnShutdownChange&) = delete;
  WakeOnShutdownChange& operator=(const WakeOnShutdownChange&) = delete;

 private:
  void (*wake_)(void*) = nullptr;
  void* arg_ = nullptr;
};

// How a wait on an event of the waiter's own and a count ended: the event was set (and
// consumed), the count had moved from what the caller read, or the span passed.
enum class Woke : uint8_t { kSet, kChanged, kTimedOut };
// The one wait for an event of the waiter's own or the next change of the count: registered
// (as a Watch of `task_` and `also_`) before the wait looks at the count, which the caller
// read (`seen_`) before its own look at what it waits for, so a change in between ends the
// wait at once. The event is consumed; `spin_` as for pyx::Event::Wait. A Ctrl+C on the
// main thread raises from the wait.
Woke AwaitEventOrChange(pyx::Event& ev_, uint64_t seen_, std::chrono::nanoseconds span_, const void* task_ = nullptr,
                        Also also_ = Also::kNothing, std::chrono::nanoseconds spin_ = std::chrono::nanoseconds(0));
// The same for the steps of the stop and shutdown (`seen_`: ShutdownEpoch()'s).
Woke AwaitEventOrShutdownStep(pyx::Event& ev_, uint64_t seen_, std::chrono::nanoseconds span_,
                              std::chrono::nanoseconds spin_ = std::chrono::nanoseconds(0));

}  // namespace qyr::jobstate

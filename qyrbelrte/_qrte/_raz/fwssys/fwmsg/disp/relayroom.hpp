// What a send learns from the dispatch on its own thread (why it was refused), and room:
// the signal that a sender waiting for space in a receiver's queue or the dispatcher's back
// log waits on instead of polling.
//
// Room is counted when the dispatcher's run cycle takes entries out of its back log and
// when a receiver takes messages out of its external queue. A waiter registers an event of
// its own, which a count of room and any task state change (a receiver's end, a stop of the
// framework) set; the count costs one atomic increment while nobody waits. No lock is held
// across a wait; the registry's lock is a leaf.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace qyr::relayroom {

// Why this thread's last dispatch refused its message (kNone: it did not, or the refusal
// came before the dispatch and said why itself).
enum class Refusal : uint8_t {
  kNone,
  kQueueAndBackLogFull,  // the receiver's queue full, and the back log full
  kBackLogFull,          // messages to the receiver wait in the back log, which is full
  kNotRunning,           // the receiving task no longer operates
  kUnknown,              // no registered receiver matches the message (unknown, or ended)
  kReceiverRefused,      // the receiver's push refused it
  kDispatcherDown,       // the dispatcher does not serve (stopping, closed)
};

// What a send and its dispatch share on one thread.
struct SendNote {
  Refusal why = Refusal::kNone;
  // A try of a waiting send that will be tried again: a full back log is not reported (the
  // last try reports as an immediate send does).
  bool quiet = false;
  // The send waits for room: a receiver's full queue is what it waits out, not reported.
  bool waits = false;
};
SendNote& Note();

// The reason as the user reads it in the refusal's line; empty for kNone.
std::string Text(Refusal why_);
// Whether waiting can end the refusal (room may come).
inline bool RoomCanEnd(Refusal why_) { return why_ == Refusal::kQueueAndBackLogFull || why_ == Refusal::kBackLogFull; }

// The count of room made so far; read before the try whose refusal the wait follows.
uint64_t Seen();
// Counts room made and wakes the waiters (no lock and no GIL needed; cheap with none).
void Made();
// Waits until room is counted after `seen_`, a task state changes, or `deadline_`; the GIL
// given up (on the main thread in slices, a Ctrl+C raises from here). True unless the
// deadline passed.
bool Await(uint64_t seen_, std::chrono::steady_clock::time_point deadline_);

// Whether the dispatcher's back log holds entries (set by the dispatcher): a receiver that
// takes messages then wakes the dispatcher's cycle (`KickCycle`), which retries at once
// instead of at its next period.
void SetBackLogHolds(bool holds_);
bool BackLogHolds();
void KickCycle();
// The dispatcher's cycle waits up to `span_` for a kick; true when one came. Consumes it.
bool AwaitKick(std::chrono::milliseconds span_);

}  // namespace qyr::relayroom

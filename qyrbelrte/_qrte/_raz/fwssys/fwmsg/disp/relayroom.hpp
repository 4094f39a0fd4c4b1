// What a send learns from the dispatch on its own thread (why it was refused), and room:
// the signal that a sender waiting for space in a receiver's queue or the dispatcher's back
// log waits on instead of polling.
//
// Room is counted when the dispatcher's run cycle takes entries out of its back log and
// when a receiver takes messages out of its external queue, the latter also under the
// receiver's key. A waiter registers an event of its own, which a count of the room it waits
// for and any task state change (a receiver's end, a stop of the framework) set; the count
// costs two atomic increments while nobody waits. No lock is held across a wait; the
// registry's lock is a leaf.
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
  kQueueFull,            // a waiting send's try: the receiver's queue full, its room awaited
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
  // Set with kQueueFull: the receiver whose room the send awaits, and its count of room read
  // before the refused push.
  const void* roomKey = nullptr;
  uint64_t roomSeen = 0;
};
SendNote& Note();

// The reason as the user reads it in the refusal's line; empty for kNone.
std::string Text(Refusal why_);
// Whether waiting can end the refusal (room may come).
inline bool RoomCanEnd(Refusal why_) {
  return why_ == Refusal::kQueueAndBackLogFull || why_ == Refusal::kBackLogFull || why_ == Refusal::kQueueFull;
}

// The count of room made so far (`key_` null: anywhere; else in that receiver's queue, keys
// sharing a count now and then); read before the try whose refusal the wait follows.
uint64_t Seen(const void* key_ = nullptr);
// Counts room made (in the queue of the receiver `key_`, or in the back log when null) and
// wakes the waiters for it (no lock and no GIL needed; cheap with none).
void Made(const void* key_ = nullptr);
// Waits until room is counted after `seen_` (as `Seen(key_)` counts it), a task state
// changes, or `deadline_`; the GIL given up (on the main thread a Ctrl+C raises from
// here). True unless the deadline passed.
bool Await(uint64_t seen_, std::chrono::steady_clock::time_point deadline_, const void* key_ = nullptr);

// Tests only: called once at the next wait's start, before it registers (null: none).
void SetAwaitProbe(void (*probe_)());

// Whether the dispatcher's back log holds entries (set by the dispatcher): a receiver that
// takes messages then wakes the dispatcher's cycle (`KickCycle`), which retries at once
// instead of at its next period.
void SetBackLogHolds(bool holds_);
bool BackLogHolds();
void KickCycle();
// The dispatcher's cycle waits up to `span_` for a kick; true when one came. Consumes it.
bool AwaitKick(std::chrono::milliseconds span_);

}  // namespace qyr::relayroom

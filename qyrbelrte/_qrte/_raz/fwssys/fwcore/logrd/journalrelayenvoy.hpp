// The process-wide log redirection agent through which every printed log line passes.
//
// Before the framework starts, a record is written at once by the agent's own console
// sink. While the framework starts up (agent mode, from _AActivate to _ADeactivate) the
// records are held in a back log. At the hand-over the back log goes, in order, to the
// log redirection service (or to a new console sink of the agent's own, or nowhere), and
// so does every later record. Held records are never dropped unwritten: should the
// runtime configuration turn invalid while they are held, they go to the console.
//
// All state is under the agent's re-entrant lock (taken GIL-aware), which is held across
// a whole step, writes and service calls included, so the hand-over is atomic with
// respect to other threads' records. The lock is shared: a clean-up never destroys it
// under a thread that holds or waits for it. Lock order: the log manager data's API lock,
// then this lock, then the service's own; the runtime configuration is asked before this
// lock is taken (its lock comes before the logging locks).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journalline.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logrd/relayoutlets.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"

namespace qyr {

class _JournalRelayEnvoy {
 public:
  using Lock = std::shared_ptr<_RecursiveLockNoGil>;

  // The registered agent, created on first use (fully built before anyone sees it).
  static std::shared_ptr<_JournalRelayEnvoy> _GetInstance();
  // Direct construction: the new registered agent, or an inert one when an agent is
  // registered already.
  static std::shared_ptr<_JournalRelayEnvoy> _New();
  // The registered agent, or null (nothing is created).
  static std::shared_ptr<_JournalRelayEnvoy> Registered();

  // The highlighting in effect for a wish (none: on unless on Windows).
  static bool _ChkHL(std::optional<bool> bHLEnabled_ = std::nullopt);

  bool _isValid() const { return GetLock() != nullptr; }

  // `lrec_`: a ready record (used as it is), or any item: a text, none (the empty text)
  // or another object (its text form); `color_` is kept only when it is a colour;
  // `logType_` is passed on unchecked.
  void _PutLR(py::handle lrec_, py::handle color_, py::handle logType_);
  // A printable record as it stands (the store's entries hand theirs over without Python).
  void PutRecord(JournalLinePtr rec_);
  // The same for a text (UTF-8) from C++; takes the GIL when the caller lacks it.
  void _PutLR(std::string_view text, _EColorCode color_ = _EColorCode::NONE,
              _ELRType logType_ = _ELRType::LR_FREE);
  void _AActivate();
  void _ADeactivate(bool bCSEnabled_, std::optional<bool> bHLEnabled_ = std::nullopt,
                    py::object lrds_ = py::none());
  void _CleanUp();

  // State as the private fields give it (Python: `_JournalRelayEnvoy__a` ...).
  bool IsAgentMode() const { return agentMode_.load(std::memory_order_acquire); }
  std::optional<std::vector<JournalLinePtr>> Backlog() const;
  py::object Service() const;
  py::object Config() const;
  std::shared_ptr<_ConsoleSink> ConsoleSink() const;
  std::optional<bool> Highlighting() const;
  Lock SharedLock() const { return GetLock(); }  // __l

 private:
  _JournalRelayEnvoy() = default;
  static std::shared_ptr<_JournalRelayEnvoy> Build();
  Lock GetLock() const;
  // Takes the runtime configuration object once its module is loaded; with `bImport_`
  // (the activation) it imports the module and takes the object in force now, so that a
  // configuration replaced since the agent was built does not end agent mode at once.
  void FetchConfig(bool bImport_);
  // Whether the runtime configuration still holds; asked without the agent's lock.
  bool ConfigValid();
  void Put(JournalLinePtr rec_, bool bConfigValid_);

  mutable std::mutex pm_;  // leaf: guards l_ (the pointer, not the lock)
  pyx::ForkLock<std::mutex> pmFork_{pm_, pyx::EForkLock::eFree};
  Lock l_;                 // __l
  std::optional<std::vector<JournalLinePtr>> a_;  // __a
  pyx::AnyThreadRef r_;    // __r
  pyx::AnyThreadRef s_;    // __s
  uint64_t sRun_ = 0;      // the run (`pyx::memo::RunEpoch`) that handed `s_` over
  bool bH_ = false;        // __bH
  std::shared_ptr<_ConsoleSink> cs_;  // __cs
  std::atomic<bool> agentMode_{false};
};

// The runtime's redirection service stands above the agent: it hands over the agent's records
// in C++ through this port, filled in by the service's file when the core library loads.
namespace journalrelayport {
// Adds the record to `svc_` when that is the runtime's redirection service itself (not a
// subclass, not another service) and answers true; false for any other object, whose `_AddLR`
// the agent calls by name. Needs the GIL.
using AddRecordFn = bool (*)(py::handle svc_, const JournalLinePtr& rec_);
void Fill(AddRecordFn addRecord_);
}  // namespace journalrelayport

}  // namespace qyr

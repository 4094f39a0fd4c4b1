// The API connector base `_CoreGateLink`, from which the lifecycle manager derives: the API
// lock its owner hands it (`__l`), the availability flag (`__bA`), its publication at and
// withdrawal from the access point `_CoreGateLinkAP`, and the guarded `FwCN` operations,
// which answer a neutral value (the lifecycle failures: the process-wide record's answer)
// while the API is not available and otherwise call the implementation's operation (the
// lifecycle manager's in C++ unless its class overrides it; an override or a stand-in by
// name) with the arguments unchanged. It logs nothing and checks no argument.
//
// The API lock is the owner's recursive host lock (`_PyRLock`): the availability test holds
// it for one read of the flag, a publication or withdrawal for the flag change, the access
// point's update and (a withdrawal with a time span) the sleep. A forwarded call runs with
// no lock held, so long joins hold up nobody. The lock and the flag are read once per
// operation; a clean-up meanwhile leaves an operation with its own reference, or none (not
// available). Owner-protected: only the owner's request with its pass cleans it up. The
// sleep is the module attribute `_JobKit`'s, read at each use.
#pragma once

#include <atomic>

#include <optional>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/coregatelinkface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/coregatelinkside.hpp"

namespace qyr {

class _CoreGateLink : public _ICoreGateLink {
 public:
  explicit _CoreGateLink(std::optional<int64_t> ppass_);
  ~_CoreGateLink() override;

  void _FwCNSetFwApiLock(py::object lock_);
  // Sets (or with bDisconnect_ removes) the connector and its lock at the access point,
  // under the lock, unless it is so already; a withdrawal with a time span (milliseconds)
  // then sleeps under the lock. Needs the connector's own Python object.
  void _FwCNPublishCoreGateLink(py::handle self_, bool bDisconnect_ = false,
                                py::handle disconnectSleepTimespanMS_ = py::none());
  bool _FwCNIsFwApiAvailable() const;
  // The same answer without the API lock: the flag is atomic and a withdrawal under way
  // has stored it already (the error-free query of every send reads it so).
  bool AvailableFlagNoLock() const { return !f_.Get(kL).is_none() && available_.load(); }
  py::object _FwCNApiLock() const { return f_.Get(kL); }
  py::object _FwCNAvailableFlag() const { return py::bool_(available_.load()); }

  // The guarded queries; `self_` is the connector's Python object.
  static py::object _FwCNIsLcErrorFree(py::handle self_);
  // The same for a connector that is exactly the runtime's lifecycle manager keeping the
  // members the query goes through (the connector's query, availability and the manager's
  // error-free query), without a look-up per member; none for any other.
  static std::optional<bool> OwnIsLcErrorFree(py::handle self_);
  static py::object _FwCNGetLcFailure(py::handle self_);
  static py::object _FwCNIsXTaskRunning(py::handle self_, py::handle xtUID_);
  static py::object FwCNGetXTask(py::handle self_, py::handle xtUID_);
  static py::object FwCNGetCurXTask(py::handle self_);
  static py::object FwCNGetCurRcTask(py::handle self_);
  static py::object FwCNStopQyrFW(py::handle self_);
  static py::object FwCNJoinQyrFW(py::handle self_);
  static py::object FwCNJoinTasks(py::handle self_, py::handle tasks_, py::handle timeout_);
  static py::object FwCNJoinProcesses(py::handle self_, py::handle procs_, py::handle timeout_);
  static py::object FwCNTerminateProcesses(py::handle self_, py::handle procs_);

  std::string _ToString() override { return std::string(); }
  // The connector's own clean-up: withdraw (no sleep), drop the lock, clear the flag, then
  // the base's hook.
  void _CleanUpByOwnerRequest() override;

 protected:
  // The connector's part of a clean-up, for implementations that override the hook.
  void _CoreGateLinkCleanUp();

 private:
  static constexpr size_t kL = 0;  // __l
  pyx::RefFields<1> f_;
  std::atomic<bool> available_{false};  // __bA; changed under the API lock
};

}  // namespace qyr

// The API connector base `_CoreGateLink`, in the form the lifecycle manager needs: the API
// lock its owner hands it, its publication at the access point `_CoreGateLinkAP`, the
// availability test and the guarded queries, which answer on their own while the connector
// is not published and otherwise call the implementation's operations (by attribute, so a
// C++ and a Python implementation answer alike).
//
// The API lock is the host's recursive lock of the owner (`_PyRLock`): the availability
// test holds it for one read of the published flag, the publication while it sets the
// access point. The lock and the flag are read once per operation; a clean-up meanwhile
// leaves an operation with its own reference, or none (not available).
#pragma once

#include <optional>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/coregatelinkface.hpp"

namespace qyr {

// Holds a host lock (its `acquire` and `release`, e.g. a `_PyRLock`) for a scope; none takes
// nothing. The release at the end never raises (a failure is reported as unraisable).
class HostLockHold {
 public:
  explicit HostLockHold(py::object lock_) : lock_(std::move(lock_)) {
    if (!this->lock_.is_none()) taken_ = pyx::Truth(this->lock_.attr("acquire")());
  }
  ~HostLockHold() {
    if (!taken_) return;
    try {
      lock_.attr("release")();
    } catch (py::error_already_set& e) {
      e.discard_as_unraisable("host lock release");
    }
  }
  HostLockHold(const HostLockHold&) = delete;
  HostLockHold& operator=(const HostLockHold&) = delete;
  bool owns() const { return taken_; }

 private:
  py::object lock_;
  bool taken_ = false;
};

class _CoreGateLink : public _ICoreGateLink {
 public:
  explicit _CoreGateLink(std::optional<int64_t> ppass_);
  ~_CoreGateLink() override;

  void _FwCNSetFwApiLock(py::object lock_);
  // Sets (or with bDisconnect_ removes) the connector and its lock at the access point,
  // under the lock. Needs the connector's own Python object.
  void _FwCNPublishCoreGateLink(py::handle self_, bool bDisconnect_ = false);
  bool _FwCNIsFwApiAvailable() const;
  py::object _FwCNApiLock() const { return f_.Get(kL); }

  // The guarded queries; `self_` is the connector's Python object.
  static py::object _FwCNIsLcErrorFree(py::handle self_);
  static py::object _FwCNGetLcFailure(py::handle self_);
  static py::object _FwCNIsXTaskRunning(py::handle self_, py::handle xtUID_);
  static py::object FwCNGetXTask(py::handle self_, py::handle xtUID_);
  static py::object FwCNGetCurXTask(py::handle self_);
  static py::object FwCNGetCurRcTask(py::handle self_);

  std::string _ToString() override { return std::string(); }
  // The connector's own clean-up: unpublish, drop the lock and the flag.
  void _CleanUpByOwnerRequest() override;

 protected:
  // The connector's part of a clean-up, for implementations that override the hook.
  void _CoreGateLinkCleanUp();

 private:
  static constexpr size_t kL = 0, kA = 1;  // __cal, __bA
  pyx::RefFields<2> f_;
};

}  // namespace qyr

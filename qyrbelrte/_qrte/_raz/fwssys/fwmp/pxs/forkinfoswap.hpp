// The two records that cross between a parent and its child process: the child's exit
// data (what the child hands back through its result token) and the data-exchange record
// (what the parent hands the child as the only start argument of its process target).
// Both are plain records without a lock: one thread at a time uses one record, under the
// GIL. Both pickle by their type and their fields, and a restore sets the fields directly.
// The garbage collector sees their references.
#pragma once

#include <optional>

#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forkterms.hpp"

namespace qyr {

// Exit code, exit data and transfer error id of one child.
class _ChildProcExitData {
 public:
  enum Field : size_t { kXc, kXd, kEi, kFieldCount };
  struct RestoreTag {};

  // Exit code 0, exit data none, error id eDontCare.
  _ChildProcExitData();
  explicit _ChildProcExitData(RestoreTag) {}

  py::object exitCode() const { return f_.Get(kXc); }
  // Stores an integer (a truth value and an integer member included); ignores anything else.
  void SetExitCode(py::handle xc_);
  py::object exitData() const { return f_.Get(kXd); }
  void SetExitData(py::object xd_) { f_.Set(kXd, std::move(xd_)); }
  // The stored object: a member of `_EPxsTXErrorID` unless a restore put another there.
  py::object errorID() const { return f_.Get(kEi); }
  // Stores a member of `_EPxsTXErrorID`; ignores anything else, a plain integer included.
  void SetErrorID(py::handle errID_);
  bool isProcessSucceeded() const;

  py::tuple SaveState() const;
  void RestoreState(py::tuple state_);

  // The exit data may lead back to the record (pyx::CollectorVisible).
  int _GcVisit(visitproc visit, void* arg) const { return f_.Visit(visit, arg); }
  void _GcClear() { f_.Clear(); }

 private:
  pyx::RefFields<kFieldCount> f_;
};

// Seed, token name, start arguments, size limit and exception-tracking switch of one child;
// valid exactly while its state is not none.
class _PxsDataExchange {
 public:
  enum class _ERteDataState : int32_t { eInit = 20, eAttachedToChild = 21 };
  enum Field : size_t { kSt, kBX, kA, kK, kT, kC, kP, kM, kFieldCount };
  static constexpr const char* kFieldNames[kFieldCount] = {"__st", "__bX", "__a", "__k",
                                                           "__t",  "__c",  "__p", "__m"};
  struct RestoreTag {};

  // Invalid (every field none) unless `rteSeed_` is a `_PxsSeed`; never raises.
  _PxsDataExchange(py::handle rteSeed_, py::handle rteTokenName_, py::handle maxSDSize_, py::handle bXcpTracking_);
  explicit _PxsDataExchange(RestoreTag) {}

  bool isValid() const { return !f_.IsNone(kSt); }
  py::object isXcpTrackingEnabled() const;
  py::object FieldValue(Field i_) const { return f_.Get(i_); }

  // Stores the positional arguments as a tuple and a copy of the keyword arguments while
  // the record is valid and in eInit; answers whether it did.
  bool _SetPStartArgs(py::args args_, py::kwargs kwargs_);
  // Moves a valid record in eInit to eAttachedToChild, turning its seed into this process's
  // and keeping a copy of the parent's; raises `_PxsException` (code eAttchToChildProcess)
  // when the record was attached before or the seed gives no copy. `self_` is the record.
  static void AttchToChildProcess(py::handle self_);
  void _CleanUp() { f_.Clear(); }
  // The text form ("" for an invalid record); `self_` is the record.
  static py::str ToString(py::handle self_);

  py::tuple SaveState() const;
  void RestoreState(py::tuple state_);

  // The start arguments may lead back to the record (pyx::CollectorVisible).
  int _GcVisit(visitproc visit, void* arg) const { return f_.Visit(visit, arg); }
  void _GcClear() { f_.Clear(); }

 private:
  std::optional<_ERteDataState> State() const;

  pyx::RefFields<kFieldCount> f_;
};

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_PxsDataExchange::_ERteDataState)

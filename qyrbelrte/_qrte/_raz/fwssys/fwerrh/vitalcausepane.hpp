// The failure cause view: the root cause of a lifecycle failure as the lifecycle hands it
// out. It holds its own clone of the fatal error (so it stays readable after the original
// is cleaned up), the failed component, whether the error is a foreign one, and who
// reported it (a runnable-driven task, a framework thread or a plain host thread, with the
// host thread's name and id). The lifecycle's failure record derives from it.
//
// Each holder has a view of its own. All members need the GIL.
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr {

class _VitalCausePane {
 public:
  // Keyword arguments of the constructor; none is validated.
  struct Args {
    py::object cid, ferr, bFFE, bRTT, thrdName, thrdID;
  };
  explicit _VitalCausePane(const Args& args_);
  virtual ~_VitalCausePane() = default;

  bool isValid() const { return !f_.IsNone(kC); }
  bool _isInvalid() const { return !isValid(); }
  bool isReportedByPyThread() const { return f_.IsNone(kBR); }
  bool isReportedByCoreJob() const;
  bool isReportedByCoreWorker() const;
  bool _isFFE() const;
  py::object dtaskUID() const { return FromClone("dtaskUID"); }
  py::object dtaskName() const { return FromClone("dtaskName"); }
  py::object errorMessage() const { return FromClone("message"); }
  // None for the anonymous code.
  py::object errorCode() const;
  py::object errorImpact() const { return FromClone("errorImpact"); }
  py::object lcCompID() const { return f_.Get(kCid); }
  py::object hostThreadID() const { return f_.Get(kId); }
  py::object hostThreadName() const { return f_.Get(kN); }
  py::object _feClone() const { return f_.Get(kC); }

  // The text forms; none while invalid.
  py::object _ToString(bool bVerbose_ = true) const;
  py::object asCompactString() const { return _ToString(false); }
  py::object asVerboseString() const { return _ToString(true); }
  py::object ToString() const { return _ToString(true); }

  void _UpdateTaskInfo(py::handle bRTT_, py::handle atsk_);
  void CleanUp();

  // The private fields as Python sees them, in declaration order.
  static constexpr const char* kFieldNames[] = {"__cid", "__c", "__bF", "__bR", "__id", "__n"};
  py::object Field(size_t i_) const { return f_.Get(i_); }

 private:
  py::object FromClone(const char* attr_) const;

  // In the order of the private names.
  enum : size_t { kCid, kC, kBF, kBR, kId, kN, kCount };
  pyx::RefFields<kCount> f_;
};

}  // namespace qyr

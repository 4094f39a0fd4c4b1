// Stand-in for the lifecycle manager's callback interface, which lies outside the runtime:
// the calls that the lifecycle guard makes into the manager (set-up, failure, shutdown
// request, final stop). An owner-protected `_RunVitalityDriver`, so that the manager that
// derives from it may write the phases of the run's history. Every call answers a neutral
// value (false, none for the failure callback) until a subclass overrides it: a C++ class,
// or a Python class through the trampoline (which receives the arguments by keyword).
#pragma once

#include <optional>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/runvitality.hpp"

namespace qyr {

class _TILcManager : public _RunVitalityDriver {
 public:
  explicit _TILcManager(std::optional<int64_t> ppass_) : _RunVitalityDriver(ppass_) {}
  ~_TILcManager() override;  // in the core library: one type for every module

  // The manager's whole set-up, run on the guard thread: true when it passed.
  virtual py::object _HMBS(py::object /*ppass_*/, py::object /*startOptions_*/, py::object /*mainXT_*/) {
    return py::bool_(false);
  }
  // A lifecycle failure that the guard has recorded; the guard ignores the answer.
  virtual py::object _TIFOnLcFailure(py::object /*failedCompID_*/, py::object /*frcError_*/, py::object /*atask_*/,
                                     bool /*bPrvRequestReply_*/) {
    return py::none();
  }
  // A pre-shutdown or shutdown request of the guard.
  virtual py::object _TIFOnLcShutdownRequest(py::object /*sdRequest_*/) { return py::bool_(false); }
  // The final stop, on the guard thread.
  virtual py::object _TIFFinalizeStopFW(bool /*bCleanUpVitalChief_*/) { return py::bool_(false); }
  // Each cycle of the guard's loop, on the guard thread: work that other threads left for
  // it (a failure notified off the guard thread).
  virtual void _TIFOnGuardCycle() {}

  std::string _ToString() override { return std::string(); }
};

template <class T = _TILcManager>
class PyTILcManagerT : public PyAbsSlotsObjectT<T> {
 public:
  using PyAbsSlotsObjectT<T>::PyAbsSlotsObjectT;
  py::object _HMBS(py::object ppass_, py::object startOptions_, py::object mainXT_) override {
    PYX_OVERRIDE_OBJECT(T, "_HMBS", T::_HMBS(ppass_, startOptions_, mainXT_), py::arg("ppass_") = ppass_,
                        py::arg("startOptions_") = startOptions_, py::arg("mainXT_") = mainXT_);
  }
  py::object _TIFOnLcFailure(py::object failedCompID_, py::object frcError_, py::object atask_,
                             bool bPrvRequestReply_) override {
    PYX_OVERRIDE_OBJECT(T, "_TIFOnLcFailure", T::_TIFOnLcFailure(failedCompID_, frcError_, atask_, bPrvRequestReply_),
                        py::arg("failedCompID_") = failedCompID_, py::arg("frcError_") = frcError_,
                        py::arg("atask_") = atask_, py::arg("bPrvRequestReply_") = bPrvRequestReply_);
  }
  py::object _TIFOnLcShutdownRequest(py::object sdRequest_) override {
    PYX_OVERRIDE_OBJECT(T, "_TIFOnLcShutdownRequest", T::_TIFOnLcShutdownRequest(sdRequest_),
                        py::arg("sdRequest_") = sdRequest_);
  }
  py::object _TIFFinalizeStopFW(bool bCleanUpVitalChief_) override {
    PYX_OVERRIDE_OBJECT(T, "_TIFFinalizeStopFW", T::_TIFFinalizeStopFW(bCleanUpVitalChief_),
                        py::arg("bCleanUpVitalChief_") = bCleanUpVitalChief_);
  }
  void _TIFOnGuardCycle() override { PYX_OVERRIDE(void, T, _TIFOnGuardCycle, ); }
};

}  // namespace qyr

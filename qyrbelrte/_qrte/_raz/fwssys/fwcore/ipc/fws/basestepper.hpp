// Runnable: the execution engine of a runnable-driven framework task. This form holds
// what the task profile needs of it: its kind, its link to an application task, which
// queue and run callbacks its class provides (found by name, as the full runnable finds
// them) and the binding of the task profile whose queues it takes over.
#pragma once

#include <memory>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"

namespace qyr {

class _AbsRunnable : public _AbsSlotsObject {
 public:
  // rblType_: an _ERblType member, none for eUserRbl; anything else is refused
  // (VFE_00091) and leaves the runnable invalid, as does doSkipSetup_. ruzarConn_ is the
  // application-task connection, kept, not owned. The other arguments are accepted and
  // not used by this form.
  _AbsRunnable(py::handle rblType_ = py::none(), py::handle ruzarConn_ = py::none(), py::handle rblXM_ = py::none(),
               py::handle runLogAlert_ = py::none(), py::handle txCard_ = py::none(), bool doSkipSetup_ = false);

  // The kind, none while the runnable is invalid.
  py::object _rblType() const { return t_.get(); }
  bool _isInvalid() const { return t_.get().is_none(); }
  py::object _utConn() const { return utc_.get(); }
  // The agent of the application task that the connection serves; none without one.
  py::object _utAgent() const;
  py::object _iqueue() const { return iq_.get(); }
  py::object _xqueue() const { return xq_.get(); }
  py::object _taskProfile() const { return tp_.get(); }

  // Whether the class of `self_` provides the callback of that name (false while the
  // runnable is invalid). The names are those of the runnable API.
  static bool ProvidesCallback(py::handle self_, const char* name_);
  static bool IsProvidingInternalQueue(py::handle self_);
  static bool IsProvidingExternalQueue(py::handle self_);
  static bool IsProvidingAutoManagedExternalQueue(py::handle self_);
  static bool IsProvidingRunExecutable(py::handle self_);

  // Binds the task profile and takes over its queues; none unbinds. Refusals are fatal
  // reports (VFE_00106 not valid, VFE_00107 a profile is bound, VFE_00109 the queues do
  // not match what the runnable provides).
  static void _RblSetTaskProfile(py::handle self_, py::handle fwtPrf_);

  void _CleanUp() override;
  std::string _ToString() override { return "_AbsRunnable"; }

 private:
  pyx::AnyThreadRef t_, utc_, iq_, xq_, tp_;
};

}  // namespace qyr

// The child-process agent `_XProcessAgent` (least form): the runtime object behind one
// public child-process object, made by the API gate. Its construction refuses while the
// multiprocessing subsystem is disabled, before the framework's start (the runtime policy
// not frozen yet) and while the child-process connection `_ForkLink` is not available;
// otherwise it creates its connection (given the agent itself) and copies the connection's
// names and number. The attach-state predicates and identity queries answer from that. The
// child-process manager's tear-down detaches it, recording the exit code eDetachedFromFW
// when none is known.
// The connection is reached by attribute of its module at each use.
//
// Lock: the agent's own host re-entrant lock `__l` (valid agents only), taken by the
// predicates before the connection's own.
#pragma once

#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/forkweaveface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forkterms.hpp"

namespace qyr {

class _XProcessAgent : public _AbsSlotsObject, public _IForkEnvoy {
 public:
  // The fields, in the order of the class's attribute list.
  enum Field : size_t { kPn, kL, kPan, kPid, kUid, kPxc, kPsd, kXpc, kTst, kPxcp, kFieldCount };
  static constexpr const char* kFieldNames[kFieldCount] = {"__pn",  "__l",   "__pan", "__pid", "__uid",
                                                           "__pxc", "__psd", "__xpc", "__tst", "__pxcp"};

  // The refusals that need no Python object of the agent; `Attach` does the rest.
  _XProcessAgent();
  // Creates the connection with `self_` and keeps it when it is valid.
  void Attach(py::handle self_, py::handle target_, py::handle aliasn_, py::handle pname_, py::handle maxSDSize_);

  bool isInvalid() const { return f_.IsNone(kUid); }
  bool _isAttachedToFW();
  bool _isStarted();
  bool _isTerminated();
  py::object FieldValue(Field i_) const { return f_.Get(i_); }
  // The connection's current state recorded when terminal; the held end state without one.
  py::object UpdateTermState();
  void _DetachFromFW();

  void _CleanUp() override;
  // No text form in this form of the class.
  std::string _ToString() override { return std::string(); }

 private:
  // The answer of a predicate: `started_` chooses which.
  bool StateQuery(bool started_);

  bool linkable_ = false;  // the refusals of the construction passed
  pyx::RefFields<kFieldCount> f_;
};

}  // namespace qyr

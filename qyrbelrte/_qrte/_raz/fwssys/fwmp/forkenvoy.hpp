// The child-process agent `_XProcessAgent`: the runtime object behind one public
// child-process object, made by the API gate for eCreatePA. Its construction refuses while
// the multiprocessing subsystem is disabled, before the framework's start (the runtime
// policy not frozen yet) and while the child-process connection `_ForkLink` is not
// available; otherwise it creates its connection (given the agent itself) and copies the
// connection's names and number. It forwards start, join and terminate to the connection,
// records how the child ended (`_OnPTerminated`, called back by the connection's state
// decoding) and answers its queries from what it recorded once the connection is gone. The
// child-process manager's tear-down detaches it (`_DetachFromFW`).
// The connection's members are reached in C++ where the connection is the runtime's
// `_ForkLink` whose class keeps them; another object (a test's double) is asked by name.
//
// Lock: the agent's own host re-entrant lock `__l` (valid agents only), taken before the
// connection's mutex; the connection's callback takes it again on the same thread. No lock
// is held across the connection's construction: the connection registers with the
// child-process manager, whose purge asks the agents under its table lock. Until the
// construction is complete the agent answers attached, not started and not terminated
// (without lock), so the purge keeps its entry, and a detach that arrives meanwhile is
// carried out when the construction completes.
#pragma once

#include <atomic>
#include <memory>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/forkweaveface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/forkcondition.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forkterms.hpp"

namespace qyr {

namespace forkends {
class ChildEnd;
}

class _XProcessAgent : public _AbsSlotsObject, public _IForkEnvoy {
 public:
  // The fields, in the order of the class's attribute list.
  enum Field : size_t { kPn, kL, kPan, kPid, kUid, kPxc, kPsd, kXpc, kTst, kPxcp, kFieldCount };
  static constexpr const char* kFieldNames[kFieldCount] = {"__pn",  "__l",   "__pan", "__pid", "__uid",
                                                           "__pxc", "__psd", "__xpc", "__tst", "__pxcp"};

  _XProcessAgent() = default;
  // The construction: the refusals, then the connection made with `self_`.
  void Construct(py::handle self_, py::handle target_, py::handle aliasn_, py::handle pname_, py::handle maxSDSize_);

  bool isInvalid() const { return f_.IsNone(kUid); }
  py::object FieldValue(Field i_) const { return f_.Get(i_); }

  // ---- attach state and state queries ----------------------------------------------------
  bool _isAttachedToFW();
  bool _isStarted();
  bool _isTerminated();
  bool _isRunning();
  bool _isDone();
  bool _isFailed();
  bool _isTerminatedByCmd();
  // The connection's current state recorded when terminal; the held end state without one.
  // The caller holds `__l`.
  py::object UpdateTermState();

  // ---- exit data -------------------------------------------------------------------------
  py::object _xprocessExitCode();
  py::object _xprocessExitCodeAsStr();
  py::object _xprocessSuppliedData();
  py::object _xprocessException();

  // ---- interface operations --------------------------------------------------------------
  void _OnPTerminated(py::handle tst_, py::handle xc_, py::handle sd_);
  void _DetachFromFW();

  // ---- start, join, terminate ------------------------------------------------------------
  bool _Start(py::args args_, py::kwargs kwargs_);
  // True once the child's end is held and its process has ended (reaped), within the time.
  bool _Join(py::handle maxWTime_);
  bool _Terminate();

  // ---- a child that still ran when its end was decoded (terminated by command) -----------
  // Kept by the connection's decoding before it records the end.
  void KeepChildEnd(std::shared_ptr<forkends::ChildEnd> end_);
  // The child's end is decoded but its process has not ended yet (looks without waiting).
  bool EndPending();
  // An end state is recorded.
  bool HoldsEnd() const { return !f_.IsNone(kTst); }

  void _CleanUp() override;
  std::string _ToString() override;

 private:
  // The answer of a state query: `pred_` of the held end state, else of the current one
  // (`none_` when there is none).
  bool StateQuery(bool (*pred_)(_EPState), bool none_);
  // A field under the agent's lock (none for an invalid agent).
  py::object Locked(Field i_);

  // The kept end, under `__l`; let go of once it has ended.
  std::shared_ptr<forkends::ChildEnd> HeldEnd();
  void LetGoOfEnd(const std::shared_ptr<forkends::ChildEnd>& end_);

  pyx::RefFields<kFieldCount> f_;
  std::shared_ptr<forkends::ChildEnd> end_;  // under `__l`
  std::atomic<bool> constructing_{false};
  std::atomic<bool> detachPending_{false};
};

}  // namespace qyr

// Child-process agent (least form): the runtime agent of one child process, as the
// child-process manager reads it. It makes its connection (which registers the process
// with the manager), answers whether it is attached to the framework and, from the state
// its connection reports (kept once terminated), whether the process started or ended, and
// is detached by the manager's tear-down, recording the exit code eDetachedFromFW when none
// is known. This form starts no process. Valid until cleaned up; its own lock guards its
// fields and is held while it asks its connection. Members need the GIL.
#pragma once

#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/forkweaveface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"

namespace qyr {

class _XProcessAgent : public _AbsSlotsObject, public _IForkEnvoy {
 public:
  _XProcessAgent() = default;

  void ConstructAgent(py::handle self_, py::handle target_, py::handle aliasn_, py::handle pname_,
                      py::handle maxSDSize_);

  bool isValid() const { return valid_; }
  bool _isAttachedToFW();
  bool _isStarted() { return StateFlag("isPStarted"); }
  bool _isTerminated() { return StateFlag("isPTerminated"); }
  py::object _xprocessPID() const { return f_.Get(kPid); }
  py::object _xprocessExitCode() const { return f_.Get(kXc); }
  py::object Connection() const { return f_.Get(kXpc); }
  void _DetachFromFW();

  std::string _ToString() override { return std::string(); }
  void _CleanUp() override;

 private:
  // The state the connection reports now (the end state once one was seen), none without.
  py::object UpdateTermState();
  bool StateFlag(const char* name_);

  static constexpr size_t kXpc = 0, kTst = 1, kXc = 2, kPid = 3;
  pyx::RefFields<4> f_;  // __xpc, __tst, __pxc, __pid
  _RecursiveLockNoGil l_;  // __l
  bool valid_ = false;
};

}  // namespace qyr

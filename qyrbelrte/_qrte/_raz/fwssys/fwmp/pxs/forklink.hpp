// Child-process connection (least form): the parent-side connection of one child-process
// agent, as the child-process manager and the agent use it. It holds its agent and its
// process unique id (negative until the manager has registered it) and registers itself
// with the manager injected at class level when it is made, cleaning itself up when the
// registration leaves it without lifecycle proxy. This form starts no host process: its
// state query answers none. Valid while it holds its mutex. Members need the GIL.
//
// The class-level manager slot is filled and emptied by `_ClsDepInjection` with the access
// key of the class (`forklink::AccessKey()`, the identity of the Python class, which the
// IPC deputy derives the same way); once emptied it holds the withdrawn manager's identity
// number.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/forkweaveface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalbrokeruser.hpp"

namespace qyr {

class _Mutex;

class _ForkLink : public _VitalBrokerUser, public _IXProcConn {
 public:
  _ForkLink() = default;

  // `xpa_` must be a child-process agent; otherwise the connection stays invalid.
  void ConstructLink(py::handle self_, py::handle xpa_);

  bool isValid() const { return Mutex() != nullptr; }
  py::object _xprocessAgent() const { return a_.Get(0); }
  // The names given at construction, none where none was given.
  void SetNames(py::handle pname_, py::handle aliasn_) {
    n_.Set(0, py::reinterpret_borrow<py::object>(pname_));
    n_.Set(1, py::reinterpret_borrow<py::object>(aliasn_));
  }
  py::object _processName() const { return n_.Get(0); }
  py::object _processAliasName() const { return n_.Get(1); }
  // The confirmed process unique id, 0 while it is not confirmed (or invalid).
  int64_t _xprocessUID() const;
  int64_t StoredUID() const { return u_.load(std::memory_order_acquire); }
  void _ConfirmPUID();
  py::object _GetPState();
  // Forgets the agent and cleans the connection up; the state it ended in (none here).
  py::object _DetachFromFW(py::handle self_);
  void _CleanUp() override;

  static bool _ClsDepInjection(py::handle dinjCmd_, py::handle ak_, py::handle pmi_);
  // A process manager is installed in the class slot.
  static bool _IsAvailable();
  static py::object ManagerSlot();

 private:
  std::shared_ptr<_Mutex> Mutex() const;

  std::atomic<int64_t> u_{0};
  pyx::RefFields<1> a_;   // __a
  pyx::RefFields<2> n_;   // process name, alias name
  mutable std::mutex fm_;  // leaf: guards the pointer `ma_` only
  std::shared_ptr<_Mutex> ma_;
  pyx::ForkLock<std::mutex> fmFork_{fm_, pyx::EForkLock::eWhole};
};

namespace forklink {
// The access key of the connection class.
int64_t AccessKey();
}  // namespace forklink

}  // namespace qyr

// Child-process connection `_ForkLink`: the parent-side connection of one child-process
// agent. Its construction checks the request, takes a process number (2000 + index),
// creates the result token, the data-exchange record, the target wrapper
// `_XProcessTarget` and an unstarted host process object (`multiprocessing.Process` of the
// start method in force, daemon off) and registers itself with the child-process manager
// installed in the class slot. It starts, terminates, detaches and joins the child and
// decodes the child's end from liveness, token and exit code, telling its agent. Valid
// exactly while it holds its mutex `__ma`; the clean-up empties it first.
//
// The fields are Python objects (host process, token, record, state object, agent); the
// runtime's own are reached in C++ where their class keeps the member, a double or a
// replacement by name (`forklink_detail.hpp`); the private fields read and write as the
// host's private names.
//
// Lock order: the agent's lock, then `__ma` (recursive; the state decoding calls the
// agent's `_OnPTerminated` under it, on the thread that holds the agent's lock already),
// then the state object's mutex and, at a registration during the start, the manager's
// locks. A decoding that finds the child's end gives `__ma` back while it reads, unpickles
// and reports; meanwhile it is the connection's decoder, and another caller waits for it
// (the event `idle_`) holding no lock of the connection. Identity queries, `_ConfirmPUID`
// and the join take no lock; the join waits on the process's end holding none.
//
// The class-level manager slot `__pmi` (none: empty; a manager: installed; an integer:
// retired) is filled and emptied by `_ClsDepInjection` with the access key of the class
// (`forklink::AccessKey()`, the identity of the Python class, which the IPC deputy derives
// the same way); a retired slot stays retired for the process.
//
// `_XProcessTarget` is what the host runs in the child: it attaches the record, opens the
// token, calls the application's target with the start arguments, writes the outcome and
// ends the child with a transfer error id as exit code. It takes no runtime lock and logs
// nothing. It pickles by its module path with the application's target.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/forkweaveface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/vitalbrokeruser.hpp"

namespace qyr {

class _Mutex;

class _ForkLink : public _VitalBrokerUser, public _IXProcConn {
 public:
  // The Python fields, in the order of the class's attribute list (`__ma` is kept apart).
  enum Field : size_t { kU, kN, kAn, kH, kSt, kDx, kT, kA, kFieldCount };
  static constexpr const char* kFieldNames[kFieldCount] = {"__u", "__n", "__an", "__h", "__st", "__dx", "__t", "__a"};

  _ForkLink() { idle_.Set(); }

  // The construction; a refused one leaves the connection invalid (never raises for a
  // refused request).
  void ConstructLink(py::handle self_, py::handle xpa_, py::handle target_, py::handle aliasn_, py::handle pname_,
                     py::handle maxSDSize_);

  bool isValid() const { return Mutex() != nullptr; }
  std::shared_ptr<_Mutex> Mutex() const;
  py::object FieldValue(Field i_) const { return f_.Get(i_); }
  void SetField(Field i_, py::object v_) { f_.Set(i_, std::move(v_)); }

  // ---- identity (no lock) ----------------------------------------------------------------
  py::object _xprocessAgent() const { return f_.Get(kA); }
  py::object _processPID() const;
  py::object _processName() const { return isValid() ? f_.Get(kN) : py::none(); }
  py::object _processAliasName() const { return isValid() ? f_.Get(kAn) : py::none(); }
  py::object _xprocessUID() const;
  void _ConfirmPUID();

  // ---- start, state, terminate, detach, join -------------------------------------------
  py::object _GetPState(py::handle self_);
  bool _StartProcess(py::handle self_, py::args args_, py::kwargs kwargs_);
  bool _TerminateProcess(py::handle self_);
  py::object _DetachFromFW(py::handle self_);
  bool _JoinProcess(py::handle timeout_);
  // `__GetPState`: the state decoding in one go; the caller holds `__ma`.
  py::object DecodeState(bool bTermByCmd_);

  // ---- host process --------------------------------------------------------------------
  // `__FetchExitCode`: (alive, exit code) of a host process object.
  static py::tuple FetchExitCode(py::handle hproc_);
  // `__CloseHostProc`: (false, none) on an invalid connection or without a host process.
  py::tuple CloseHostProc(bool bWait_);

  // ---- clean-up and text ---------------------------------------------------------------
  // `_CleanUp(bSkipMtx_)`: the body, on a valid connection only, then the bases' parts.
  void CleanUpLink(bool bSkipMtx_);
  void _CleanUp() override { CleanUpLink(false); }
  // None on an invalid connection.
  py::object ToStringLink() const;
  std::string _ToString() override;

  // ---- class level ---------------------------------------------------------------------
  static bool _ClsDepInjection(py::handle dinjCmd_, py::handle ak_, py::handle pmi_);
  // The slot is neither empty nor retired.
  static bool _IsAvailable();
  // `__IsUnAvailable`, `__IsPMISet`, `__pmiInst`: empty or retired; holds a manager; that
  // manager or none.
  static bool IsUnAvailable();
  static bool IsPMISet();
  static py::object PmiInst();
  static py::object ManagerSlot();
  // The slot set as a class attribute is (tests put it back so).
  static void SetManagerSlot(py::object pmi_);

 private:
  // The terminal clean-up sequence of the state query, terminate and detach, after the
  // mutex was given back: the object base's clean-up, then the mutex's own.
  void EndAfterMutex(const std::shared_ptr<_Mutex>& ma_);
  // The message prefix of the join and the decoding (the process label filled in).
  std::string MessagePrefix() const;
  std::string ProcessLabel() const;
  // The same from the fields as they are held, also while the connection is cleaned up.
  std::string HeldLabel() const;
  // The close proper (steps after the validity test): takes `__h` out and probes.
  py::tuple CloseProper(bool bWait_);
  void SetMutex(std::shared_ptr<_Mutex> ma_);

  // What a decoding takes out of the connection under `__ma` to finish it without.
  struct EndWork;
  // The decoding's first step, under `__ma`: the state to answer, or none with `w_.claimed`
  // (finish it) or `w_.busy` (another thread is finishing one: wait for it and ask again).
  py::object BeginDecode(bool bTermByCmd_, EndWork& w_);
  // Reads, unpickles and reports without `__ma` (taken by nobody on this call's behalf), then
  // stores the end and tells the agent under `ma_`; answers the new state.
  py::object FinishDecode(const std::shared_ptr<_Mutex>& ma_, EndWork& w_);
  // Waits until no decoding is under way (GIL given up; Ctrl+C raises on the main thread).
  void WaitDecodeIdle();
  // After a decode step: false while another thread decodes (waited for: the caller tries
  // again); else the claimed decode finished and a terminated child's link cleaned up.
  bool SettleDecode(const std::shared_ptr<_Mutex>& ma_, EndWork& w_, py::object& state_);

  pyx::RefFields<kFieldCount> f_;
  // The thread that finishes a decoding without `__ma` (0: none), and its end.
  std::atomic<unsigned long> decoder_{0};
  pyx::Event idle_;
  mutable std::mutex fm_;  // leaf: guards the pointer `ma_` only
  std::shared_ptr<_Mutex> ma_;
  pyx::ForkLock<std::mutex> fmFork_{fm_, pyx::EForkLock::eWhole};
};

// The callable that the host runs in the child: the application's target, or none.
class _XProcessTarget {
 public:
  explicit _XProcessTarget(py::object hpTarget_) { t_.Set(0, std::move(hpTarget_)); }

  bool isValid() const { return !t_.IsNone(0); }
  py::object target() const { return t_.Get(0); }
  // The child's run; ends by raising the host's system exit with the exit code.
  [[noreturn]] void Run(py::handle rteDX_);

  // The target may lead back to the wrapper (pyx::CollectorVisible).
  int _GcVisit(visitproc visit, void* arg) const { return t_.Visit(visit, arg); }
  void _GcClear() { t_.Clear(); }

 private:
  pyx::RefFields<1> t_;  // __t
};

namespace forklink {
// The access key of the connection class.
int64_t AccessKey();
// The injection's effect on the manager slot, without the key (the class need not be
// loaded: the slot is C++ state the class reads).
bool InjectSlot(py::handle dinjCmd_, py::handle pmi_);
}  // namespace forklink

}  // namespace qyr

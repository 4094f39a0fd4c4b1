// Runnable-driven framework task: the framework task that runs a runnable, on a host
// thread of its own (a `threading.Thread` whose target is the task's thread body) or
// synchronously on a running host thread that it encloses. The framework's main task
// derives from it in C++; its hooks are virtual.
//
// The runnable, the profile, the badge and the error record are reached through typed
// references: C++ while their class keeps the runtime's member, by name otherwise, so that
// classes written in Python answer alike. Locks: the API mutex
// `__ma`, the data mutex `__md` (the task is valid exactly while it has one) and the
// state mutex `_tstMtx`; `__ma` or `__md` comes before `_tstMtx`, and no lock of the task
// is held while a host thread starts, a task runs synchronously, a join waits or the
// runnable runs. Every member needs the GIL; every wait releases it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/basecorejob.hpp"

namespace qyr {

class _CoreJob : public _AbsCoreJob {
 public:
  // Steps A1 and A2: every field none, the base initialised. The construction proper
  // needs the task's Python object (Construct).
  _CoreJob() = default;
  ~_CoreJob() override;

  // The construction proper. A refused construction is reported and leaves the task
  // cleaned up, invalid and without badge; nothing is raised of its own.
  void Construct(py::handle self_, py::handle fwtPrf_, py::handle rbl_, py::handle taskName_, py::handle rmask_,
                 py::handle delayedStartMS_, py::handle enclHThrd_, py::handle bASEnclHThrd_, bool bCoreHead_,
                 py::handle args_, py::handle kwargs_, py::handle tpAttrs_);

  // The factory of the task manager: none after a refusal or a failed construction.
  static py::object _CreateTask(py::handle fwtPrf_, py::handle rbl_, py::handle taskName_, py::handle rmask_,
                                py::handle enclHThrd_, py::handle bASEnclHThrd_, py::handle delayedStartMS_,
                                py::handle args_, py::handle kwargs_, py::handle tpAttrs_);

  // ---- the interface's properties -------------------------------------------------------
  bool _isInvalid() override;
  py::object _tdMtx() override;
  py::object _dxUnit() override { return f_.Get(kR); }
  // Python answers none without runnable; C++ callers get false then.
  bool _hpKA() override;
  py::object HpKA();
  py::object _xcard() override;
  bool _isAutoStartEnclHThrdEnabled() override;
  py::object _daprofile() override;
  py::object sendOperator() override;
  py::object _xrNumber() override;
  std::string _logPrefixCtr();
  py::object _dtaskProfile() { return f_.Get(kTP); }

  // ---- hooks ----------------------------------------------------------------------------
  py::object _IncEuRNumber() override;
  void CountRun() override;
  py::object _PropagateVitalBroker(py::object vitalBroker_) override;
  py::object _GetLcCompID() override;
  py::object _StartTask(py::object semStart_, py::object tskOpPCheck_, py::object curTask_) override;
  py::object _StopTask(py::object bCancel_, py::object semStop_, py::object tskOpPCheck_, py::object curTask_) override;
  py::object _JoinTask(py::object timeout_, py::object tskOpPCheck_, py::object curTask_) override;
  _ETaskSelfCheckResultID _PcSelfCheck() override;
  virtual py::object _CreateCeaseTLB(bool bEnding_ = false);
  void _CleanUp() override;

  // ---- private members (Python: `_CoreJob__...`) ---------------------------------------
  // Runs the task on the calling thread to its end; answers whether it ran (false after
  // the refusal of a host thread that is not alive or not the calling thread).
  bool SyncStart();
  void CleanUpOnCtorFailure(py::handle tskError_, py::handle terrCIF_, py::handle tskBadge_, py::handle fwtPrf_,
                            py::handle ma_, py::handle md_);
  std::string LogPrefix();
  py::object ResourceTimer();
  // The pending start semaphore (`__s`), the own-profile flag (`__bA`) and the API mutex.
  py::object PendingStartSem() { return f_.Get(kS); }
  bool OwnsProfile() const;
  py::object ApiMutex() { return f_.Get(kMA); }

 protected:
  enum : size_t { kMA, kMD, kTP, kR, kS, kCount };
  pyx::RefFields<kCount> f_;

 private:
  // Takes the pending start semaphore out of `__s` under the state mutex and gives it:
  // a starter that waits on it must not wait for ever.
  void GivePendingStart();
  void CompleteRuntimeIDs();
  void SetEndState();
  void MarkFailed();
  // The construction's argument check: (task state, profile), both none after a refusal.
  std::pair<py::object, py::object> CheckArgs(py::handle self_, py::handle fwtPrf_, py::handle rbl_,
                                              py::handle taskName_, py::handle rmask_, py::handle delayedStartMS_,
                                              py::handle enclHThrd_, py::handle bASEnclHThrd_, py::handle args_,
                                              py::handle kwargs_, py::handle tpAttrs_);
  // The host thread's target.
  void HostThreadBody() override;

  std::atomic<bool> bA_{false};
};

// Trampoline: Python subclasses reach the hooks like the abstract task's.
template <class T = _CoreJob>
class PyCoreJobT : public PyAbsCoreJobT<T> {
 public:
  using PyAbsCoreJobT<T>::PyAbsCoreJobT;
  py::object _CreateCeaseTLB(bool bEnding_) override {
    PYX_OVERRIDE_OBJECT(T, "_CreateCeaseTLB", T::_CreateCeaseTLB(bEnding_), py::arg("bEnding_") = bEnding_);
  }
};

}  // namespace qyr

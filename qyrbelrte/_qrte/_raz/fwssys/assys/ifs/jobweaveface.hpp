// Task interfaces: the configuration of an application task, the execution unit, the
// application task with its task object and agent, the task's connection, and the task
// manager as the lifecycle side sees it. No state.
//
// The members of `_ITTMgr` are C++ virtuals (the task manager implements them in C++, and
// C++ callers reach a Python override through the trampoline). The connection's members
// that the tasks, the lifecycle and the logging read are C++ virtuals too, so those parts
// reach the application tasks' connection without naming its class; a typed reference
// (`pyx::Hop<_IUTaskConn>`, `HopKind::kVirtual`) calls them only while the member found is
// bound C++, and a Python definition is called by name. The other interfaces
// declare their members in Python only (pyxface.hpp): implementations bind or define
// members of the same names and callers reach them by attribute, so C++ and Python
// implementations answer alike. `_IXTask` and `_IUTAgent` derive from the front end's task
// interface: they are Python classes made when the module loads.
#pragma once

#include <cstdint>
#include <memory>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr {

class _JobTimeSheet;  // fwcore/ipc/tsk/jobtimesheet.hpp

// The configuration of an application task.
class _ITaskConfig {
 public:
  virtual ~_ITaskConfig() = default;
};

// The connection of an application task to the framework task that runs it.
class _IUTaskConn {
 public:
  virtual ~_IUTaskConn() = default;

  // What the interface's own members answer (none; a none reads as false).
  virtual bool _isUTConnected() { return false; }
  virtual py::object _taskUID() { return py::none(); }
  virtual py::object _taskConfig() const { return py::none(); }
  virtual py::object _utAgent() { return py::none(); }
  virtual void _IncEuRNumber() {}
  virtual bool _UpdateUTD(py::handle) { return false; }
  // The update from the state hook of the runtime's own task that has just written the
  // state of code `state_` into `holder_` (the connection may take them as given).
  virtual bool UpdateUTDWritten(py::handle atask_, py::handle /*holder_*/, int32_t /*state_*/) {
    return _UpdateUTD(atask_);
  }
  virtual py::object _xCard() const { return py::none(); }
  virtual void _DisconnectRUzar(bool) {}
  // Not members of the interface in Python: reached in C++ only where the class found binds them.
  virtual py::object _currentError() { return py::none(); }
  virtual bool _ClearCurrentError() { return false; }
  // The timing card as held in C++ by the runtime's own connection (null otherwise).
  virtual std::shared_ptr<_JobTimeSheet> HeldCard() const { return nullptr; }
  // The bound class of the runtime's own connection, which tells the task manager of its
  // disconnect (null for any other).
  virtual PyTypeObject* NotifyingClass() const { return nullptr; }
};

// The execution unit: a runnable or an application task.
class _IXUnit {
 public:
  _IXUnit() = default;
  virtual ~_IXUnit();
};

// The runtime side of an application task.
class _IAppJob : public _IXUnit {
 public:
  _IAppJob() = default;
  ~_IAppJob() override;
};

class _ITTMgr {
 public:
  _ITTMgr() = default;
  virtual ~_ITTMgr();

  virtual py::object _HMDivCH();
  virtual py::object _GetCurTask(py::object bAutoEncl_);
  virtual py::object _GetXTasks(py::object bRunningOnly_, py::object bJoinableOnly_, py::object bUID_,
                                py::object lstUIDs_);
  virtual py::object _GetProxyInfoReplacementData();
  virtual py::object _GetTaskErrorByTID(py::object taskID_);
  virtual py::object _SetLcMonitorImpl(py::object vitalWatchCore_);
  virtual py::object _InjectVitalBroker(py::object vitalBroker_);
  virtual py::object _StopAllTasks(py::object bCleanupStoppedTasks_, py::object lstSkipTaskIDs_);
  virtual py::object _HMDivCB(py::object frcTask_);
  virtual py::object _AddTaskEntry(py::object taskInst_, py::object bRemoveAutoEnclTE_);
  virtual py::object _DetachTask(py::object taskInst_, py::object cleanup_);
};

// Trampoline: Python overrides receive the arguments by keyword.
template <class T = _ITTMgr>
class PyITTMgrT : public T {
 public:
  using T::T;
  py::object _HMDivCH() override { PYX_OVERRIDE_OBJECT(T, "_HMDivCH", T::_HMDivCH()); }
  py::object _GetCurTask(py::object bAutoEncl_) override {
    PYX_OVERRIDE_OBJECT(T, "_GetCurTask", T::_GetCurTask(bAutoEncl_), py::arg("bAutoEncl_") = bAutoEncl_);
  }
  py::object _GetXTasks(py::object bRunningOnly_, py::object bJoinableOnly_, py::object bUID_,
                        py::object lstUIDs_) override {
    PYX_OVERRIDE_OBJECT(T, "_GetXTasks", T::_GetXTasks(bRunningOnly_, bJoinableOnly_, bUID_, lstUIDs_),
                        py::arg("bRunningOnly_") = bRunningOnly_, py::arg("bJoinableOnly_") = bJoinableOnly_,
                        py::arg("bUID_") = bUID_, py::arg("lstUIDs_") = lstUIDs_);
  }
  py::object _GetProxyInfoReplacementData() override {
    PYX_OVERRIDE_OBJECT(T, "_GetProxyInfoReplacementData", T::_GetProxyInfoReplacementData());
  }
  py::object _GetTaskErrorByTID(py::object taskID_) override {
    PYX_OVERRIDE_OBJECT(T, "_GetTaskErrorByTID", T::_GetTaskErrorByTID(taskID_), py::arg("taskID_") = taskID_);
  }
  py::object _SetLcMonitorImpl(py::object vitalWatchCore_) override {
    PYX_OVERRIDE_OBJECT(T, "_SetLcMonitorImpl", T::_SetLcMonitorImpl(vitalWatchCore_),
                        py::arg("vitalWatchCore_") = vitalWatchCore_);
  }
  py::object _InjectVitalBroker(py::object vitalBroker_) override {
    PYX_OVERRIDE_OBJECT(T, "_InjectVitalBroker", T::_InjectVitalBroker(vitalBroker_),
                        py::arg("vitalBroker_") = vitalBroker_);
  }
  py::object _StopAllTasks(py::object bCleanupStoppedTasks_, py::object lstSkipTaskIDs_) override {
    PYX_OVERRIDE_OBJECT(T, "_StopAllTasks", T::_StopAllTasks(bCleanupStoppedTasks_, lstSkipTaskIDs_),
                        py::arg("bCleanupStoppedTasks_") = bCleanupStoppedTasks_,
                        py::arg("lstSkipTaskIDs_") = lstSkipTaskIDs_);
  }
  py::object _HMDivCB(py::object frcTask_) override {
    PYX_OVERRIDE_OBJECT(T, "_HMDivCB", T::_HMDivCB(frcTask_), py::arg("frcTask_") = frcTask_);
  }
  py::object _AddTaskEntry(py::object taskInst_, py::object bRemoveAutoEnclTE_) override {
    PYX_OVERRIDE_OBJECT(T, "_AddTaskEntry", T::_AddTaskEntry(taskInst_, bRemoveAutoEnclTE_),
                        py::arg("taskInst_") = taskInst_, py::arg("bRemoveAutoEnclTE_") = bRemoveAutoEnclTE_);
  }
  py::object _DetachTask(py::object taskInst_, py::object cleanup_) override {
    PYX_OVERRIDE_OBJECT(T, "_DetachTask", T::_DetachTask(taskInst_, cleanup_), py::arg("taskInst_") = taskInst_,
                        py::arg("cleanup_") = cleanup_);
  }
};

}  // namespace qyr

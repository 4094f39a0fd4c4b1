// Task interfaces: the internal view of the task manager through which lifecycle code and
// the lock base use it, the execution-unit interface, and the interfaces of an application
// task's configuration, its connection and its agent as far as the thread profile and the
// runnable read them. No state; every
// member answers none until an implementation overrides it (a C++ subclass, or a Python
// subclass through the trampoline or with its own properties).
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr {

// The configuration of an application task (its queries answer none here).
class _ITaskConfig {
 public:
  virtual ~_ITaskConfig() = default;
};

// The connection of an application task (its agent is none here). The agent's interfaces
// `_IXTask` and `_IUTAgent` derive from the front end's task interface: they are Python
// classes made when the module loads.
class _IUTaskConn {
 public:
  virtual ~_IUTaskConn() = default;
};

// The execution-unit interface. Its queries and operations are declared in Python only
// (each answers none); runnables and application tasks bind their own, and callers reach
// them by attribute, so C++ and Python implementations answer alike.
class _IXUnit {
 public:
  _IXUnit() = default;
  virtual ~_IXUnit();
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

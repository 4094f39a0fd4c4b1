// Abstract interface of the task manager implementation: the operations that the task
// manager's public face hands every request to. No state; every operation answers none
// until an implementation (a C++ subclass, or a Python subclass through the trampoline)
// overrides it. Arguments pass unchanged, as Python objects.
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr {

// Every operation has a body, so the class can be instantiated and a subclass may override just a
// part of it. Parameters and results are all py::object, which lets an implementation answer with
// a value of its own type or None, but also means that callers need the GIL. A new operation needs
// three edits: the declaration here, its default in the .cpp file and an override in the
// trampoline, without which Python subclasses are not reached from C++.
class _ITMgrImpl {
 public:
  _ITMgrImpl() = default;
  // Virtual, so that deleting an implementation through a pointer to this interface runs the
  // implementation's own destructor.
  virtual ~_ITMgrImpl();

  virtual py::object _isTMgrAvailable();
  virtual py::object _IsCurTask(py::object taskID_);
  // Eleven parameters of one type: the compiler cannot notice two swapped arguments, so callers
  // have to keep this order exactly.
  virtual py::object _CreateTask(py::object fwtPrf_, py::object rbl_, py::object taskName_, py::object enclHThrd_,
                                 py::object rmask_, py::object delayedStartMS_, py::object args_, py::object kwargs_,
                                 py::object tpAttrs_, py::object bStart_, py::object tskOpPCheck_);
  // The order differs from _CreateTask: bStart_ is the fifth parameter here and the tenth there,
  // and utConn_ takes the second place, where _CreateTask has rbl_.
  virtual py::object _CreateThread(py::object fwthrdPrf_, py::object utConn_, py::object taskName_,
                                   py::object enclHThrd_, py::object bStart_, py::object thrdTgtCIF_,
                                   py::object args_, py::object kwargs_, py::object tpAttrs_,
                                   py::object tskOpPCheck_);
  virtual py::object _GetCurJobEmblem();
  virtual py::object _GetTask(py::object taskID_, py::object bDoWarn_);
  virtual py::object _GetTaskID(py::object taskName_);
  virtual py::object _GetJobEmblem(py::object taskID_, py::object bDoWarn_);
  virtual py::object _GetTaskError(py::object taskID_);
  virtual py::object _StartTask(py::object taskID_, py::object tskOpPCheck_);
  // Two flags stand side by side, bCancel_ before bRemoveTask_; a swap would compile without a
  // warning.
  virtual py::object _StopTask(py::object taskID_, py::object bCancel_, py::object bRemoveTask_,
                               py::object tskOpPCheck_);
  virtual py::object _JoinTask(py::object taskID_, py::object timeout_, py::object tskOpPCheck_);
  virtual py::object _SelfCheckTask(py::object taskID_);
  // The three RUzar operations mirror start, stop and join of a task, but are keyed by utConn_
  // instead of a task id.
  virtual py::object _StartRUzar(py::object utConn_, py::object tskOpPCheck_);
  virtual py::object _StopRUzar(py::object utConn_, py::object bCancel_, py::object bCleanupDriver_,
                                py::object tskOpPCheck_);
  virtual py::object _JoinRUzar(py::object utConn_, py::object timeout_, py::object tskOpPCheck_);
};

// Trampoline: Python overrides receive the arguments by keyword; `_isTMgrAvailable` may be
// overridden by a property or a plain class attribute.
template <class T = _ITMgrImpl>
class PyITMgrImplT : public T {
 public:
  using T::T;
  // Handled apart from the other operations because Python may supply it as a value instead of a
  // method, so there may be nothing to call.
  py::object _isTMgrAvailable() override {
    // The condition tests whether an object was returned, not whether it is true in Python. An
    // override that answers False or None is therefore still used, and just a null object leads on
    // to the base.
    if (py::object v = pyx::PropertyOverride<T>(this, "_isTMgrAvailable")) return v;
    // The qualified name calls the base version directly. An unqualified call would dispatch back
    // to this override and recurse without end.
    return T::_isTMgrAvailable();
  }
  // The pattern of the overrides below: the macro is given the class, the Python name, the base
  // call to fall back on and the arguments by keyword. It forms the whole body, return included.
  // The keyword names are part of the contract: a Python override that calls its parameter taskID
  // instead of taskID_ fails with a TypeError.
  py::object _IsCurTask(py::object taskID_) override {
    PYX_OVERRIDE_OBJECT(T, "_IsCurTask", T::_IsCurTask(taskID_), py::arg("taskID_") = taskID_);
  }
  py::object _CreateTask(py::object fwtPrf_, py::object rbl_, py::object taskName_, py::object enclHThrd_,
                         py::object rmask_, py::object delayedStartMS_, py::object args_, py::object kwargs_,
                         py::object tpAttrs_, py::object bStart_, py::object tskOpPCheck_) override {
    // The fallback call passes its arguments by position while the Python call passes them by
    // name, so a new parameter has to be added in both lists. args_ and kwargs_ travel as two
    // ordinary keywords and are not unpacked: for args_ = (1, 2) the override receives one tuple,
    // not two arguments.
    PYX_OVERRIDE_OBJECT(T, "_CreateTask",
                        T::_CreateTask(fwtPrf_, rbl_, taskName_, enclHThrd_, rmask_, delayedStartMS_, args_,
                                       kwargs_, tpAttrs_, bStart_, tskOpPCheck_),
                        py::arg("fwtPrf_") = fwtPrf_, py::arg("rbl_") = rbl_, py::arg("taskName_") = taskName_,
                        py::arg("enclHThrd_") = enclHThrd_, py::arg("rmask_") = rmask_,
                        py::arg("delayedStartMS_") = delayedStartMS_, py::arg("args_") = args_,
                        py::arg("kwargs_") = kwargs_, py::arg("tpAttrs_") = tpAttrs_, py::arg("bStart_") = bStart_,
                        py::arg("tskOpPCheck_") = tskOpPCheck_);
  }
  py::object _CreateThread(py::object fwthrdPrf_, py::object utConn_, py::object taskName_, py::object enclHThrd_,
                           py::object bStart_, py::object thrdTgtCIF_, py::object args_, py::object kwargs_,
                           py::object tpAttrs_, py::object tskOpPCheck_) override {
    // The positional list must follow the order of _CreateThread, not that of _CreateTask; copying
    // the other list would still compile wherever the counts agree.
    PYX_OVERRIDE_OBJECT(T, "_CreateThread",
                        T::_CreateThread(fwthrdPrf_, utConn_, taskName_, enclHThrd_, bStart_, thrdTgtCIF_, args_,
                                         kwargs_, tpAttrs_, tskOpPCheck_),
                        py::arg("fwthrdPrf_") = fwthrdPrf_, py::arg("utConn_") = utConn_,
                        py::arg("taskName_") = taskName_, py::arg("enclHThrd_") = enclHThrd_,
                        py::arg("bStart_") = bStart_, py::arg("thrdTgtCIF_") = thrdTgtCIF_, py::arg("args_") = args_,
                        py::arg("kwargs_") = kwargs_, py::arg("tpAttrs_") = tpAttrs_,
                        py::arg("tskOpPCheck_") = tskOpPCheck_);
  }
  py::object _GetCurJobEmblem() override { PYX_OVERRIDE_OBJECT(T, "_GetCurJobEmblem", T::_GetCurJobEmblem()); }
  // Both keywords are passed on each call, so a default in the Python override has no effect on
  // calls from C++: with bDoWarn_=True in its signature, it still sees False when the caller
  // passed False.
  py::object _GetTask(py::object taskID_, py::object bDoWarn_) override {
    PYX_OVERRIDE_OBJECT(T, "_GetTask", T::_GetTask(taskID_, bDoWarn_), py::arg("taskID_") = taskID_,
                        py::arg("bDoWarn_") = bDoWarn_);
  }
  py::object _GetTaskID(py::object taskName_) override {
    PYX_OVERRIDE_OBJECT(T, "_GetTaskID", T::_GetTaskID(taskName_), py::arg("taskName_") = taskName_);
  }
  py::object _GetJobEmblem(py::object taskID_, py::object bDoWarn_) override {
    PYX_OVERRIDE_OBJECT(T, "_GetJobEmblem", T::_GetJobEmblem(taskID_, bDoWarn_), py::arg("taskID_") = taskID_,
                        py::arg("bDoWarn_") = bDoWarn_);
  }
  py::object _GetTaskError(py::object taskID_) override {
    PYX_OVERRIDE_OBJECT(T, "_GetTaskError", T::_GetTaskError(taskID_), py::arg("taskID_") = taskID_);
  }
  py::object _StartTask(py::object taskID_, py::object tskOpPCheck_) override {
    PYX_OVERRIDE_OBJECT(T, "_StartTask", T::_StartTask(taskID_, tskOpPCheck_), py::arg("taskID_") = taskID_,
                        py::arg("tskOpPCheck_") = tskOpPCheck_);
  }
  // The override keyword ties this signature to the interface: if a parameter is added there and
  // not here, the build fails instead of quietly leaving Python overrides uncalled.
  py::object _StopTask(py::object taskID_, py::object bCancel_, py::object bRemoveTask_,
                       py::object tskOpPCheck_) override {
    PYX_OVERRIDE_OBJECT(T, "_StopTask", T::_StopTask(taskID_, bCancel_, bRemoveTask_, tskOpPCheck_),
                        py::arg("taskID_") = taskID_, py::arg("bCancel_") = bCancel_,
                        py::arg("bRemoveTask_") = bRemoveTask_, py::arg("tskOpPCheck_") = tskOpPCheck_);
  }
  // timeout_ goes through untouched, None included; what None means for the wait is up to the
  // implementation.
  py::object _JoinTask(py::object taskID_, py::object timeout_, py::object tskOpPCheck_) override {
    PYX_OVERRIDE_OBJECT(T, "_JoinTask", T::_JoinTask(taskID_, timeout_, tskOpPCheck_), py::arg("taskID_") = taskID_,
                        py::arg("timeout_") = timeout_, py::arg("tskOpPCheck_") = tskOpPCheck_);
  }
  py::object _SelfCheckTask(py::object taskID_) override {
    PYX_OVERRIDE_OBJECT(T, "_SelfCheckTask", T::_SelfCheckTask(taskID_), py::arg("taskID_") = taskID_);
  }
  py::object _StartRUzar(py::object utConn_, py::object tskOpPCheck_) override {
    PYX_OVERRIDE_OBJECT(T, "_StartRUzar", T::_StartRUzar(utConn_, tskOpPCheck_), py::arg("utConn_") = utConn_,
                        py::arg("tskOpPCheck_") = tskOpPCheck_);
  }
  // Takes bCleanupDriver_ in the place where _StopTask has bRemoveTask_, so a Python class that
  // serves both needs separate signatures.
  py::object _StopRUzar(py::object utConn_, py::object bCancel_, py::object bCleanupDriver_,
                        py::object tskOpPCheck_) override {
    PYX_OVERRIDE_OBJECT(T, "_StopRUzar", T::_StopRUzar(utConn_, bCancel_, bCleanupDriver_, tskOpPCheck_),
                        py::arg("utConn_") = utConn_, py::arg("bCancel_") = bCancel_,
                        py::arg("bCleanupDriver_") = bCleanupDriver_, py::arg("tskOpPCheck_") = tskOpPCheck_);
  }
  py::object _JoinRUzar(py::object utConn_, py::object timeout_, py::object tskOpPCheck_) override {
    PYX_OVERRIDE_OBJECT(T, "_JoinRUzar", T::_JoinRUzar(utConn_, timeout_, tskOpPCheck_), py::arg("utConn_") = utConn_,
                        py::arg("timeout_") = timeout_, py::arg("tskOpPCheck_") = tskOpPCheck_);
  }
};

}  // namespace qyr

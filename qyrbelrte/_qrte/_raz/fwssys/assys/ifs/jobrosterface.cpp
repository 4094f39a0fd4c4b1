/*
 * Supplies the default behaviour of the task manager interface: each operation ignores its
 * arguments and answers None. The trampoline's fallback calls end here when neither Python nor a
 * C++ subclass overrides an operation.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/jobrosterface.hpp"

namespace qyr {

_ITMgrImpl::~_ITMgrImpl() = default;

// None is false in a Python condition, so a manager that does not override this reads as not
// available.
py::object _ITMgrImpl::_isTMgrAvailable() { return py::none(); }
py::object _ITMgrImpl::_IsCurTask(py::object) { return py::none(); }
// The parameters are unnamed because nothing reads them. They are still taken by value, so the
// references they hold are dropped on return, which needs the GIL.
py::object _ITMgrImpl::_CreateTask(py::object, py::object, py::object, py::object, py::object, py::object, py::object,
                                   py::object, py::object, py::object, py::object) {
  return py::none();
}
py::object _ITMgrImpl::_CreateThread(py::object, py::object, py::object, py::object, py::object, py::object,
                                     py::object, py::object, py::object, py::object) {
  return py::none();
}
py::object _ITMgrImpl::_GetCurJobEmblem() { return py::none(); }
// An answer of None here does not tell an unknown task from an operation that was never
// overridden.
py::object _ITMgrImpl::_GetTask(py::object, py::object) { return py::none(); }
py::object _ITMgrImpl::_GetTaskID(py::object) { return py::none(); }
py::object _ITMgrImpl::_GetJobEmblem(py::object, py::object) { return py::none(); }
py::object _ITMgrImpl::_GetTaskError(py::object) { return py::none(); }
py::object _ITMgrImpl::_StartTask(py::object, py::object) { return py::none(); }
py::object _ITMgrImpl::_StopTask(py::object, py::object, py::object, py::object) { return py::none(); }
py::object _ITMgrImpl::_JoinTask(py::object, py::object, py::object) { return py::none(); }
py::object _ITMgrImpl::_SelfCheckTask(py::object) { return py::none(); }
py::object _ITMgrImpl::_StartRUzar(py::object, py::object) { return py::none(); }
py::object _ITMgrImpl::_StopRUzar(py::object, py::object, py::object, py::object) { return py::none(); }
py::object _ITMgrImpl::_JoinRUzar(py::object, py::object, py::object) { return py::none(); }

}  // namespace qyr

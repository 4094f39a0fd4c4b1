/*
 * Gives the task manager's lifecycle interface default members that do nothing and answer none, so
 * an implementation overrides just what it supports. The trampoline in the header falls back to
 * these when Python defines no override.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/jobweaveface.hpp"

namespace qyr {

// Defined here rather than in the header, which under the Itanium C++ ABI places each class's
// virtual table in this one object file.
_ITTMgr::~_ITTMgr() = default;
_IXUnit::~_IXUnit() = default;
_IAppJob::~_IAppJob() = default;

py::object _ITTMgr::_HMDivCH() { return py::none(); }
py::object _ITTMgr::_GetCurTask(py::object) { return py::none(); }
// Answers none rather than an empty list, so a caller has to test the result before looping over
// it.
py::object _ITTMgr::_GetXTasks(py::object, py::object, py::object, py::object) { return py::none(); }
py::object _ITTMgr::_GetProxyInfoReplacementData() { return py::none(); }
py::object _ITTMgr::_GetTaskErrorByTID(py::object) { return py::none(); }
py::object _ITTMgr::_SetLcMonitorImpl(py::object) { return py::none(); }
py::object _ITTMgr::_InjectVitalBroker(py::object) { return py::none(); }
py::object _ITTMgr::_StopAllTasks(py::object, py::object) { return py::none(); }
py::object _ITTMgr::_HMDivCB(py::object) { return py::none(); }
py::object _ITTMgr::_AddTaskEntry(py::object, py::object) { return py::none(); }
py::object _ITTMgr::_DetachTask(py::object, py::object) { return py::none(); }

}  // namespace qyr

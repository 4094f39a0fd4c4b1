/*
 * Exposes the lock guard to Python, with its task and resource entries as classes nested inside
 * it. The de-injection calls first turn the Python command into a bool, and both of their names
 * reach the same _ClsDepInjection. Equality of entries is decided here, for tasks by ID and for
 * resources by the object they hold. The three classes are held by shared_ptr, so Python and C++
 * can own one object together.
 */
#include <pybind11/stl.h>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkitwatch.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkitbasis.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

namespace {

// Whether a dependency-injection command is the de-inject command (value 3). What the
// command raises passes on.
bool IsDeInjectCmd(py::handle cmd) {
  // The command may come in three forms, tried in order: an object that answers isDeInject itself,
  // one with a value attribute such as an enum member, or a bare integer.
  if (py::hasattr(cmd, "isDeInject")) {
    return qyr::pyx::Truth(cmd.attr("isDeInject"));
  }
  py::object v = py::hasattr(cmd, "value") ? py::object(cmd.attr("value")) : py::reinterpret_borrow<py::object>(cmd);
  if (!PyLong_Check(v.ptr())) return false;
  int overflow = 0;
  // An int too large for long long, say 2**70, sets overflow without raising and so answers false.
  // A return of -1 can be a real value or an error, hence the check for a pending exception.
  const long long n = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
  if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
  return overflow == 0 && n == 3;
}

}  // namespace

PYBIND11_MODULE(lockkitwatch, m) {
  // Comes before the class registrations, since pybind11 refuses a class whose C++ base it does
  // not know yet.
  pyx::ImportRuntime({"fwssys.fwerrh.corefaultnumbers", "fwssys.fwcore.types.sharedkindsplus"});
  using G = _LockKitGuard;
  using TE = G::_TaskEntry;
  using SE = G::_SResEntry;

  py::class_<G, _AbsSlotsObject, std::shared_ptr<G>> guard(m, "_LockKitGuard");
  guard.def(py::init(&G::_New))
      .def_static("_GetInstance", &G::_GetInstance)
      .def_static("_CreateInstance", &G::_CreateInstance)
      .def_static(
          "_ClsDepInjection", [](py::object dinjCmd_) { return G::_ClsDepInjection(IsDeInjectCmd(dinjCmd_)); },
          py::arg("dinjCmd_"))
      .def_static(
          "_DepInjection", [](py::object dinjCmd_) { return G::_ClsDepInjection(IsDeInjectCmd(dinjCmd_)); },
          py::arg("dinjCmd_"))
      .def("GuardLockKit", &G::GuardLockKit, py::arg("sres_"), py::arg("taskID_"), py::arg("syncPeer_") = nullptr)
      .def("DisregardLockKit", &G::DisregardLockKit, py::arg("sres_"), py::arg("taskID_"))
      .def("_LockKitGuard__UpdateLockKit", &G::_UpdateLockKit, py::arg("sres_"), py::arg("taskID_"),
           py::arg("bAdding_"), py::arg("syncPeer_") = nullptr)
      .def("ReleaseAcquiredLockKits", &G::ReleaseAcquiredLockKits, py::arg("taskID_"))
      .def_property_readonly("numResources", &G::numResources)
      .def("_ToString", [](G&) { return py::none(); });

  py::class_<TE, _AbsSlotsObject, std::shared_ptr<TE>>(guard, "_TaskEntry")
      .def(py::init<int64_t, bool>(), py::arg("taskID_"), py::arg("lock_"))
      .def("IncNumLocks", &TE::IncNumLocks)
      .def("DecNumLocks", &TE::DecNumLocks)
      .def_property_readonly("dtaskUID", &TE::dtaskUID)
      .def_property_readonly("numLocks", &TE::numLocks)
      .def("__eq__",
           [](const TE& a, py::object b) {
             if (!py::isinstance<TE>(b)) return false;
             // Lock counts play no part: entries for task 7 with one and with three locks are
             // equal.
             return a.dtaskUID() == b.cast<const TE&>().dtaskUID();
           })
      .def("_ToString", [](TE&) { return py::none(); });

  py::class_<SE, _AbsSlotsObject, std::shared_ptr<SE>>(guard, "_SResEntry")
      .def(py::init<const std::shared_ptr<_LockKitBase>&>(), py::arg("sres_"))
      .def("UpdateTask", &SE::UpdateTask, py::arg("taskID_"), py::arg("bAdding_"))
      .def("DecNumLocks", &SE::DecNumLocks, py::arg("decVal_"))
      .def_property_readonly("sres", &SE::sres)
      .def_property_readonly("tasks", &SE::tasks)
      .def_property_readonly("numLocks", &SE::numLocks)
      .def_property_readonly("numTasks", &SE::numTasks)
      .def("__eq__",
           [](const SE& a, py::object b) {
             if (!py::isinstance<SE>(b)) return false;
             auto r = a.sres();
             // An entry whose sres() is empty equals nothing, not even itself.
             return r && r == b.cast<const SE&>().sres();
           })
      .def("_ToString", [](SE&) { return py::none(); });
}

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"

PYBIND11_MODULE(jobkit, m) {
  using namespace qyr;
  // A plain class used without instances; every operation is static.
  py::object cls = pyx::MakeClass("_JobKit", py::make_tuple(py::module_::import("builtins").attr("object")),
                                  m.attr("__name__").cast<std::string>());
  pyx::DefStatic(cls, "IsNativeThreadIdSupported", &_JobKit::IsNativeThreadIdSupported);
  pyx::DefStatic(cls, "GetInvalidTaskID", &_JobKit::GetInvalidTaskID);
  pyx::DefStatic(cls, "GetCurPyThreadRuntimeID", &_JobKit::GetCurPyThreadRuntimeID);
  m.attr("_JobKit") = cls;
}

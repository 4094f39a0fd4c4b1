/*
 * Binds the interface to Python as a class that can be constructed and is held by `shared_ptr`;
 * its read-only properties answer constants without calling the C++ `Disp` methods.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relayenvoyface.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(relayenvoyface, m) {
  py::class_<_IDispAgent, std::shared_ptr<_IDispAgent>> cls(m, "_IDispAgent");
  cls.def(py::init<>());
  for (const char* flag : {"_isOperating", "_isFwAgent", "_isXTaskAgent"})
    cls.def_property_readonly(flag, [](const _IDispAgent&) { return false; });
  for (const char* value : {"_agentTaskID", "_agentName"})
    cls.def_property_readonly(value, [](const _IDispAgent&) { return py::none(); });
}

/*
 * Binds the three logging functions for Python, with parameter names usable as keywords.
 */
#include "qyrbelrte/_rfwpia/twinjournalface.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(twinjournalface, m) {
  pyx::ImportRuntime({"fwssys.fwerrh.corefaultnumbers"});
  m.def("_LogOEC", &twinjournalface::_LogOEC, py::arg("bFatal_"), py::arg("errCode"));
  // The lambda's string owns the text that the view refers to during the call.
  m.def("_LogErrorEC", [](_EFwErrorCode c, const std::string& msg) { twinjournalface::_LogErrorEC(c, msg); },
        py::arg("errCode"), py::arg("msg"));
  m.def("_LogWarning", [](const std::string& msg) { twinjournalface::_LogWarning(msg); }, py::arg("msg"));
}

#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/api/journalfaceroot.hpp"

PYBIND11_MODULE(journalfaceroot, m) {
  namespace jr = qyr::journalfaceroot;
  using O = py::object;
  // What the module binds at load.
  m.attr("journalface") = py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.logging.journalface");
  m.def("_XSetError", [](O msg_) { jr::_XSetError(msg_); }, py::arg("msg_"));
  m.def("_XSetErrorEC", [](O msg_, O errCode_) { jr::_XSetErrorEC(msg_, errCode_); }, py::arg("msg_"),
        py::arg("errCode_"));
  m.def("_XSetFatalError", [](O msg_) { jr::_XSetFatalError(msg_); }, py::arg("msg_"));
  m.def("_XSetFatalErrorEC", [](O msg_, O errCode_) { jr::_XSetFatalErrorEC(msg_, errCode_); }, py::arg("msg_"),
        py::arg("errCode_"));
}

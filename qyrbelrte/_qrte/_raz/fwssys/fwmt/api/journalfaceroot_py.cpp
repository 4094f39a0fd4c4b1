/*
 * Exposes the log and error functions of `qyr::journalfaceroot` to Python and publishes the
 * `journalface` attribute through which they find the logging interface. Since the C++ side looks
 * that attribute up on this module, replacing it redirects calls from Python and from C++ alike.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/api/journalfaceroot.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(journalfaceroot, m) {
  namespace jr = qyr::journalfaceroot;
  // The full logging interface, read from here at each call.
  m.attr("journalface") = pyx::RuntimeModule("fwssys.fwcore.logging.journalface");

  m.def("_XLogTrace", [](O msg_) { jr::_XLogTrace(msg_); }, py::arg("msg_"));
  m.def("_XLogDebug", [](O msg_) { jr::_XLogDebug(msg_); }, py::arg("msg_"));
  m.def("_XLogInfo", [](O msg_) { jr::_XLogInfo(msg_); }, py::arg("msg_"));
  m.def("_XLogWarning", [](O msg_) { jr::_XLogWarning(msg_); }, py::arg("msg_"));
  // These four have a direct C++ path, taken while the interface is the runtime's own. The loop
  // must follow their definitions, as it refers to the bound functions by name.
  for (const char* n : {"_XLogTrace", "_XLogDebug", "_XLogInfo", "_XLogWarning"})
    qyr::journalface::OwnRootFunctions().Keep(m, n);
  m.def("_XLogError", [](O msg_) { jr::_XLogError(msg_); }, py::arg("msg_"));
  // Leaving `errCode_` out forwards None, the same call that `_XLogError` makes.
  m.def("_XLogErrorEC", [](O msg_, O errCode_) { jr::_XLogErrorEC(msg_, errCode_); }, py::arg("msg_"),
        py::arg("errCode_") = py::none());
  m.def("_XLogFatal", [](O msg_) { jr::_XLogFatal(msg_); }, py::arg("msg_"));
  m.def("_XLogFatalEC", [](O msg_, O errCode_) { jr::_XLogFatalEC(msg_, errCode_); }, py::arg("msg_"),
        py::arg("errCode_") = py::none());
  m.def("_XJournalFault", [](O msg_, O xcp_) { jr::_XJournalFault(msg_, xcp_); }, py::arg("msg_"), py::arg("xcp_"));
  // Here `errCode_` has no default: a caller without a code must pass None explicitly.
  m.def("_XJournalFaultEC", [](O msg_, O xcp_, O errCode_) { jr::_XJournalFaultEC(msg_, xcp_, errCode_); },
        py::arg("msg_"), py::arg("xcp_"), py::arg("errCode_"));
  m.def("_XIsErrorFree", &jr::_XIsErrorFree);
  m.def("_XIsFatalErrorFree", &jr::_XIsFatalErrorFree);
  m.def("_XGetCurrentError", &jr::_XGetCurrentError);
  m.def("_XClearCurrentError", &jr::_XClearCurrentError);
  m.def("_XSetError", [](O msg_) { jr::_XSetError(msg_); }, py::arg("msg_"));
  // As with `_XJournalFaultEC`, the code is required.
  m.def("_XSetErrorEC", [](O msg_, O errCode_) { jr::_XSetErrorEC(msg_, errCode_); }, py::arg("msg_"),
        py::arg("errCode_"));
  m.def("_XSetFatalError", [](O msg_) { jr::_XSetFatalError(msg_); }, py::arg("msg_"));
  m.def("_XSetFatalErrorEC", [](O msg_, O errCode_) { jr::_XSetFatalErrorEC(msg_, errCode_); }, py::arg("msg_"),
        py::arg("errCode_"));
}

#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/api/journalfaceroot.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr::journalfaceroot {

namespace {

py::object Face(const char* func_) {
  // The interface module the root holds now, and its function now (either may be replaced).
  return pyx::Attr(pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwmt.api.journalfaceroot", "journalface"), func_);
}

// Whether the full interface read now is the runtime's own module holding its own `name_`.
bool OwnFace(const pyx::Name& name_) {
  static const pyx::Name kFace("journalface");
  // Both kept at the first look (as pyx::Import keeps them); set under the GIL, not by a
  // guarded static whose initialiser could wait for the GIL.
  static PyObject* root = nullptr;
  static PyObject* own = nullptr;
  if (!root) root = pyx::Import("qyrbelrte._qrte._raz.fwssys.fwmt.api.journalfaceroot").ptr();
  if (!own) own = pyx::Import("qyrbelrte._qrte._raz.fwssys.fwcore.logging.journalface").ptr();
  PyObject* face = PyDict_GetItemWithError(PyModule_GetDict(root), kFace.get());
  if (!face) {
    PyErr_Clear();
    return false;
  }
  return face == own &&
         journalface::OwnAppFunctions().Holds(face, name_.get());
}

py::handle None() { return py::none(); }

// The mark of the application's error, fatal and exception logs.
py::arg_v ECSM() { return py::arg("bECSM_") = true; }

}  // namespace

void _XLogTrace(py::handle msg_) {
  static const pyx::Name kName("_XLogTrace");
  if (OwnFace(kName)) return journalface::app::_XLogTrace(msg_);
  Face("_XLogTrace")(msg_);
}
void _XLogDebug(py::handle msg_) {
  static const pyx::Name kName("_XLogDebug");
  if (OwnFace(kName)) return journalface::app::_XLogDebug(msg_);
  Face("_XLogDebug")(msg_);
}
void _XLogInfo(py::handle msg_) {
  static const pyx::Name kName("_XLogInfo");
  if (OwnFace(kName)) return journalface::app::_XLogInfo(msg_, true);
  Face("_XLogInfo")(msg_, py::arg("bAC_") = true);
}
void _XLogWarning(py::handle msg_) {
  static const pyx::Name kName("_XLogWarning");
  if (OwnFace(kName)) return journalface::app::_XLogWarning(msg_, true);
  Face("_XLogWarning")(msg_, py::arg("bAC_") = true);
}
void _XLogError(py::handle msg_) { Face("_XLogErrorEC")(None(), msg_, ECSM()); }
void _XLogErrorEC(py::handle msg_, py::handle errCode_) { Face("_XLogErrorEC")(errCode_, msg_, ECSM()); }
void _XLogFatal(py::handle msg_) { Face("_XLogFatalEC")(None(), msg_, ECSM()); }
void _XLogFatalEC(py::handle msg_, py::handle errCode_) { Face("_XLogFatalEC")(errCode_, msg_, ECSM()); }
void _XJournalFault(py::handle msg_, py::handle xcp_) { Face("_XLogSysExceptionEC")(None(), msg_, xcp_, ECSM()); }
void _XJournalFaultEC(py::handle msg_, py::handle xcp_, py::handle errCode_) {
  Face("_XLogSysExceptionEC")(errCode_, msg_, xcp_, ECSM());
}

bool _XIsErrorFree() { return Face("_GetCurrentXTaskError")().is_none(); }

bool _XIsFatalErrorFree() {
  py::object err = Face("_GetCurrentXTaskError")();
  return err.is_none() || !pyx::Attr(err, "isFatalError"_n, pyx::truth);
}

py::object _XGetCurrentError() { return Face("_GetCurrentXTaskError")(); }
py::object _XClearCurrentError() { return Face("_ClearCurrentXTaskError")(); }

void _XSetError(py::handle msg_) { Face("_SetXErrorEC")(None(), msg_); }
void _XSetErrorEC(py::handle msg_, py::handle errCode_) { Face("_SetXErrorEC")(errCode_, msg_); }
void _XSetFatalError(py::handle msg_) { Face("_SetXFatalErrorEC")(None(), msg_); }
void _XSetFatalErrorEC(py::handle msg_, py::handle errCode_) { Face("_SetXFatalErrorEC")(errCode_, msg_); }

}  // namespace qyr::journalfaceroot

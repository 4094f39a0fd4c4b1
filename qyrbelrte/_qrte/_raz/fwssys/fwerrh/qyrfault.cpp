#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/qyrfault.hpp"

#include <atomic>
#include <cstring>
#include <string>

namespace qyr::qyrfault {

namespace {
constexpr const char* kModule = "qyrbelrte._qrte._raz.fwssys.fwerrh.qyrfault";
std::atomic<bool> gReleaseMode{true};
// Strong references, never released.
PyObject* gRootBase = nullptr;
PyObject* gRootImpl = nullptr;
PyObject* gFault = nullptr;
PyObject* gBaseXcp = nullptr;

py::object ClassOf(PyObject*& slot) {
  if (!slot) pyx::Import(kModule);
  if (!slot) throw std::runtime_error("qyrfault: classes not registered");
  return py::reinterpret_borrow<py::object>(slot);
}
}  // namespace

const char* KindName(_EQyrXcpType k) {
  switch (k) {
#define QYR_K(n) case _EQyrXcpType::n: return #n;
    QYR_K(eVSystemExitException) QYR_K(eDieException) QYR_K(eJournalFault) QYR_K(eInternalErrorException)
    QYR_K(eXTaskException) QYR_K(eXTaskDieException) QYR_K(eBaseException) QYR_K(eBaseExceptionAssertionErrorr)
    QYR_K(eBaseExceptionAttributeError) QYR_K(eBaseExceptionNameError) QYR_K(eBaseExceptionOSError)
    QYR_K(eBaseExceptionPermissionError) QYR_K(eBaseExceptionSyntaxError) QYR_K(eBaseExceptionSystemError)
    QYR_K(eBaseExceptionSystemExit) QYR_K(eBaseExceptionTypeError) QYR_K(eBaseExceptionFileNotFoundError)
    QYR_K(eBaseExceptionKeyboardInterrupt) QYR_K(eBaseExceptionVSystemExit)
#undef QYR_K
  }
  return "";
}

std::string CompactName(_EQyrXcpType k) {
  static constexpr const char* kBase = "eBaseException";
  std::string name = KindName(k);
  if (static_cast<int32_t>(k) > static_cast<int32_t>(_EQyrXcpType::eBaseException) &&
      name.rfind(kBase, 0) == 0)
    return name.substr(std::strlen(kBase));
  return name.empty() ? name : name.substr(1);
}

py::object _QyrXcpRootBase() { return ClassOf(gRootBase); }
py::object _QyrXcpRootImpl() { return ClassOf(gRootImpl); }
py::object _QyrFault() { return ClassOf(gFault); }
py::object _QyrBaseException() { return ClassOf(gBaseXcp); }

py::object WrapHostException(py::handle baseXcp_, py::handle tb_, py::handle taskID_) {
  return _QyrBaseException()(baseXcp_, py::arg("tb_") = tb_, py::arg("taskID_") = taskID_);
}

bool IsReleaseMode() { return gReleaseMode.load(std::memory_order_acquire); }
void SetReleaseMode(bool b) { gReleaseMode.store(b, std::memory_order_release); }

void _RaiseSystemExit(std::string_view msg_) {
  if (IsReleaseMode()) return;
  PyErr_SetObject(PyExc_SystemExit, py::str(std::string(msg_)).ptr());
  throw py::error_already_set();
}

void RegisterClasses(py::handle rootBase, py::handle rootImpl, py::handle fault, py::handle baseXcp) {
  gRootBase = rootBase.inc_ref().ptr();
  gRootImpl = rootImpl.inc_ref().ptr();
  gFault = fault.inc_ref().ptr();
  gBaseXcp = baseXcp.inc_ref().ptr();
}

}  // namespace qyr::qyrfault

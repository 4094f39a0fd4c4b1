#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobroster.hpp"

#include <atomic>

namespace qyr {

namespace {
// Strong reference, written and read under the GIL. Never released at exit, so it stays
// valid while the interpreter shuts down.
PyObject* gTheTMgrImpl = nullptr;
std::atomic<bool> gInstalled{false};
}  // namespace

py::object _TaskManager::_GetTheTMgrImpl() {
  if (!gTheTMgrImpl) return py::none();
  return py::reinterpret_borrow<py::object>(gTheTMgrImpl);
}

void _TaskManager::_SetTheTMgrImpl(py::object impl_) {
  PyObject* old = gTheTMgrImpl;
  gTheTMgrImpl = impl_.is_none() ? nullptr : impl_.release().ptr();
  gInstalled.store(gTheTMgrImpl != nullptr, std::memory_order_release);
  Py_XDECREF(old);
}

bool _TaskManager::_IsTMgrInstalled() { return gInstalled.load(std::memory_order_acquire); }

py::object _TJobRoster() { return _TaskManager::_GetTheTMgrImpl(); }

}  // namespace qyr

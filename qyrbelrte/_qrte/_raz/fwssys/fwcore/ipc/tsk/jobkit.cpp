#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"

#include <pythread.h>
#include <unistd.h>

#include <atomic>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/generaltools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/plainjournalface.hpp"

namespace qyr {

namespace {
// -1 not yet evaluated, 0 not supported, 1 supported.
std::atomic<int> gNativeIdSupport{-1};
}  // namespace

bool _JobKit::IsNativeThreadIdSupported() {
  int v = gNativeIdSupport.load(std::memory_order_acquire);
  if (v < 0) {
    // The host offers native thread ids from 3.8 on; racing first calls store the same.
    v = (PY_VERSION_HEX >= 0x03080000) ? 1 : 0;
    gNativeIdSupport.store(v, std::memory_order_release);
  }
  return v == 1;
}

int64_t _JobKit::GetCurPyThreadRuntimeID() {
  // The id of a thread never changes; ask the system once per thread.
  thread_local const int64_t nativeId = static_cast<int64_t>(::gettid());
  if (IsNativeThreadIdSupported()) return nativeId;
  return static_cast<int64_t>(PyThread_get_thread_ident());
}

namespace {
constexpr const char* kModule = "qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobkit";
PyObject* gStartupThread = nullptr;  // strong, set under the GIL at the first demand

int64_t MaskValue(py::handle m) { return py::int_(py::reinterpret_borrow<py::object>(m)).cast<int64_t>(); }
}  // namespace

bool _JobKit::IsStartupThread(py::handle hthrd_) {
  py::module_ threading = py::module_::import("threading");
  if (!pyx::IsInstance(hthrd_, threading.attr("Thread"))) return false;
  if (!gStartupThread) gStartupThread = threading.attr("current_thread")().release().ptr();
  return hthrd_.ptr() == gStartupThread;
}

bool _TaskRightMask::IsValid(py::handle trMask_) {
  if (!_GeneralTools::_IsInstance(trMask_, pyx::ImportAttr(kModule, "_ETaskRightFlag"), true)) return false;
  return (MaskValue(trMask_) & kInvalidBits) == 0;
}

bool _TaskRightMask::Has(py::handle trMask_, int64_t bits_) { return (MaskValue(trMask_) & bits_) == bits_; }

bool _TaskRightMask::IsValidCoreJob(py::handle trMask_) {
  return IsValid(trMask_) && Has(trMask_, eCoreJob) && !Has(trMask_, eAppJob);
}

bool _TaskRightMask::IsValidAppJob(py::handle trMask_) {
  return IsValid(trMask_) && Has(trMask_, eAppJob) && !Has(trMask_, eCoreJob);
}

py::object _TaskRightMask::AddXTaskTaskRight(py::handle trMask_) {
  if (!IsValid(trMask_)) {
    plainjournalface::_LogOEC(true, _EFwErrorCode::VFE_00315);
    return py::none();
  }
  return pyx::ImportAttr(kModule, "_ETaskRightFlag")(MaskValue(trMask_) | eXTaskTask);
}

}  // namespace qyr

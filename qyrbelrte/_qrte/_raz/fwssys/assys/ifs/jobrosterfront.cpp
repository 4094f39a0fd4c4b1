/*
 * Keeps the one installed task manager in a process-wide slot and forwards the facade's operations
 * to the implementation. An operation goes through `Forward`, which asks `ImplPart` for the C++
 * interface of this same object and calls it directly, or else falls back to `ByName`, a Python
 * call with keyword arguments. `isTMgrAvailable` makes the same choice itself because it reads a
 * property. Setting the slot also updates a flag in `rosterport`, which lets `_IsTMgrInstalled`
 * answer without touching the Python reference.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/jobrosterfront.hpp"

#include <string>
#include <typeinfo>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/rosterport.hpp"

namespace qyr {

namespace {
// Strong reference, written and read under the GIL. Never released at exit, so it stays
// valid while the interpreter shuts down.
PyObject* gTheTMgrImpl = nullptr;

constexpr const char* kJobRosterFace = "qyrbelrte._qrte._raz.fwssys.assys.ifs.jobrosterface";
}  // namespace

namespace jobrosterfront {
namespace detail {
// Null until `FillOwnClass` runs. `IsOwnRoster` answers false while this is null or while the
// function it points to returns null, and keeps the first class it gets for good.
PyTypeObject* (*gOwnClass)() = nullptr;
}
// Takes a function rather than the class itself, because the class may not exist yet when this is
// called.
void FillOwnClass(PyTypeObject* (*ownClass_)()) { detail::gOwnClass = ownClass_; }
}  // namespace jobrosterfront

py::object _TaskManager::_GetTheTMgrImpl() {
  if (!gTheTMgrImpl) return py::none();
  // The caller gets a reference of its own, so the object stays alive for it even if the slot is
  // cleared meanwhile.
  return py::reinterpret_borrow<py::object>(gTheTMgrImpl);
}

void _TaskManager::_SetTheTMgrImpl(py::object impl_) {
  PyObject* old = gTheTMgrImpl;
  // `release` hands the argument's reference over to the slot, so no extra count is taken. None is
  // stored as null, which keeps "installed" a plain pointer test.
  gTheTMgrImpl = impl_.is_none() ? nullptr : impl_.release().ptr();
  rosterport::SetTMgrInstalled(gTheTMgrImpl != nullptr);
  // Dropped last, because losing the last reference can run Python clean-up code that reads the
  // slot; by now slot and flag both show the new state.
  Py_XDECREF(old);
}

// The flag is written just after the slot, so it can lag for a moment. A caller without the GIL
// that sees true must still expect none when it then fetches the object.
bool _TaskManager::_IsTMgrInstalled() { return rosterport::TMgrInstalled(); }

py::object _JobRoster() { return _TaskManager::_GetTheTMgrImpl(); }
py::object _TJobRoster() { return _TaskManager::_GetTheTMgrImpl(); }

// ---- forwarding -------------------------------------------------------------------------

py::object _TaskManager::_PySelf() const {
  // Looks this address up among the instances pybind11 has registered. An object that was never
  // handed to Python is not found, and the answer is none.
  py::handle self = py::detail::get_object_handle(this, py::detail::get_type_info(typeid(_TaskManager)));
  return self ? py::reinterpret_borrow<py::object>(self) : py::object(py::none());
}

// Finds the `_ITMgrImpl` part of this object, or null if it has none. The pointer is borrowed: it
// is valid only while the object itself lives.
_ITMgrImpl* _TaskManager::ImplPart() {
  // A C++ implementation derives from both; a Python one carries both as separate parts.
  // The cross cast costs about a thousand steps and asked twice a start; its outcome and
  // offset follow from the object's own C++ class alone, so it is kept for the class seen
  // last on this thread.
  struct Kept {
    const std::type_info* type = nullptr;
    // Signed, since the implementation part may lie before the facade part. If it starts 16 bytes
    // after it, 16 is kept and added to `this` on later calls.
    std::ptrdiff_t offset = 0;
    bool derives = false;
  };
  thread_local Kept kept;
  const std::type_info* type = &typeid(*this);
  // Compares addresses only. Should one class have two `type_info` objects, the cast is merely
  // done again, with the same result.
  if (kept.type != type) {
    auto* impl = dynamic_cast<_ITMgrImpl*>(this);
    kept.derives = impl != nullptr;
    // With no such part the offset is 0 and goes unused, because `derives` is tested first.
    kept.offset = impl ? reinterpret_cast<char*>(impl) - reinterpret_cast<char*>(this) : 0;
    kept.type = type;
  }
  if (kept.derives) return reinterpret_cast<_ITMgrImpl*>(reinterpret_cast<char*>(this) + kept.offset);
  py::object self = _PySelf();
  // Loads the module that binds `_ITMgrImpl`, since the cast below works only for a class pybind11
  // knows. This path is not kept, so it runs on every call for an object whose C++ class lacks the
  // part.
  pyx::Import(kJobRosterFace);
  if (self.is_none() || !pyx::IsInstance(self, pyx::TypeOf<_ITMgrImpl>())) return nullptr;
  return self.cast<_ITMgrImpl*>();
}

// Every listed argument is passed, none included, so defaults declared by the Python method do not
// apply to them. `kw_` only borrows its values; the caller's arguments keep them alive during the
// call. Without a Python object there is nothing to look the name up on, hence the type error.
py::object _TaskManager::ByName(const char* name_, KwArgs kw_) {
  py::object self = _PySelf();
  if (self.is_none()) throw py::type_error(std::string("no task manager implementation for ") + name_);
  py::dict kw;
  for (const auto& [k, v] : kw_) kw[k] = v;
  return self.attr(name_)(**kw);
}

template <class F>
py::object _TaskManager::Forward(const char* name_, KwArgs kw_, F viaImpl_) {
  // `viaImpl_` holds the caller's arguments by reference, which is sound because it runs before
  // `Forward` returns and is not stored.
  if (_ITMgrImpl* impl = ImplPart()) return viaImpl_(*impl);
  return ByName(name_, kw_);
}

py::object _TaskManager::isTMgrAvailable() {
  // Does not use `Forward`, whose fallback would call what it finds: `_isTMgrAvailable` is a
  // property, so a value of True would itself be called.
  if (_ITMgrImpl* impl = ImplPart()) return impl->_isTMgrAvailable();
  py::object self = _PySelf();
  if (self.is_none()) throw py::type_error("no task manager implementation for _isTMgrAvailable");
  return self.attr("_isTMgrAvailable"_n);
}

py::object _TaskManager::IsCurTask(py::object taskID_) {
  return Forward("_IsCurTask", {{"taskID_", taskID_}}, [&](_ITMgrImpl& i) { return i._IsCurTask(taskID_); });
}

py::object _TaskManager::CreateTask(py::object fwtPrf_, py::object rbl_, py::object taskName_,
                                    py::object enclHThrd_, py::object rmask_, py::object delayedStartMS_,
                                    py::object args_, py::object kwargs_, py::object tpAttrs_, py::object bStart_,
                                    py::object tskOpPCheck_) {
  // The arguments appear twice, by name for the Python route and by position for the C++ route. A
  // new argument has to go into both, or the two kinds of implementation would receive different
  // calls.
  return Forward("_CreateTask",
                 {{"fwtPrf_", fwtPrf_},
                  {"rbl_", rbl_},
                  {"taskName_", taskName_},
                  {"enclHThrd_", enclHThrd_},
                  {"rmask_", rmask_},
                  {"delayedStartMS_", delayedStartMS_},
                  {"args_", args_},
                  {"kwargs_", kwargs_},
                  {"tpAttrs_", tpAttrs_},
                  {"bStart_", bStart_},
                  {"tskOpPCheck_", tskOpPCheck_}},
                 [&](_ITMgrImpl& i) {
                   return i._CreateTask(fwtPrf_, rbl_, taskName_, enclHThrd_, rmask_, delayedStartMS_, args_,
                                        kwargs_, tpAttrs_, bStart_, tskOpPCheck_);
                 });
}

py::object _TaskManager::CreateThread(py::object fwthrdPrf_, py::object ruzarConn_, py::object taskName_,
                                      py::object enclHThrd_, py::object bStart_, py::object thrdTgtCIF_,
                                      py::object args_, py::object kwargs_, py::object tpAttrs_,
                                      py::object tskOpPCheck_) {
  // The connection goes to the implementation's `utConn_`.
  return Forward("_CreateThread",
                 {{"fwthrdPrf_", fwthrdPrf_},
                  {"utConn_", ruzarConn_},
                  {"taskName_", taskName_},
                  {"enclHThrd_", enclHThrd_},
                  {"bStart_", bStart_},
                  {"thrdTgtCIF_", thrdTgtCIF_},
                  {"args_", args_},
                  {"kwargs_", kwargs_},
                  {"tpAttrs_", tpAttrs_},
                  {"tskOpPCheck_", tskOpPCheck_}},
                 [&](_ITMgrImpl& i) {
                   // Positions matter here: `bStart_` comes fifth, before `thrdTgtCIF_`, unlike in
                   // `_CreateTask`, where it follows `tpAttrs_`. As all are `py::object`, the
                   // compiler would accept a swap.
                   return i._CreateThread(fwthrdPrf_, ruzarConn_, taskName_, enclHThrd_, bStart_, thrdTgtCIF_, args_,
                                          kwargs_, tpAttrs_, tskOpPCheck_);
                 });
}

py::object _TaskManager::GetCurJobEmblem() {
  // The empty list makes the fallback a call without arguments.
  return Forward("_GetCurJobEmblem", {}, [&](_ITMgrImpl& i) { return i._GetCurJobEmblem(); });
}

py::object _TaskManager::GetTask(py::object taskID_, py::object bDoWarn_) {
  return Forward("_GetTask", {{"taskID_", taskID_}, {"bDoWarn_", bDoWarn_}},
                 [&](_ITMgrImpl& i) { return i._GetTask(taskID_, bDoWarn_); });
}

py::object _TaskManager::GetTaskID(py::object taskName_) {
  return Forward("_GetTaskID", {{"taskName_", taskName_}}, [&](_ITMgrImpl& i) { return i._GetTaskID(taskName_); });
}

py::object _TaskManager::GetJobEmblem(py::object taskID_, py::object bDoWarn_) {
  return Forward("_GetJobEmblem", {{"taskID_", taskID_}, {"bDoWarn_", bDoWarn_}},
                 [&](_ITMgrImpl& i) { return i._GetJobEmblem(taskID_, bDoWarn_); });
}

py::object _TaskManager::GetTaskError(py::object taskID_) {
  return Forward("_GetTaskError", {{"taskID_", taskID_}}, [&](_ITMgrImpl& i) { return i._GetTaskError(taskID_); });
}

py::object _TaskManager::StartTask(py::object taskID_, py::object tskOpPCheck_) {
  return Forward("_StartTask", {{"taskID_", taskID_}, {"tskOpPCheck_", tskOpPCheck_}},
                 [&](_ITMgrImpl& i) { return i._StartTask(taskID_, tskOpPCheck_); });
}

py::object _TaskManager::StopTask(py::object taskID_, py::object bCancel_, py::object bRemoveTask_,
                                  py::object tskOpPCheck_) {
  return Forward("_StopTask",
                 {{"taskID_", taskID_}, {"bCancel_", bCancel_}, {"bRemoveTask_", bRemoveTask_},
                  {"tskOpPCheck_", tskOpPCheck_}},
                 [&](_ITMgrImpl& i) { return i._StopTask(taskID_, bCancel_, bRemoveTask_, tskOpPCheck_); });
}

py::object _TaskManager::CancelTask(py::object taskID_, py::object bRemoveTask_, py::object tskOpPCheck_) {
  // There is no separate cancel operation to implement: `CancelTask(7, True, None)` becomes
  // `StopTask(7, True, True, None)`, the first True being `bCancel_`. The arguments can be moved
  // because they are not used again here.
  return StopTask(std::move(taskID_), py::bool_(true), std::move(bRemoveTask_), std::move(tskOpPCheck_));
}

py::object _TaskManager::JoinTask(py::object taskID_, py::object timeout_, py::object tskOpPCheck_) {
  return Forward("_JoinTask", {{"taskID_", taskID_}, {"timeout_", timeout_}, {"tskOpPCheck_", tskOpPCheck_}},
                 [&](_ITMgrImpl& i) { return i._JoinTask(taskID_, timeout_, tskOpPCheck_); });
}

py::object _TaskManager::SelfCheckTask(py::object taskID_) {
  return Forward("_SelfCheckTask", {{"taskID_", taskID_}}, [&](_ITMgrImpl& i) { return i._SelfCheckTask(taskID_); });
}

py::object _TaskManager::StartRUzar(py::object utConn_, py::object tskOpPCheck_) {
  return Forward("_StartRUzar", {{"utConn_", utConn_}, {"tskOpPCheck_", tskOpPCheck_}},
                 [&](_ITMgrImpl& i) { return i._StartRUzar(utConn_, tskOpPCheck_); });
}

py::object _TaskManager::StopRUzar(py::object utConn_, py::object bCancel_, py::object bCleanupDriver_,
                                   py::object tskOpPCheck_) {
  // Same shape as `StopTask`, but the third argument is `bCleanupDriver_`. The defaults exist only
  // in the Python binding, so C++ callers state each value.
  return Forward("_StopRUzar",
                 {{"utConn_", utConn_}, {"bCancel_", bCancel_}, {"bCleanupDriver_", bCleanupDriver_},
                  {"tskOpPCheck_", tskOpPCheck_}},
                 [&](_ITMgrImpl& i) { return i._StopRUzar(utConn_, bCancel_, bCleanupDriver_, tskOpPCheck_); });
}

py::object _TaskManager::JoinRUzar(py::object utConn_, py::object timeout_, py::object tskOpPCheck_) {
  return Forward("_JoinRUzar", {{"utConn_", utConn_}, {"timeout_", timeout_}, {"tskOpPCheck_", tskOpPCheck_}},
                 [&](_ITMgrImpl& i) { return i._JoinRUzar(utConn_, timeout_, tskOpPCheck_); });
}

}  // namespace qyr

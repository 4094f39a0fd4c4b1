// The task manager's public face and the class-level slot that holds the installed task
// manager, on the interfaces floor: the messages ask it for badges on every send. The task
// manager itself (tsk/jobrostercore) derives from the face and the implementation's
// interface.
#pragma once

#include <atomic>
#include <initializer_list>
#include <utility>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/jobrosterface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

// The facade base of the task manager implementation. It adds no state, lock or check:
// every operation hands its arguments unchanged (by keyword) to the implementation's
// operation of the same name with a leading underscore (CancelTask to _StopTask) and
// answers its answer; what the implementation raises passes through. The implementation
// is this same object: its `_ITMgrImpl` part, or, for an object without one, its
// operations looked up by name.
//
// The implementation writes the class-level slot `_theTMgrImpl` at the end of its
// construction and clears it at the start of its clean-up.
class _TaskManager : public _AbsSlotsObject {
 public:
  _TaskManager() = default;

  // The slot (the installed task manager, or none). Need the GIL.
  static py::object _GetTheTMgrImpl();
  static void _SetTheTMgrImpl(py::object impl_);
  // Whether the slot holds a task manager; lock-free and callable without the GIL, so
  // lock code can skip the look-up while no task manager exists.
  static bool _IsTMgrInstalled();

  // The facade. All need the GIL.
  py::object isTMgrAvailable();
  py::object IsCurTask(py::object taskID_);
  py::object CreateTask(py::object fwtPrf_, py::object rbl_, py::object taskName_, py::object enclHThrd_,
                        py::object rmask_, py::object delayedStartMS_, py::object args_, py::object kwargs_,
                        py::object tpAttrs_, py::object bStart_, py::object tskOpPCheck_);
  py::object CreateThread(py::object fwthrdPrf_, py::object ruzarConn_, py::object taskName_, py::object enclHThrd_,
                          py::object bStart_, py::object thrdTgtCIF_, py::object args_, py::object kwargs_,
                          py::object tpAttrs_, py::object tskOpPCheck_);
  py::object GetCurJobEmblem();
  py::object GetTask(py::object taskID_, py::object bDoWarn_);
  py::object GetTaskID(py::object taskName_);
  py::object GetJobEmblem(py::object taskID_, py::object bDoWarn_);
  py::object GetTaskError(py::object taskID_);
  py::object StartTask(py::object taskID_, py::object tskOpPCheck_);
  py::object StopTask(py::object taskID_, py::object bCancel_, py::object bRemoveTask_, py::object tskOpPCheck_);
  py::object CancelTask(py::object taskID_, py::object bRemoveTask_, py::object tskOpPCheck_);
  py::object JoinTask(py::object taskID_, py::object timeout_, py::object tskOpPCheck_);
  py::object SelfCheckTask(py::object taskID_);
  py::object StartRUzar(py::object utConn_, py::object tskOpPCheck_);
  py::object StopRUzar(py::object utConn_, py::object bCancel_, py::object bCleanupDriver_, py::object tskOpPCheck_);
  py::object JoinRUzar(py::object utConn_, py::object timeout_, py::object tskOpPCheck_);

  // The Python object of this facade (Python: `_TaskManager__impl`); none while C++ alone
  // holds it.
  py::object _PySelf() const;

 private:
  using KwArgs = std::initializer_list<std::pair<const char*, py::handle>>;
  // Calls the implementation: through its `_ITMgrImpl` part when it has one, else the
  // operation `name_` by name with `kw_` as keyword arguments.
  template <class F>
  py::object Forward(const char* name_, KwArgs kw_, F viaImpl_);
  py::object ByName(const char* name_, KwArgs kw_);
  _ITMgrImpl* ImplPart();
};

// The installed task manager, or none; the two differ only in the view their callers take
// (the public face, or the internal view `_ITTMgr`). Need the GIL.
py::object _JobRoster();
py::object _TJobRoster();

namespace jobrosterfront {
// The bound class of the runtime's own task manager, given once by its file when the core
// library loads (`pyx::BoundType` of it: null before its module is loaded).
void FillOwnClass(PyTypeObject* (*ownClass_)());
namespace detail {
extern PyTypeObject* (*gOwnClass)();
}
// Whether `tm_` is an instance of exactly the runtime's own task manager class, as
// `pyx::As<...>(tm_, pyx::exactly)` tests it. Under the GIL.
inline bool IsOwnRoster(py::handle tm_) {
  static PyTypeObject* own = nullptr;
  if (!own) {
    if (!detail::gOwnClass || !(own = detail::gOwnClass())) return false;
  }
  if (!tm_ || Py_TYPE(tm_.ptr()) != own) return false;
  static pyx::refdetail::BindingFacts kept;
  return pyx::refdetail::AsBound(own, kept) && pyx::refdetail::SimpleValue(tm_.ptr()) != nullptr;
}
}  // namespace jobrosterfront

}  // namespace qyr

// Task manager access: the class-level slot that holds the installed task manager and
// the accessor through which lifecycle code and the lock base reach it.
#pragma once

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"

namespace qyr {

// The facade base of the task manager. The implementation writes the class-level slot
// `_theTMgrImpl` at the end of its construction and clears it at the start of its clean-up.
class _TaskManager : public _AbsSlotsObject {
 public:
  _TaskManager() = default;

  // The slot (the installed task manager, or none). Need the GIL.
  static py::object _GetTheTMgrImpl();
  static void _SetTheTMgrImpl(py::object impl_);
  // Whether the slot holds a task manager; lock-free and callable without the GIL, so
  // lock code can skip the look-up while no task manager exists.
  static bool _IsTMgrInstalled();
};

// The task manager, or none while none is installed. Needs the GIL.
py::object _TJobRoster();

}  // namespace qyr

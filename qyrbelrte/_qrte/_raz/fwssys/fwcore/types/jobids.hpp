// Task ids and the identity of threads (and, through jobphasekinds.hpp, the execution
// phases): the constants of the task-id scheme, the checks of
// an id's range and the runtime id of the calling thread. The messages, the locks and the
// logging read them below the tasks; `_JobKit` (tsk/jobkit.hpp) answers them too.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/jobphasekinds.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkinds.hpp"
#include "qyrbelrte/_qrte/pyx/pyx.hpp"
#include "qyrbelrte/_qrte/pyx/pyxenum.hpp"

namespace qyr {

// Constants of the task-id scheme. A base is the last number below its range.
struct _TaskIDDefines {
  static constexpr int64_t _STARTUP_THREAD_ID = 1001;
  static constexpr int64_t _TASK_ID_RANGE_SIZE = 100000;
  static constexpr int64_t _TASK_ID_BASE_FACTOR = 5;
  static constexpr int64_t _TASK_ID_RANGE_MAXSIZE = 10000000;
  static constexpr int64_t _ENCL_TASK_ID_BASE_FACTOR = 1;
  static constexpr int64_t _INVALID_TASK_ID = _Limits::MIN_INT;
  static constexpr int64_t _PUID_BASE = 2000;
  static constexpr int64_t _RUZAR_ID_BASE =
      _TASK_ID_RANGE_SIZE * _TASK_ID_BASE_FACTOR + (_STARTUP_THREAD_ID - 1);
  static constexpr int64_t _COREJOB_ID_BASE = _STARTUP_THREAD_ID;
  static constexpr int64_t _AENCL_TASK_ID_BASE =
      _TASK_ID_RANGE_SIZE * _ENCL_TASK_ID_BASE_FACTOR + (_STARTUP_THREAD_ID - 1);

  static int64_t GetStartupThreadID() { return _STARTUP_THREAD_ID; }
  // The native-thread-id cache: -1 not yet evaluated, 0 not supported, 1 supported.
  static int _NativeThreadIdSupportEval();
};

// The id and thread part of `_JobKit`, which derives from it.
struct _JobIDKit {
  // True when the host's threads carry a native thread id; decided once. No GIL needed.
  static bool IsNativeThreadIdSupported();
  static int64_t GetInvalidTaskID() { return _TaskIDDefines::_INVALID_TASK_ID; }
  // An integer (members of integer enumerations and booleans count by their value) in
  // the framework-task range (1002..100999), respectively the application range (> 501000).
  static bool IsValidCoreJobID(py::handle tskID_);
  static bool IsValidAppJobID(py::handle tskID_);
  static bool IsValidCoreJobID(int64_t tskID_) {
    return tskID_ > _TaskIDDefines::_COREJOB_ID_BASE && tskID_ < _TaskIDDefines::_AENCL_TASK_ID_BASE;
  }
  static bool IsValidAppJobID(int64_t tskID_) { return tskID_ > _TaskIDDefines::_RUZAR_ID_BASE; }

  // The operating system's id of the calling thread where supported, else the host's
  // thread identifier. Needs no GIL; works on threads that the host does not know.
  static int64_t GetCurPyThreadRuntimeID();
  // In a forked child, for its fork hooks: the runtime id that the forking thread had in
  // the parent and the one it has now (the child's only thread). No GIL needed.
  static std::pair<int64_t, int64_t> _ForkingThreadRuntimeIDs();
  // A non-empty text of printable characters without white space (a task's alias name).
  static bool IsValidAliasName(py::handle aliasName_);
};

namespace jobids {
// The value of an integer (booleans and members of integer enumerations included) clamped
// to 64 bits; none for anything else. What reading it raises passes on.
std::optional<int64_t> IntValue(py::handle o);
}  // namespace jobids

}  // namespace qyr


// Task vocabulary and identifiers: the task-id scheme and the identity of threads.
#pragma once

#include <cstdint>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkinds.hpp"

namespace qyr {

// Constants of the task-id scheme.
struct _TaskIDDefines {
  static constexpr int64_t _INVALID_TASK_ID = _Limits::MIN_INT;
};

// Static operations on task ids and threads; the class has no instances.
struct _JobKit {
  // True when the host's threads carry a native thread id; decided once.
  static bool IsNativeThreadIdSupported();
  // The invalid task id (the most negative machine-size integer).
  static int64_t GetInvalidTaskID() { return _TaskIDDefines::_INVALID_TASK_ID; }
  // The runtime id of the calling thread: its native id (the operating system's id of the
  // thread) where supported, else the host's thread identifier. Needs no GIL; works on
  // threads that the host does not know.
  static int64_t GetCurPyThreadRuntimeID();
};

}  // namespace qyr

// Task vocabulary and identifiers: the task-id scheme and the identity of threads.
#pragma once

#include <cstdint>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkinds.hpp"
#include "qyrbelrte/_qrte/pyx/pyx.hpp"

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
  // True when `hthrd_` is the host thread object of the start-up thread (the thread that
  // asked first, while nothing records it yet).
  static bool IsStartupThread(py::handle hthrd_);
};

// Task rights masks (values of the Python flag enumeration `_ETaskRightFlag`): the
// tests and additions that the task profile uses.
struct _TaskRightMask {
  // Bits 5 to 13 are named by no right.
  static constexpr int64_t kInvalidBits = 0x3FE0;
  static constexpr int64_t eXTaskTask = 1;
  static constexpr int64_t eAppJob = 16384;
  static constexpr int64_t eCoreJob = 32768;
  // A mask of the enumeration (checked, reported as bad use otherwise) without invalid bits.
  static bool IsValid(py::handle trMask_);
  static bool IsValidCoreJob(py::handle trMask_);
  static bool IsValidAppJob(py::handle trMask_);
  // The mask with eXTaskTask added; none after a report (VFE_00315) for an invalid mask.
  static py::object AddXTaskTaskRight(py::handle trMask_);
  static bool Has(py::handle trMask_, int64_t bits_);
};

}  // namespace qyr

// The task kinds (`_ETaskType`) and rights (`_ETaskRightFlag`) with their predicates: what a
// task badge holds, on the types floor so that the badge stands below the messages that
// read it. The Python enumerations are made by the task kit's module (`jobkit`).
#pragma once

#include <cstdint>

#include "qyrbelrte/_qrte/pyx/pyxenum.hpp"

namespace qyr {

#define QYR_ETASKTYPE_MEMBERS(X) \
  X(eCCoreWorker, 111)           \
  X(eCoreWorker, 211)            \
  X(eCoreHeadThread, 212)        \
  X(eXTaskThread, 213)           \
  X(eMainXTaskThread, 214)       \
  X(eCoreJob, 311)               \
  X(eCoreHeadTask, 312)          \
  X(eXTaskTask, 313)             \
  X(eMainXTaskTask, 314)
QYR_ENUM(_ETaskType, int32_t, QYR_ETASKTYPE_MEMBERS);

namespace tasktype {
using T = _ETaskType;
inline constexpr auto IsCCoreWorker = pyx::Is<T::eCCoreWorker>;
inline constexpr auto IsCoreWorker = pyx::InRange<T::eCoreWorker, T::eMainXTaskThread>;
inline constexpr auto IsCoreJob = pyx::AtLeast<T::eCoreJob>;
inline constexpr auto IsCoreHead = pyx::IsAny<T::eCoreHeadTask, T::eCoreHeadThread>;
inline constexpr auto IsCoreHeadThread = pyx::Is<T::eCoreHeadThread>;
inline constexpr auto IsCoreHeadTask = pyx::Is<T::eCoreHeadTask>;
inline constexpr auto IsXTaskThread = pyx::InRange<T::eXTaskThread, T::eMainXTaskThread>;
inline constexpr auto IsMainXTaskThread = pyx::Is<T::eMainXTaskThread>;
inline constexpr auto IsXTaskTask = pyx::InRange<T::eXTaskTask, T::eMainXTaskTask>;
inline constexpr auto IsMainXTaskTask = pyx::Is<T::eMainXTaskTask>;
}  // namespace tasktype

// Bit flags; masks may carry bits that no member names (they stay in the value).
#define QYR_ETASKRIGHTFLAG_MEMBERS(X) \
  X(eNone, 0)                         \
  X(eCoreJob, 0x8000)                 \
  X(eAppJob, 0x4000)                  \
  X(eXTaskTask, 0x1)                  \
  X(eUTTask, 0x2)                     \
  X(eErrorObserver, 0x4)              \
  X(eDieXcpTarget, 0x8)               \
  X(eDieXcpDelegateTarget, 0x10)
QYR_ENUM(_ETaskRightFlag, int64_t, QYR_ETASKRIGHTFLAG_MEMBERS);

namespace taskright {
using R = _ETaskRightFlag;
constexpr uint64_t B(R r) { return static_cast<uint64_t>(r); }
// Bits of the right field (the low 16 bits) that no member names: 0x3FE0.
constexpr uint64_t kInvalidBits = 0xFFFFu & ~(B(R::eCoreJob) | B(R::eAppJob) | B(R::eXTaskTask) | B(R::eUTTask) |
                                              B(R::eErrorObserver) | B(R::eDieXcpTarget) |
                                              B(R::eDieXcpDelegateTarget));
constexpr bool Has(uint64_t mask, R r) { return (mask & B(r)) != 0; }
constexpr bool HasCoreJobRight(uint64_t m) { return Has(m, R::eCoreJob); }
// Anything without the framework-task right counts as an application task.
constexpr bool HasAppJobRight(uint64_t m) { return !HasCoreJobRight(m); }
constexpr bool HasXTaskTaskRight(uint64_t m) { return Has(m, R::eXTaskTask); }
constexpr bool HasErrorObserverTaskRight(uint64_t m) { return Has(m, R::eErrorObserver); }
constexpr bool HasDieXcpTargetTaskRight(uint64_t m) { return Has(m, R::eDieXcpTarget); }
constexpr bool HasDieExceptionDelegateTargetTaskRight(uint64_t m) { return Has(m, R::eDieXcpDelegateTarget); }
constexpr bool HasForeignErrorListnerTaskRight(uint64_t m) {
  return HasDieXcpTargetTaskRight(m) || HasDieExceptionDelegateTargetTaskRight(m);
}
}  // namespace taskright

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_ETaskType)
QYR_PY_ENUM_CASTER(qyr::_ETaskRightFlag)

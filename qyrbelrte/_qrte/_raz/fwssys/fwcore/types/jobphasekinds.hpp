// The execution phases of a task: a log entry records the phase it was made in, so they
// stand below the logging and the tasks.
#pragma once

#include <cstdint>

#include "qyrbelrte/_qrte/pyx/pyxenum.hpp"

namespace qyr {

#define QYR_ETASKXPHASEID_MEMBERS(X)        \
  X(eNA, 0)                                 \
  X(eDummyRunningAutoEnclThread, 11)        \
  X(eRunningNonDrivingXTaskSyncThread, 12)  \
  X(eRunningNonDrivingXTaskASyncThread, 13) \
  X(eFwHandling, 21)                        \
  X(eRblSetup, 31)                          \
  X(eRblTeardown, 32)                       \
  X(eRblRun, 33)                            \
  X(eRblProcIntMsg, 34)                     \
  X(eRblProcIntQueue, 35)                   \
  X(eRblProcExtMsg, 36)                     \
  X(eRblProcExtQueue, 37)                   \
  X(eRblMisc, 38)                           \
  X(eXTaskSetup, 41)                        \
  X(eXTaskTeardown, 42)                     \
  X(eXTaskRun, 43)                          \
  X(eXTaskProcIntMsg, 44)                   \
  X(eXTaskProcExtMsg, 45)
QYR_ENUM(_ETaskXPhaseID, int32_t, QYR_ETASKXPHASEID_MEMBERS);

namespace taskphase {
using P = _ETaskXPhaseID;
inline constexpr auto IsNA = pyx::Is<P::eNA>;
inline constexpr auto IsFwHandling = pyx::Is<P::eFwHandling>;
inline constexpr auto IsRunnableExecution = pyx::InRange<P::eRblSetup, P::eRblMisc>;
inline constexpr auto IsXTaskExecution = pyx::AtLeast<P::eXTaskSetup>;
}  // namespace taskphase

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_ETaskXPhaseID)

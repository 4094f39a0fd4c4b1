// The keys of the key-performance book (clocktools.hpp): the time points of start-up and
// shut-down that the lifecycle, the configuration and the logging mark.
#pragma once

#include <cstdint>

#include "qyrbelrte/_qrte/pyx/pyxenum.hpp"

namespace qyr {

// Key-performance time points of start-up and shut-down, the keys of the key-performance
// book.
#define QYR_ELCKPIID_MEMBERS(X)           \
  X(eFwStartRequest, 2411)                \
  X(eTextDBFirstFetch, 2412)              \
  X(eTextDBCreate, 2413)                  \
  X(eLcConfigStart, 2414)                 \
  X(eLcJournalFaceOperationalStart, 2415) \
  X(eLcJournalFaceOperationalEnd, 2416)   \
  X(eLcConfigEnd, 2417)                   \
  X(eLcBoostStart, 2418)                  \
  X(eLcBoostEnd, 2419)                    \
  X(eLcCustomSetupStart, 2420)            \
  X(eLcCustomSetupEnd, 2421)              \
  X(eMxtStartStart, 2422)                 \
  X(eMxtStartEnd, 2423)                   \
  X(eMxtStopped, 2424)                    \
  X(eLcShutdownStart, 2425)               \
  X(eLcShutdownEnd, 2426)                 \
  X(eJournalFaceCreate, 2427)             \
  X(eJournalFaceDestroy, 2428)            \
  X(eTerminalModeStart, 2429)             \
  X(eTerminalModeEnd, 2430)               \
  X(eAutoStopEnabledStart, 2431)          \
  X(eAutoStopEnabledEnd, 2432)
QYR_ENUM(_ELcKpiID, int32_t, QYR_ELCKPIID_MEMBERS);

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_ELcKpiID)

// The answer of a task's (or a proxy client's) self check, and its predicates. Its Python
// enumeration is made by the module `jobkit`; the proxy client on the types floor answers it.
#pragma once

#include <cstdint>

#include "qyrbelrte/_qrte/pyx/pyxenum.hpp"

namespace qyr {

#define QYR_ETASKSELFCHECKRESULTID_MEMBERS(X) \
  X(eScrNA, 0)                                \
  X(eScrOK, 1)                                \
  X(eScrStop, 2)                              \
  X(eScrAbort, 3)
QYR_ENUM(_ETaskSelfCheckResultID, int32_t, QYR_ETASKSELFCHECKRESULTID_MEMBERS);

namespace selfcheck {
using S = _ETaskSelfCheckResultID;
inline constexpr auto IsScrNOK = pyx::Above<S::eScrOK>;
inline constexpr auto IsScrStop = pyx::Is<S::eScrStop>;
inline constexpr auto IsScrAbort = pyx::Is<S::eScrAbort>;
}  // namespace selfcheck

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_ETaskSelfCheckResultID)

// Message definitions. So far: the message types and channels that a message header
// carries and that the runnable's send checks.
#pragma once

#include <cstdint>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr {

enum class _EMessageType : int32_t {
  eTDontCare = -100,
  eTIntraProcess = -101,
  eTIncoming = -102,
  eTOutgoing = -103,
};

enum class _EMessageChannel : int32_t {
  eChDontCare = -200,
  eChIntraTask = -201,
  eChInterTask = -202,
  eChInterProcess = -203,
  eChInterCPU = -204,
  eChNetwork = -205,
  eChCustom = -206,
};

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_EMessageType)
QYR_PY_ENUM_CASTER(qyr::_EMessageChannel)

// Message definitions. So far: the message types and channels that a message header
// carries and that the runnable's send checks, and the peers by which the task manager
// finds the framework's own tasks.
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

enum class _EMessagePeer : int32_t {
  ePDontCare = -500,
  ePGlobalBroadcast = -501,
  ePFwBroadcast = -502,
  ePXTaskBroadcast = -503,
  ePCoreHead = -504,
  ePTmrMgr = -505,
};

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_EMessagePeer)
QYR_PY_ENUM_CASTER(qyr::_EMessageType)
QYR_PY_ENUM_CASTER(qyr::_EMessageChannel)

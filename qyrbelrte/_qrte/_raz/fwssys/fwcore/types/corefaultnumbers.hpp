// The one enumeration of all error codes of the runtime and their text forms.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr {

// Framework codes (FE_LCSF_, VFE_, FE_) are this offset plus their net value.
inline constexpr int32_t kFeOffset = 0x8000;

enum class _EFwErrorCode : int32_t {
#define QYR_EC(name, value) name = value,
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/corefaultnumbers.def"
#undef QYR_EC
};

inline constexpr int kNumErrorCodes = 982;

struct ErrorCodeEntry {
  const char* name = nullptr;
  int32_t value = 0;
};
// Every member in declaration order; bindings loop over it instead of unrolling the list.
std::span<const ErrorCodeEntry> ErrorCodeTable();

// The member's value less the offset for framework codes, else the value.
constexpr int32_t NetValue(_EFwErrorCode c) {
  int32_t v = static_cast<int32_t>(c);
  return v > kFeOffset ? v - kFeOffset : v;
}
constexpr int32_t toInt(_EFwErrorCode c) { return NetValue(c); }
// The signed number under which a code is shown: always negative.
constexpr int32_t toSInt(_EFwErrorCode c) { return -NetValue(c); }
// "0x{0:04X}" of the value.
std::string toStr(_EFwErrorCode c);
// The member's name ("FE_00001"), or "" for a value that is no member.
const char* ErrorCodeName(_EFwErrorCode c);
bool IsErrorCode(int32_t value);

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_EFwErrorCode)

// Common kinds and constants: enumeration roots, execution and dependency-injection
// commands, subsystem ids, shared characters and texts, limits, version and system facts.
#pragma once

#include <cstdint>
#include <limits>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr {

// Shared characters and texts; modules take these rather than writing literals.
struct _CommonDefines {
  static constexpr const char* _CHAR_SIGN_LF = "\n";
  static constexpr const char* _CHAR_SIGN_CR = "\r";
  static constexpr const char* _CHAR_SIGN_BAR = "|";
  static constexpr const char* _CHAR_SIGN_DOT = ".";
  static constexpr const char* _CHAR_SIGN_TAB = "\t";
  static constexpr const char* _CHAR_SIGN_DASH = "-";
  static constexpr const char* _CHAR_SIGN_HASH = "#";
  static constexpr const char* _CHAR_SIGN_COLON = ":";
  static constexpr const char* _CHAR_SIGN_COMMA = ",";
  static constexpr const char* _CHAR_SIGN_SLASH = "/";
  static constexpr const char* _CHAR_SIGN_SPACE = " ";
  static constexpr const char* _CHAR_SIGN_ESCAP = "\\";
  static constexpr const char* _CHAR_SIGN_UNDERSCORE = "_";
  static constexpr const char* _CHAR_SIGN_APOSTROPHE = "'";
  static constexpr const char* _CHAR_SIGN_LEFT_BRACE = "{";
  static constexpr const char* _CHAR_SIGN_RIGHT_BRACE = "}";
  static constexpr const char* _CHAR_SIGN_LESS_THAN = "<";
  static constexpr const char* _CHAR_SIGN_LARGER_THAN = ">";
  static constexpr const char* _CHAR_SIGN_LEFT_PARANTHESIS = "(";
  static constexpr const char* _CHAR_SIGN_RIGHT_PARANTHESIS = ")";
  static constexpr const char* _CHAR_SIGN_LEFT_SQUARED_BRACKET = "[";
  static constexpr const char* _CHAR_SIGN_RIGHT_SQUARED_BRACKET = "]";
  static constexpr const char* _CHAR_SIGN_FILE_MODE_READ = "r";
  static constexpr const char* _CHAR_SIGN_FILE_MODE_WRITE = "w";
  static constexpr const char* _CHAR_SIGN_FILE_MODE_APPEND = "a";
  static constexpr const char* _CHAR_SIGN_FILE_MODE_BINARY = "b";
  static constexpr const char* _STR_NONE = "None";
  static constexpr const char* _STR_EMPTY = "";
  static constexpr const char* _STR_TIME_UNIT_MS = "ms";
  static constexpr const char* _STR_ENCODING_UTF8 = "utf-8";
  static constexpr int kSizeDashLineLong = 80;
  static constexpr int kSizeDashLineShort = 5;
  static const char* const _DASH_LINE_LONG;   // 80 x "-"
  static const char* const _DASH_LINE_SHORT;  // 5 x "-"
};

struct _Limits {
  static constexpr int64_t MAX_INT = std::numeric_limits<int64_t>::max();
  static constexpr int64_t MIN_INT = -MAX_INT - 1;
};

}  // namespace qyr

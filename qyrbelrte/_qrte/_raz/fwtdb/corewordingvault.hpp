// The text database: texts looked up by identifier, stored enciphered.
#pragma once

#include <string>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingkey.hpp"

namespace qyr {

struct _CoreWordingVault {
  // The text of an identifier. Never fails: a missing or undecipherable text gives a
  // fallback text that names the identifier.
  static std::string GetText(_ECoreWordingKey fwTxtID_);
  // GetText filled with positional arguments ("{}" / "{N}").
  static std::string FormatText(_ECoreWordingKey fwTxtID_, const std::vector<std::string>& args);
};

}  // namespace qyr

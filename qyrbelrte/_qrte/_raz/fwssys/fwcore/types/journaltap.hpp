// The record of the reports the logging interfaces received, for tests and diagnostics:
// every floor that reports adds to it, so it stands below them all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qyr {

// One report as a logging interface received it.
struct JournalReport {
  std::string source;  // the interface: "journalface", "twinjournalface", "plainjournalface"
  std::string func;    // the function called, e.g. "_LogBadUseEC"
  int32_t code = 0;    // the error code's value (0 when none was given)
  std::string msg;     // the message, or the exception's type name for exception reports
};

// A bounded, thread-safe list of reports; never calls Python.
class JournalTap {
 public:
  static void Add(JournalReport r);
  static std::vector<JournalReport> Snapshot();
  static void Clear();
};

}  // namespace qyr

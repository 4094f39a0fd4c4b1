// Stand-in of the abstract log manager, which lies outside the runtime: the slot of the
// published log manager (`_sgltn`) with its static accessor, and an instance clean-up that
// does nothing. The log manager derives from it; the logging interface reaches the
// published manager through it. Needs the GIL.
#pragma once

#include <array>
#include <cstdint>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr {

class _AbsJournalHub {
 public:
  _AbsJournalHub() = default;
  virtual ~_AbsJournalHub() = default;
  _AbsJournalHub(const _AbsJournalHub&) = delete;
  _AbsJournalHub& operator=(const _AbsJournalHub&) = delete;

  // The published log manager, or none.
  static py::object _sgltn();
  static void _SetSgltn(py::handle hub_);
  static py::object GetInstance() { return _sgltn(); }
  // The base's part of the clean-up: nothing to release.
  void AbsCleanUp() {}

  // The lines that the plain logging front printed since the published log manager came
  // (the manager counts its own entries; the run's summary counts both). Keyed by the
  // line's log type group value: fatal 70, error 60, warning 50, info 30; others are not
  // counted. Lock-free: the print path counts from any thread, under any lock.
  static void CountPlainLine(int32_t groupValue_);
  // FTL, ERR, WNG, INF, in this order.
  static std::array<int64_t, 4> PlainLines();
  static void ResetPlainLines();
};

}  // namespace qyr

// Stand-in of the abstract log manager, which lies outside the runtime: the slot of the
// published log manager (`_sgltn`) with its static accessor, and an instance clean-up that
// does nothing. The log manager derives from it; the logging interface reaches the
// published manager through it. Needs the GIL.
#pragma once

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
};

}  // namespace qyr

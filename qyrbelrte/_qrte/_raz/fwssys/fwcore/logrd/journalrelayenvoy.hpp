// The process-wide log redirection agent through which every printed log line passes.
// Least form: every record is written at once to the console (the host's standard
// output), coloured when the output is a terminal; back-log and hand-over to the log
// redirection service come with the full agent.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logrd/journalline.hpp"

namespace qyr {

class _JournalRelayEnvoy {
 public:
  // The registered agent, created on first use. Call with the GIL held.
  static std::shared_ptr<_JournalRelayEnvoy> _GetInstance();

  // `lrec_`: the item to print (a text; none gives the empty text; anything else its
  // text form); `color_` is kept only when it is a colour; `logType_` is the record type.
  void _PutLR(py::handle lrec_, py::handle color_, py::handle logType_);
  void _PutLR(std::string_view text, _EColorCode color_ = _EColorCode::NONE,
              _ELRType logType_ = _ELRType::LR_FREE);

  bool _isValid() const { return true; }

 private:
  std::recursive_mutex l_;  // orders the records of all threads; taken GIL-aware
  pyx::ForkLock<std::recursive_mutex> lFork_{l_, pyx::EForkLock::eFree};
};

}  // namespace qyr

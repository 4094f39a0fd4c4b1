// Vocabulary and carrier of one printed log line: its record type, its colour, the
// interface of a log-text provider (`_IRDLogRP`) and the printable record (`_JournalLine`).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journallinekinds.hpp"
#include "qyrbelrte/_qrte/pyx/pyx.hpp"
#include "qyrbelrte/_qrte/pyx/pyxenum.hpp"

namespace qyr {

// The ANSI sequence of a colour (END: the reset sequence), or nullptr for NONE.
const char* ColorSequence(_EColorCode c);

// Provider of a log text on request. The record reads a provider through its Python
// attributes (`_recStr`, `_CleanUpLE`), so providers written in Python work alike; the
// interface itself has no data.
class _IRDLogRP {
 public:
  _IRDLogRP() = default;
  virtual ~_IRDLogRP() = default;
};

// The printable record: an item (a text or a provider), a colour and a record type, as
// given (nothing is checked). The record keeps a provider alive until its clean-up, so a
// plain log entry lives as long as its record is on its way to the sinks.
// All members need the GIL; the record may be dropped on any thread.
class _JournalLine {
 public:
  explicit _JournalLine(py::object rec_, py::object color_ = py::object(), py::object logType_ = py::object());
  _JournalLine(const _JournalLine&) = delete;
  _JournalLine& operator=(const _JournalLine&) = delete;

  // A record of a text, with C++ colour and type.
  static std::shared_ptr<_JournalLine> OfText(py::object text_, _EColorCode color_, _ELRType logType_);
  // A record that holds only the text, colour and type of `rec_` as they are now, so it
  // stays whole whatever happens to `rec_` or to the provider behind it.
  static std::shared_ptr<_JournalLine> CopyOf(const _JournalLine& rec_);

  // As stored (none once cleaned up).
  py::object _recType() const { return t_.get(); }
  py::object _recColor() const { return c_.get(); }
  py::object _recItem() const { return r_.get(); }
  // The same as C++ values, empty when the stored object is no member.
  std::optional<_ELRType> RecType() const;
  std::optional<_EColorCode> RecColor() const;
  bool IsErrorType() const;
  // The line's text: the item when it is a text, else the provider's `_recStr` now.
  py::object _recToStr() const;
  // The line's text as a str: none (a cleaned-up record, a provider without text) gives
  // the empty text, any other object its text form.
  py::str RecText() const;
  bool IsCleanedUp() const { return r_.empty(); }
  // Releases a provider below error severity (its `_CleanUpLE()`), then drops all three
  // fields, also when the release raises. A second call, and a call from inside the
  // release, do nothing.
  void _CleanUp();

  // The provider interface's Python class (journalline must be imported).
  static py::object ProviderClass();
  static void SetProviderClass(py::handle cls);

 private:
  pyx::AnyThreadRef c_, r_, t_;
  bool cleaning_ = false;
};

// The text form of any object as a str: a str as it is, none as the empty text.
py::str TextFormOf(py::handle o);

}  // namespace qyr

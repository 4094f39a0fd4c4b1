// Start options: the option ids, the option table, the shared option reader and the
// record of the parsed start options with its queries.
//
// The class-level state (option tables, reader, usage text) lives in the Python class's
// private attributes, built once by the first construction and never reset; the C++
// code reads and writes them there, so every caller sees one table and one reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"

namespace qyr {

enum class _EFwStartOptionID : int32_t {
  eUserLogLevel = 0,
  eFwLogLevel = 1,
  eDisableLogTimestamp = 2,
  eDisableLogHighlighting = 3,
  eDisableLogCallstack = 4,
  eSuppressStartPreamble = 5,
};

// One option as the reader is told of it. Values are kept as given, unchecked.
class _FwStartOptionSpec {
 public:
  _FwStartOptionSpec(py::object name_, py::object default_, py::object help_, py::object bSupported_);

  py::object optionName() const { return n_.get(); }
  py::object optionHelp() const { return h_.get(); }
  py::object optionDefault() const { return d_.get(); }
  py::object isSupported() const { return bS_.get(); }
  void SetSupported(py::object v) { bS_.exchange(std::move(v)); }
  py::object optionChoices() const { return c_.get(); }
  void SetChoices(py::object v) { c_.exchange(std::move(v)); }

 private:
  pyx::AnyThreadRef n_, h_, d_, bS_, c_;
};

// The parsed start options of one start request. Constructing it parses; failures are
// reported and leave the record ended (invalid).
class _LaunchFlagsCore : public _ProtAbsSlotsObject {
 public:
  // Needs the Python class (for the class-level state): set when the module loads.
  static void _SetPyClass(py::handle cls_);

  _LaunchFlagsCore(std::optional<int64_t> ppass_, py::handle startupPolicy_, py::handle startOptions_);

  // ---- class level ---------------------------------------------------------------------
  // The option table (built at the first call with a valid start-up policy), or none.
  // (Python: the private static `__GetOptionsSpecTable`.)
  static py::object GetOptionsSpecTable(py::handle startupPolicy_ = py::none());
  // The record of one option, or none (Python: `__GetOptionSpec`).
  static py::object GetOptionSpec(py::handle optID_);
  static py::object _GetUsage();
  static py::object _GetUnsupportedOptionsNameList();

  // ---- queries -------------------------------------------------------------------------
  bool _isValid() const { return !pns_.empty(); }
  py::object _userLogLevel() const;
  py::object _fwLogLevel() const;
  py::object _isLogTimestampDisabled() const;
  py::object _isLogHighlightingDisabled() const;
  py::object _isLogCallstackDisabled() const;
  py::object _isSuppressStartPreambleEnabled() const;
  static constexpr bool _isUserSuppressFwWarningsEnabled() { return false; }
  static constexpr bool _isReleaseModeEnabled() { return true; }
  py::object _fwStartOptionsList() const { return ao_.get(); }
  py::object _parsedNamespace() const { return pns_.get(); }
  bool _IsSilentFwLogLevel() const;
  py::object _IsFwLogLevelEnabled(py::handle loglevl_) const;
  // None while invalid, else the empty text.
  std::optional<std::string> _ToStringOpt() const;

  std::string _ToString() override { return _ToStringOpt().value_or(std::string()); }
  void _CleanUpByOwnerRequest() override;

 private:
  // An attribute of the parse result, or `invalid` while there is none.
  py::object Parsed(const char* attr_, py::object invalid_) const;
  // The steps of construction; each answers none on failure (after reporting it).
  static py::object CreateReader();
  static py::object NormaliseOptions(py::handle startOptions_);
  static py::object ParseOptions(py::handle accepted_);

  pyx::AnyThreadRef ao_;   // accepted option strings (the record's own list)
  pyx::AnyThreadRef pns_;  // parse result
};

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_EFwStartOptionID)

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/config/launchflagscore.hpp"

#include <exception>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/config/corebootrule.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/config/setupfailport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journalterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace qyr {

namespace {

using namespace shortnames;

constexpr const char* kReaderModule = "qyrbelrte._qrte._raz.fwssys.fwcore.config.coreoptionreader";

// Class-level attributes (mangled private names of the Python class). They stay in the
// class's dictionary: a test that replaces one (monkeypatch) gets the class's own value back
// when it ends, which a C++ field behind a property would not give.
constexpr const char* kNameTable = "_LaunchFlagsCore__ALL_OPT_NAME_TABLE";
constexpr const char* kSpecTable = "_LaunchFlagsCore__ALL_OPT_SPEC_TABLE";
constexpr const char* kUnsupported = "_LaunchFlagsCore__ALL_OPT_UNSUPPORTED";
constexpr const char* kUsage = "_LaunchFlagsCore__USAGE";
constexpr const char* kParser = "_LaunchFlagsCore__PARSER";

PyObject* gCls = nullptr;  // strong, never released

py::object ClsAttr(const char* name) {
  if (!gCls) return py::none();
  return pyx::Attr(py::handle(gCls), name, pyx::orValue(py::none()));
}
void SetClsAttr(const char* name, py::handle v) {
  if (gCls) pyx::SetAttr(py::handle(gCls), name, v);
}

py::str OptionText(K id) { return py::str(_CoreWordingVault::GetText(id)); }

// A lifecycle set-up failure of the start options: booked, then reported.
void SetupFailure(EC code, std::optional<std::string> msg = std::nullopt) {
  setupfailport::BookSetupFailure(code, std::move(msg));
  report::Fatal(code);
}

// One row of the option table: id, supported, help text id, default (a text id or a flag).
struct OptionRow {
  _EFwStartOptionID id;
  K name{};
  K help{};
  std::optional<K> defaultText;  // else the default is false
};

const OptionRow kRows[] = {
    {_EFwStartOptionID::eUserLogLevel, K::eLaunchFlagsCore_ArgSpec_Name_UserLogLevel,
     K::eLaunchFlagsCore_ArgSpec_Help_UserLogLevel, K::eMisc_LogLevel_Info},
    {_EFwStartOptionID::eFwLogLevel, K::eLaunchFlagsCore_ArgSpec_Name_FwLogLevel,
     K::eLaunchFlagsCore_ArgSpec_Help_FwLogLevel, K::eMisc_LogLevel_Error},
    {_EFwStartOptionID::eDisableLogTimestamp, K::eLaunchFlagsCore_ArgSpec_Name_DisableLogTimestamp,
     K::eLaunchFlagsCore_ArgSpec_Help_DisableLogTimestamp, std::nullopt},
    {_EFwStartOptionID::eDisableLogHighlighting, K::eLaunchFlagsCore_ArgSpec_Name_DisableLogHighlighting,
     K::eLaunchFlagsCore_ArgSpec_Help_DisableLogHighlighting, std::nullopt},
    {_EFwStartOptionID::eDisableLogCallstack, K::eLaunchFlagsCore_ArgSpec_Name_DisableLogCallstack,
     K::eLaunchFlagsCore_ArgSpec_Help_DisableLogCallstack, std::nullopt},
    {_EFwStartOptionID::eSuppressStartPreamble, K::eLaunchFlagsCore_ArgSpec_Name_SuppressStartPreamble,
     K::eLaunchFlagsCore_ArgSpec_Help_SuppressStartPreamble, std::nullopt},
};

py::int_ Key(_EFwStartOptionID id) { return py::int_(static_cast<int32_t>(id)); }

// Adds one option record to the table (creating the table at the first add); none when
// there is no name table.
py::object AddOption(_EFwStartOptionID id, py::handle supported, K help, py::object default_) {
  py::object names = ClsAttr(kNameTable);
  if (names.is_none()) {
    SetupFailure(EC::FE_LCSF_007);
    return py::none();
  }
  py::object name = names[Key(id)];
  auto rec = std::make_shared<_FwStartOptionSpec>(name, std::move(default_), OptionText(help),
                                                  py::reinterpret_borrow<py::object>(supported));
  py::object table = ClsAttr(kSpecTable);
  if (table.is_none()) {
    table = py::dict();
    SetClsAttr(kSpecTable, table);
  }
  table[Key(id)] = py::cast(rec);
  return table;
}

py::list Words(K id) { return py::list(pyx::CallAttr(OptionText(id), "split"_n)); }

}  // namespace

// ---- option record ---------------------------------------------------------------------

_FwStartOptionSpec::_FwStartOptionSpec(py::object name_, py::object default_, py::object help_, py::object bSupported_)
    : n_(std::move(name_)), h_(std::move(help_)), d_(std::move(default_)), bS_(std::move(bSupported_)), c_(py::none()) {}

// ---- class level -------------------------------------------------------------------------

void _LaunchFlagsCore::_SetPyClass(py::handle cls_) {
  if (!gCls) gCls = py::reinterpret_borrow<py::object>(cls_).release().ptr();
}

py::object _LaunchFlagsCore::GetOptionsSpecTable(py::handle startupPolicy_) {
  py::object table = ClsAttr(kSpecTable);
  if (!table.is_none()) return table;

  py::handle ruleCls = py::detail::get_type_handle(typeid(_CoreBootRule), false);
  static const pyx::Hop<_CoreBootRule> ruleValid("isValid");
  bool valid = ruleCls && pyx::IsInstance(startupPolicy_, ruleCls) &&
               hopkit::Truth(ruleValid, startupPolicy_, [](_CoreBootRule& r) { return r.isValid(); });
  if (!valid) {
    SetupFailure(EC::FE_LCSF_009);
    return py::none();
  }

  py::dict names;
  for (const auto& row : kRows) names[Key(row.id)] = OptionText(row.name);
  SetClsAttr(kNameTable, names);

  py::object res = py::none();
  for (const auto& row : kRows) {
    py::object def = row.defaultText ? py::object(OptionText(*row.defaultText)) : py::object(py::bool_(false));
    res = AddOption(row.id, py::bool_(true), row.help, std::move(def));
  }
  if (res.is_none()) return res;

  const std::pair<_EFwStartOptionID, K> choices[] = {
      {_EFwStartOptionID::eUserLogLevel, K::eLaunchFlagsCore_ArgSpec_Choices_UserLogLevel},
      {_EFwStartOptionID::eFwLogLevel, K::eLaunchFlagsCore_ArgSpec_Choices_FwLogLevel},
  };
  for (const auto& [id, words] : choices) {
    py::object rec = GetOptionSpec(py::cast(id));
    if (!rec.is_none()) rec.cast<_FwStartOptionSpec&>().SetChoices(Words(words));
  }

  py::list unsupported;
  for (auto item : py::reinterpret_borrow<py::dict>(res)) {
    auto& rec = item.second.cast<_FwStartOptionSpec&>();
    if (!pyx::Truth(rec.isSupported())) unsupported.append(rec.optionName());
  }
  SetClsAttr(kUnsupported, py::len(unsupported) ? py::object(unsupported) : py::object(py::none()));
  return res;
}

py::object _LaunchFlagsCore::GetOptionSpec(py::handle optID_) {
  py::object table = GetOptionsSpecTable();
  if (table.is_none()) return table;
  py::object key = pyx::Attr(optID_, "value", pyx::orValue(py::none()));  // the enumeration member's value
  if (key.is_none()) return py::none();
  const int in = PySequence_Contains(table.ptr(), key.ptr());
  if (in < 0) throw py::error_already_set();
  if (!in) return py::none();
  return table[key];
}

py::object _LaunchFlagsCore::_GetUsage() { return ClsAttr(kUsage); }

py::object _LaunchFlagsCore::_GetUnsupportedOptionsNameList() { return ClsAttr(kUnsupported); }

py::object _LaunchFlagsCore::CreateReader() {
  py::object parser = ClsAttr(kParser);
  if (!parser.is_none()) return parser;

  // Looked up first: the first look-up creates the text store that availability asks.
  py::str progName = OptionText(K::eLaunchFlagsCore_ParserProgName);
  if (!_CoreWordingVault::IsTextAvailable(K::eLaunchFlagsCore_ParserProgName)) {
    SetupFailure(EC::FE_LCSF_006);
    return py::none();
  }

  // Argument definitions, dropped once the reader is built.
  std::vector<py::dict> defs;
  py::object table = GetOptionsSpecTable();
  if (!table.is_none()) {
    for (auto item : py::reinterpret_borrow<py::dict>(table)) {
      auto& rec = item.second.cast<_FwStartOptionSpec&>();
      py::object def = rec.optionDefault();
      K action = K::eMisc_PyParserArgAction_Store;
      if (PyBool_Check(def.ptr()))
        action = pyx::Truth(def) ? K::eMisc_PyParserArgAction_StoreFalse : K::eMisc_PyParserArgAction_StoreTrue;
      py::dict d;
      d["name"] = rec.optionName();
      d["action"] = OptionText(action);
      d["default"] = def;
      d["help"] = rec.optionHelp();
      py::object choices = rec.optionChoices();
      if (!choices.is_none()) d["choices"] = choices;
      defs.push_back(std::move(d));
    }
  }

  // The reader is the host's Python code, run on the guard thread (which may be ended at
  // exit): its calls go through the exit-safe path.
  py::dict kw;
  kw["argumentDefault_"] = py::none();
  kw["bAddHelp_"] = false;
  kw["bExitOnError_"] = false;
  // The reader is a Python class: reached by its names, its class read from its module at
  // each use (tests put a stand-in reader there).
  py::object reader = pyx::ExitSafeCallArgs(pyx::ImportAttr(kReaderModule, "_CoreOptionReader"),
                                            py::make_tuple(progName), kw);
  if (!pyx::Attr(reader, "isErrorFree"_n, pyx::truth)) {
    SetupFailure(EC::FE_LCSF_008);
    return py::none();
  }
  for (auto& d : defs) {
    py::object name = pyx::CallAttr(d, "pop"_n, "name");
    pyx::ExitSafeCallArgs(pyx::Attr(reader, "AddArgument"_n), py::make_tuple(name), d);
  }
  defs.clear();
  // A reader that refused an option would end every later parse at once: its error
  // makes the set-up fail here, with the reader's own message.
  if (!pyx::Attr(reader, "isErrorFree"_n, pyx::truth)) {
    SetupFailure(EC::FE_LCSF_008, pyx::Str(pyx::Attr(reader, "errorMessage"_n)));
    return py::none();
  }

  py::object usage = pyx::ExitSafeCall(pyx::Attr(reader, "GetUsage"_n));
  py::object unsupported = ClsAttr(kUnsupported);
  if (!unsupported.is_none()) {
    py::str joined = pyx::CallAttr(py::str(_CommonDefines::_CHAR_SIGN_SPACE), "join"_n, unsupported);
    usage = py::str(_CoreWordingVault::FormatText(K::eLogMsg_LaunchFlagsCore_TID_094, {pyx::Str(usage), joined}));
  }
  SetClsAttr(kUsage, usage);
  SetClsAttr(kParser, reader);
  return reader;
}

// ---- construction ------------------------------------------------------------------------

_LaunchFlagsCore::_LaunchFlagsCore(std::optional<int64_t> ppass_, py::handle startupPolicy_,
                                   py::handle startOptions_)
    : _ProtAbsSlotsObject(ppass_) {
  if (!_myPPass()) return;  // refused by the base: nothing to parse into
  auto end = [this, ppass_] { CleanUpByOwnerRequest(ppass_); };
  try {
    py::object accepted, parsed;
    bool ok = !ClsAttr(kParser).is_none() ||
              (!GetOptionsSpecTable(startupPolicy_).is_none() && !CreateReader().is_none());
    ok = ok && !(accepted = NormaliseOptions(startOptions_)).is_none();
    ok = ok && !(parsed = ParseOptions(accepted)).is_none();
    if (!ok) {
      end();
      return;
    }
    ao_.exchange(accepted);
    pns_.exchange(parsed);
  } catch (...) {
    end();
    throw;
  }
}

py::object _LaunchFlagsCore::NormaliseOptions(py::handle startOptions_) {
  if (startOptions_.is_none()) return py::list();
  if (!PyList_Check(startOptions_.ptr())) {
    py::object typeName = pyx::Attr(py::type::handle_of(startOptions_), "__name__"_n);
    report::UserError(EC::UE_00188, _CoreWordingVault::FormatText(K::eLogMsg_LaunchFlagsCore_TID_097, {pyx::Str(typeName)}));
    return py::none();
  }
  py::list res;
  // A snapshot, so that the walk is not disturbed by the caller's list changing.
  py::list items = py::reinterpret_steal<py::list>(PySequence_List(startOptions_.ptr()));
  if (!items) throw py::error_already_set();
  for (py::handle item : items) {
    py::object stripped;
    if (PyUnicode_Check(item.ptr())) stripped = pyx::CallAttr(item, "strip"_n);
    if (!stripped || py::len(stripped) == 0) {
      report::UserError(EC::UE_00189,
                _CoreWordingVault::FormatText(K::eLogMsg_LaunchFlagsCore_TID_098, {pyx::Str(startOptions_)}));
      return py::none();
    }
    if (pyx::Truth(pyx::CallAttr(stripped, "startswith"_n, _CommonDefines::_CHAR_SIGN_HASH))) break;
    res.append(stripped);
  }
  return res;
}

py::object _LaunchFlagsCore::ParseOptions(py::handle accepted_) {
  py::object reader = ClsAttr(kParser);
  if (reader.is_none() || !pyx::Attr(reader, "isErrorFree"_n, pyx::truth)) return py::none();

  py::object res = py::none();
  std::exception_ptr passOn;  // an interrupt or exit request, passed on after the report
  try {
    res = pyx::ExitSafeCall(pyx::Attr(reader, "Parse"_n), accepted_);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) {
      passOn = std::current_exception();
    } else {
      report::UserError(EC::UE_00190, _CoreWordingVault::FormatText(K::eLogMsg_LaunchFlagsCore_TID_092, {pyx::Str(e.value())}));
    }
    res = py::none();
  }

  std::string optText = py::len(accepted_) == 0
                            ? std::string(_CommonDefines::_CHAR_SIGN_DASH)
                            : pyx::Str(pyx::CallAttr(py::str(_CommonDefines::_CHAR_SIGN_SPACE), "join"_n, accepted_));
  bool errorFree = pyx::Attr(reader, "isErrorFree"_n, pyx::truth);
  if (!res.is_none() && errorFree) return res;

  std::string usage = pyx::Str(_GetUsage());
  std::string msg;
  if (errorFree) {
    msg = _CoreWordingVault::FormatText(K::eLogMsg_LaunchFlagsCore_TID_093, {optText, usage});
  } else {
    msg = _CoreWordingVault::FormatText(K::eLogMsg_LaunchFlagsCore_TID_096,
                                        {optText, pyx::Str(pyx::Attr(reader, "errorMessage"_n)), usage});
    pyx::ExitSafeCall(pyx::Attr(reader, "ClearError"_n));
  }
  report::UserError(EC::UE_00191, msg);
  if (passOn) std::rethrow_exception(passOn);
  return py::none();
}

void _LaunchFlagsCore::_CleanUpByOwnerRequest() {
  py::object ao = ao_.exchange(py::object());
  if (ao && PyList_Check(ao.ptr()) && PyList_SetSlice(ao.ptr(), 0, PY_SSIZE_T_MAX, nullptr) < 0) throw py::error_already_set();
  pns_.reset();
}

// ---- queries -----------------------------------------------------------------------------

py::object _LaunchFlagsCore::Parsed(const char* attr_, py::object invalid_) const {
  py::object pns = pns_.get();
  if (pns.is_none()) return invalid_;
  return pyx::Attr(pns, attr_);  // the reader's namespace
}

py::object _LaunchFlagsCore::_userLogLevel() const { return Parsed("log_level", py::none()); }
py::object _LaunchFlagsCore::_fwLogLevel() const { return Parsed("fw_log_level", py::none()); }
py::object _LaunchFlagsCore::_isLogTimestampDisabled() const { return Parsed("disable_log_timestamp", py::bool_(false)); }
py::object _LaunchFlagsCore::_isLogHighlightingDisabled() const {
  return Parsed("disable_log_highlighting", py::bool_(false));
}
py::object _LaunchFlagsCore::_isLogCallstackDisabled() const { return Parsed("disable_log_callstack", py::bool_(false)); }

py::object _LaunchFlagsCore::_isSuppressStartPreambleEnabled() const {
  if (!_isValid()) return py::bool_(false);
  if (_IsSilentFwLogLevel()) return py::bool_(true);
  return Parsed("suppress_start_preamble", py::bool_(false));
}

namespace {
// The level a start option's text names (`_ELogLevel.Decode`), or none.
std::optional<_ELogLevel> StartOptionLogLevel(py::handle text_) {
  if (!PyUnicode_Check(text_.ptr())) return std::nullopt;
  Py_ssize_t n = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(text_.ptr(), &n);
  if (!utf8) {  // lone surrogates name no level
    PyErr_Clear();
    return std::nullopt;
  }
  return journalterms::DecodeLogLevel(std::string_view(utf8, static_cast<size_t>(n)));
}
}  // namespace

py::object _LaunchFlagsCore::_IsFwLogLevelEnabled(py::handle loglevl_) const {
  std::optional<_ELogLevel> fw = StartOptionLogLevel(_fwLogLevel());
  if (!fw) return py::bool_(false);
  // A level encloses every level at or above it; anything else is refused by the level's
  // own method, with its error.
  if (std::optional<_ELogLevel> other = pyx::EnumMemberOf<_ELogLevel>(loglevl_))
    return py::bool_(static_cast<int32_t>(*fw) <= static_cast<int32_t>(*other));
  return pyx::CallAttr(pyx::EnumObject(*fw), "IsEnclosing"_n, loglevl_);
}

bool _LaunchFlagsCore::_IsSilentFwLogLevel() const {
  if (!_isValid()) return false;
  std::optional<_ELogLevel> fw = StartOptionLogLevel(_fwLogLevel());
  return !fw || static_cast<int32_t>(*fw) > static_cast<int32_t>(_ELogLevel::eWarning);
}

std::optional<std::string> _LaunchFlagsCore::_ToStringOpt() const {
  if (!_isValid()) return std::nullopt;
  return std::string(_CommonDefines::_STR_EMPTY);
}

}  // namespace qyr

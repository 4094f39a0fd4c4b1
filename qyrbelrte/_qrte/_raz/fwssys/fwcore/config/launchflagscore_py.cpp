/*
 * Builds the Python module for the start options: an int enum of option ids, the record of one
 * option, and the class that parses and answers for a whole start request. The enum is made in
 * Python from a base taken out of sharedkinds and then tied to the C++ type, so that import has to
 * come first. The parsing class gets its class-level attributes next and is then handed to the C++
 * code, which keeps its tables and reader in them. Instances are created by the factory given to
 * the constructor binding, and queries go straight to the C++ methods.
 */
#include <pybind11/stl.h>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/config/launchflagscore.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(launchflagscore, m) {
  using L = _LaunchFlagsCore;
  const std::string modName = m.attr("__name__").cast<std::string>();
  py::module_ sk = py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkinds");
  pyx::ImportModules({"qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkindsplus",
                      "qyrbelrte._qrte._raz.fwssys.fwcore.config.corebootrule",
                      "qyrbelrte._qrte._raz.fwssys.fwerrh.corefaultnumbers",
                      "qyrbelrte._qrte._raz.fwtdb.corewordingvault",
                      "qyrbelrte._qrte._raz.fwssys.fwcore.logging.plainjournalface",
                      "qyrbelrte._qrte._raz.fwssys.fwcore.lc.runvitality"});

  {
    // The numbers repeat the C++ enumerators by hand, so a new option id has to be entered in both
    // places with the same value.
    pyx::EnumMembers members = {
        {"eUserLogLevel", py::int_(0)},          {"eFwLogLevel", py::int_(1)},
        {"eDisableLogTimestamp", py::int_(2)},   {"eDisableLogHighlighting", py::int_(3)},
        {"eDisableLogCallstack", py::int_(4)},   {"eSuppressStartPreamble", py::int_(5)},
    };
    py::object cls = pyx::MakeEnum(sk.attr("_FwIntEnum"), "_EFwStartOptionID", modName, members, /*unique=*/true);
    pyx::RegisterEnum<_EFwStartOptionID>(cls);
    m.attr("_EFwStartOptionID") = cls;
  }

  // Name, help and default are fixed once the record is built. Support and choices stay writable,
  // and choices have no constructor argument, so they can be given only afterwards.
  py::class_<_FwStartOptionSpec, std::shared_ptr<_FwStartOptionSpec>>(m, "_FwStartOptionSpec")
      .def(py::init<py::object, py::object, py::object, py::object>(), py::arg("name_"), py::arg("default_"),
           py::arg("help_"), py::arg("bSupported_") = true)
      .def_property_readonly("optionName", &_FwStartOptionSpec::optionName)
      .def_property_readonly("optionHelp", &_FwStartOptionSpec::optionHelp)
      .def_property_readonly("optionDefault", &_FwStartOptionSpec::optionDefault)
      .def_property("isSupported", &_FwStartOptionSpec::isSupported, &_FwStartOptionSpec::SetSupported)
      .def_property("optionChoices", &_FwStartOptionSpec::optionChoices, &_FwStartOptionSpec::SetChoices);

  // pybind11 must already know the base class _ProtAbsSlotsObject when this runs, otherwise the
  // import of the module fails.
  py::class_<L, _ProtAbsSlotsObject, std::shared_ptr<L>> cls(m, "_LaunchFlagsCore");
  // Python turns `__USAGE` inside the class into `_LaunchFlagsCore__USAGE`. Attributes set from
  // C++ get no such treatment, so the full names are spelled out here.
  for (const char* name : {"_LaunchFlagsCore__USAGE", "_LaunchFlagsCore__PARSER", "_LaunchFlagsCore__ALL_OPT_UNSUPPORTED",
                           "_LaunchFlagsCore__ALL_OPT_SPEC_TABLE", "_LaunchFlagsCore__ALL_OPT_NAME_TABLE"})
    cls.attr(name) = py::none();
  L::_SetPyClass(cls);

  cls.def(py::init([](py::object ppass_, py::object startupPolicy_, py::object startOptions_) {
            return std::make_shared<L>(_OwnerPass::FromPy(ppass_), startupPolicy_, startOptions_);
          }),
          py::arg("ppass_"), py::arg("startupPolicy_"), py::arg("startOptions_"))
      .def_static("_LaunchFlagsCore__GetOptionsSpecTable",
                  [](py::object startupPolicy_) { return L::GetOptionsSpecTable(startupPolicy_); },
                  py::arg("startupPolicy_") = py::none())
      .def_static("_LaunchFlagsCore__GetOptionSpec", [](py::object optID_) { return L::GetOptionSpec(optID_); },
                  py::arg("optID_"))
      .def_static("_GetUsage", &L::_GetUsage)
      .def_static("_GetUnsupportedOptionsNameList", &L::_GetUnsupportedOptionsNameList)
      .def_property_readonly("_isValid", &L::_isValid);
  pyx::DefReadOnly(cls,
                   "__isInvalid", pyx::Not(&L::_isValid),
                   "__ao", &L::_fwStartOptionsList,
                   "__pns", &L::_parsedNamespace);
  // The two constant answers are static and take no instance, while a property getter is passed
  // one, hence their lambdas. `_ToString` is bound to the optional form, so Python gets None for
  // an invalid record where the C++ override gives an empty string.
  cls.def_property_readonly("_userLogLevel", &L::_userLogLevel)
      .def_property_readonly("_fwLogLevel", &L::_fwLogLevel)
      .def_property_readonly("_isLogTimestampDisabled", &L::_isLogTimestampDisabled)
      .def_property_readonly("_isLogHighlightingDisabled", &L::_isLogHighlightingDisabled)
      .def_property_readonly("_isLogCallstackDisabled", &L::_isLogCallstackDisabled)
      .def_property_readonly("_isSuppressStartPreambleEnabled", &L::_isSuppressStartPreambleEnabled)
      .def_property_readonly("_isUserSuppressFwWarningsEnabled",
                             [](const L&) { return L::_isUserSuppressFwWarningsEnabled(); })
      .def_property_readonly("_isReleaseModeEnabled", [](const L&) { return L::_isReleaseModeEnabled(); })
      .def_property_readonly("_fwStartOptionsList", &L::_fwStartOptionsList)
      .def("_IsSilentFwLogLevel", &L::_IsSilentFwLogLevel)
      .def("_IsFwLogLevelEnabled", [](const L& self, py::object loglevl_) { return self._IsFwLogLevelEnabled(loglevl_); },
           py::arg("loglevl_"))
      .def("_ToString", &L::_ToStringOpt);
}

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journalterms.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxkit.hpp"
#include <pybind11/stl.h>

namespace {

qyr::_ELogType LT(py::handle self) { return static_cast<qyr::_ELogType>(self.attr("value").cast<int32_t>()); }

// A signed code as the checks take it; none for anything that is not an integer.
std::optional<int64_t> Code(py::handle c) {
  if (!PyLong_Check(c.ptr()) || PyBool_Check(c.ptr())) return std::nullopt;
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(c.ptr(), &overflow);
  if (overflow || (v == -1 && PyErr_Occurred())) { PyErr_Clear(); return std::nullopt; }
  return v;
}
}  // namespace

PYBIND11_MODULE(journalterms, m) {
  const std::string modName = m.attr("__name__").cast<std::string>();
  namespace jt = qyr::journalterms;
  pyx::ImportRuntime({"fwssys.fwcore.logrd.journalline"});
  py::object intEnum = py::module_::import("enum").attr("IntEnum");

  {
    const pyx::EnumMembers members = pyx::ListedMembers<_ELogType_Members>();
    py::dict extra;
    extra["isFree"] = qyr::pyx::PropertyOf([](py::handle s) { return jt::IsFree(LT(s)); });
    extra["isFwApiLogType"] = qyr::pyx::PropertyOf([](py::handle s) { return jt::IsFwApiLogType(LT(s)); });
    extra["isUrgentWarning"] = qyr::pyx::PropertyOf([](py::handle s) { return jt::IsUrgentWarning(LT(s)); });
    extra["isError"] = qyr::pyx::PropertyOf([](py::handle s) { return jt::IsError(LT(s)); });
    // The diagnostic and warning types; free text is neither (the log manager's history
    // keeps free lines with the errors).
    extra["isNonError"] = qyr::pyx::PropertyOf([](py::handle s) { return !jt::IsFree(LT(s)) && !jt::IsError(LT(s)); });
    extra["isKPI"] = qyr::pyx::PropertyOf([](py::handle s) { return jt::IsKPI(LT(s)); });
    extra["isWarning"] = qyr::pyx::PropertyOf([](py::handle s) { return jt::IsWarning(LT(s)); });
    extra["isFatal"] = qyr::pyx::PropertyOf([](py::handle s) { return jt::IsFatal(LT(s)); });
    extra["compactName"] = qyr::pyx::PropertyOf([](py::handle s) { return jt::CompactName(LT(s)); });
    extra["_absValue"] = qyr::pyx::PropertyOf([](py::handle s) { return jt::AbsValue(LT(s)); });
    extra["_toLRLogType"] = qyr::pyx::PropertyOf([](py::handle s) { return jt::ToLRLogType(LT(s)); });
    py::object cls = pyx::MakeEnum(intEnum, "_ELogType", modName, members, /*unique=*/true, "", extra);
    pyx::RegisterEnum<_ELogType>(cls);
    m.attr("_ELogType") = cls;
  }
  {
    const pyx::EnumMembers members = pyx::ListedMembers<_ELogLevel_Members>();
    py::dict extra;
    extra["compactName"] = qyr::pyx::PropertyOf([](py::handle s) { return s.attr("name").cast<std::string>().substr(1); });
    py::object cls = pyx::MakeEnum(intEnum, "_ELogLevel", modName, members, /*unique=*/true, "", extra);
    // A level encloses every level at or above it.
    pyx::DefMethod(cls, "IsEnclosing", [](py::handle self, _ELogLevel other_) {
      return self.attr("value").cast<int32_t>() <= static_cast<int32_t>(other_);
    }, py::arg("other_"));
    // The level a level text names, or none (any value that is not such a text).
    pyx::DefStatic(cls, "Decode", [](py::object text_) -> py::object {
      if (!PyUnicode_Check(text_.ptr())) return py::none();
      Py_ssize_t n = 0;
      const char* utf8 = PyUnicode_AsUTF8AndSize(text_.ptr(), &n);
      if (!utf8) {  // lone surrogates name no level
        PyErr_Clear();
        return py::none();
      }
      auto level = jt::DecodeLogLevel(std::string_view(utf8, static_cast<size_t>(n)));
      return level ? pyx::EnumObject(*level) : py::object(py::none());
    }, py::arg("logLevelStr_"));
    pyx::RegisterEnum<_ELogLevel>(cls);
    m.attr("_ELogLevel") = cls;
  }

  {
    const pyx::EnumMembers members = pyx::ListedMembers<_EErrorImpact_Members>();
    py::object cls = pyx::MakeEnum(intEnum, "_EErrorImpact", modName, members, /*unique=*/true);
    pyx::RegisterEnum<_EErrorImpact>(cls);
    m.attr("_EErrorImpact") = cls;
  }

  {
    using O = _EJournalFaceOperationOption;
    const pyx::EnumMembers members = pyx::ListedMembers<_EJournalFaceOperationOption_Members>();
    py::object cls = pyx::MakeEnum(intEnum, "_EJournalFaceOperationOption", modName, members, /*unique=*/true);
    pyx::RegisterEnum<O>(cls);
    m.attr("_EJournalFaceOperationOption") = cls;
  }

  py::class_<_LogUtil>(m, "_LogUtil")
      .def_static("GetLogTypeGroup",
                  [](py::handle logType_) -> py::object {
                    py::detail::make_caster<_ELogType> c;
                    if (!c.load(logType_, true)) return py::none();  // no log type: no group
                    return py::cast(_LogUtil::GetLogTypeGroup(static_cast<_ELogType>(c)));
                  },
                  py::arg("logType_"))
      .def_static("GetEnabledLogTypeGroup", &_LogUtil::GetEnabledLogTypeGroup, py::arg("logType_"),
                  py::arg("logLevel_"))
      .def_static("GetLogTimestamp", &_LogUtil::GetLogTimestamp, py::arg("tstamp_") = py::none())
      .def_static("GetInvalidUniqueID", &_LogUtil::GetInvalidUniqueID)
      .def_static("_GetFormattedTraceback", &_LogUtil::_GetFormattedTraceback)
      .def_static("_RaiseException", [](py::object xcp_) { _LogUtil::_RaiseException(xcp_); }, py::arg("xcp_"));

  py::class_<_LogErrorCode>(m, "_LogErrorCode")
      .def_static("_GetAnonymousErrorCode", &_LogErrorCode::_GetAnonymousErrorCode)
      .def_static("_GetInvalidErrorCode", &_LogErrorCode::_GetInvalidErrorCode)
      .def_static("_IsAnonymousErrorCode", [](py::handle c) {
        auto v = Code(c);
        return v && _LogErrorCode::_IsAnonymousErrorCode(*v);
      })
      .def_static("_IsInvalidErrorCode", [](py::handle c) {
        auto v = Code(c);
        return !v || _LogErrorCode::_IsInvalidErrorCode(*v);
      })
      .def_static("_IsValidApiErrorCode", [](py::handle c) {
        auto v = Code(c);
        return v && _LogErrorCode::_IsValidApiErrorCode(*v);
      })
      .def_static("_IsValidFwErrorCode", [](py::handle c) {
        auto v = Code(c);
        return v && _LogErrorCode::_IsValidFwErrorCode(*v);
      });

  // The logging deputy's reset leaves the ids counting on: an id handed out twice would
  // mix two lines up.
  py::class_<_LogUniqueID>(m, "_LogUniqueID")
      .def_static("_GetNextUniqueID", &_LogUniqueID::_GetNextUniqueID)
      .def_static("_DepInjection", [](py::object) {}, py::arg("dinjCmd_"));

  // Built without arguments: a view of the configuration in force at that moment. Each
  // keyword that is given changes that setting of the shared configuration first.
  py::class_<_LogConfigData>(m, "_LogConfig")
      .def(py::init([](std::optional<bool> bRelMode_, std::optional<bool> bVSEMode_,
                       std::optional<_ELogLevel> logLevel_, std::optional<_ELogLevel> userLogLevel_,
                       std::optional<bool> bDieMode_, std::optional<bool> bXcpMode_) {
             if (bRelMode_ || bVSEMode_ || logLevel_ || userLogLevel_ || bDieMode_ || bXcpMode_)
               _LogConfig::Set(bRelMode_, bVSEMode_, logLevel_, userLogLevel_, bDieMode_, bXcpMode_);
             return _LogConfig::Get();
           }),
           py::arg("bRelMode_") = py::none(), py::arg("bVSEMode_") = py::none(), py::arg("logLevel_") = py::none(),
           py::arg("userLogLevel_") = py::none(), py::arg("bDieMode_") = py::none(), py::arg("bXcpMode_") = py::none())
      .def_readonly("isReleaseModeEnabled", &_LogConfigData::isReleaseModeEnabled)
      .def_readonly("isVSystemExistEnabled", &_LogConfigData::isVSystemExistEnabled)
      .def_readonly("isDieModeEnabled", &_LogConfigData::isDieModeEnabled)
      .def_readonly("isExceptionModeEnabled", &_LogConfigData::isExceptionModeEnabled)
      .def_readonly("logLevel", &_LogConfigData::logLevel)
      .def_readonly("userLogLevel", &_LogConfigData::userLogLevel)
      .def("CleanUp", [](_LogConfigData&) {})
      // The logging deputy's injection: the release mode and the two log levels given by
      // keyword are set in the shared configuration (the log manager made next checks its
      // levels against the start options, so a level left out would refuse every start
      // with a non-default level); the system-exit mode stays as the plain logging front
      // set it.
      .def_static(
          "_DepInjection",
          [](py::object, std::optional<bool> bRelMode_, std::optional<_ELogLevel> eLogLevel_,
             std::optional<_ELogLevel> eUserLogLevel_, py::object) {
            if (bRelMode_ || eLogLevel_ || eUserLogLevel_)
              _LogConfig::Set(bRelMode_, std::nullopt, eLogLevel_, eUserLogLevel_);
          },
          py::arg("dinjCmd_"), py::arg("bRelMode_") = py::none(), py::arg("eLogLevel_") = py::none(),
          py::arg("eUserLogLevel_") = py::none(), py::arg("bVSEMode_") = py::none());

  m.def("_GetCurThread", &_GetCurThread);
}

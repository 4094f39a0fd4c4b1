/*
 * Builds the Python extension module journalface as a thin layer over the C++ logging functions in
 * journalface.hpp. Each binding converts its arguments, where needed, and forwards the call; no
 * log state is kept here. The framework calls take a typed _EFwErrorCode and plain text, while the
 * application-interface calls pass code and message on as untouched Python objects. The last two
 * bindings read and empty JournalTap.
 */
#include <pybind11/stl.h>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

PYBIND11_MODULE(journalface, m) {
  using namespace qyr;
  // This module binds no _EFwErrorCode itself, though many functions below take one as a typed
  // parameter; the import comes before the first of them is defined.
  pyx::ImportRuntime({"fwssys.fwerrh.corefaultnumbers"});
  namespace jf = qyr::journalface;
  // The bound lambda copies only the pointer f, because it outlives this initialisation. A default
  // argument is not part of a function pointer's type, so msg_ gets its empty default here, also
  // for _LogImplErrorEC. The view that f receives is valid only until f returns.
  auto msgFn = [&m](const char* name, void (*f)(_EFwErrorCode, std::string_view)) {
    m.def(name, [f](_EFwErrorCode c, const std::string& msg) { f(c, msg); }, py::arg("errCode_"),
          py::arg("msg_") = "");
  };
  msgFn("_LogErrorEC", &jf::_LogErrorEC);
  msgFn("_LogFatalEC", &jf::_LogFatalEC);
  msgFn("_LogBadUseEC", &jf::_LogBadUseEC);
  msgFn("_LogImplErrorEC", &jf::_LogImplErrorEC);
  msgFn("_LogNotSupportedEC", &jf::_LogNotSupportedEC);
  msgFn("_LogSysErrorEC", &jf::_LogSysErrorEC);
  m.def("_LogSysExceptionEC",
        [](_EFwErrorCode c, const std::string& msg, py::object xcp, py::object tb) {
          // A callstack_ of None becomes an empty text; another object goes through pyx::Str.
          jf::_LogSysExceptionEC(c, msg, xcp, tb.is_none() ? std::string() : pyx::Str(tb));
        },
        py::arg("errCode_"), py::arg("msg_"), py::arg("xcp_") = py::none(), py::arg("callstack_") = py::none());
  m.def("_LogWarning", [](const std::string& s) { jf::_LogWarning(s); });
  m.def("_LogInfo", [](const std::string& s) { jf::_LogInfo(s); });
  m.def("_GetFormattedTraceback", &jf::_GetFormattedTraceback);
  // The application interface: requests of the calling task (see journalface.hpp).
  namespace app = jf::app;
  using namespace shortnames;
  m.def("_XLogTrace", [](O msg_) { app::_XLogTrace(msg_); }, py::arg("msg_"));
  m.def("_XLogDebug", [](O msg_) { app::_XLogDebug(msg_); }, py::arg("msg_"));
  // The flag arrives as an object because pybind11's bool conversion raises TypeError for values
  // such as a str or a list.
  m.def("_XLogInfo", [](O msg_, O bAC_) { app::_XLogInfo(msg_, pyx::Truth(bAC_)); }, py::arg("msg_"),
        py::arg("bAC_") = false);
  m.def("_XLogWarning", [](O msg_, O bAC_) { app::_XLogWarning(msg_, pyx::Truth(bAC_)); }, py::arg("msg_"),
        py::arg("bAC_") = false);
  // Runs after the four definitions, since each name must be bound in the module before its
  // function can be kept. The error and set calls below are not registered.
  for (const char* n : {"_XLogTrace", "_XLogDebug", "_XLogInfo", "_XLogWarning"}) jf::OwnAppFunctions().Keep(m, n);
  m.def("_XLogErrorEC", [](O c, O msg_, O b) { app::_XLogErrorEC(c, msg_, pyx::Truth(b)); }, py::arg("errCode_"),
        py::arg("msg_") = py::none(), py::arg("bECSM_") = false);
  m.def("_XLogFatalEC", [](O c, O msg_, O b) { app::_XLogFatalEC(c, msg_, pyx::Truth(b)); }, py::arg("errCode_"),
        py::arg("msg_") = py::none(), py::arg("bECSM_") = false);
  m.def("_XLogSysExceptionEC", [](O c, O msg_, O x, O b) { app::_XLogSysExceptionEC(c, msg_, x, pyx::Truth(b)); },
        py::arg("errCode_"), py::arg("msg_"), py::arg("xcp_"), py::arg("bECSM_") = false);
  m.def("_SetXErrorEC", [](O c, O msg_) { app::_SetXErrorEC(c, msg_); }, py::arg("errCode_"), py::arg("msg_"));
  m.def("_SetXFatalErrorEC", [](O c, O msg_) { app::_SetXFatalErrorEC(c, msg_); }, py::arg("errCode_"),
        py::arg("msg_"));
  m.def("_GetCurrentXTaskError", &app::_GetCurrentXTaskError);
  m.def("_ClearCurrentXTaskError", &app::_ClearCurrentXTaskError);
  m.def("_PrintException", [](py::object x) { jf::_PrintException(x); });
  m.def("_CreateLogImplErrorEC", [](_EFwErrorCode c, py::object msg) { return jf::_CreateLogImplErrorEC(c, pyx::Str(msg)); },
        py::arg("errCode_"), py::arg("msg_"));
  // Only the code is typed, so a wrong type there raises TypeError before the lambda runs.
  m.def("_CreateLogFatalEC",
        [](py::object bFw, _EFwErrorCode c, py::object msg, py::object abort) {
          return jf::_CreateLogFatalEC(pyx::Truth(bFw), c, pyx::Str(msg), pyx::Truth(abort));
        },
        py::arg("bFwTask_"), py::arg("errCode_"), py::arg("msg_"), py::arg("bDueToXCmdAbort_") = false);
  m.def("_GetCurrentXTaskErrorEntry", [](py::object uid) { return jf::_GetCurrentXTaskErrorEntry(uid); },
        py::arg("uniqueID_"));
  m.def("_LogUnhandledQyrBaseXcpEC", [](_EFwErrorCode c, py::object x) { jf::_LogUnhandledQyrBaseXcpEC(c, x); },
        py::arg("errCode_"), py::arg("xcp_"));
  m.def("_IsReleaseModeEnabled", &jf::_IsReleaseModeEnabled);
  m.def("_SetCurrentXTaskErrorEntry", [](py::object e) { jf::_SetCurrentXTaskErrorEntry(e); }, py::arg("entry_"));

  // Test hooks: what the logging interfaces have received so far.
  m.def("_GetTapReports", [] {
    // Each report is a positional tuple (source, func, code, msg) in a list built anew per call.
    py::list out;
    for (const auto& r : JournalTap::Snapshot()) out.append(py::make_tuple(r.source, r.func, r.code, r.msg));
    return out;
  });
  m.def("_ClearTapReports", &JournalTap::Clear);
}

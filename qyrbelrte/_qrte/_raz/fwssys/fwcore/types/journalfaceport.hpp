// What the errors and the types call of the full logging interface (logging/journalface.hpp)
// above them: its reports by code, the implementation-error entry it makes, the current
// task's error entry, the report of an unhandled wrapped exception and its module's
// functions by name. The interface fills
// the table when the core library loads (a static object of journalface.cpp); an entry not
// filled yet, only while the library's static objects are made, does nothing and answers
// none. Each call is the like-named `journalface::` function.
#pragma once

#include <string>
#include <string_view>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/corefaultnumbers.hpp"
#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::journalfaceport {

struct Table {
  void (*logErrorEC)(_EFwErrorCode code, std::string_view msg) = nullptr;
  void (*logFatalEC)(_EFwErrorCode code, std::string_view msg) = nullptr;
  void (*logImplErrorEC)(_EFwErrorCode code, std::string_view msg) = nullptr;
  void (*logSysExceptionEC)(_EFwErrorCode code, std::string_view msg, py::handle xcp, std::string_view tb) = nullptr;
  std::string (*getFormattedTraceback)() = nullptr;
  py::object (*createLogImplErrorEC)(_EFwErrorCode code, std::string_view msg) = nullptr;
  py::object (*getCurrentXTaskErrorEntry)(py::handle uniqueID) = nullptr;
  void (*logUnhandledQyrBaseXcpEC)(_EFwErrorCode code, py::handle xcp) = nullptr;
  // The interface module's function `name`, read from the module at each call (a test may
  // replace one).
  py::object (*moduleFunction)(const char* name) = nullptr;
};

// The one table of the process (in the core library, so every module sees the same).
Table& Get() noexcept;

inline void _LogErrorEC(_EFwErrorCode code, std::string_view msg) {
  if (auto f = Get().logErrorEC) f(code, msg);
}
inline void _LogFatalEC(_EFwErrorCode code, std::string_view msg) {
  if (auto f = Get().logFatalEC) f(code, msg);
}
inline void _LogImplErrorEC(_EFwErrorCode code, std::string_view msg = {}) {
  if (auto f = Get().logImplErrorEC) f(code, msg);
}
inline void _LogSysExceptionEC(_EFwErrorCode code, std::string_view msg, py::handle xcp, std::string_view tb) {
  if (auto f = Get().logSysExceptionEC) f(code, msg, xcp, tb);
}
inline std::string _GetFormattedTraceback() {
  auto f = Get().getFormattedTraceback;
  return f ? f() : std::string();
}
inline py::object _CreateLogImplErrorEC(_EFwErrorCode code, std::string_view msg) {
  auto f = Get().createLogImplErrorEC;
  return f ? f(code, msg) : py::none();
}
inline py::object _GetCurrentXTaskErrorEntry(py::handle uniqueID) {
  auto f = Get().getCurrentXTaskErrorEntry;
  return f ? f(uniqueID) : py::none();
}
inline void _LogUnhandledQyrBaseXcpEC(_EFwErrorCode code, py::handle xcp) {
  if (auto f = Get().logUnhandledQyrBaseXcpEC) f(code, xcp);
}
inline py::object ModuleFunction(const char* name) {
  auto f = Get().moduleFunction;
  return f ? f(name) : py::none();
}

}  // namespace qyr::journalfaceport

// What the log redirection reads of the runtime's settings, whose module stands above the
// logging: the settings' module (its `_CoreEnvSetup`), and the policy's file handler class.
// The settings' own file (assys/coreenvsetup.cpp) fills the table when the core library
// loads; an entry not filled yet (only while the library's static objects are made) answers
// nothing. Need the GIL.
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::relaysetupport {

struct Table {
  // The settings' module: imported when `bImport_`, else only as already loaded (an empty
  // object when it is not, without an error). Raises what the import raises.
  py::object (*settingsModule)(bool bImport_) = nullptr;
  // The policy's file handler class (`_RDFileHandler`), read from that module.
  py::object (*fileHandlerClass)() = nullptr;
};

// The one table of the process (in the core library, so every module sees the same).
Table& Get() noexcept;

inline py::object SettingsModule(bool bImport_) {
  auto f = Get().settingsModule;
  return f ? f(bImport_) : py::object();
}

inline py::object FileHandlerClass() {
  auto f = Get().fileHandlerClass;
  return f ? f() : py::object();
}

}  // namespace qyr::relaysetupport

/*
 * Makes the redirection agent usable from Python, with its private state readable under
 * class-private names. Loading runs in a fixed order: the modules the agent builds on come first,
 * their classes are re-exported here, then the lock view and the agent class are bound. Calls go
 * straight to the C++ agent, which does its own locking; this layer only converts arguments.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logrd/journalrelayenvoy.hpp"

#include <pybind11/stl.h>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logrd/lockview_py.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

namespace {
// Keeps "no wish" apart from "off": None gives an empty optional, which _ChkHL turns into the
// platform's default, while 0 or False gives false.
std::optional<bool> OptTruth(py::handle b) {
  if (!b || b.is_none()) return std::nullopt;
  return qyr::pyx::Truth(b);
}
}  // namespace

PYBIND11_MODULE(journalrelayenvoy, m) {
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkinds"});
  py::module_ line = pyx::RuntimeModule("fwssys.fwcore.logrd.journalline");
  py::module_ outlets = pyx::RuntimeModule("fwssys.fwcore.logrd.relayoutlets");
  py::module_ duty = pyx::RuntimeModule("fwssys.fwcore.logrd.journalrelaydutyface");
  for (const char* n : {"_JournalLine", "_ELRType", "_EColorCode"}) m.attr(n) = line.attr(n);
  m.attr("_ConsoleSink") = outlets.attr("_ConsoleSink");
  m.attr("_ILogRDService") = duty.attr("_ILogRDService");

  // The __l getter below casts to _LockView, which fails unless that type is registered.
  BindLockView(m);
  py::object none = line.attr("_EColorCode").attr("NONE");
  py::object free = line.attr("_ELRType").attr("LR_FREE");
  py::class_<_JournalRelayEnvoy, std::shared_ptr<_JournalRelayEnvoy>> cls(m, "_JournalRelayEnvoy");
  cls.def(py::init([] { return _JournalRelayEnvoy::_New(); }))
      .def_static("_GetInstance", &_JournalRelayEnvoy::_GetInstance)
      .def_property_readonly("_isValid", &_JournalRelayEnvoy::_isValid)
      .def("_PutLR",
           [](_JournalRelayEnvoy& self, py::object lrec_, py::object color_, py::object logType_) {
             // Passed on as plain objects, so an argument of an unexpected type reaches the agent
             // instead of failing overload resolution.
             self._PutLR(lrec_, color_, logType_);
           },
           py::arg("lrec_"), py::arg("color_") = none, py::arg("logType_") = free)
      .def("_AActivate", &_JournalRelayEnvoy::_AActivate)
      .def("_ADeactivate",
           [](_JournalRelayEnvoy& self, py::object bCSEnabled_, py::object bHLEnabled_, py::object lrds_) {
             // Both truth tests finish before the agent is entered, so one that raises leaves
             // agent mode and the back log untouched.
             self._ADeactivate(pyx::Truth(bCSEnabled_), OptTruth(bHLEnabled_), lrds_);
           },
           py::arg("bCSEnabled_"), py::arg("bHLEnabled_") = py::none(), py::arg("lrds_") = py::none())
      .def("_CleanUp", &_JournalRelayEnvoy::_CleanUp)
      .def_static("_JournalRelayEnvoy__ChkHL",
                  [](py::object bHLEnabled_) { return _JournalRelayEnvoy::_ChkHL(OptTruth(bHLEnabled_)); },
                  py::arg("bHLEnabled_") = py::none())
      .def_property_readonly_static("_JournalRelayEnvoy__sgltn",
                                    [](py::object) { return _JournalRelayEnvoy::Registered(); });
  // Each read of __l builds a new view on the same shared lock: compare ownership, not object
  // identity.
  pyx::DefReadOnly(cls,
                   "__isA", &_JournalRelayEnvoy::IsAgentMode,
                   "__l", [](const _JournalRelayEnvoy& a) { return LockViewOf(a.SharedLock()); },
                   "__a", &_JournalRelayEnvoy::Backlog,
                   "__s", &_JournalRelayEnvoy::Service,
                   "__r", &_JournalRelayEnvoy::Config,
                   "__cs", &_JournalRelayEnvoy::ConsoleSink,
                   "__bH", &_JournalRelayEnvoy::Highlighting);
  cls.attr("_JournalRelayEnvoy__ES") = "";
}

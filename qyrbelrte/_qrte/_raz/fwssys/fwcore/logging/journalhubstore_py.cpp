/*
 * Exposes the C++ class _JournalHubStore to Python as the module journalhubstore. Loading first
 * imports the runtime modules it names, then registers the class and its factory. Method calls
 * pass on to the C++ store, but flags arrive as arbitrary Python objects and are turned into bool
 * on the way. A second set of read-only attributes shows the private state under its own names,
 * partly through the same getters that serve the public properties.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalhubstore.hpp"

#include <pybind11/stl.h>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logrd/lockview_py.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(journalhubstore, m) {
  // Runs ahead of the class registration because pybind11 looks up the base _AbsSlotsObject there
  // and throws if that type is not registered by then.
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkinds", "fwssys.fwcore.types.sharedkindsplus",
                      "fwssys.fwerrh.corefaultnumbers", "fwssys.fwcore.base.clocktools",
                      "fwssys.fwcore.logrd.journalline", "fwssys.fwcore.logrd.journalrelayenvoy",
                      "fwssys.fwcore.logging.plainjournalface", "fwssys.fwcore.logging.journalitem",
                      "fwssys.fwerrh.logs.journalfault"});

  using S = _JournalHubStore;
  // Leaves the choice of what counts as true to pyx::Truth; pybind11's own bool caster would
  // refuse a str or a list with a TypeError.
  auto truth = [](py::handle b) { return pyx::Truth(b); };
  py::class_<S, _AbsSlotsObject, std::shared_ptr<S>> cls(m, "_JournalHubStore");
  // A null result of Create would reach Python as a TypeError, since pybind11 refuses a factory
  // that returns nullptr.
  cls.def(py::init([](py::object startupCfg_) { return S::Create(startupCfg_); }), py::arg("startupCfg_"))
      .def_property_readonly("isValid", &S::isValid)
      .def_property_readonly("isCompactOutputFormatEnabled", [](const S&) { return S::isCompactOutputFormatEnabled(); })
      .def_property_readonly("counter", &S::counter)
      .def_property("subSeqXcp", &S::subSeqXcp, &S::SetSubSeqXcp)
      .def_property("firstFatalLog", &S::firstFatalLog, &S::SetFirstFatalLog)
      .def_property_readonly("logConf", &S::logConf)
      .def_property_readonly("maxLogTime", &S::maxLogTime)
      .def_property_readonly("pendingTaskID", &S::pendingTaskID)
      .def("SetPendingTaskID", &S::SetPendingTaskID, py::arg("pendingTaskID_"))
      .def("UpdateMaxLogTime",
           [truth](S& self, py::object bFaultJournalTime_, py::object bRestart_) {
             self.UpdateMaxLogTime(truth(bFaultJournalTime_), truth(bRestart_));
           },
           py::arg("bFaultJournalTime_") = false, py::arg("bRestart_") = false)
      .def("LockApi",
           [truth](S& self, py::object bLock_, py::object bFullUnlock_) {
             // A bare LockApi() arrives here as (true, false), and a bare UnlockApi() passes its
             // single flag as false.
             self.LockApi(truth(bLock_), truth(bFullUnlock_));
           },
           py::arg("bLock_") = true, py::arg("bFullUnlock_") = false)
      .def("UnlockApi", [truth](S& self, py::object bFullUnlock_) { self.UnlockApi(truth(bFullUnlock_)); },
           py::arg("bFullUnlock_") = false)
      .def("AddJournalItem",
           [truth](S& self, py::object le_, py::object doAddOnly_) { self.AddJournalItem(le_, truth(doAddOnly_)); },
           py::arg("le_"), py::arg("doAddOnly_") = false)
      .def("LMPrint", [](S& self, py::object buf_, py::object color_) { self.LMPrint(buf_, color_); },
           py::arg("buf_"), py::arg("color_") = py::none())
      .def("_ClearLogHistory", &S::_ClearLogHistory)
      .def_property_readonly("_droppedLogHistoryCount", &S::DroppedHistoryCount);
  // The private fields under their own names; those with a public query read the same.
  pyx::DefReadOnly(cls,
                   "__f", &S::firstFatalLog,
                   "__s", &S::subSeqXcp,
                   "__c", &S::counter,
                   "__p", &S::pendingTaskID,
                   "__m", &S::maxLogTime,
                   "__cfg", &S::logConf,
                   "__l", [](const S& s) { return LockViewOf(s.SharedApiLock()); },
                   "__nl", &S::NestingCount,
                   "__al", &S::History,
                   "__me", &S::MaxFaultJournalTime,
                   "__sw", &S::StopWatch,
                   "__rda", &S::Agent);
}

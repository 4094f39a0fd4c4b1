/*
 * Registers the shutdown coordinator as a Python class held by shared_ptr, after importing the
 * runtime modules it names. The two group openers are bound under the mangled form that Python
 * gives a class's private names, so code that looks them up that way finds them; the three gates
 * keep their plain names.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalhaltcoord.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(vitalhaltcoord, m) {
  using C = _VitalHaltCoordinator;
  pyx::ImportRuntime({"fwssys.fwcore.base.gracespan", "fwssys.fwcore.ipc.tsk.jobkit",
                      "fwssys.fwcore.lc.vitalwatchboard", "fwssys.fwcore.lc.lcmn.vitalwatchcore",
                      "fwssys.fwcore.logging.plainjournalface"});

  py::class_<C, std::shared_ptr<C>> cls(m, "_VitalHaltCoordinator");
  // The constructor takes its argument as an owned object and builds the instance through
  // make_shared, matching the holder type declared above.
  cls.def(py::init([](O lcMon_) { return std::make_shared<C>(lcMon_); }), py::arg("lcMon_"))
      .def("_ExecuteCoordinatedCeasingGate", &C::_ExecuteCoordinatedCeasingGate)
      .def("_ExecuteCoordinatedPreShutdownGate", &C::_ExecuteCoordinatedPreShutdownGate)
      .def("_ExecuteCoordinatedShutdownGate", &C::_ExecuteCoordinatedShutdownGate)
      .def("_VitalHaltCoordinator__CoordinateCeasingGateXT", [](C& s, O f) { s.CoordinateCeasingGateXT(f); },
           py::arg("eCeaseFlag_"))
      .def("_VitalHaltCoordinator__CoordinateCeasingGateFW", [](C& s, O f) { s.CoordinateCeasingGateFW(f); },
           py::arg("eCeaseFlag_"));
  // Python can read these fields but not assign them; the accessors run on each read, so a list
  // fetched later by the ceasing gate is seen.
  pyx::DefReadOnly(cls,
                   "__logPrefix", [](const C&) { return std::string(); },
                   "__m", &C::monitor,
                   "__bM", &C::byMainRunnable,
                   "__act", &C::fwList,
                   "__axt", &C::xtList);
}

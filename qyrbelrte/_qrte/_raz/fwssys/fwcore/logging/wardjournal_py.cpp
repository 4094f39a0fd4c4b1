#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/wardjournal.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(wardjournal, m) {
  using namespace qyr;
  using O = py::object;
  using D = _SSDeputyLogging;
  using PyD = PyVitalWardDelegateT<D>;
  // Bound at load: a missing one fails the import.
  for (const char* mod : {"qyrbelrte._qrte._raz.fwssys.fwcore.vitalwarddelegate",
                          "qyrbelrte._qrte._raz.fwssys.fwcore.logging.journalface",
                          "qyrbelrte._qrte._raz.fwssys.fwcore.logging.journalterms",
                          "qyrbelrte._qrte._raz.fwssys.fwcore.logging.journalitem",
                          "qyrbelrte._qrte._raz.fwssys.fwcore.logging.journalhub",
                          "qyrbelrte._qrte._raz.fwssys.fwerrh.qyrfault"})
    py::module_::import(mod);

  py::class_<D, _VitalWardDelegate, PyD, std::shared_ptr<D>> cls(m, "_SSDeputyLogging");
  cls.def(py::init([](O p) { return new D(_OwnerPass::FromPy(p)); }, [](O p) { return new PyD(_OwnerPass::FromPy(p)); }),
          py::arg("ppass_"));
  pyx::DefInit<pyx::EInitArgs::eAll>(
      cls, [](O self, O p) { self.cast<D&>().Construct(p); }, py::arg("ppass_"));
  cls.def("_ProcDeputyCmd", [](D& d, O t, O c, O s) { return d.D::_ProcDeputyCmd(t, c, s); }, py::arg("tgtScope_"),
          py::arg("dinjCmd_"), py::arg("subsysCfg_"))
      .def("_CleanUpByOwnerRequest", [](D& d) { d.D::_CleanUpByOwnerRequest(); });
}

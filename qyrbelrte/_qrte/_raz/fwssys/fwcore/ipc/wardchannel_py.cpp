#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/wardchannel.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(wardchannel, m) {
  using namespace qyr;
  using O = py::object;
  using D = _SSDeputyIPC;
  using PyD = PyVitalWardDelegateT<D>;
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.vitalwarddelegate");

  py::class_<D, _VitalWardDelegate, PyD, std::shared_ptr<D>> cls(m, "_SSDeputyIPC");
  cls.def(py::init([](O p) { return new D(_OwnerPass::FromPy(p)); }, [](O p) { return new PyD(_OwnerPass::FromPy(p)); }),
          py::arg("ppass_"));
  pyx::DefInit<pyx::EInitArgs::eAll>(
      cls, [](O self, O p) { self.cast<D&>().Construct(self, p); }, py::arg("ppass_"));
  cls.def("_ProcDeputyCmd", [](D& d, O t, O c, O s) { return d.D::_ProcDeputyCmd(t, c, s); }, py::arg("tgtScope_"),
          py::arg("dinjCmd_"), py::arg("subsysCfg_"))
      .def("_CleanUpByOwnerRequest", [](D& d) { d.D::_CleanUpByOwnerRequest(); });
  cls.attr("_SSDeputyIPC__lstPre") = py::none();
  cls.attr("_SSDeputyIPC__lstSemi") = py::none();
  cls.attr("_SSDeputyIPC__lstFull") = py::none();
}

#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalstanding.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logrd/lockview_py.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(vitalstanding, m) {
  using H = _HCLZ;
  using K = _HCLZ::_HCLZK;
  const std::string modName = m.attr("__name__").cast<std::string>();
  py::module_ sk = pyx::RuntimeModule("fwssys.fwcore.types.sharedkinds");
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkindsplus", "fwssys.fwcore.lc.vitalstandingface"});

  py::class_<H, _HCSLZ, PyHCLZ, std::shared_ptr<H>> cls(m, "_HCLZ");
  cls.attr("_HCLZK") = pyx::MakeListedEnum<_HCLZ::_HCLZK_Members>(sk.attr("_FwIntFlag"), "_HCLZK", modName,
                                            {}, true, "_HCLZ._HCLZK");
  cls.attr("_HCLZ__sgltn") = py::none();
  // The constructor registers the record once it is complete (a Python subclass's record
  // with its Python part): the first one made becomes the singleton.
  cls.def(py::init([] { return std::make_shared<H>(); }, [] { return std::make_shared<PyHCLZ>(); }));
  pyx::DefInit(cls, [](py::object self) { H::_Register(HoldWithPython<H>(self), self); });
  cls.def("__str__", [](O self) { return self.attr("_HCLZ__ToString"_n)(); })
      .def("_HCLZ__ToString", [](const H&) { return std::string(); })
      // The record's own answers (a subclass's override reaches them through super()).
      .def("_HMLZAA", PYX_OWN(H, _HMLZAA))
      .def("_HMLZAB", PYX_OWN(H, _HMLZAB))
      .def("_HMLZAC", PYX_OWN(H, _HMLZAC))
      .def("_HMLZAD", PYX_OWN(H, _HMLZAD))
      .def("_HMLZAE", PYX_OWN(H, _HMLZAE))
      .def("_HMLZAF", PYX_OWN(H, _HMLZAF))
      .def("_HMLZAG", PYX_OWN(H, _HMLZAG))
      .def("_HMLZAH", PYX_OWN(H, _HMLZAH))
      .def("_HMLZAJ", PYX_OWN(H, _HMLZAJ))
      .def("_HMLZAK", PYX_OWN(H, _HMLZAK))
      .def_static("_HMLZBA", &H::_HMLZBA)
      .def("_HMLZBB", PYX_OWN(H, _HMLZBB))
      .def("_HMLZBC",
           [](H& self, O bFailure_, O bFwssmEnabled_, O bFwssmExpired_, O bCsdsEnabled_, O bCsdsStopped_, O sdPhase_,
              O bSDByMR) {
             self._HMLZBC(pyx::Truth(bFailure_), pyx::Truth(bFwssmEnabled_), pyx::Truth(bFwssmExpired_),
                          pyx::Truth(bCsdsEnabled_), pyx::Truth(bCsdsStopped_), sdPhase_, pyx::Truth(bSDByMR));
           },
           py::arg("bFailure_") = false, py::arg("bFwssmEnabled_") = false, py::arg("bFwssmExpired_") = false,
           py::arg("bCsdsEnabled_") = false, py::arg("bCsdsStopped_") = false, py::arg("sdPhase_") = py::none(),
           py::arg("bSDByMR") = true);
  pyx::DefReadOnly(cls,
                   // The lock's view is bound by the redirection agent's module, which
                   // imports more than this early module may at load: imported at first use.
                   "__l", [](const H& r) {
                     pyx::Import("qyrbelrte._qrte._raz.fwssys.fwcore.logrd.journalrelayenvoy");
                     return LockViewOf(r._lock());
                   },
                   "__bm", [](const H& r) { return static_cast<K>(r._mask()); },
                   "__cph", PYX_OWN(H, _HMLZAK),
                   "__bMR", &H::_byMR);
}

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalstanding.hpp"

PYBIND11_MODULE(vitalstanding, m) {
  using namespace qyr;
  using H = _HCLZ;
  using K = _HCLZ::_HCLZK;
  using O = py::object;
  const std::string modName = m.attr("__name__").cast<std::string>();
  py::module_ sk = py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkinds");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkindsplus");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.lc.vitalstandingface");

  py::class_<H, _HCSLZ, PyHCLZ, std::shared_ptr<H>> cls(m, "_HCLZ");
  cls.attr("_HCLZK") = pyx::MakeEnumWith<K>(sk.attr("_FwIntFlag"), "_HCLZK", modName,
                                            {{"eRStIdle", K::eRStIdle},
                                             {"eRStLcNormal", K::eRStLcNormal},
                                             {"eRStLcFailure", K::eRStLcFailure},
                                             {"eRStFwSSMRunning", K::eRStFwSSMRunning},
                                             {"eRStFwSSMExpired", K::eRStFwSSMExpired},
                                             {"eRStCsdsRnunning", K::eRStCsdsRnunning},
                                             {"eRStCsdsStopped", K::eRStCsdsStopped}},
                                            {}, true, "_HCLZ._HCLZK");
  cls.attr("_HCLZ__sgltn") = py::none();
  // The constructor registers the record once it is complete (a Python subclass's record
  // with its Python part): the first one made becomes the singleton.
  cls.def(py::init([] { return std::make_shared<H>(); }, [] { return std::make_shared<PyHCLZ>(); }));
  py::object rawInit = cls.attr("__init__");
  cls.attr("__init__") = py::cpp_function(
      [rawInit](py::object self) {
        auto* inst = reinterpret_cast<py::detail::instance*>(self.ptr());
        if (inst->get_value_and_holder().holder_constructed()) return;
        rawInit(self);
        H::_Register(HoldWithPython<H>(self), self);
      },
      py::name("_HCLZ__init"), py::is_method(cls));
  cls      .def("__str__", [](O self) { return self.attr("_HCLZ__ToString")(); })
      .def("_HCLZ__ToString", [](const H&) { return std::string(); })
      // The record's own answers (a subclass's override reaches them through super()).
      .def("_HMLZAA", [](const H& s) { return s.H::_HMLZAA(); })
      .def("_HMLZAB", [](const H& s) { return s.H::_HMLZAB(); })
      .def("_HMLZAC", [](const H& s) { return s.H::_HMLZAC(); })
      .def("_HMLZAD", [](const H& s) { return s.H::_HMLZAD(); })
      .def("_HMLZAE", [](const H& s) { return s.H::_HMLZAE(); })
      .def("_HMLZAF", [](const H& s) { return s.H::_HMLZAF(); })
      .def("_HMLZAG", [](const H& s) { return s.H::_HMLZAG(); })
      .def("_HMLZAH", [](const H& s) { return s.H::_HMLZAH(); })
      .def("_HMLZAJ", [](const H& s) { return s.H::_HMLZAJ(); })
      .def("_HMLZAK", [](const H& s) { return s.H::_HMLZAK(); })
      .def_static("_HMLZBA", &H::_HMLZBA)
      .def("_HMLZBB", [](const H& s) { return s.H::_HMLZBB(); })
      .def("_HMLZBC",
           [](H& self, O bFailure_, O bFwssmEnabled_, O bFwssmExpired_, O bCsdsEnabled_, O bCsdsStopped_, O sdPhase_,
              O bSDByMR) {
             self._HMLZBC(pyx::Truth(bFailure_), pyx::Truth(bFwssmEnabled_), pyx::Truth(bFwssmExpired_),
                          pyx::Truth(bCsdsEnabled_), pyx::Truth(bCsdsStopped_), sdPhase_, pyx::Truth(bSDByMR));
           },
           py::arg("bFailure_") = false, py::arg("bFwssmEnabled_") = false, py::arg("bFwssmExpired_") = false,
           py::arg("bCsdsEnabled_") = false, py::arg("bCsdsStopped_") = false, py::arg("sdPhase_") = py::none(),
           py::arg("bSDByMR") = true)
      .def_property_readonly("_HCLZ__bm", [](const H& r) { return static_cast<K>(r._mask()); })
      .def_property_readonly("_HCLZ__cph", [](const H& r) { return r.H::_HMLZAK(); })
      .def_property_readonly("_HCLZ__bMR", &H::_byMR);
}

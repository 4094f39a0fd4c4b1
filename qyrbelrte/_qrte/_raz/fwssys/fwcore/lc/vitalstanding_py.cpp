#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalstanding.hpp"

PYBIND11_MODULE(vitalstanding, m) {
  using namespace qyr;
  const std::string modName = m.attr("__name__").cast<std::string>();
  // Shutdown phase and its driver flag, kept beside the C++ record (both only stored).
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.lc.vitalstandingface");
  py::class_<_HCLZ, _HCSLZ, std::shared_ptr<_HCLZ>> cls(m, "_HCLZ", py::dynamic_attr());
  pyx::EnumMembers flags = {
      {"eRStIdle", py::int_(0)},         {"eRStLcNormal", py::int_(1)},     {"eRStLcFailure", py::int_(2)},
      {"eRStFwSSMRunning", py::int_(4)}, {"eRStFwSSMExpired", py::int_(8)}, {"eRStCsdsRnunning", py::int_(16)},
      {"eRStCsdsStopped", py::int_(32)},
  };
  py::object flagCls = pyx::MakeEnum(py::module_::import("enum").attr("IntFlag"), "_HCLZK", modName, flags, true,
                                     "_HCLZ._HCLZK");
  cls.attr("_HCLZK") = flagCls;
  cls.def(py::init([] {
        auto r = std::make_shared<_HCLZ>();
        _HCLZ::_Register(r);
        return r;
      }))
      .def("__str__", [](const _HCLZ&) { return std::string(); })
      .def("_HMLZAA", &_HCLZ::_HMLZAA)
      .def("_HMLZAB", &_HCLZ::_HMLZAB)
      .def("_HMLZAC", &_HCLZ::_HMLZAC)
      .def("_HMLZAD", &_HCLZ::_HMLZAD)
      .def("_HMLZAE", &_HCLZ::_HMLZAE)
      .def("_HMLZAF", &_HCLZ::_HMLZAF)
      .def("_HMLZAG", &_HCLZ::_HMLZAG)
      .def("_HMLZAH", &_HCLZ::_HMLZAH)
      .def("_HMLZAJ", &_HCLZ::_HMLZAJ)
      .def("_HMLZAK", [](py::object self) { return py::getattr(self, "_HCLZ__cph", py::none()); })
      .def_static("_HMLZBA", &_HCLZ::_HMLZBA)
      .def("_HMLZBB", &_HCLZ::_HMLZBB)
      .def("_HMLZBC",
           [flagCls](py::object self, bool bFailure_, bool bFwssmEnabled_, bool bFwssmExpired_, bool bCsdsEnabled_,
                     bool bCsdsStopped_, py::object sdPhase_, bool bSDByMR) {
             self.cast<_HCLZ&>()._HMLZBC(bFailure_, bFwssmEnabled_, bFwssmExpired_, bCsdsEnabled_, bCsdsStopped_);
             if (!sdPhase_.is_none()) {
               py::setattr(self, "_HCLZ__cph", sdPhase_);
               py::setattr(self, "_HCLZ__bMR", py::bool_(bSDByMR));
             }
           },
           py::arg("bFailure_") = false, py::arg("bFwssmEnabled_") = false, py::arg("bFwssmExpired_") = false,
           py::arg("bCsdsEnabled_") = false, py::arg("bCsdsStopped_") = false, py::arg("sdPhase_") = py::none(),
           py::arg("bSDByMR") = true)
      .def_property_readonly("_HCLZ__bm", [flagCls](const _HCLZ& r) { return flagCls(r._mask()); });
}

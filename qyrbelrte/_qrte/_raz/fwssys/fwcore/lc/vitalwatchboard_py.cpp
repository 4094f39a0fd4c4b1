#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalwatchboard.hpp"

PYBIND11_MODULE(vitalwatchboard, m) {
  using namespace qyr;
  namespace cs = qyr::ceasestate;
  using S = _ELcCeaseTLBState;
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkindsplus");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.ipcp.lockkit");
  py::object fwIntEnum = py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkinds").attr("_FwIntEnum");

  m.attr("_ELcCeaseTLBState") = pyx::MakeEnumWith<S>(
      fwIntEnum, "_ELcCeaseTLBState", m.attr("__name__").cast<std::string>(),
      {{"eNone", S::eNone}, {"eEndingCease", S::eEndingCease}, {"eRFTPrepareCeasing", S::eRFTPrepareCeasing},
       {"eEnterCeasing", S::eEnterCeasing}, {"ePreShutdownPhase", S::ePreShutdownPhase},
       {"eShutdownPhase", S::eShutdownPhase}, {"eDeceased", S::eDeceased}},
      {{"_isNone", &cs::IsNone}, {"_isEndingCease", &cs::IsEndingCease}, {"_isPrepareCeasing", &cs::IsPrepareCeasing},
       {"_isEnterCeasing", &cs::IsEnterCeasing}, {"_isCeasing", &cs::IsCeasing}, {"_isDeceased", &cs::IsDeceased}});

  using T = _LcCeaseTLB;
  py::class_<T, _AbsSlotsObject, std::shared_ptr<T>>(m, "_LcCeaseTLB")
      .def(py::init([](py::object st, py::object md, py::object e) { return std::make_shared<T>(st, md, pyx::Truth(e)); }),
           py::arg("lcStatTLB_"), py::arg("md_"), py::arg("bEnding_"))
      .def_property_readonly("isValid", &T::isValid)
      .def_property_readonly("lcStaticTLB", &T::lcStaticTLB)
      .def_property_readonly("ceaseState", &T::ceaseState)
      .def_property_readonly("updateTime", &T::updateTime)
      .def_property_readonly("_isEndingCease", [](T& t) { return cs::IsEndingCease(t.ceaseState()); })
      .def_property_readonly("_isCeasing", [](T& t) { return cs::IsCeasing(t.ceaseState()); })
      .def_property_readonly("_isDeceased", [](T& t) { return cs::IsDeceased(t.ceaseState()); })
      .def("UpdateCeaseState", [](T& t, py::object e) { t.UpdateCeaseState(pyx::Truth(e)); }, py::arg("bEnding_"));
}

#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"

PYBIND11_MODULE(corecommons, m) {
  using namespace qyr;
  namespace cm = qyr::corecommons;
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkinds");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.logging.plainjournalface");
  py::module_::import("qyrbelrte._qrtea._rfwa.coreenvsetup");
  auto book = [](py::object wngMsg_, py::object bIgnoreWng_) {
    return _CoreCommons::_BookKBI(pyx::Str(wngMsg_), pyx::Truth(bIgnoreWng_));
  };
  py::class_<_CoreCommons>(m, "_CoreCommons")
      .def_static("_BookKBI", book, py::arg("wngMsg_"), py::arg("bIgnoreWng_") = false)
      .def_static("_HMDivCE", &_CoreCommons::_HMDivCE)
      .def_static("_HMDivCG", &_CoreCommons::_HMDivCG, py::arg("rs_"))
      .def_static("_DepInjection", &_CoreCommons::_DepInjection, py::arg("dinjCmd_"))
      .def_property_readonly_static("_CoreCommons__numKBI", [](py::object) { return _CoreCommons::NumKBI(); });
  m.def("_BookKBI", book, py::arg("wngMsg_"), py::arg("bIgnoreWng_") = false);
  m.def("_HMDivCF", &cm::_HMDivCF);
  m.def("_IsSubsysMsgDisabled", &cm::_IsSubsysMsgDisabled);
  m.def("_WarnOnDisabledSubsysMsg", [](py::object f) { return cm::_WarnOnDisabledSubsysMsg(pyx::Truth(f)); },
        py::arg("bForce_") = false);
  m.def("_IsInternalQueueSupportEnabled", &cm::_IsInternalQueueSupportEnabled);
  m.def("_IsSenderExternalQueueSupportMandatory", &cm::_IsSenderExternalQueueSupportMandatory);
}

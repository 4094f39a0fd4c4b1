#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"

PYBIND11_MODULE(corecommons, m) {
  using namespace qyr;
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.logging.plainjournalface");
  auto book = [](py::object wngMsg_, py::object bIgnoreWng_) {
    return _CoreCommons::_BookKBI(pyx::Str(wngMsg_), pyx::Truth(bIgnoreWng_));
  };
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkinds");
  py::module_::import("qyrbelrte._qrte._raz.fwtdb.corewordingkey");
  auto warn = [](py::object id, py::object bForce_, py::object annexID_) {
    return _CoreCommons::_WarnOnDisabledSubsys(id, pyx::Truth(bForce_), annexID_);
  };
  auto none = py::none();
  py::class_<_CoreCommons>(m, "_CoreCommons")
      .def_static("_BookKBI", book, py::arg("wngMsg_"), py::arg("bIgnoreWng_") = false)
      .def_static("_HMDivCE", &_CoreCommons::_HMDivCE)
      .def_static("_HMDivCG", &_CoreCommons::_HMDivCG, py::arg("rs_"))
      .def_static("_IsSubsysDisabled", [](py::object id) { return _CoreCommons::_IsSubsysDisabled(id); },
                  py::arg("eSSysID_"))
      .def_static("_WarnOnDisabledSubsys", warn, py::arg("eSSysID_"), py::arg("bForce_") = false,
                  py::arg("annexID_") = none)
      .def_property_readonly_static("_CoreCommons__numKBI", [](py::object) { return _CoreCommons::NumKBI(); });
  m.def("_HMDivCF", &corecommons::_HMDivCF);
  m.def("_IsSubsysTmrDisabled", &corecommons::_IsSubsysTmrDisabled);
  m.def("_IsSubsysMsgDisabled", &corecommons::_IsSubsysMsgDisabled);
  m.def("_WarnOnDisabledSubsysMsg",
        [](py::object bForce_, py::object annexID_) {
          return corecommons::_WarnOnDisabledSubsysMsg(pyx::Truth(bForce_), annexID_);
        },
        py::arg("bForce_") = false, py::arg("annexID_") = none);
  m.def("_BookKBI", book, py::arg("wngMsg_"), py::arg("bIgnoreWng_") = false);
  m.def("_IsSenderExternalQueueSupportMandatory", &corecommons::_IsSenderExternalQueueSupportMandatory);
}

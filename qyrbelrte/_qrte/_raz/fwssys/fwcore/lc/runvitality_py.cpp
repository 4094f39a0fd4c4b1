#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/runvitality.hpp"

#include <optional>
#include <string>
#include <vector>

PYBIND11_MODULE(runvitality, m) {
  using namespace qyr;
  static const std::vector<std::string> kKpiNames = {
      "eFwStartRequest", "eTextDBFirstFetch", "eTextDBCreate", "eLcConfigStart",
      "eLcJournalFaceOperationalStart", "eLcJournalFaceOperationalEnd", "eLcConfigEnd", "eLcBoostStart",
      "eLcBoostEnd", "eLcCustomSetupStart", "eLcCustomSetupEnd", "eMxtStartStart", "eMxtStartEnd",
      "eMxtStopped", "eLcShutdownStart", "eLcShutdownEnd", "eJournalFaceCreate", "eJournalFaceDestroy",
      "eTerminalModeStart", "eTerminalModeEnd", "eAutoStopEnabledStart", "eAutoStopEnabledEnd"};

  // The runtime's enumeration root when the common kinds provide it; until then the
  // host's plain enumeration with the same compactName.
  py::object base = py::none();
  try {
    base = py::getattr(py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkinds"), "_FwEnum",
                       py::none());
  } catch (const py::error_already_set&) {
    base = py::none();
  }
  bool plainRoot = base.is_none();
  if (plainRoot) base = py::module_::import("enum").attr("Enum");
  py::object cls = pyx::MakeEnumSequence(base, "_ELcKpiID", m.attr("__name__").cast<std::string>(), kKpiNames,
                                         static_cast<int>(_ELcKpiID::eFwStartRequest), true);
  if (plainRoot) {
    py::cpp_function compact([](py::object self) {
      std::string n = py::str(self.attr("name")).cast<std::string>();
      return n.empty() ? n : n.substr(1);
    });
    py::setattr(cls, "compactName", py::module_::import("builtins").attr("property")(compact));
  }
  pyx::RegisterEnum<_ELcKpiID>(cls);
  m.attr("_ELcKpiID") = cls;

  // ---- failure record (set-up failures only, so far) ------------------------------------
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwerrh.corefaultnumbers");
  py::class_<_LcFailure>(m, "_LcFailure")
      .def_static("CheckSetLcSetupFailure",
                  [](_EFwErrorCode errCode_, py::object errMsg_, py::object bForce_) {
                    std::optional<std::string> msg;
                    if (!errMsg_.is_none()) msg = pyx::Str(errMsg_);
                    _LcFailure::CheckSetLcSetupFailure(errCode_, std::move(msg), pyx::Truth(bForce_));
                  },
                  py::arg("errCode_"), py::arg("errMsg_") = py::none(), py::arg("bForce_") = false)
      .def_static("IsLcErrorFree", &_LcFailure::IsLcErrorFree)
      .def_static("_ClearInstance", &_LcFailure::_ClearInstance)
      .def_static("_GetLcSetupFailure", []() -> py::object {
        auto f = _LcFailure::_GetLcSetupFailure();
        if (!f) return py::none();
        return py::make_tuple(py::cast(f->first), f->second);
      })
      .def_static("_SetCurrentVitality",
                  [](py::object curVitality_, py::object lcFRC_, py::object numFRC_) {
                    _LcFailure::_SetCurrentVitality(curVitality_, lcFRC_, pyx::IndexAsInt64(numFRC_));
                  },
                  py::arg("curVitality_"), py::arg("lcFRC_"), py::arg("numFRC_") = 0)
      .def_static("_GetCurrentVitality", &_LcFailure::_GetCurrentVitality)
      .def_static("_GetCurrentLcFRC", &_LcFailure::_GetCurrentLcFRC);
}

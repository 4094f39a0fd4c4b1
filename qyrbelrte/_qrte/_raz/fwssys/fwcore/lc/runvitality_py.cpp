#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/runvitality.hpp"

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
}

#include "qyrbelrte/_qrteg/_rfwg/gatesettings.hpp"

#include "qyrbelrte/_qrte/pyx/pyxface.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

namespace qyr::gatesettings {

namespace {
constexpr const char* kPolicy = "_RteConfig__i";
}  // namespace

py::object MakeRteConfigClass(const std::string& module_) {
  py::object iface = pyx::ImportAttr("qyrbelrte.api", "IRteConfig");
  py::dict ns;
  ns["__slots__"] = py::make_tuple("__i");
  py::object cls = pyx::MakeClass("_RteConfig", py::make_tuple(iface), module_, ns);
  pyx::DefMethod(cls, "__init__", [iface](py::handle self) {
    iface.attr("__init__")(self);
    py::setattr(self, kPolicy, pyx::ImportAttr("qyrbelrte._qrtea._rfwa.coreenvsetup", "_CoreEnvSetup").attr("_GetInstance")());
  });
  pyx::DefMethod(cls, "__str__", [](py::handle self) -> py::object {
    py::object s = self.attr(kPolicy).attr("__str__")();
    return s.is_none() ? py::str() : s;
  });
  // Each view property reads the policy's property of the same name with a leading "_".
  for (const char* name : {"isValid", "isAutoStopEnabled", "isForcedAutoStopEnabled", "isTerminalModeEnabled",
                           "isSubSystemMessagingDisabled", "isSubSystemMultiProcessingDisabled",
                           "isExceptionTrackingOfChildProcessesDisabled", "isLogRDConsoleSinkDisabled",
                           "isLogRDFileSinkEnabled", "isLogRDTcpSinkEnabled"}) {
    pyx::DefFaceGetter(cls, iface, name, [field = std::string("_") + name](py::handle self) {
      return py::object(self.attr(kPolicy).attr(field.c_str()));
    });
  }
  return cls;
}

}  // namespace qyr::gatesettings

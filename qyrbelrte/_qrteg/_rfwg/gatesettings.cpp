#include "qyrbelrte/_qrteg/_rfwg/gatesettings.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/pyx/pyxface.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/coreenvsetup.hpp"

namespace qyr::gatesettings {

namespace {
// The view's own slot, which holds the policy (the host's mangled name).
const pyx::Name kPolicy{"_RteConfig__i"};

// The policy's class, its module loaded at the first view.
py::handle PolicyClass() {
  static pyx::OnceObject cls;
  return cls.Get([] { return pyx::ImportAttr("qyrbelrte._qrtea._rfwa.coreenvsetup", "_CoreEnvSetup"); });
}

using Policy = _CoreEnvSetup;
using Row = hopkit::FlagRow<Policy>;
// The policy's queries the view answers (its property of the same name with a leading "_").
struct ViewRow {
  const char* name = nullptr;
  Row row;
};
const ViewRow kRows[] = {
    {"isValid", Row("_isValid", &Policy::_isValid)},
    {"isAutoStopEnabled", Row("_isAutoStopEnabled", &Policy::_isAutoStopEnabled)},
    {"isForcedAutoStopEnabled", Row("_isForcedAutoStopEnabled", &Policy::_isForcedAutoStopEnabled)},
    {"isTerminalModeEnabled", Row("_isTerminalModeEnabled", &Policy::_isTerminalModeEnabled)},
    {"isSubSystemMessagingDisabled", Row("_isSubSystemMessagingDisabled", &Policy::_isSubSystemMessagingDisabled)},
    {"isSubSystemMultiProcessingDisabled",
     Row("_isSubSystemMultiProcessingDisabled", &Policy::_isSubSystemMultiProcessingDisabled)},
    {"isExceptionTrackingOfChildProcessesDisabled",
     Row("_isExceptionTrackingOfChildProcessesDisabled", &Policy::_isExceptionTrackingOfChildProcessesDisabled)},
    {"isLogRDConsoleSinkDisabled", Row("_isLogRDConsoleSinkDisabled", &Policy::_isLogRDConsoleSinkDisabled)},
    {"isLogRDFileSinkEnabled", Row("_isLogRDFileSinkEnabled", &Policy::_isLogRDFileSinkEnabled)},
    {"isLogRDTcpSinkEnabled", Row("_isLogRDTcpSinkEnabled", &Policy::_isLogRDTcpSinkEnabled)},
};
}  // namespace

py::object MakeRteConfigClass(const std::string& module_) {
  py::object iface = pyx::ImportAttr("qyrbelrte.api", "IRteConfig");
  py::dict ns;
  ns["__slots__"] = py::make_tuple("__i");
  py::object cls = pyx::MakeClass("_RteConfig", py::make_tuple(iface), module_, ns);
  pyx::DefMethod(cls, "__init__", [iface](py::handle self) {
    pyx::CallAttr(iface, "__init__"_n, self);
    // The singleton by the class's own factory (a class-level member).
    py::setattr(self, kPolicy, pyx::CallAttr(PolicyClass(), "_GetInstance"_n));
  });
  pyx::DefMethod(cls, "__str__", [](py::handle self) -> py::object {
    static const pyx::Hop<Policy> hop("__str__");
    py::object policy = pyx::Attr(self, kPolicy);
    if (Policy* p = hopkit::ForCall(hop, policy)) return py::str(p->ToString());
    py::object s = pyx::CallAttr(policy, hop.name());
    return s.is_none() ? py::str() : s;
  });
  // Each view property answers the policy's query: in C++ while the policy's class keeps it,
  // by name otherwise. What the query answers is handed on as it is.
  for (const ViewRow& v : kRows) {
    const Row* r = &v.row;
    pyx::DefFaceGetter(cls, iface, v.name, [r](py::handle self) -> py::object {
      py::object policy = pyx::Attr(self, kPolicy);
      if (Policy* p = r->hop.Native(policy)) return py::bool_((p->*r->getMutable)());
      return pyx::Attr(policy, r->hop.name());
    });
  }
  return cls;
}

}  // namespace qyr::gatesettings

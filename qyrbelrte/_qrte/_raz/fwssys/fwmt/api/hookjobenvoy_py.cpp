#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/api/hookjobenvoy.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(hookjobenvoy, m) {
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkinds", "fwssys.fwmt.api.hookvariant", "fwssys.fwmt.jobsettingsaddon",
                      "fwssys.fwmt.ruzar.appjobterms"});
  pyx::ImportModules({"qyrbelrte._qrteg._rfwg.gatejobs"});
  m.attr("_RCTaskProfile"_n) = hookjobenvoy::MakeTaskProfileClass(m);
  py::object base = hookjobenvoy::MakeAgentBaseClass(m);
  m.attr("_RCTAgentBase"_n) = base;
  m.attr("_RCTAgent"_n) = hookjobenvoy::MakeAgentClass(m, base, false);
  m.attr("_RCMTAgent"_n) = hookjobenvoy::MakeAgentClass(m, base, true);
}

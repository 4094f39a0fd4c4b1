#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/api/hookjobenvoy.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(hookjobenvoy, m) {
  using namespace qyr;
  for (const char* dep : {"qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkinds",
                          "qyrbelrte._qrte._raz.fwssys.fwmt.api.hookvariant",
                          "qyrbelrte._qrte._raz.fwssys.fwmt.jobsettingsaddon",
                          "qyrbelrte._qrte._raz.fwssys.fwmt.ruzar.appjobterms", "qyrbelrte._qrteg._rfwg.gatejobs"})
    py::module_::import(dep);
  m.attr("_RCTaskProfile") = hookjobenvoy::MakeTaskProfileClass(m);
  py::object base = hookjobenvoy::MakeAgentBaseClass(m);
  m.attr("_RCTAgentBase") = base;
  m.attr("_RCTAgent") = hookjobenvoy::MakeAgentClass(m, base, false);
  m.attr("_RCMTAgent") = hookjobenvoy::MakeAgentClass(m, base, true);
}

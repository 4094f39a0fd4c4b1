#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalterms.hpp"

PYBIND11_MODULE(vitalterms, m) {
  using namespace qyr;
  using C = _ELcCompID;
  py::object fwIntEnum = py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkinds").attr("_FwIntEnum");
  // Declaration order: the five heads, then the further members group by group.
  const std::pair<const char*, C> members[] = {
      {"eVitalChief", C::eVitalChief}, {"eTMgr", C::eTMgr},       {"eFwSrv", C::eFwSrv},
      {"eXTask", C::eXTask},           {"eMiscComp", C::eMiscComp}, {"eCoreHead", C::eCoreHead},
      {"eFwDspr", C::eFwDspr},         {"eProcMgr", C::eProcMgr},   {"eFwLogRD", C::eFwLogRD},
      {"eTmrMgr", C::eTmrMgr},         {"eMainXTask", C::eMainXTask},
  };
  pyx::EnumMembers em;
  for (const auto& [name, v] : members) em.emplace_back(name, py::int_(static_cast<int32_t>(v)));
  py::object cls = pyx::MakeEnum(fwIntEnum, "_ELcCompID", m.attr("__name__").cast<std::string>(), em, true);
  pyx::RegisterEnum<_ELcCompID>(cls);
  m.attr("_ELcCompID") = cls;
}

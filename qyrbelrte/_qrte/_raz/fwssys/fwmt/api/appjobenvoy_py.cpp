#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/api/appjobenvoy.hpp"

PYBIND11_MODULE(appjobenvoy, m) {
  const std::string mod = m.attr("__name__").cast<std::string>();
  for (const char* dep : {"qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkinds",
                          "qyrbelrte._qrte._raz.fwssys.assys.ifs.jobweaveface"})
    py::module_::import(dep);
  m.attr("_AppJobEnvoy") = qyr::appjobenvoy::MakeAppJobEnvoyClass(mod);
}

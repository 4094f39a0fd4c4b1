#include "qyrbelrte/_qrteg/_rfwg/gatefaults.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(gatefaults, m) {
  pyx::ImportRuntime({"fwssys.fwerrh.qyrfault"});
  m.attr("_XTskXcp") = qyr::gatefaults::MakeXTskXcp(m.attr("__name__").cast<std::string>());
  m.attr("_XTaskError") = qyr::gatefaults::MakeXTaskError(m.attr("__name__").cast<std::string>());
  qyr::gatefaults::MakePTExceptions(m);
}

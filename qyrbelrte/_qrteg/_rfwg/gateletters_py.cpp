#include "qyrbelrte/_qrteg/_rfwg/gateletters.hpp"

PYBIND11_MODULE(gateletters, m) {
  m.attr("_XMessage") = qyr::gateletters::MakeXMessageClass(m.attr("__name__").cast<std::string>());
}

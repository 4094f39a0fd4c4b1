#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/facadeport.hpp"

namespace qyr::facadeport {

namespace detail {

Makers gMakers;

void Load() {
  // By name: the gate stands above every part that makes a facade.
  pyx::Import("qyrbelrte._qrteg._rfwg.gatecore");
  if (gMakers.message == nullptr) {
    PyErr_SetString(PyExc_ImportError, "the gate's module did not provide the facade makers");
    throw py::error_already_set();
  }
}

}  // namespace detail

void Fill(const Makers& makers_) { detail::gMakers = makers_; }

}  // namespace qyr::facadeport

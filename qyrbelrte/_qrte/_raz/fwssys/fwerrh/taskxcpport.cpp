#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/taskxcpport.hpp"

namespace qyr::taskxcpport {

namespace {
Maker gTaskXcpMaker = nullptr;
}  // namespace

void Fill(Maker maker_) { gTaskXcpMaker = maker_; }

py::object MakeFacade(py::handle txcp_) {
  if (gTaskXcpMaker == nullptr) {
    // By name: the gate stands above the error handling.
    pyx::Import("qyrbelrte._qrteg._rfwg.gatecore");
    if (gTaskXcpMaker == nullptr) {
      PyErr_SetString(PyExc_ImportError, "the gate's module did not provide the task exception maker");
      throw py::error_already_set();
    }
  }
  return gTaskXcpMaker(txcp_);
}

}  // namespace qyr::taskxcpport

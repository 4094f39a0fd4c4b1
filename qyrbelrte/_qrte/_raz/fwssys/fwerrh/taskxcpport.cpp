/*
 * Keeps two process-wide function pointers; a facade request uses the maker, first running the
 * loader when the maker is still null.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/taskxcpport.hpp"

namespace qyr::taskxcpport {

namespace {
constinit Maker gTaskXcpMaker = nullptr;
using Loader = void (*)();
constinit Loader gLoad = nullptr;
}  // namespace

void Fill(Maker maker_) { gTaskXcpMaker = maker_; }
void FillLoader(void (*load_)()) { gLoad = load_; }

py::object MakeFacade(py::handle txcp_) {
  if (gTaskXcpMaker == nullptr) {
    if (gLoad) gLoad();
    // Loading reports nothing back, so the maker itself shows whether the port was filled.
    if (gTaskXcpMaker == nullptr) {
      PyErr_SetString(PyExc_ImportError, "the gate's module did not provide the task exception maker");
      throw py::error_already_set();
    }
  }
  return gTaskXcpMaker(txcp_);
}

}  // namespace qyr::taskxcpport

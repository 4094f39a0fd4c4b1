/*
 * Keeps the table of facade makers and the loader that gets it filled on first use.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/facadeport.hpp"

namespace qyr::facadeport {

namespace detail {

constinit Makers gMakers{};
using Loader = void (*)();
constinit Loader gLoad = nullptr;

void Load() {
  if (gLoad) gLoad();
  // The message entry stands for the whole table, so every fill must set it.
  if (gMakers.message == nullptr) {
    PyErr_SetString(PyExc_ImportError, "the gate's module did not provide the facade makers");
    throw py::error_already_set();
  }
}

}  // namespace detail

void Fill(const Makers& makers_) { detail::gMakers = makers_; }
void FillLoader(void (*load_)()) { detail::gLoad = load_; }

}  // namespace qyr::facadeport

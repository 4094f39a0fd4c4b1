/*
 * Holds two function pointers, constant-initialized to null, so a fill made while another file's
 * static objects are built is not overwritten later; the last fill wins.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/pacerport.hpp"

namespace qyr::pacerport {

namespace detail {
constinit ExternalMsgStep gStep = nullptr;
constinit ClassNow gClass = nullptr;
}  // namespace detail

void Fill(ExternalMsgStep step_) { detail::gStep = step_; }
void FillClass(ClassNow cls_) { detail::gClass = cls_; }

py::object PacerClass() {
  if (detail::gClass == nullptr) {
    PyErr_SetString(PyExc_ImportError, "the application tasks did not provide the pacer's class");
    throw py::error_already_set();
  }
  return detail::gClass();
}

}  // namespace qyr::pacerport

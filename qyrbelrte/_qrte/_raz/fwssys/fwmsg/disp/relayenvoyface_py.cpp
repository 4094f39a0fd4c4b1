#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relayenvoyface.hpp"

PYBIND11_MODULE(relayenvoyface, m) {
  using namespace qyr;
  py::class_<_IDispAgent, std::shared_ptr<_IDispAgent>>(m, "_IDispAgent").def(py::init<>());
}

#include <memory>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/vitalstandingface.hpp"
#include "qyrbelrte/_qrte/pyx/pyx.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(vitalstandingface, m) {
  py::class_<_HCSLZ, std::shared_ptr<_HCSLZ>>(m, "_HCSLZ")
      .def(py::init<>())
      .def("_HMLZAA", &_HCSLZ::_HMLZAA)
      .def("_HMLZAB", &_HCSLZ::_HMLZAB)
      .def("_HMLZAC", &_HCSLZ::_HMLZAC)
      .def("_HMLZAD", &_HCSLZ::_HMLZAD)
      .def("_HMLZAE", &_HCSLZ::_HMLZAE)
      .def("_HMLZAF", &_HCSLZ::_HMLZAF)
      .def("_HMLZAG", &_HCSLZ::_HMLZAG)
      .def("_HMLZAH", &_HCSLZ::_HMLZAH)
      .def("_HMLZAJ", &_HCSLZ::_HMLZAJ);
}

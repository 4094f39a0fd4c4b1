// Binding of a subsystem deputy that takes the owner's pass alone (for `*_py.cpp` files):
// the constructor (Python subclasses through the trampoline), the completing step
// `construct_(self, ppass_)`, the hook and the clean-up as the class implements them.
#pragma once

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/vitalwarddelegate.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace qyr {

template <class D, class Construct>
py::class_<D, _VitalWardDelegate, PyVitalWardDelegateT<D>, std::shared_ptr<D>> BindDeputy(py::module_& m_,
                                                                                          const char* name_,
                                                                                          Construct construct_) {
  using namespace shortnames;
  using PyD = PyVitalWardDelegateT<D>;
  py::class_<D, _VitalWardDelegate, PyD, std::shared_ptr<D>> cls(m_, name_);
  cls.def(py::init([](O p) { return new D(_OwnerPass::FromPy(p)); }, [](O p) { return new PyD(_OwnerPass::FromPy(p)); }),
          py::arg("ppass_"));
  pyx::DefInit<pyx::EInitArgs::eAll>(
      cls, [construct_](O self, O p) { construct_(self, p); }, py::arg("ppass_"));
  cls.def("_ProcDeputyCmd", [](D& d, O t, O c, O s) { return d.D::_ProcDeputyCmd(t, c, s); }, py::arg("tgtScope_"),
          py::arg("dinjCmd_"), py::arg("subsysCfg_"))
      .def("_CleanUpByOwnerRequest", [](D& d) { d.D::_CleanUpByOwnerRequest(); });
  return cls;
}

}  // namespace qyr

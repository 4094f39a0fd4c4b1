#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forkenvoy.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(forkenvoy, m) {
  using namespace qyr;
  using A = _XProcessAgent;
  using O = py::object;
  for (const char* mod : {"qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkindsplus",
                          "qyrbelrte._qrte._raz.fwssys.assys.ifs.forkweaveface",
                          "qyrbelrte._qrte._raz.fwssys.fwmp.pxs.forkterms"})
    py::module_::import(mod);

  py::class_<A, _AbsSlotsObject, _IForkEnvoy, std::shared_ptr<A>> cls(m, "_XProcessAgent");
  cls.def(py::init([] { return std::make_shared<A>(); }));
  pyx::DefInit(
      cls, [](O self, O t, O a, O n, O s) { self.cast<A&>().ConstructAgent(self, t, a, n, s); }, py::arg("target_"), py::arg("aliasn_") = py::none(),
      py::arg("pname_") = py::none(), py::arg("maxSDSize_") = py::none());
  cls.def_property_readonly("_isAttachedToFW", &A::_isAttachedToFW)
      .def_property_readonly("_isStarted", &A::_isStarted)
      .def_property_readonly("_isTerminated", &A::_isTerminated)
      .def_property_readonly("_xprocessPID", &A::_xprocessPID)
      .def_property_readonly("_xprocessExitCode", &A::_xprocessExitCode)
      .def_property_readonly("_XProcessAgent__xpc", &A::Connection)
      .def("_DetachFromFW", &A::_DetachFromFW)
      .def("_ToString", [](A&) { return py::none(); })
      .def("_CleanUp", PYX_OWN(A, _CleanUp));
}

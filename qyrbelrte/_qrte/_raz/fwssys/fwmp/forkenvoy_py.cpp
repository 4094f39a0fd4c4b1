#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/forkenvoy.hpp"

PYBIND11_MODULE(forkenvoy, m) {
  using namespace qyr;
  using A = _XProcessAgent;
  using AAlias = PyAbsSlotsObjectT<A>;
  using O = py::object;
  for (const char* dep : {"qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkindsplus",
                          "qyrbelrte._qrte._raz.fwssys.assys.corecommons",
                          "qyrbelrte._qrte._raz.fwssys.fwcore.logging.plainjournalface",
                          "qyrbelrte._qrte._raz.fwtdb.corewordingvault",
                          "qyrbelrte._qrte._raz.fwssys.fwmp.forkcondition"})
    py::module_::import(dep);
  py::module_::import("qyrbelrte._qrte._raz.fwssys.assys.ifs.forkweaveface");

  py::class_<A, _AbsSlotsObject, _IForkEnvoy, AAlias, std::shared_ptr<A>> cls(m, "_XProcessAgent");
  cls.def(py::init([](O, O, O, O) { return new A(); }, [](O, O, O, O) { return new AAlias(); }), py::arg("target_"),
          py::arg("aliasn_") = py::none(), py::arg("pname_") = py::none(), py::arg("maxSDSize_") = py::none());
  // The connection is made once the agent's Python object exists: it is handed the agent.
  O rawInit = cls.attr("__init__");
  cls.attr("__init__") = py::cpp_function(
      [rawInit](O self, O target_, O aliasn_, O pname_, O maxSDSize_) {
        auto* inst = reinterpret_cast<py::detail::instance*>(self.ptr());
        if (inst->get_value_and_holder().holder_constructed()) return;
        rawInit(self, target_, aliasn_, pname_, maxSDSize_);
        self.cast<A&>().Attach(self, target_, aliasn_, pname_, maxSDSize_);
      },
      py::name(pyx::detail::InternalMethodName("__init__")), py::is_method(cls), py::arg("target_"),
      py::arg("aliasn_") = py::none(), py::arg("pname_") = py::none(), py::arg("maxSDSize_") = py::none());
  cls.def_property_readonly("_isAttachedToFW", &A::_isAttachedToFW)
      .def_property_readonly("_isStarted", &A::_isStarted)
      .def_property_readonly("_isTerminated", &A::_isTerminated)
      .def_property_readonly("_xprocessPID", [](const A& a) { return a.FieldValue(A::kPid); })
      .def_property_readonly("_xprocessName", [](const A& a) { return a.FieldValue(A::kPn); })
      .def_property_readonly("_xprocessAliasName", [](const A& a) { return a.FieldValue(A::kPan); })
      .def_property_readonly("_XProcessAgent__isInvalid", &A::isInvalid)
      .def("_XProcessAgent__UpdateTermState", &A::UpdateTermState)
      .def("_CleanUp", [](A& a) { a.A::_CleanUp(); })
      .def("_ToString", [](A& a) { return a.A::_ToString(); });
  for (size_t i = 0; i < A::kFieldCount; ++i) {
    const auto f = static_cast<A::Field>(i);
    cls.def_property_readonly((std::string("_XProcessAgent") + A::kFieldNames[i]).c_str(),
                              [f](const A& a) { return a.FieldValue(f); });
  }
}

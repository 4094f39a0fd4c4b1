#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forkinfoswap.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forklink.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkinds.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/pxskit.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/pxskit_bind.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace {

using namespace qyr;
using namespace shortnames;

void BindExitData(py::module_& m) {
  using X = _ChildProcExitData;
  py::class_<X, std::shared_ptr<X>> cls(m, "_ChildProcExitData", pyx::CollectorVisible<X>());
  cls.def(py::init<>())
      .def("__str__", [](const X&) { return std::string(_CommonDefines::_STR_EMPTY); })
      .def_property("exitCode", &X::exitCode, [](X& x, O v) { x.SetExitCode(v); })
      .def_property("exitData", &X::exitData, [](X& x, O v) { x.SetExitData(v); })
      .def_property("errorID", &X::errorID, [](X& x, O v) { x.SetErrorID(v); })
      .def_property_readonly("isProcessSucceeded", &X::isProcessSucceeded);
  pyx::DefReadOnly(cls, "__xc", &X::exitCode, "__xd", &X::exitData, "__ei", &X::errorID);
  pxs::BindState<X>(cls);
}

void BindDataExchange(py::module_& m, const std::string& mod) {
  using D = _PxsDataExchange;
  using S = D::_ERteDataState;
  py::class_<D, std::shared_ptr<D>> cls(m, "_PxsDataExchange", pyx::CollectorVisible<D>());
  O fwIntEnum = pyx::RuntimeModule("fwssys.fwcore.types.sharedkinds").attr("_FwIntEnum"_n);
  cls.attr("_ERteDataState"_n) = pyx::MakeEnumWith<S>(fwIntEnum, "_ERteDataState", mod,
                                                    {{"eInit", S::eInit}, {"eAttachedToChild", S::eAttachedToChild}},
                                                    {}, /*unique=*/true, "_PxsDataExchange._ERteDataState");
  cls.def(py::init([](O seed, O name, O size, O tracking) { return std::make_shared<D>(seed, name, size, tracking); }),
          py::arg("rteSeed_"), py::arg("rteTokenName_"), py::arg("maxSDSize_"), py::arg("bXcpTracking_"))
      .def("__str__", [](O self) { return D::ToString(self); })
      .def_property_readonly("isValid", &D::isValid)
      .def_property_readonly("isXcpTrackingEnabled", &D::isXcpTrackingEnabled)
      .def_property_readonly("childRteSeed", [](const D& d) { return d.FieldValue(D::kC); })
      .def_property_readonly("rteTokenName", [](const D& d) { return d.FieldValue(D::kT); })
      .def_property_readonly("childProcessStartArgs", [](const D& d) { return d.FieldValue(D::kA); })
      .def_property_readonly("childProcessStartKwargs", [](const D& d) { return d.FieldValue(D::kK); })
      .def_property_readonly("childProcessMaxSDSize", [](const D& d) { return d.FieldValue(D::kM); })
      .def("AttchToChildProcess", [](O self) { D::AttchToChildProcess(self); })
      .def("_SetPStartArgs", &D::_SetPStartArgs)
      .def("_CleanUp", &D::_CleanUp);
  for (size_t i = 0; i < D::kFieldCount; ++i) {
    cls.def_property_readonly((std::string("_PxsDataExchange") + D::kFieldNames[i]).c_str(),
                              [i](const D& d) { return d.FieldValue(static_cast<D::Field>(i)); });
  }
  pxs::BindState<D>(cls);
}

void BindTarget(py::module_& m) {
  using T = _XProcessTarget;
  py::class_<T, std::shared_ptr<T>> cls(m, "_XProcessTarget", pyx::CollectorVisible<T>());
  cls.def(py::init([](O t) { return std::make_shared<T>(t); }), py::arg("hpTarget_"))
      .def_property_readonly("isValid", &T::isValid)
      .def("__call__", [](T& t, O rteDX_, py::args, py::kwargs) { t.Run(rteDX_); }, py::arg("rteDX_"))
      .def(py::pickle([](const T& t) { return py::make_tuple(t.target()); },
                      [](py::tuple s) {
                        if (py::len(s) != 1) throw py::value_error("invalid state of _XProcessTarget");
                        return std::make_shared<T>(s[0]);
                      }));
  pyx::DefReadOnly(cls, "__t", &T::target);
}

}  // namespace

PYBIND11_MODULE(forkinfoswap, m) {
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkinds", "fwtdb.corewordingvault", "fwssys.fwmp.pxs.forkfaultcarrier",
                      "fwssys.fwmp.pxs.forkterms"});
  const std::string mod = m.attr("__name__"_n).cast<std::string>();
  BindExitData(m);
  BindDataExchange(m, mod);
  BindTarget(m);
}

#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relaysieve.hpp"

PYBIND11_MODULE(relaysieve, m) {
  using namespace qyr;
  using F = _DispatchFilter;
  using O = py::object;
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkindsplus");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwmsg.msg.letterterms");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.assys.corecommons");

  py::class_<F, _AbsSlotsObject, std::shared_ptr<F>> cls(m, "_DispatchFilter");
  cls.def(py::init([](O t, O ch, O cl, O l, O s, O r, O d) { return std::make_shared<F>(t, ch, cl, l, s, r, pyx::Truth(d)); }),
          py::arg("typeID_"), py::arg("channelID_"), py::arg("clusterID_"), py::arg("labelID_"), py::arg("senderID_"),
          py::arg("receiverID_"), py::arg("bDefaultFilter_") = false)
      .def_static("_CreateDefaultDispatchFilter", [](O r) { return F::_CreateDefaultDispatchFilter(r); },
                  py::arg("receiverID_"))
      .def_property_readonly("isValid", &F::isValid)
      .def_property_readonly("isDefaultFilter", &F::isDefaultFilter)
      .def_property_readonly("isCustomMessageFilter", &F::isCustomMessageFilter)
      .def_property_readonly("isInternalMessageFilter", &F::isInternalMessageFilter)
      .def("__eq__", [](const F& a, py::handle b) { return py::isinstance<F>(b) && a.Equals(b.cast<const F&>()); },
           py::arg("other_"))
      .def("__ne__", [](const F& a, py::handle b) { return !(py::isinstance<F>(b) && a.Equals(b.cast<const F&>())); },
           py::arg("other_"))
      .def("__hash__", &F::Hash);
  const std::pair<const char*, F::Id> ids[] = {{"typeID", F::kType},       {"channelID", F::kChannel},
                                               {"clusterID", F::kCluster}, {"labelID", F::kLabel},
                                               {"senderID", F::kSender},   {"receiverID", F::kReceiver}};
  for (const auto& [name, id] : ids) cls.def_property_readonly(name, [i = id](const F& f) { return f.Get(i); });
}

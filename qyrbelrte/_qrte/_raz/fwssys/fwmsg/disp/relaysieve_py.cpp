#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relaysieve.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

namespace {
using namespace qyr;
using F = _DispatchFilter;
using O = py::object;

template <_EDFCtorErrID V>
bool Is(_EDFCtorErrID e) {
  return e == V;
}

void BindCtorErrIDs(py::module_& m, const std::string& mod) {
  using E = _EDFCtorErrID;
  m.attr("_EDFCtorErrID") = pyx::MakeEnumWith<E>(
      py::module_::import("enum").attr("IntEnum"), "_EDFCtorErrID", mod,
      {{"eNone", E::eNone},
       {"eBadMsgType", E::eBadMsgType},
       {"eBadMsgChannel", E::eBadMsgChannel},
       {"eInvalidParams", E::eInvalidParams},
       {"eBadInternalMsgFilter", E::eBadInternalMsgFilter},
       {"eBadDefaultDispatchFilter", E::eBadDefaultDispatchFilter},
       {"eCodingMismatchBroadcastDispatchFilter", E::eCodingMismatchBroadcastDispatchFilter}},
      {{"isError", &IsDFCtorError},
       {"isBadMsgType", &Is<E::eBadMsgType>},
       {"isBadMsgChannel", &Is<E::eBadMsgChannel>},
       {"isInvalidParams", &Is<E::eInvalidParams>},
       {"isBadInternalMsgFilter", &Is<E::eBadInternalMsgFilter>},
       {"isBadDefaultDispatchFilter", &Is<E::eBadDefaultDispatchFilter>},
       {"isCodingMismatchBroadcastDispatchFilter", &Is<E::eCodingMismatchBroadcastDispatchFilter>}});
}

void BindFilter(py::module_& m) {
  py::class_<F, _AbsSlotsObject, std::shared_ptr<F>> cls(m, "_DispatchFilter");
  cls.def(py::init([](O t, O ch, O c, O l, O s, O r, O d) {
            return std::make_shared<F>(t, ch, c, l, s, r, pyx::Truth(d));
          }),
          py::arg("typeID_"), py::arg("channelID_"), py::arg("clusterID_"), py::arg("labelID_"), py::arg("senderID_"),
          py::arg("receiverID_"), py::arg("bDefaultFilter_") = false);

  // The 21 queries, in their order.
  const std::pair<const char*, bool (F::*)() const> flags[] = {
      {"isValid", &F::isValid},
      {"isDefaultDispatchFilter", &F::isDefaultDispatchFilter},
      {"isDontCareType", &F::isDontCareType},
      {"isDontCareChanel", &F::isDontCareChanel},
      {"isDontCareCluster", &F::isDontCareCluster},
      {"isDontCareLabel", &F::isDontCareLabel},
      {"isDontCareSender", &F::isDontCareSender},
      {"isDontCareReceiver", &F::isDontCareReceiver},
      {"isInternalMessageFilter", &F::isInternalMessageFilter},
      {"isExternalMessageFilter", &F::isExternalMessageFilter},
      {"isCustomMessageFilter", &F::isCustomMessageFilter},
      {"isBroadcastFilter", &F::isBroadcastFilter},
      {"isGlobalBroadcastFilter", &F::isGlobalBroadcastFilter},
      {"isFwBroadcastFilter", &F::isFwBroadcastFilter},
      {"isXTaskBroadcastFilter", &F::isXTaskBroadcastFilter}};
  for (const auto& [name, fn] : flags) cls.def_property_readonly(name, [fn = fn](const F& f) { return (f.*fn)(); });
  const std::pair<const char*, F::Field> getters[] = {{"typeID", F::kType},       {"channelID", F::kChannel},
                                                      {"clusterID", F::kCluster}, {"labelID", F::kLabel},
                                                      {"senderID", F::kSender},   {"receiverID", F::kReceiver}};
  for (const auto& [name, i] : getters) cls.def_property_readonly(name, [i = i](const F& f) { return f.Get(i); });

  cls.def("__eq__", [](const F& f, O other) { return f.Equals(other); }, py::arg("other_"))
      .def("__ne__", [](const F& f, O other) { return !f.Equals(other); }, py::arg("other_"))
      .def("__hash__",
           [](const F& f) {
             std::optional<int64_t> v = f.HashValue();
             if (!v) throw py::type_error("an invalid dispatch filter has no hash value");
             return *v;
           })
      .def_static("CreateDispatchFilter", [](O t, O ch, O c, O l, O s, O r) {
            return F::CreateDispatchFilter(t, ch, c, l, s, r);
          },
          py::arg("typeID_") = py::none(), py::arg("channelID_") = py::none(), py::arg("clusterID_") = py::none(),
          py::arg("labelID_") = py::none(), py::arg("senderID_") = py::none(), py::arg("receiverID_") = py::none())
      .def_static("_CreateDefaultDispatchFilter", [](O t, O ch, O c, O l, O s, O r) {
            return F::_CreateDefaultDispatchFilter(t, ch, c, l, s, r);
          },
          py::arg("typeID_") = py::none(), py::arg("channelID_") = py::none(), py::arg("clusterID_") = py::none(),
          py::arg("labelID_") = py::none(), py::arg("senderID_") = py::none(), py::arg("receiverID_") = py::none())
      .def("Clone", &F::Clone)
      .def("_ToString", [](const F& f, O valuesOnly) { return f.ToText(pyx::Truth(valuesOnly)); },
           py::arg("bValuesOnly_") = false)
      .def("_CleanUp", PYX_OWN(F, _CleanUp));
  for (size_t i = 0; i < F::kFieldCount; ++i) {
    cls.def_property_readonly((std::string("_DispatchFilter") + F::kFieldNames[i]).c_str(),
                              [i](const F& f) { return f.Get(static_cast<F::Field>(i)); });
  }
}

}  // namespace

PYBIND11_MODULE(relaysieve, m) {
  for (const char* dep : {"qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkindsplus",
                          "qyrbelrte._qrte._raz.fwssys.fwerrh.corefaultnumbers",
                          "qyrbelrte._qrte._raz.fwtdb.corewordingvault",
                          "qyrbelrte._qrte._raz.fwssys.fwcore.logging.plainjournalface",
                          "qyrbelrte._qrte._raz.fwssys.assys.corecommons",
                          "qyrbelrte._qrte._raz.fwssys.fwmsg.msg.letterterms"})
    py::module_::import(dep);
  const std::string mod = m.attr("__name__").cast<std::string>();
  BindCtorErrIDs(m, mod);
  BindFilter(m);
}

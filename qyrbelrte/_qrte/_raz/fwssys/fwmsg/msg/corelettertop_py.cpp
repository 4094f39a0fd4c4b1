#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/corelettertop.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterstate_bind.hpp"

namespace {
using namespace qyr;
using H = _CoreLetterHeader;
using HAlias = PyAbsSlotsObjectT<H>;
using O = py::object;

template <_EMsgHeaderCtorErrorID V>
bool Is(_EMsgHeaderCtorErrorID e) {
  return e == V;
}

void BindCtorErrorIDs(py::module_& m, const std::string& mod) {
  using E = _EMsgHeaderCtorErrorID;
  m.attr("_EMsgHeaderCtorErrorID") = pyx::MakeEnumWith<E>(
      py::module_::import("enum").attr("IntEnum"), "_EMsgHeaderCtorErrorID", mod,
      {{"eNone", E::eNone},
       {"eInvalidMsgID", E::eInvalidMsgID},
       {"eBadMsgType", E::eBadMsgType},
       {"eBadMsgChannel", E::eBadMsgChannel},
       {"eBroadcastAsSender", E::eBroadcastAsSender},
       {"eDifferentPeersForInternalMsg", E::eDifferentPeersForInternalMsg},
       {"eFetchingJobRoster", E::eFetchingJobRoster},
       {"eFetchingCurJobEmblem", E::eFetchingCurJobEmblem},
       {"eFetchingSenderJobEmblem", E::eFetchingSenderJobEmblem},
       {"eFetchingReceiverJobEmblem", E::eFetchingReceiverJobEmblem},
       {"eMissingSpecificLabelForUnspecifiedReceiver", E::eMissingSpecificLabelForUnspecifiedReceiver},
       {"eSenderMissingExtQueueSupport", E::eSenderMissingExtQueueSupport},
       {"eSenderMissingIntQueueSupport", E::eSenderMissingIntQueueSupport},
       {"eReceiverMissingExtQueueSupport", E::eReceiverMissingExtQueueSupport},
       {"eReceiverMissingForDirectAddressing", E::eReceiverMissingForDirectAddressing}},
      {{"isError", &IsHeaderError},
       {"isIgnorableError", &IsIgnorableHeaderError},
       {"isInvalidMsgID", &Is<E::eInvalidMsgID>},
       {"isBadMsgType", &Is<E::eBadMsgType>},
       {"isBadMsgChannel", &Is<E::eBadMsgChannel>},
       {"isBroadcastAsSender", &Is<E::eBroadcastAsSender>},
       {"isDifferentPeersForInternalMsg", &Is<E::eDifferentPeersForInternalMsg>},
       {"isFetchingJobRoster", &Is<E::eFetchingJobRoster>},
       {"isFetchingCurJobEmblem", &Is<E::eFetchingCurJobEmblem>},
       {"isFetchingSenderJobEmblem", &Is<E::eFetchingSenderJobEmblem>},
       {"isFetchingReceiverJobEmblem", &Is<E::eFetchingReceiverJobEmblem>},
       {"isMissingSpecificLabelForUnspecifiedReceiver", &Is<E::eMissingSpecificLabelForUnspecifiedReceiver>},
       {"isSenderMissingExtQueueSupport", &Is<E::eSenderMissingExtQueueSupport>},
       {"isSenderMissingIntQueueSupport", &Is<E::eSenderMissingIntQueueSupport>},
       {"isReceiverMissingExtQueueSupport", &Is<E::eReceiverMissingExtQueueSupport>},
       {"isReceiverMissingForDirectAddressing", &Is<E::eReceiverMissingForDirectAddressing>}});
}

// The broadcast flags, nested in the header class, with their static operations.
void BindFlags(py::handle cls, const std::string& mod) {
  using Fl = _EFwMsgFlag;
  py::object property = py::module_::import("builtins").attr("property");
  py::dict extra;
  // The member's name without the prefix "ebf".
  extra["compactName"] = property(py::cpp_function([](py::handle self) -> py::object {
    py::object name = self.attr("_name_");
    if (!PyUnicode_Check(name.ptr())) return py::str("");
    return name[py::slice(3, PY_SSIZE_T_MAX, 1)];
  }));
  const std::pair<const char*, bool (*)(py::handle)> tests[] = {{"IsBroadcast", &H::IsBroadcast},
                                                                {"IsGlobalBroadcast", &H::IsGlobalBroadcast},
                                                                {"IsFwBroadcast", &H::IsFwBroadcast},
                                                                {"IsXTaskBroadcast", &H::IsXTaskBroadcast}};
  for (const auto& [name, fn] : tests) {
    extra[name] = py::staticmethod(
        py::cpp_function([fn = fn](O mask) { return fn(mask); }, py::name(name), py::arg("eFwMsgBitMask_")));
  }
  extra["AddFwMsgBitFlag"] = py::staticmethod(py::cpp_function([](O mask, O flag) { return H::AddFwMsgBitFlag(mask, flag); },
                                                               py::name("AddFwMsgBitFlag"), py::arg("eFwMsgBitMask_"),
                                                               py::arg("eFwMsgBitFlag_")));
  py::object flags = pyx::MakeEnum(
      py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkinds").attr("_FwIntFlag"), "_EFwMsgFlag",
      mod,
      {{"ebfNone", py::int_(static_cast<int>(Fl::ebfNone))},
       {"ebfGlobalBroadcast", py::int_(static_cast<int>(Fl::ebfGlobalBroadcast))},
       {"ebfFwBroadcast", py::int_(static_cast<int>(Fl::ebfFwBroadcast))},
       {"ebfXTaskBroadcast", py::int_(static_cast<int>(Fl::ebfXTaskBroadcast))}},
      true, "_CoreLetterHeader._EFwMsgFlag", extra);
  pyx::RegisterEnum<Fl>(flags);
  cls.attr("_EFwMsgFlag") = flags;
}

void BindHeader(py::module_& m, const std::string& mod) {
  py::class_<H, _ICoreLetterHeader, HAlias, std::shared_ptr<H>> cls(m, "_CoreLetterHeader");
  BindFlags(cls, mod);
  cls.def(py::init([](O t, O ch, O c, O l, O s, O r, O skip) { return new H(t, ch, c, l, s, r, pyx::Truth(skip)); },
                   [](O t, O ch, O c, O l, O s, O r, O skip) {
                     return new HAlias(t, ch, c, l, s, r, pyx::Truth(skip));
                   }),
          py::arg("typeID_"), py::arg("channelID_"), py::arg("clusterID_"), py::arg("labelID_"), py::arg("senderID_"),
          py::arg("receiverID_"), py::arg("bSkipCheck_") = false)
      .def("__eq__", [](const H& h, O other) { return h.Equals(other); }, py::arg("other_"))
      .def("__ne__", [](const H& h, O other) { return !h.Equals(other); }, py::arg("other_"))
      .def("__hash__",
           [](const H& h) {
             std::optional<int64_t> v = h.Hash();
             if (!v) throw py::type_error("an invalid message header has no hash value");
             return *v;
           })
      .def_property_readonly("isValid", &H::isValid)
      .def_property_readonly("isQyrMsgHeader", [](const H&) { return false; })
      .def_property_readonly("isFwMsgHeader", [](const H&) { return true; })
      .def_property_readonly("isInternalMsg", &H::isInternalMsg)
      .def_property_readonly("isBroadcastMsg", &H::isBroadcastMsg)
      .def_property_readonly("isGlobalBroadcastMsg", &H::isGlobalBroadcastMsg)
      .def_property_readonly("isFwBroadcastMsg", &H::isFwBroadcastMsg)
      .def_property_readonly("isXTaskBroadcastMsg", &H::isXTaskBroadcastMsg);
  const std::pair<const char*, H::Field> getters[] = {{"typeID", H::kType},       {"channelID", H::kChannel},
                                                      {"clusterID", H::kCluster}, {"labelID", H::kLabel},
                                                      {"senderID", H::kSender},   {"receiverID", H::kReceiver}};
  for (const auto& [name, i] : getters)
    cls.def_property_readonly(name, [i = i](const H& h) { return h.FieldValue(i); });
  cls.def("Clone", &H::Clone)
      .def("_ToString", [](const H& h, O valuesOnly) { return h.ToText(pyx::Truth(valuesOnly)); },
           py::arg("bValuesOnly_") = false)
      .def("_CleanUp", PYX_OWN(H, _CleanUp));
  letterstate::BindState<H, HAlias>(cls, "_CoreLetterHeader");
}

}  // namespace

PYBIND11_MODULE(corelettertop, m) {
  for (const char* dep : {"qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkindsplus",
                          "qyrbelrte._qrte._raz.fwssys.fwmsg.msg.letterterms",
                          "qyrbelrte._qrte._raz.fwssys.fwmsg.msg.coreletterface",
                          "qyrbelrte._qrte._raz.fwssys.assys.corecommons",
                          "qyrbelrte._qrte._raz.fwssys.fwcore.logging.plainjournalface"})
    py::module_::import(dep);
  const std::string mod = m.attr("__name__").cast<std::string>();
  BindCtorErrorIDs(m, mod);
  BindHeader(m, mod);
}

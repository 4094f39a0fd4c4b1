/*
 * Exposes the framework's message header, its broadcast flags and its constructor error ids to
 * Python. The module entry imports the modules it builds on, then makes the error enumeration and
 * then the header class. The flag enumeration is made while the header class is being bound,
 * because it is hung on that class as an attribute. Accessors forward to the C++ header, and
 * pickling and the private fields come from the binding shared with the message classes.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/corelettertop.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterstate_bind.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace {
using namespace qyr;
using Hdr = _CoreLetterHeader;
using HAlias = PyAbsSlotsObjectT<Hdr>;
using namespace shortnames;

// Turns one enumerator into a plain function, so that its address can stand in the table below.
// Is<E::eBadMsgType> answers true for eBadMsgType and false for every other id.
template <_EMsgHeaderCtorErrorID V>
bool Is(_EMsgHeaderCtorErrorID e) {
  return e == V;
}

void BindCtorErrorIDs(py::module_& m, const std::string& mod) {
  using E = _EMsgHeaderCtorErrorID;
  // Each pair gives the Python name of a test and the C++ predicate behind it. IntEnum is passed
  // as the base, so in Python an id also compares equal to its integer value.
  m.attr("_EMsgHeaderCtorErrorID") = pyx::MakeListedEnum<_EMsgHeaderCtorErrorID_Members>(
      py::module_::import("enum").attr("IntEnum"), "_EMsgHeaderCtorErrorID", mod,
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
  // The flag enumeration is a Python class made at run time, not a pybind11 class, so
  // def_property_readonly is not available and the host's own property type wraps the getter.
  py::object property = py::module_::import("builtins").attr("property");
  py::dict extra;
  // The member's name without the prefix "ebf".
  extra["compactName"] = property(py::cpp_function([](py::handle self) -> py::object {
    py::object name = self.attr("_name_");
    // A combination of flags can have None as its name; it then answers an empty string instead of
    // failing on the slice.
    if (!PyUnicode_Check(name.ptr())) return py::str("");
    // Skips the first three characters, so "ebfFwBroadcast" gives "FwBroadcast" and "ebfNone"
    // gives "None". The huge upper bound is clipped to the length of the name.
    return name[py::slice(3, PY_SSIZE_T_MAX, 1)];
  }));
  const std::pair<const char*, bool (*)(py::handle)> tests[] = {{"IsBroadcast", &Hdr::IsBroadcast},
                                                                {"IsGlobalBroadcast", &Hdr::IsGlobalBroadcast},
                                                                {"IsFwBroadcast", &Hdr::IsFwBroadcast},
                                                                {"IsXTaskBroadcast", &Hdr::IsXTaskBroadcast}};
  for (const auto& [name, fn] : tests) {
    // As a static method the test receives just the mask, whether it is called on the class or on
    // a member. The pointer is copied into the closure because the loop's binding ends with each
    // round.
    extra[name] = py::staticmethod(
        py::cpp_function([fn = fn](O mask) { return fn(mask); }, py::name(name), py::arg("eFwMsgBitMask_")));
  }
  extra["AddFwMsgBitFlag"] = py::staticmethod(py::cpp_function([](O mask, O flag) { return Hdr::AddFwMsgBitFlag(mask, flag); },
                                                               py::name("AddFwMsgBitFlag"), py::arg("eFwMsgBitMask_"),
                                                               py::arg("eFwMsgBitFlag_")));
  // The values are taken from the C++ enumerators, so both languages agree on the bits. The dotted
  // name matches the place where the class is attached below.
  py::object flags = pyx::MakeEnum(
      pyx::RuntimeModule("fwssys.fwcore.types.sharedkinds").attr("_FwIntFlag"), "_EFwMsgFlag",
      mod,
      {{"ebfNone", py::int_(static_cast<int>(Fl::ebfNone))},
       {"ebfGlobalBroadcast", py::int_(static_cast<int>(Fl::ebfGlobalBroadcast))},
       {"ebfFwBroadcast", py::int_(static_cast<int>(Fl::ebfFwBroadcast))},
       {"ebfXTaskBroadcast", py::int_(static_cast<int>(Fl::ebfXTaskBroadcast))}},
      true, "_CoreLetterHeader._EFwMsgFlag", extra);
  // From here on, look-ups by the C++ enumeration type find this Python class, so code that
  // converts flags depends on this module having been loaded.
  pyx::RegisterEnum<Fl>(flags);
  cls.attr("_EFwMsgFlag") = flags;
}

void BindHeader(py::module_& m, const std::string& mod) {
  // pybind11 needs the base class registered before this line runs. The alias type is the one
  // created for Python subclasses, and the shared_ptr holder lets C++ and Python share ownership.
  py::class_<Hdr, _ICoreLetterHeader, HAlias, std::shared_ptr<Hdr>> cls(m, "_CoreLetterHeader");
  BindFlags(cls, mod);
  // pybind11 calls the first factory for the class itself and the second for a Python subclass,
  // which needs the alias so that its overrides are reached. Both take the same arguments in the
  // same order, so a change to one has to be made in the other. The skip flag goes through a truth
  // test and need not be a bool.
  cls.def(py::init([](O t, O ch, O c, O l, O s, O r, O skip) { return new Hdr(t, ch, c, l, s, r, pyx::Truth(skip)); },
                   [](O t, O ch, O c, O l, O s, O r, O skip) {
                     return new HAlias(t, ch, c, l, s, r, pyx::Truth(skip));
                   }),
          py::arg("typeID_"), py::arg("channelID_"), py::arg("clusterID_"), py::arg("labelID_"), py::arg("senderID_"),
          py::arg("receiverID_"), py::arg("bSkipCheck_") = false)
      .def("__eq__", [](const Hdr& h, O other) { return h.Equals(other); }, py::arg("other_"))
      .def("__ne__", [](const Hdr& h, O other) { return !h.Equals(other); }, py::arg("other_"))
      .def("__hash__",
           [](const Hdr& h) {
             // A header without a hash raises TypeError, as Python does for unhashable objects, so
             // it cannot become a dictionary key or a set member.
             std::optional<int64_t> v = h.Hash();
             if (!v) throw py::type_error("an invalid message header has no hash value");
             return *v;
           })
      .def_property_readonly("isValid", &Hdr::isValid)
      .def_property_readonly("isQyrMsgHeader", [](const Hdr&) { return false; })
      .def_property_readonly("isFwMsgHeader", [](const Hdr&) { return true; })
      .def_property_readonly("isInternalMsg", &Hdr::isInternalMsg)
      .def_property_readonly("isBroadcastMsg", &Hdr::isBroadcastMsg)
      .def_property_readonly("isGlobalBroadcastMsg", &Hdr::isGlobalBroadcastMsg)
      .def_property_readonly("isFwBroadcastMsg", &Hdr::isFwBroadcastMsg)
      .def_property_readonly("isXTaskBroadcastMsg", &Hdr::isXTaskBroadcastMsg);
  const std::pair<const char*, Hdr::Field> getters[] = {{"typeID", Hdr::kType},       {"channelID", Hdr::kChannel},
                                                      {"clusterID", Hdr::kCluster}, {"labelID", Hdr::kLabel},
                                                      {"senderID", Hdr::kSender},   {"receiverID", Hdr::kReceiver}};
  // Each getter keeps its own copy of the field index, since the loop variable is gone by the time
  // Python calls it.
  for (const auto& [name, i] : getters)
    cls.def_property_readonly(name, [i = i](const Hdr& h) { return h.FieldValue(i); });
  cls.def("Clone", &Hdr::Clone)
      .def("_ToString", [](const Hdr& h, O valuesOnly) { return h.ToText(pyx::Truth(valuesOnly)); },
           py::arg("bValuesOnly_") = false)
      .def("_CleanUp", PYX_OWN(Hdr, _CleanUp));
  // The alias is used for restored headers as well. They are filled from the pickled state, so the
  // checks of the normal constructor do not run a second time.
  letterstate::BindState<Hdr, HAlias>(cls, "_CoreLetterHeader");
}

}  // namespace

PYBIND11_MODULE(corelettertop, m) {
  // These imports come first because the bindings below rely on types registered elsewhere;
  // pybind11 raises an error for a class whose base is not yet known.
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkindsplus", "fwssys.fwmsg.msg.letterterms",
                      "fwssys.fwmsg.msg.coreletterface", "fwssys.assys.corecommons",
                      "fwssys.fwcore.logging.plainjournalface"});
  // Read from the module itself, so the enumerations carry the name under which it was really
  // imported.
  const std::string mod = m.attr("__name__").cast<std::string>();
  BindCtorErrorIDs(m, mod);
  BindHeader(m, mod);
}

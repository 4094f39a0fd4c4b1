/*
 * Exposes the message header facade to Python as one class whose members forward to the C++
 * object. Ids and flags are read through `Id` and `Query`, so an invalid header answers none or
 * false there, while hashing one raises a `TypeError`.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/lettertopcore.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterstate_bind.hpp"

PYBIND11_MODULE(lettertopcore, m) {
  using X = _XMsgHeaderImpl;
  using XAlias = PyAbsSlotsObjectT<X>;
  using H = _CoreLetterHeader;
  // Has to run before `py::class_` below: pybind11 raises at import when the base,
  // `_ICoreLetterHeader`, is not registered yet.
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkindsplus", "fwssys.fwmsg.msg.letterterms",
                      "fwssys.fwmsg.msg.coreletterface", "fwssys.fwmsg.msg.corelettertop",
                      "fwssys.fwcore.logging.plainjournalface"});

  py::class_<X, _ICoreLetterHeader, XAlias, std::shared_ptr<X>> cls(m, "_XMsgHeaderImpl");
  // The first factory serves the bound class itself, the second a Python subclass, whose overrides
  // need the alias. Refused ids do not raise: the caller gets an object whose `isValid` is false.
  cls.def(py::init([](O c, O l, O r, O s, O internal, O cloneBy) {
                     return new X(c, l, r, s, pyx::Truth(internal), cloneBy);
                   },
                   [](O c, O l, O r, O s, O internal, O cloneBy) {
                     return new XAlias(c, l, r, s, pyx::Truth(internal), cloneBy);
                   }),
          py::arg("clusterID_"), py::arg("labelID_"), py::arg("receiverID_"), py::arg("senderID_"),
          py::arg("bInternal_") = false, py::arg("cloneBy_") = py::none())
      .def("__eq__", [](const X& x, O other) { return x.Equals(other); }, py::arg("other_"))
      .def("__ne__", [](const X& x, O other) { return !x.Equals(other); }, py::arg("other_"))
      .def("__hash__",
           [](const X& x) {
             std::optional<int64_t> v = x.Hash();
             // `Equals` is false for an invalid header even against itself, so no hash could match
             // it.
             if (!v) throw py::type_error("an invalid message header has no hash value");
             return *v;
           })
      .def_property_readonly("isValid", &X::isValid)
      .def_property_readonly("isQyrMsgHeader", [](const X&) { return true; })
      .def_property_readonly("isFwMsgHeader", [](const X&) { return false; });
  const std::pair<const char*, bool (H::*)() const> queries[] = {
      {"isInternalMsg", &H::isInternalMsg},
      {"isBroadcastMsg", &H::isBroadcastMsg},
      {"isGlobalBroadcastMsg", &H::isGlobalBroadcastMsg},
      {"isFwBroadcastMsg", &H::isFwBroadcastMsg},
      {"isXTaskBroadcastMsg", &H::isXTaskBroadcastMsg}};
  // `q` is copied into the lambda because the array is gone once the module's initialization
  // returns.
  for (const auto& [name, q] : queries) cls.def_property_readonly(name, [q = q](const X& x) { return x.Query(q); });
  const std::pair<const char*, H::Field> fields[] = {{"typeID", H::kType},       {"channelID", H::kChannel},
                                                     {"clusterID", H::kCluster}, {"labelID", H::kLabel},
                                                     {"senderID", H::kSender},   {"receiverID", H::kReceiver}};
  // Only cluster and label are translated back: a label given as `DontCare` is held as
  // `eLDontCare` and read as `DontCare`, but a receiver given so reads as `ePDontCare`.
  for (const auto& [name, i] : fields) cls.def_property_readonly(name, [i = i](const X& x) { return x.Id(i); });
  cls.def("Clone", &X::Clone)
      .def("_ToString",
           [](const X& x, O valuesOnly) -> O {
             // An invalid header gives None here, where the C++ `_ToString()` gives an empty
             // string.
             std::optional<std::string> t = x.ToText(pyx::Truth(valuesOnly));
             return t ? O(py::str(*t)) : O(py::none());
           },
           py::arg("bValuesOnly_") = false)
      .def("_CleanUp", PYX_OWN(X, _CleanUp))
      .def_property_readonly("_XMsgHeaderImpl__isInvalid", pyx::Not(&X::isValid));
  letterstate::BindState<X, XAlias>(cls, "_XMsgHeaderImpl");
}

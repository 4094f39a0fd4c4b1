/*
 * Binds `_CoreLetter` to Python on top of `_ICoreLetter` and makes the creation token that its
 * constructor compares against. The token goes into `L::token` and onto the class, so
 * `CreateMessage` in C++ and Python code pass the same object. The members shared with other
 * message classes come from `letterstate::BindLetter` at the end.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/coreletter.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterstate_bind.hpp"

PYBIND11_MODULE(coreletter, m) {
  using L = _CoreLetter;
  using LAlias = PyAbsSlotsObjectT<L>;
  // The base class must be registered before `py::class_` names it, and the enumerations must
  // exist before the default arguments of `CreateMessage` are built, which happens at import and
  // not per call.
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkindsplus", "fwssys.fwmsg.msg.letterterms",
                      "fwssys.fwmsg.msg.coreletterface", "fwssys.fwmsg.msg.corelettertop", "fwssys.fwmsg.msg.corecargo",
                      "fwssys.assys.corecommons", "fwssys.fwcore.logging.plainjournalface"});
  const std::string mod = m.attr("__name__").cast<std::string>();

  py::class_<L, _ICoreLetter, LAlias, std::shared_ptr<L>> cls(m, "_CoreLetter");

  // The creation token: the one instance of a private class without state or comparison.
  py::dict ns;
  ns["__slots__"] = py::tuple();
  O creator = pyx::MakeClass("__MessageCreator", py::make_tuple(py::module_::import("builtins").attr("object")), mod,
                             ns, "_CoreLetter.__MessageCreator");
  O token = creator();
  L::token.Set(token);
  cls.attr("_CoreLetter__MessageCreator") = creator;
  cls.attr("_CoreLetter__MSG_CREATOR") = token;

  // pybind11 uses the first factory for `_CoreLetter` itself and the second for a Python subclass,
  // whose overrides C++ can reach only through the alias type. Both must pass the seven arguments
  // in the same order.
  cls.def(py::init([](O c, O s, O r, O l, O cl, O ch, O t) { return new L(c, s, r, l, cl, ch, t); },
                   [](O c, O s, O r, O l, O cl, O ch, O t) { return new LAlias(c, s, r, l, cl, ch, t); }),
          py::arg("msgCreator_"), py::arg("senderID_"), py::arg("receiverID_"), py::arg("labelID_"),
          py::arg("clusterID_"), py::arg("channelID_"), py::arg("typeID_"))
      .def_static("CreateMessage", [](O s, O r, O l, O c) { return L::CreateMessage(s, r, l, c); },
                  py::arg("senderID_"), py::arg("receiverID_") = pyx::EnumObject(_EMessagePeer::ePDontCare),
                  py::arg("labelID_") = pyx::EnumObject(_EMessageLabel::eLDontCare),
                  py::arg("clusterID_") = pyx::EnumObject(_EMessageCluster::eCDontCare))
      .def_static("_GetNextUniqueNr", [](O fw) { return L::_GetNextUniqueNr(pyx::Truth(fw)); },
                  py::arg("bFwMsg_") = false)
      .def_static("SerializeFwMsg", [](O msg) { return L::SerializeFwMsg(msg); }, py::arg("msgObj_"))
      .def_static("DeserializeFwMsg", [](O bytes) { return L::DeserializeFwMsg(bytes); }, py::arg("bytes_"))
      .def_property_readonly_static("_CoreLetter__nextUniqueNr", [](O) { return L::Counter(); });
  letterstate::BindLetter<L, LAlias>(cls, "_CoreLetter");
}

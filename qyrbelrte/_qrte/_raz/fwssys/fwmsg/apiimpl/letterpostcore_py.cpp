#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/apiimpl/letterpostcore.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(letterpostcore, m) {
  using L = _LetterPostCore;
  pyx::ImportModules({"qyrbelrte._qrte._raz.fwssys.fwerrh.corefaultnumbers",
                      "qyrbelrte._qrte._raz.fwtdb.corewordingvault",
                      "qyrbelrte._qrte._raz.fwssys.assys.corecommons",
                      "qyrbelrte._qrte._raz.fwssys.assys.ifs.jobweaveface",
                      "qyrbelrte._qrte._raz.fwssys.fwctrl.coregatelinkside",
                      "qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobkit",
                      "qyrbelrte._qrte._raz.fwssys.fwmsg.msg.letterterms",
                      "qyrbelrte._qrte._raz.fwssys.fwmsg.msg.coreletter",
                      "qyrbelrte._qrte._raz.fwssys.fwmsg.msg.lettertopcore",
                      "qyrbelrte._qrte._raz.fwssys.fwmsg.msg.lettercore",
                      "qyrbelrte._qrte._raz.fwssys.fwmsg.disp.relaydirectory",
                      "qyrbelrte._qrteg._rfwg.gatecore"});
  const std::string module = m.attr("__name__").cast<std::string>();
  // Read once: the defaults of every call.
  const O dontCare = letterpost::PredefinedID("DontCare");

  m.attr("_failedTuple") = py::make_tuple(py::none(), py::none());
  py::dict ns;
  ns["__slots__"] = py::tuple();
  O cls = pyx::MakeClass("_LetterPostCore", py::make_tuple(py::module_::import("builtins").attr("object")), module, ns);
  cls.attr("_LetterPostCore__ma") = py::module_::import("threading").attr("RLock")();
  pyx::DefStatic(cls, "_SendXMsg", [](O r, O l, O c, O p) { return L::_SendXMsg(r, l, c, p); }, py::arg("rcvID_"),
                 py::arg("lblID_") = dontCare, py::arg("clrID_") = dontCare, py::arg("payload_") = py::none());
  pyx::DefStatic(cls, "_BroadcastXMsg", [](O l, O c, O p) { return L::_BroadcastXMsg(l, c, p); }, py::arg("lblID_"),
                 py::arg("clrID_") = dontCare, py::arg("payload_") = py::none());
  pyx::DefStatic(
      cls, "_LetterPostCore__ProcSendRequest",
      [](O l, O c, O r, O p, O in, O bc) { return L::ProcSendRequest(l, c, r, p, pyx::Truth(in), pyx::Truth(bc)); },
      py::arg("lblID_") = dontCare, py::arg("clrID_") = dontCare, py::arg("rcvID_") = 0, py::arg("payload_") = py::none(),
      py::arg("bInternal_") = false, py::arg("bBroadcast_") = false);
  m.attr("_LetterPostCore") = cls;
  letterpost::RememberOwnClass(cls);
}

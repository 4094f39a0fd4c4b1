#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/apiimpl/letterpostcore.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(letterpostcore, m) {
  using L = _LetterPostCore;
  pyx::ImportRuntime({"fwssys.fwerrh.corefaultnumbers", "fwtdb.corewordingvault", "fwssys.assys.corecommons",
                      "fwssys.assys.ifs.jobweaveface", "fwssys.fwctrl.coregatelinkside", "fwssys.fwcore.ipc.tsk.jobkit",
                      "fwssys.fwmsg.msg.letterterms", "fwssys.fwmsg.msg.coreletter", "fwssys.fwmsg.msg.lettertopcore",
                      "fwssys.fwmsg.msg.lettercore", "fwssys.fwmsg.disp.relaydirectory"});
  pyx::ImportModules({"qyrbelrte._qrteg._rfwg.gatecore"});
  const std::string module = m.attr("__name__").cast<std::string>();
  // Read once: the defaults of every call.
  const O dontCare = letterpost::PredefinedID("DontCare");

  m.attr("_failedTuple") = py::make_tuple(py::none(), py::none());
  py::dict ns;
  ns["__slots__"] = py::tuple();
  O cls = pyx::MakeClass("_LetterPostCore", py::make_tuple(py::module_::import("builtins").attr("object")), module, ns);
  cls.attr("_LetterPostCore__ma") = py::module_::import("threading").attr("RLock")();
  pyx::DefStatic(cls, "_SendXMsg", [](O r, O l, O c, O p, O w) { return L::_SendXMsg(r, l, c, p, w); }, py::arg("rcvID_"),
                 py::arg("lblID_") = dontCare, py::arg("clrID_") = dontCare, py::arg("payload_") = py::none(),
                 py::kw_only(), py::arg("maxWTime_") = py::none());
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

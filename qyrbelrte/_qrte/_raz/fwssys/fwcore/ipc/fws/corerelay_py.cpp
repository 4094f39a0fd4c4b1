#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/corerelay.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(corerelay, m) {
  using namespace qyr;
  using C = _CoreRelay;
  using O = py::object;
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.fws.basestepper");
  py::module_::import("qyrbelrte._qrte._raz.fwssys.fwmsg.disp.relaydirectory");

  py::class_<C, _AbsRunnable, PyAbsRunnableT<C>, std::shared_ptr<C>> cls(m, "_CoreRelay");
  cls.def(py::init([] { return new C(); }, [] { return new PyAbsRunnableT<C>(); }));
  pyx::DefInit(cls, [](O self) { self.cast<C&>().ConstructRelay(self); });
  // The dispatcher's run cycle; its work is not part of this form.
  cls.def("_RunExecutable", [](C&) { return xcmd::Continue(); })
      .def_property_readonly("_isSelfManagingInternalQueue", [](const C& c) { return c._isSelfManagingInternalQueue(); })
      .def_property_readonly("_CoreRelay__tr", &C::TaskRegistry)
      .def("_DispatchMessage", [](C& c, O msg) { return c._DispatchMessage(msg); }, py::arg("msg_"))
      .def("_RegisterAgentDispatchFilter", [](C& c, O f, O a, O cb) { return c._RegisterAgentDispatchFilter(f, a, cb); },
           py::arg("relaySieve_"), py::arg("dispAgent_"), py::arg("callback_") = py::none())
      .def("_DeregisterAgentDispatchFilter",
           [](C& c, O f, O a, O cb) { return c._DeregisterAgentDispatchFilter(f, a, cb); }, py::arg("relaySieve_"),
           py::arg("dispAgent_"), py::arg("callback_") = py::none())
      .def("_DeserializeMsg", [](C&, O, O, O, O, O, O) { return py::none(); }, py::arg("bXMsg_"), py::arg("msgUID_"),
           py::arg("msgDump_"), py::arg("pldDump_") = py::none(), py::arg("bCustomPL_") = py::none(),
           py::arg("customDesCB_") = py::none())
      .def("_CleanUp", PYX_OWN(C, _CleanUp));
}

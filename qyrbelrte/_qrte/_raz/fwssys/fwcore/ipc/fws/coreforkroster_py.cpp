#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/coreforkroster.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkit.hpp"

PYBIND11_MODULE(coreforkroster, m) {
  using R = _CoreForkRoster;
  pyx::ImportRuntime({"fwssys.assys.ifs.forkweaveface", "fwssys.fwcore.ipc.ipcp.lockkit",
                      "fwssys.fwcore.ipc.tsk.corejobplan", "fwssys.fwcore.logging.journalface",
                      "fwssys.fwcore.ipc.fws.basecoreduty"});

  py::class_<R, _AbsFwService, _ICoreForkRoster, PyAbsRunnableT<R>, std::shared_ptr<R>> cls(m, "_CoreForkRoster");
  cls.def(py::init([] { return new R(); }, [] { return new PyAbsRunnableT<R>(); }));
  pyx::DefInit(cls, [](O self) { self.cast<R&>().ConstructRoster(self); });

  using E = _ProcEntry;
  py::class_<E, _AbsSlotsObject, std::shared_ptr<E>> entry(cls, "_ProcEntry");
  entry.def(py::init([](O xpa) { return std::make_shared<E>(xpa); }), py::arg("xpa_"))
      .def("_ToString", [](E&) { return py::none(); })
      .def("_CleanUp", PYX_OWN(E, _CleanUp));
  pyx::DefReadOnly(entry, "_xpAgent", &E::_xpAgent, "__xpa", &E::_xpAgent);

  pyx::DefStatic(cls, "_GetInstance", [](O c) { return R::_GetInstance(pyx::Truth(c)); }, py::arg("bCreate_") = false);
  pyx::DefStatic(cls, "_CoreForkRoster__GetTable", [] { return R::GetTable(); });
  pyx::DefStatic(cls, "_CoreForkRoster__GetProcEntryList",
                 [](O r, O j) { return R::GetProcEntryList(pyx::Truth(r), pyx::Truth(j)); },
                 py::arg("bRemovableOnly_") = false, py::arg("bJoiniableOnly_") = false);
  cls.def_property_readonly_static("_CoreForkRoster__tbl", [](O) { return R::TableView(); })
      .def_property_readonly_static("_CoreForkRoster__sgltn", [](O) { return R::Singleton(); })
      .def_property_readonly_static("_CoreForkRoster__tskPrf", [](O) { return R::Profile(); })
      .def("_RunExecutable", &R::_RunExecutable)
      .def("_TearDownExecutable", &R::_TearDownExecutable)
      .def("_AddProcess", [](R& r, O c, O id) { return r._AddProcess(c, id); }, py::arg("xprocConn_"),
           py::arg("puid_"))
      .def("_GetJoinableList", [](R& r, O l) { return r._GetJoinableList(l); }, py::arg("lstPIDs_") = py::none())
      .def("_ToString", [](R& r, O, O) { return r.ToStringRoster(); }, py::arg("bVerbose_") = false,
           py::arg("annex_") = py::none())
      .def("_CleanUp", PYX_OWN(R, _CleanUp));
  pyx::DefReadOnly(cls, "__ma", &R::RegistrationLock, "__md", &R::TableLock);
}

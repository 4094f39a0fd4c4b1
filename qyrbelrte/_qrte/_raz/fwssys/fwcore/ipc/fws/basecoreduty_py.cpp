#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/basecoreduty.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkit.hpp"

PYBIND11_MODULE(basecoreduty, m) {
  using S = _AbsFwService;
  using PyS = PyAbsRunnableT<S>;
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkinds", "fwssys.fwcore.types.sharedkindsplus",
                      "fwssys.fwerrh.corefaultnumbers", "fwssys.fwcore.ipc.tsk.jobkit",
                      "fwssys.fwcore.ipc.ipcp.lockkit", "fwssys.fwcore.ipc.fws.basestepper"});

  py::class_<S, _AbsRunnable, PyS, std::shared_ptr<S>> cls(m, "_AbsFwService");
  cls.def(py::init([] { return new S(); }, [] { return new PyS(); }));
  // The service is constructed with its Python object in hand: its callbacks are found on
  // it, and the table holds it.
  pyx::DefInit(
      cls,
      [](O self, O rblType_, O rblXM_, O runLogAlert_, O txCard_) {
        self.cast<S&>().ConstructService(self, rblType_, rblXM_, runLogAlert_, txCard_);
      },
      py::arg("rblType_") = py::none(), py::arg("rblXM_") = py::none(), py::arg("runLogAlert_") = py::none(),
      py::arg("txCard_") = py::none());

  pyx::DefReadOnly(cls, "_fwSID", &S::_fwSID, "_fwSSM", &S::_fwSSM, "__sid", &S::_fwSID, "__ssm", &S::_fwSSM);
  cls.def("_ToString", [](S& s, O v, O a) { return s.ToStringFws(pyx::Truth(v), a); }, py::arg("bVerbose_") = false,
           py::arg("annex_") = py::none())
      .def("_CleanUp", [](S& s) { s.S::_CleanUp(); });
  pyx::DefStatic(cls, "IsDefinedFws", [](O id, O w) { return S::IsDefinedFws(id, pyx::Truth(w)); }, py::arg("fwSID_"),
                 py::arg("bWarn_") = false);
  pyx::DefStatic(cls, "IsActiveFws", [](O id) { return S::IsActiveFws(id); }, py::arg("fwSID_"));
  pyx::DefStatic(cls, "GetDefinedFwsNum", [] { return S::GetDefinedFwsNum(); });
  pyx::DefStatic(cls, "_GetFwsInstance", [](O id) { return S::_GetFwsInstance(id); }, py::arg("fwSID_"));
  pyx::DefStatic(cls, "_GetMCApiMNL", [] { return S::_GetMCApiMNL(); });
  pyx::DefStatic(cls, "_HMDrsBB", [](O b) { S::_HMDrsBB(pyx::Truth(b)); }, py::arg("bExpired_"));
  pyx::DefStatic(cls, "_ClsDepInjection", [](O c, O id, O l) { return S::_ClsDepInjection(c, id, l); },
                 py::arg("dinjCmd_"), py::arg("fwSID_") = py::none(), py::arg("lstFwcIDs_") = py::none());
  cls.attr("_AbsFwService__mcamn") = py::none();

  using C = _HCDRS;
  py::class_<C, std::shared_ptr<C>> hcdrs(cls, "_HCDRS");
  hcdrs.def(py::init([](O mm_) {
             // Anything but a runtime mutex leaves the counter without lock: invalid.
             std::shared_ptr<_Mutex> md;
             if (py::isinstance<_Mutex>(mm_)) md = mm_.cast<std::shared_ptr<_Mutex>>();
             return std::make_shared<C>(std::move(md));
           }),
           py::arg("mm_"))
      .def_property_readonly("hpDrsAA", &C::hpDrsAA)
      .def_property_readonly("hpDrsAB", &C::hpDrsAB)
      .def_property_readonly("hpDrsAC", &C::hpDrsAC)
      .def("_HMDrsBA", &C::_HMDrsBA)
      .def("_HMDrsBB", [](C& c, O b) { c._HMDrsBB(pyx::Truth(b)); }, py::arg("bExpired_"))
      .def("_CleanUp", &C::_CleanUp);
  pyx::DefReadOnly(hcdrs, "__isInvalid", &C::isInvalid, "__c", &C::value, "__md", &C::Lock);

  using E = _CFwsEntry;
  py::class_<E, std::shared_ptr<E>> entry(cls, "_CFwsEntry");
  entry.def(py::init([](O id) { return std::make_shared<E>(id); }), py::arg("fwSID_"))
      .def("SetInst", [](E& e, O i) { e.SetInst(i); }, py::arg("inst_"))
      .def("CleanUp", &E::CleanUp);
  pyx::DefReadOnly(entry, "fwsInst", &E::fwsInst, "__sid", &E::sid, "__i", &E::fwsInst);

  using T = S::_CFwsTable;
  py::class_<T> tbl(cls, "_CFwsTable");
  tbl.def(py::init<>());
  pyx::DefStatic(tbl, "_InitTable", [](O l) { T::_InitTable(l); }, py::arg("lstFwcIDs_") = py::none());
  pyx::DefStatic(tbl, "_CleanUpTable", [] { T::_CleanUpTable(); });
  pyx::DefStatic(tbl, "_IsDefinedFws", [](O id, O w) { return T::_IsDefinedFws(id, pyx::Truth(w)); },
                 py::arg("fwSID_"), py::arg("bWarn_") = false);
  pyx::DefStatic(tbl, "_IsActiveFws", [](O id) { return T::_IsActiveFws(id); }, py::arg("fwSID_"));
  pyx::DefStatic(tbl, "_GetFwsInstance", [](O id) { return T::_GetFwsInstance(id); }, py::arg("fwSID_"));
  pyx::DefStatic(tbl, "_GetSize", [](O a) { return T::_GetSize(pyx::Truth(a)); }, py::arg("bActiveOnly") = true);
  pyx::DefStatic(tbl, "_HMDivCC", [] { return T::_HMDivCC(); });
  pyx::DefStatic(tbl, "_SetFwsInst", [](O id, O f) { T::_SetFwsInst(id, f); }, py::arg("fwSID_"), py::arg("fwc_"));
  pyx::DefStatic(tbl, "_CFwsTable__IsValidRequest", [](O id) { return T::_IsValidRequest(id); }, py::arg("fwSID_"));
  tbl.def_property_readonly_static("_CFwsTable__tbl", [](O) { return T::TableView(); });
}

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/basecoreduty.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkit.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(basecoreduty, m) {
  using namespace qyr;
  using S = _AbsFwService;
  using PyS = PyAbsSlotsObjectT<S>;
  for (const char* mod : {"qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkindsplus",
                          "qyrbelrte._qrte._raz.fwssys.fwerrh.corefaultnumbers",
                          "qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobkit",
                          "qyrbelrte._qrte._raz.fwssys.fwcore.ipc.ipcp.lockkit",
                          "qyrbelrte._qrte._raz.fwssys.fwcore.ipc.fws.basestepper"})
    py::module_::import(mod);

  py::class_<S, _AbsRunnable, PyS, std::shared_ptr<S>> cls(m, "_AbsFwService");
  cls.def(py::init([](py::object t) { return new S(t); }, [](py::object t) { return new PyS(t); }),
          py::arg("rblType_") = py::none())
      .def_property_readonly("_fwSID", &S::_fwSID)
      .def_property_readonly("_fwSSM", &S::_fwSSM)
      .def_static("_GetFwsInstance", [](py::object id) { return S::_GetFwsInstance(id); }, py::arg("fwSID_"))
      .def_static("_DepInjection", [](py::object c, py::object id, py::object l) { return S::_DepInjection(c, id, l); },
                  py::arg("dinjCmd_"), py::arg("fwSID_") = py::none(), py::arg("lstFwcIDs_") = py::none());
  // A service registers itself once it is complete, so the table holds its Python object.
  pyx::DefInit<pyx::EInitArgs::eAll>(
      cls, [](py::object self, py::object) { S::_Register(self); }, py::arg("rblType_") = py::none());

  using C = _HCDRS;
  py::class_<C, std::shared_ptr<C>>(cls, "_HCDRS")
      .def(py::init([](py::object mm_) {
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
      .def("_HMDrsBB", [](C& c, py::object b) { c._HMDrsBB(pyx::Truth(b)); }, py::arg("bExpired_"))
      .def("_CleanUp", &C::_CleanUp)
      .def_property_readonly("_HCDRS__isInvalid", &C::isInvalid)
      .def_property_readonly("_HCDRS__c", &C::value)
      .def_property_readonly("_HCDRS__md", [](const C& c) { return c.Lock(); });

  py::class_<S::_CFwsTable>(cls, "_CFwsTable")
      .def_static("_InitTable", [](py::object l) { S::_CFwsTable::_InitTable(l); }, py::arg("lstFwcIDs_") = py::none())
      .def_static("_CleanUpTable", &S::_CFwsTable::_CleanUpTable)
      .def_static("_IsDefinedFws", [](py::object id) { return S::_CFwsTable::_IsDefinedFws(id); }, py::arg("fwSID_"))
      .def_static("_GetFwsInstance", [](py::object id) { return S::_CFwsTable::_GetFwsInstance(id); },
                  py::arg("fwSID_"))
      .def_static("_SetFwsInst", [](py::object id, py::object f) { S::_CFwsTable::_SetFwsInst(id, f); },
                  py::arg("fwSID_"), py::arg("fwc_"));
}

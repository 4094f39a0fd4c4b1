#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/corejournalrelay.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(corejournalrelay, m) {
  using namespace qyr;
  using R = _CoreJournalRelay;
  using O = py::object;
  for (const char* mod : {"qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.corejobplan",
                          "qyrbelrte._qrte._raz.fwssys.fwcore.ipc.fws.basecoreduty"})
    py::module_::import(mod);

  py::class_<R, _AbsFwService, PyAbsRunnableT<R>, std::shared_ptr<R>> cls(m, "_CoreJournalRelay");
  cls.def(py::init([] { return new R(); }, [] { return new PyAbsRunnableT<R>(); }));
  pyx::DefInit(cls, [](O self) { self.cast<R&>().ConstructRelay(self); });
  pyx::DefStatic(cls, "_GetInstance", [](O c) { return R::_GetInstance(pyx::Truth(c)); }, py::arg("bCreate_") = false);
  cls.def_property_readonly_static("_CoreJournalRelay__sgltn", [](O) { return R::Singleton(); })
      .def("_RunExecutable", &R::_RunExecutable)
      .def("_CleanUp", PYX_OWN(R, _CleanUp));
}

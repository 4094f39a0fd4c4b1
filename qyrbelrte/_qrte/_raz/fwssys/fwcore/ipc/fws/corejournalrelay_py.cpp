/*
 * Binds the log redirection service to Python: construction, record intake, run cycle and clean-up
 * go to the C++ class, and its private fields are offered as read-only views.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/corejournalrelay.hpp"

#include <pybind11/stl.h>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logrd/lockview_py.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

PYBIND11_MODULE(corejournalrelay, m) {
  using R = _CoreJournalRelay;
  pyx::ImportRuntime({"fwssys.fwcore.ipc.tsk.corejobplan", "fwssys.fwcore.ipc.fws.basecoreduty",
                      "fwssys.fwcore.base.clocktools", "fwssys.fwcore.ipc.ipcp.streamport",
                      "fwssys.fwcore.logging.journalface", "fwssys.fwcore.logrd.relayoutlets",
                      "fwssys.fwcore.logrd.journalrelayenvoy"});
  py::object iface = pyx::RuntimeModule("fwssys.fwcore.logrd.journalrelaydutyface")
                         .attr("_ILogRDService");

  py::class_<R, _AbsFwService, PyAbsRunnableT<R>, std::shared_ptr<R>> cls(m, "_CoreJournalRelay");
  // The first factory serves the class itself, the second a Python subclass: that one needs the
  // trampoline type, or overrides written in Python would not be reached from C++.
  cls.def(py::init([] { return new R(); }, [] { return new PyAbsRunnableT<R>(); }));
  // `ConstructRelay` refuses while an instance exists. The object then has no lock, so its views
  // answer none and a record handed to it is dropped.
  pyx::DefInit(cls, [](O self) { self.cast<R&>().ConstructRelay(self); });
  pyx::DefStatic(cls, "_GetInstance", [](O c) { return R::_GetInstance(pyx::Truth(c)); }, py::arg("bCreate_") = false);
  // `_ToString` accepts `annex_` but ignores it, since `ToStringRelay` builds its own.
  cls.def_property_readonly_static("_CoreJournalRelay__sgltn", [](O) { return R::Singleton(); })
      .def_property_readonly_static("_CoreJournalRelay__tskPrf", [](O) { return R::Profile(); })
      .def("_IsPMEnabled", &R::_IsPMEnabled)
      .def("_EnablePM", &R::_EnablePM)
      .def("_AddLR", [](R& r, O rec) { r._AddLR(rec); }, py::arg("logRec_"))
      .def("_FlushBacklog", [](R& r, O bl, O hl) { r._FlushBacklog(bl, pyx::Truth(hl)); }, py::arg("backlog_"),
           py::arg("bHLEnabled_"))
      .def("_RunExecutable", &R::_RunExecutable)
      .def("_TearDownExecutable", &R::_TearDownExecutable)
      .def("_ToString", [](R& r, O verbose, O) { return r.ToStringRelay(pyx::Truth(verbose)); },
           py::arg("bVerbose_") = false, py::arg("annex_") = py::none())
      .def("_CleanUp", PYX_OWN(R, _CleanUp));
  // The sink, latch and alert views take the service lock; `__bPF` comes from an atomic and is
  // read without it.
  pyx::DefReadOnly(cls,
                   "__l", [](const R& r) { return LockViewOf(r.SharedLock()); },
                   "__as", &R::SinksView,
                   "__ts", &R::TcpSinkView,
                   "__lt", &R::LatchView,
                   "__fa", &R::FlushAlertView,
                   "__bPF", &R::_IsPMEnabled);
  // Must stay equal to `kHighlighting` in the service's source, which goes into the text form.
  cls.attr("_CoreJournalRelay__bHL") = py::bool_(true);
  // pybind11 takes bound bases only; the interface joins them once the class and its
  // members exist (its own members are replaced, and it adds no layout of its own).
  cls.attr("__bases__") = py::make_tuple(cls.attr("__bases__")[py::int_(0)], iface);
}

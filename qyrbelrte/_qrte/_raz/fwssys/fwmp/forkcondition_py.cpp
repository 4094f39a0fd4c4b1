#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/forkcondition.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

PYBIND11_MODULE(forkcondition, m) {
  using C = _ForkCondition;
  using CAlias = PyAbsSlotsObjectT<C>;
  using S = _EPState;
  namespace fc = forkcondition;
  py::module_ sk = pyx::RuntimeModule("fwssys.fwcore.types.sharedkinds");
  py::module_ skp = pyx::RuntimeModule("fwssys.fwcore.types.sharedkindsplus");
  py::module_ lk = pyx::RuntimeModule("fwssys.fwcore.ipc.ipcp.lockkit");
  pyx::ImportRuntime({"fwssys.fwcore.base.generaltools", "fwssys.fwcore.logging.plainjournalface"});
  const std::string mod = m.attr("__name__"_n).cast<std::string>();

  // What the record checks and creates, read from here at each use. The host's process
  // class comes at its first use: a framework that runs no child never loads the host's
  // multiprocessing package.
  m.def("__getattr__", [mod](const std::string& name_) -> O {
    if (name_ == "_PyProcess") return pyx::ImportAttr("multiprocessing.process", "BaseProcess");
    throw py::attribute_error("module '" + mod + "' has no attribute '" + name_ + "'");
  });
  m.attr("_Mutex"_n) = lk.attr("_Mutex"_n);
  m.attr("_AtomicInteger"_n) = skp.attr("_AtomicInteger"_n);

  m.attr("_EPState"_n) = pyx::MakeEnumWith<S>(sk.attr("_FwIntEnum"_n), "_EPState", mod,
                                            {{"ePInitialized", S::ePInitialized},
                                             {"ePRunning", S::ePRunning},
                                             {"ePDone", S::ePDone},
                                             {"ePFailed", S::ePFailed},
                                             {"ePTermByCmd", S::ePTermByCmd}},
                                            {{"isPStarted", &fc::IsPStarted},
                                             {"isPRunning", &fc::IsPRunning},
                                             {"isPDone", &fc::IsPDone},
                                             {"isPFailed", &fc::IsPFailed},
                                             {"isPTerminated", &fc::IsPTerminated},
                                             {"isPTerminatedByCmd", &fc::IsPTerminatedByCmd}});

  py::class_<C, _AbsSlotsObject, CAlias, std::shared_ptr<C>> cls(m, "_ForkCondition");
  cls.def(py::init([](O st, O h, O mtx) { return new C(st, h, mtx); },
                   [](O st, O h, O mtx) { return new CAlias(st, h, mtx); }),
          py::arg("xpState_") = py::none(), py::arg("hostProc_") = py::none(), py::arg("mtx_") = py::none())
      .def("GetPStateID", &C::GetPStateID)
      .def("SetGetPStateID", [](C& c, O s) { return c.SetGetPStateID(s); }, py::arg("eNewStateID_"))
      .def("_UnsetHostProcess", &C::_UnsetHostProcess)
      .def("_ForkCondition__GetPStateID", &C::GetStateAndLiveness)
      .def("_ForkCondition__CheckAM",
           [](C& c, O alive_, S eCurState_) { c.CheckAM(pyx::Truth(alive_), eCurState_); }, py::arg("alive_"),
           py::arg("eCurState_"))
      .def("_CleanUp", PYX_OWN(C, _CleanUp));
  auto field = [](C::Field f) { return [f](const C& c) { return c.FieldValue(f); }; };
  pyx::DefReadOnly(cls, "isValid", &C::isValid, "__isInvalid", pyx::Not(&C::isValid), "__st", field(C::kSt), "__ma",
                   field(C::kMa), "__h", field(C::kH), "__bM", &C::MismatchFlag, "__bA", &C::OwnMutexFlag);
}

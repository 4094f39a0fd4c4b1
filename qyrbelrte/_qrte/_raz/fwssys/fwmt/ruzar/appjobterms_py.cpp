#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logrd/lockview_py.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/ruzar/appjobterms.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

namespace {
using namespace qyr;
using U = _EUTaskXState;
using M = _RUzarMirror;
using O = py::object;
using H = py::handle;

// Numbered on from the framework task's first state, read now: the states that share a
// meaning share their values.
void BindStates(py::module_& m, const std::string& modName, H fwIntEnum) {
  const int first = py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobcondition")
                        .attr("_JobCondition")
                        .attr("_EState")
                        .attr("eInitialized")
                        .attr("value")
                        .cast<int>();
  const std::vector<std::string> names = {"eUTInitialized", "eUTPendingRun", "eUTRunning",
                                          "eUTDone",        "eUTCanceled",   "eUTFailed",
                                          "eUTStopping",    "eUTCanceling",  "eUTAborting"};
  O cls = pyx::MakeEnumSequence(fwIntEnum, "_EUTaskXState", modName, names, first, true);
  // The member count of this enumeration (the roots answer their own, empty, table).
  pyx::DefStatic(cls, "GetEnumsNum", [n = names.size()]() { return n; });
  auto state = [](H self) { return static_cast<U>(pyx::EnumValueClamped(self)); };
  for (const auto& [name, pred] : utxstate::kPredicates) {
    pyx::DefProperty(cls, name, [state, pred = pred](H self) { return pred(state(self)); });
  }
  pyx::DefMethod(
      cls, "_ToString", [state](H self, O bDetached_) { return utxstate::ToString(state(self), pyx::Truth(bDetached_)); },
      py::arg("bDetached_") = true);
  pyx::RegisterEnum<U>(cls);
  m.attr("_EUTaskXState") = cls;
}

template <class F>
void DefState(py::class_<M, std::shared_ptr<M>>& cls, const char* name, F pred, const char* stateName) {
  cls.def_property_readonly(name, [pred, stateName](const M& r) { return r.StatePredicate(pred, stateName); });
}

void BindMirror(py::module_& m) {
  py::class_<M, std::shared_ptr<M>> cls(m, "_RUzarMirror", pyx::CollectorVisible<M>());
  cls.def(py::init([](O a, O x, O n, O r) { return std::make_shared<M>(a, x, n, r); }), py::arg("aa_"),
          py::arg("xtCfg_"), py::arg("aliasName_"), py::arg("bRcTM_") = false)
      .def("__str__", &M::_ToString);
  DefState(cls, "mrIsStarted", utxstate::IsStarted, "isUtStarted");
  DefState(cls, "mrIsDone", utxstate::IsDone, "isUtDone");
  DefState(cls, "mrIsCanceled", utxstate::IsCanceled, "isUtCanceled");
  DefState(cls, "mrIsFailed", utxstate::IsFailed, "isUtFailed");
  // Stopping covers canceling too.
  cls.def_property_readonly("mrIsStopping", [](const M& r) {
    return r.StatePredicate(utxstate::IsStopping, "isUtStopping") ||
           r.StatePredicate(utxstate::IsCanceling, "isUtCanceling");
  });
  DefState(cls, "mrIsCanceling", utxstate::IsCanceling, "isUtCanceling");
  DefState(cls, "mrIsAborting", utxstate::IsAborting, "isUtAborting");
  cls.def_property_readonly("mrIsConnected", &M::mrIsConnected)
      .def_property_readonly("mrUTConn", [](const M& r) { return r.Get(M::kC); })
      .def_property_readonly("mrUTAgent", [](const M& r) { return r.Get(M::kA); })
      .def_property("mrAliasName", [](const M& r) { return r.Get(M::kAn); }, [](M& r, O v) { r.Set_mrAliasName(v); })
      .def_property_readonly("mrRUzarName", &M::mrRUzarName)
      .def_property_readonly("mrRUzarUID", [](const M& r) { return r.Get(M::kUid); })
      .def_property_readonly("mrRUzarProfile", [](const M& r) { return r.Get(M::kXp); })
      .def_property_readonly("_mrIsRcTaskMirror", [](const M& r) { return r.Get(M::kBR); })
      .def_property_readonly("_mrRUzarXState", [](const M& r) { return r.Get(M::kUst); })
      .def_property_readonly("_mrRUzarXStateAsStr", &M::StateText)
      .def_property("_mrTaskCompUID", [](const M& r) { return r.Get(M::kCuid); },
                    [](M& r, O v) { r.Set_mrTaskCompUID(v); })
      .def_property("_mrSelfCheckResult", [](const M& r) { return r.Get(M::kSr); },
                    [](M& r, O v) { r.Set_mrSelfCheckResult(v); });
  cls.def("_MrUpdateConn", [](M& r, O c, O a, O s) { r._MrUpdateConn(c, a, s); }, py::arg("cc_"), py::arg("aa_"),
          py::arg("bSyncTask_"))
      .def("_MrUpdateTaskID", [](M& r, O u, O n) { r._MrUpdateTaskID(u, n); }, py::arg("tuid_"), py::arg("tname_"))
      .def("_MrUpdateJobCondition", [](M& r, O s, O d) { r._MrUpdateJobCondition(s, pyx::Truth(d)); },
           py::arg("xtState_"), py::arg("bDetach_") = false)
      .def("_MrGetUData", [](M& r, O d) { return r._MrGetUData(pyx::Truth(d)); }, py::arg("bDeser_") = true)
      .def("_MrSetUData", [](M& r, O v, O s) { r._MrSetUData(v, pyx::Truth(s)); }, py::arg("tskData_"),
           py::arg("bSer_") = false)
      .def("_RUzarMirror__MapUtXStateToString", &M::StateText);
  // The private fields, as held.
  const std::pair<const char*, M::Field> fields[] = {
      {"_RUzarMirror__a", M::kA},     {"_RUzarMirror__ust", M::kUst}, {"_RUzarMirror__xp", M::kXp},
      {"_RUzarMirror__c", M::kC},     {"_RUzarMirror__bS", M::kBS},   {"_RUzarMirror__bR", M::kBR},
      {"_RUzarMirror__an", M::kAn},   {"_RUzarMirror__sr", M::kSr},   {"_RUzarMirror__uid", M::kUid},
      {"_RUzarMirror__n", M::kN},     {"_RUzarMirror__ud", M::kUd},   {"_RUzarMirror__cuid", M::kCuid}};
  for (const auto& [name, f] : fields) cls.def_property_readonly(name, [f = f](const M& r) { return r.Get(f); });
  // The data lock, as a host re-entrant lock is taken (its view is bound by the logging
  // module that shows such fields, imported at first use).
  cls.def_property_readonly("_RUzarMirror__l", [](const M& r) {
    pyx::Import("qyrbelrte._qrte._raz.fwssys.fwcore.logrd.journalrelayenvoy");
    return LockViewOf(r.Lock());
  });
}

}  // namespace

PYBIND11_MODULE(appjobterms, m) {
  const std::string modName = m.attr("__name__").cast<std::string>();
  // What the module binds at load, in its order.
  py::module_ en = py::module_::import("enum");
  m.attr("auto") = en.attr("auto");
  m.attr("unique") = en.attr("unique");
  m.attr("RLock") = py::module_::import("threading").attr("RLock");
  m.attr("CompoundTUID") = py::module_::import("qyrbelrte.api").attr("CompoundTUID");
  py::module_ face = py::module_::import("qyrbelrte._qrte._raz.fwssys.assys.ifs.jobweaveface");
  for (const char* n : {"_IUTAgent", "_IUTaskConn", "_ITaskConfig"}) m.attr(n) = face.attr(n);
  m.attr("_JobCondition") = py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobcondition").attr("_JobCondition");
  m.attr("_ETaskSelfCheckResultID") =
      py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobkit").attr("_ETaskSelfCheckResultID");
  py::module_ sk = py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkinds");
  m.attr("_CommonDefines") = sk.attr("_CommonDefines");
  m.attr("_FwIntEnum") = sk.attr("_FwIntEnum");
  m.attr("_SerDes") = py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkindsplus").attr("_SerDes");
  py::module_ vault = py::module_::import("qyrbelrte._qrte._raz.fwtdb.corewordingvault");
  m.attr("_ECoreWordingKey") = vault.attr("_ECoreWordingKey");
  m.attr("_CoreWordingVault") = vault.attr("_CoreWordingVault");

  BindStates(m, modName, sk.attr("_FwIntEnum"));
  BindMirror(m);
}

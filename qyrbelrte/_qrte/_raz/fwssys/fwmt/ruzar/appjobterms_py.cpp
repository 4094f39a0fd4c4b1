/*
 * Builds the Python side of the task states and the task mirror. The state enumeration is a Python
 * class made at load from a list of names, and its properties convert a member's number to the C++
 * enumeration and run the shared predicates. The mirror is an ordinary pybind11 class whose
 * properties read single fields or call the C++ queries. Loading binds the imported names first,
 * since the enumeration needs its base class from them, then the states and the mirror.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logrd/lockview_py.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/ruzar/appjobterms.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace {
using namespace qyr;
using U = _EUTaskXState;
using Mirror = _RUzarMirror;
using namespace shortnames;

// Numbered on from the framework task's first state, read now: the states that share a
// meaning share their values.
void BindStates(py::module_& m, const std::string& modName, H fwIntEnum) {
  const int first = pyx::RuntimeModule("fwssys.fwcore.ipc.tsk.jobcondition")
                        .attr("_JobCondition"_n)
                        .attr("_EState"_n)
                        .attr("eInitialized"_n)
                        .attr("value"_n)
                        .cast<int>();
  // A member's number comes from its place, so this order has to match the C++ list. Counting from
  // 0, eUTFailed is 5 and eUTStopping is 6; a name inserted in the middle would shift every later
  // state under the predicates.
  const std::vector<std::string> names = {"eUTInitialized", "eUTPendingRun", "eUTRunning",
                                          "eUTDone",        "eUTCanceled",   "eUTFailed",
                                          "eUTStopping",    "eUTCanceling",  "eUTAborting"};
  O cls = pyx::MakeEnumSequence(fwIntEnum, "_EUTaskXState", modName, names, first, true);
  // The member count of this enumeration (the roots answer their own, empty, table).
  pyx::DefStatic(cls, "GetEnumsNum", [n = names.size()]() { return n; });
  // Reads the number from the Python member at each call, so the C++ predicates and texts serve
  // Python without a second table of states.
  auto state = [](H self) { return static_cast<U>(pyx::EnumValueClamped(self)); };
  for (const auto& [name, pred] : utxstate::kPredicates) {
    pyx::DefProperty(cls, name, [state, pred = pred](H self) { return pred(state(self)); });
  }
  // The default is the detached form: a plain `_ToString()` on eUTRunning includes the suffix, and
  // a caller with a live connection passes False to leave it out.
  pyx::DefMethod(
      cls, "_ToString", [state](H self, O bDetached_) { return utxstate::ToString(state(self), pyx::Truth(bDetached_)); },
      py::arg("bDetached_") = true);
  pyx::RegisterEnum<U>(cls);
  m.attr("_EUTaskXState"_n) = cls;
}

// Adds a read-only property that answers from the stored state. The getter keeps the stateName
// pointer for the life of the class, so callers must pass a string literal or other text that
// lasts as long.
template <class F>
void DefState(py::class_<Mirror, std::shared_ptr<Mirror>>& cls, const char* name, F pred, const char* stateName) {
  cls.def_property_readonly(name, [pred, stateName](const Mirror& r) { return r.StatePredicate(pred, stateName); });
}

void BindMirror(py::module_& m) {
  // The holder is a shared_ptr because the factory below returns one. CollectorVisible goes with
  // the mirror's visit and clear functions, without which a cycle between a mirror and the agent
  // it refers to could not be collected.
  py::class_<Mirror, std::shared_ptr<Mirror>> cls(m, "_RUzarMirror", pyx::CollectorVisible<Mirror>());
  cls.def(py::init([](O a, O x, O n, O r) { return std::make_shared<Mirror>(a, x, n, r); }), py::arg("aa_"),
          py::arg("xtCfg_"), py::arg("aliasName_"), py::arg("bRcTM_") = false)
      .def("__str__", &Mirror::_ToString);
  // The last two arguments must name the same test: the function serves the runtime's own states,
  // the name a state object of another kind.
  DefState(cls, "mrIsStarted", utxstate::IsStarted, "isUtStarted");
  DefState(cls, "mrIsDone", utxstate::IsDone, "isUtDone");
  DefState(cls, "mrIsCanceled", utxstate::IsCanceled, "isUtCanceled");
  DefState(cls, "mrIsFailed", utxstate::IsFailed, "isUtFailed");
  // Stopping covers canceling too.
  cls.def_property_readonly("mrIsStopping", [](const Mirror& r) {
    // With eUTCanceling stored the first test fails and the second holds, so mrIsStopping and
    // mrIsCanceling are both true; with eUTStopping only mrIsStopping is.
    return r.StatePredicate(utxstate::IsStopping, "isUtStopping") ||
           r.StatePredicate(utxstate::IsCanceling, "isUtCanceling");
  });
  DefState(cls, "mrIsCanceling", utxstate::IsCanceling, "isUtCanceling");
  DefState(cls, "mrIsAborting", utxstate::IsAborting, "isUtAborting");
  // The getters that return a field read just that one. A caller taking mrUTConn and then
  // mrUTAgent may have an update fall between the two reads, so each result needs its own check
  // for None.
  cls.def_property_readonly("mrIsConnected", &Mirror::mrIsConnected)
      .def_property_readonly("mrUTConn", [](const Mirror& r) { return r.Get(Mirror::kC); })
      .def_property_readonly("mrUTAgent", [](const Mirror& r) { return r.Get(Mirror::kA); })
      .def_property("mrAliasName", [](const Mirror& r) { return r.Get(Mirror::kAn); }, [](Mirror& r, O v) { r.Set_mrAliasName(v); })
      .def_property_readonly("mrRUzarName", &Mirror::mrRUzarName)
      .def_property_readonly("mrRUzarUID", [](const Mirror& r) { return r.Get(Mirror::kUid); })
      .def_property_readonly("mrRUzarProfile", [](const Mirror& r) { return r.Get(Mirror::kXp); })
      .def_property_readonly("_mrIsRcTaskMirror", [](const Mirror& r) { return r.Get(Mirror::kBR); })
      .def_property_readonly("_mrRUzarXState", [](const Mirror& r) { return r.Get(Mirror::kUst); })
      .def_property_readonly("_mrRUzarXStateAsStr", &Mirror::StateText)
      .def_property("_mrTaskCompUID", [](const Mirror& r) { return r.Get(Mirror::kCuid); },
                    [](Mirror& r, O v) { r.Set_mrTaskCompUID(v); })
      .def_property("_mrSelfCheckResult", [](const Mirror& r) { return r.Get(Mirror::kSr); },
                    [](Mirror& r, O v) { r.Set_mrSelfCheckResult(v); });
  // With the defaults, data written through `_MrSetUData` comes back as it was given, bytes
  // included: the write leaves the serialised flag false, so the read's default bDeser_ finds
  // nothing to restore. Only a write with bSer_ true makes that default matter.
  cls.def("_MrUpdateConn", [](Mirror& r, O c, O a, O s) { r._MrUpdateConn(c, a, s); }, py::arg("cc_"), py::arg("aa_"),
          py::arg("bSyncTask_"))
      .def("_MrUpdateTaskID", [](Mirror& r, O u, O n) { r._MrUpdateTaskID(u, n); }, py::arg("tuid_"), py::arg("tname_"))
      .def("_MrUpdateJobCondition", [](Mirror& r, O s, O d) { r._MrUpdateJobCondition(s, pyx::Truth(d)); },
           py::arg("xtState_"), py::arg("bDetach_") = false)
      .def("_MrGetUData", [](Mirror& r, O d) { return r._MrGetUData(pyx::Truth(d)); }, py::arg("bDeser_") = true)
      .def("_MrSetUData", [](Mirror& r, O v, O s) { r._MrSetUData(v, pyx::Truth(s)); }, py::arg("tskData_"),
           py::arg("bSer_") = false)
      .def("_RUzarMirror__MapUtXStateToString", &Mirror::StateText);
  // The private fields, as held.
  const std::pair<const char*, Mirror::Field> fields[] = {
      {"_RUzarMirror__a", Mirror::kA},     {"_RUzarMirror__ust", Mirror::kUst}, {"_RUzarMirror__xp", Mirror::kXp},
      {"_RUzarMirror__c", Mirror::kC},     {"_RUzarMirror__bS", Mirror::kBS},   {"_RUzarMirror__bR", Mirror::kBR},
      {"_RUzarMirror__an", Mirror::kAn},   {"_RUzarMirror__sr", Mirror::kSr},   {"_RUzarMirror__uid", Mirror::kUid},
      {"_RUzarMirror__n", Mirror::kN},     {"_RUzarMirror__ud", Mirror::kUd},   {"_RUzarMirror__cuid", Mirror::kCuid}};
  // These are the spellings Python gives to private members such as `self.__a` in the class body.
  // They are read-only, so changes still pass through the update methods, which also raise the
  // link count where it is needed.
  for (const auto& [name, f] : fields) cls.def_property_readonly(name, [f = f](const Mirror& r) { return r.Get(f); });
  // The data lock, as a host re-entrant lock is taken (its view is bound by the logging
  // module that shows such fields, imported at first use).
  cls.def_property_readonly("_RUzarMirror__l", [](const Mirror& r) {
    pyx::Import("qyrbelrte._qrte._raz.fwssys.fwcore.logrd.journalrelayenvoy");
    return LockViewOf(r.Lock());
  });
}

}  // namespace

PYBIND11_MODULE(appjobterms, m) {
  // Taken from the module instead of being written out, so BindStates hands the enumeration the
  // name this module is really loaded under.
  const std::string modName = m.attr("__name__"_n).cast<std::string>();
  // What the module binds at load, in its order.
  py::module_ en = py::module_::import("enum");
  // Assigning an attribute resolves it at once, so a name that is absent from its source module
  // fails the import here and not at a later use.
  m.attr("auto"_n) = en.attr("auto"_n);
  m.attr("unique"_n) = en.attr("unique"_n);
  m.attr("RLock"_n) = py::module_::import("threading").attr("RLock"_n);
  m.attr("CompoundTUID"_n) = py::module_::import("qyrbelrte.api").attr("CompoundTUID"_n);
  py::module_ face = pyx::RuntimeModule("fwssys.assys.ifs.jobweaveface");
  for (const char* n : {"_IUTAgent", "_IUTaskConn", "_ITaskConfig"}) m.attr(n) = face.attr(n);
  m.attr("_JobCondition"_n) = pyx::RuntimeModule("fwssys.fwcore.ipc.tsk.jobcondition").attr("_JobCondition"_n);
  m.attr("_ETaskSelfCheckResultID"_n) =
      pyx::RuntimeModule("fwssys.fwcore.ipc.tsk.jobkit").attr("_ETaskSelfCheckResultID"_n);
  py::module_ sk = pyx::RuntimeModule("fwssys.fwcore.types.sharedkinds");
  m.attr("_CommonDefines"_n) = sk.attr("_CommonDefines"_n);
  m.attr("_FwIntEnum"_n) = sk.attr("_FwIntEnum"_n);
  m.attr("_SerDes"_n) = pyx::RuntimeModule("fwssys.fwcore.types.sharedkindsplus").attr("_SerDes"_n);
  py::module_ vault = pyx::RuntimeModule("fwtdb.corewordingvault");
  pyx::ShareAttr(m, vault, "_ECoreWordingKey");
  m.attr("_CoreWordingVault"_n) = vault.attr("_CoreWordingVault"_n);

  BindStates(m, modName, sk.attr("_FwIntEnum"_n));
  BindMirror(m);
}

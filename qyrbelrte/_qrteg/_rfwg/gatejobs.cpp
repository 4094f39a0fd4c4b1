#include "qyrbelrte/_qrteg/_rfwg/gatejobs.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

#include <vector>

#include <pybind11/eval.h>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/api/appjobenvoy.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/api/xtaskport.hpp"
#include "qyrbelrte/_qrte/pyx/pyxface.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxchain.hpp"
#include "qyrbelrte/_qrte/pyx/pyxkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace qyr::gatejobs {

namespace {

using namespace shortnames;

constexpr const char* kImpl = "_XTaskConfig__impl";
constexpr const char* kEnvoy = "_XTask__a";

// A collaborator of the module, read now.
O Mod(const char* name_) { return pyx::Attr(pyx::Import(kModule), name_); }

O Impl(H self_) { return pyx::Attr(self_, kImpl); }
// The task's agent; the host's attribute error for an object whose facade part never ran.
// Read from the instance's dictionary where its class allows it (`pyx::DictAttr`).
O Envoy(H self_) {
  static const pyx::DictAttr kPlain{kEnvoy};
  if (O e = kPlain.Get(self_)) return e;
  return pyx::Attr(self_, kPlain.name());
}

bool Equal(H a_, H b_) {
  int r = PyObject_RichCompareBool(a_.ptr(), b_.ptr(), Py_EQ);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// The factories' final check: valid, and alias and privilege taken as given.
O Checked(O cfg_, H alias_, H bPrivileged_) {
  if (!pyx::Truth(cfg_.attr("isValid"_n)) || !Equal(cfg_.attr("aliasName"_n), alias_) ||
      !Equal(cfg_.attr("isPrivilegedTask"_n), bPrivileged_))
    return py::none();
  return cfg_;
}

// One setting of the configuration facade: read only (no setter parameter), or handed on
// as its truth value or unchanged.
struct Setting {
  const char* name = nullptr;
  const char* param = nullptr;
  bool truth = false;
};

void DefSetting(H cls_, const Setting& s_) {
  std::string name = s_.name;
  auto get = [name](H self) { return O(Impl(self).attr(name.c_str())); };
  if (!s_.param) {
    pyx::DefProperty(cls_, s_.name, get);
    return;
  }
  py::cpp_function fget(get, py::is_method(cls_));
  py::cpp_function fset(
      [name, truth = s_.truth](H self, O v) {
        py::setattr(Impl(self), name.c_str(), truth ? O(py::bool_(pyx::Truth(v))) : v);
      },
      py::is_method(cls_), py::arg(s_.param));
  py::setattr(cls_, s_.name, py::module_::import("builtins").attr("property"_n)(fget, fset));
}

// A default phase callback: logs its warning at each call and answers its command. It is
// a Python function, not a C++ binding, because the user task tells a default callback
// from an application's own by its qualified name (`_XTask.<name>`), which only a Python
// function carries as given.
void DefDefaultCallback(H cls_, H m_, const char* name_, const char* params_, O answer_, const char* warning_) {
  py::dict g;
  g["__name__"] = m_.attr("__name__"_n);
  g["_Default"] = py::cpp_function([answer_, w = std::string(warning_)]() {
    journalface::_LogWarning(w);
    return answer_;
  });
  py::exec(std::string("def ") + name_ + "(" + params_ + "):\n    return _Default()\n", g);
  O fn = g[name_];
  fn.attr("__qualname__"_n) = std::string("_XTask.") + name_;
  py::setattr(cls_, name_, fn);
}

// The facade's own detached query (kept for the process's life).
PyObject* gOwnIsDetached = nullptr;
const pyx::Name kIsDetached{"isDetachedFromFW"};

// The facade's own start, join and constructor, the class and its interface, and the
// marker's class's binding and call (kept at the class's making, for the process's life).
PyObject* gOwnStart = nullptr;
PyObject* gOwnJoin = nullptr;
PyObject* gOwnInit = nullptr;
PyObject* gXTaskCls = nullptr;
PyObject* gXTaskIface = nullptr;
PyObject* gMarkerGet = nullptr;
PyObject* gMarkerCall = nullptr;
const pyx::Name kStartName{"Start"}, kJoinName{"Join"}, kInitName{"__init__"}, kGetName{"__get__"},
    kCallName{"__call__"};

PyObject* OwnEntry(H cls_, const char* name_) {
  PyObject* v = PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(cls_.ptr())->tp_dict, name_);
  Py_XINCREF(v);
  return v;
}

// Whether `xt_`'s look-up of `name_` ends in the facade's own marked operation `own_`, called
// as made (its marker's class still binding and calling with its own members).
// The classes' part of the answer is kept in `memo_` under the tags of the task's class and
// the marker's class; the instance is asked each time.
using MarkedMemo = pyx::Memo<bool>;
bool KeepsMarked(H xt_, const pyx::Name& name_, PyObject* own_, MarkedMemo& memo_) {
  if (!own_ || !xt_) return false;
  PyTypeObject* t = Py_TYPE(xt_.ptr());
  PyTypeObject* mt = Py_TYPE(own_);
  auto classes = [&] {
    return _PyType_Lookup(t, name_.get()) == own_ && gMarkerGet && _PyType_Lookup(mt, kGetName.get()) == gMarkerGet &&
           _PyType_Lookup(mt, kCallName.get()) == gMarkerCall;
  };
  const bool* kept = memo_.Find(pyx::ClassKey(t).Type(mt), classes);
  const bool keeps = kept ? *kept : classes();
  // Only an answer found is kept, under the key read after the look-ups (which give both
  // classes their tags).
  if (!kept && keeps) memo_.Keep(pyx::ClassKey(t).Type(mt), true);
  return keeps && !pyx::OnInstance(xt_, name_.get());
}

// The bodies of the facade's start, join and constructor.
O StartOn(H self_, const py::args& a_, const py::kwargs& k_) {
  O e = Envoy(self_), out;
  return appjobenvoy::OwnStart(e, a_, k_, out) ? out : O(e.attr("Start"_n)(*a_, **k_));
}
O JoinOn(H self_, H t_) {
  O e = Envoy(self_), out;
  return appjobenvoy::OwnJoin(e, t_, out) ? out : O(e.attr("Join"_n)(t_));
}
// A collaborator of the module by its interned name, read now: from the dictionary of the
// plain module that holds it, by name otherwise.
O ModMember(const pyx::Name& name_) {
  py::handle mod = pyx::Import(kModule);
  if (Py_IS_TYPE(mod.ptr(), &PyModule_Type)) {
    if (PyObject* v = PyDict_GetItemWithError(PyModule_GetDict(mod.ptr()), name_.get()))
      return py::reinterpret_borrow<O>(v);
    if (PyErr_Occurred()) throw py::error_already_set();
  }
  return pyx::Attr(mod, name_);
}

void InitOn(H iface_, H self_, H taskConfig_) {
  // Once per task made: the names held interned (the module's collaborators still read now).
  static const pyx::Name kConfigName{"_XTaskConfig"}, kEnvoyClassName{"_AppJobEnvoy"}, kEnvoyName{kEnvoy};
  pyx::CallInit(iface_, self_);
  O cfg = taskConfig_.is_none() ? ModMember(kConfigName)() : py::reinterpret_borrow<O>(taskConfig_);
  O envoy = appjobenvoy::NewEnvoy(ModMember(kEnvoyClassName), self_, cfg);
  if (PyObject_SetAttr(self_.ptr(), kEnvoyName.get(), envoy.ptr()) != 0) throw py::error_already_set();
}

// The forwarded queries: interned name and the property the class holds (kept for the
// process's life, from the first class made).
struct QueryRow {
  PyObject* name = nullptr;
  PyObject* prop = nullptr;
};
std::vector<QueryRow> gQueries;

O QueryOn(H self_, PyObject* name_) {
  O e = Envoy(self_), out;
  if (appjobenvoy::OwnQuery(e, name_, out)) return out;
  PyObject* r = PyObject_GetAttr(e.ptr(), name_);
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<O>(r);
}

}  // namespace

bool OwnQuery(py::handle xt_, PyObject* name_, py::object& out_) {
  if (!appjobenvoy::KeptProperty(xt_, name_, gQueries)) return false;
  out_ = QueryOn(xt_, name_);
  return true;
}

bool OwnStart(py::handle xt_, const py::args& args_, const py::kwargs& kwargs_, py::object& out_) {
  static pyx::Memo<bool> memo("a task's class keeps the facade's own Start (OwnMarked)", "kept-own-start");
  if (!KeepsMarked(xt_, kStartName, gOwnStart, memo)) return false;
  out_ = StartOn(xt_, args_, kwargs_);
  return true;
}

bool OwnJoin(py::handle xt_, py::handle timeout_, py::object& out_) {
  static pyx::Memo<bool> memo("a task's class keeps the facade's own Join (OwnMarked)", "kept-own-join");
  if (!KeepsMarked(xt_, kJoinName, gOwnJoin, memo)) return false;
  out_ = JoinOn(xt_, timeout_);
  return true;
}

bool OwnInit(py::handle facade_, py::handle self_, py::handle cfg_) {
  if (!gOwnInit || facade_.ptr() != gXTaskCls ||
      _PyType_Lookup(reinterpret_cast<PyTypeObject*>(facade_.ptr()), kInitName.get()) != gOwnInit)
    return false;
  InitOn(gXTaskIface, self_, cfg_);
  return true;
}

bool OwnIsDetached(py::handle xt_, py::object& out_) {
  // A property: the instance's dictionary cannot hide it.
  if (!gOwnIsDetached || !xt_) return false;
  // Asked twice a message: the class's look-up made once per class version.
  static pyx::Memo<bool, pyx::TagKey<1>> kept("a task's class keeps the own isDetachedFromFW (OwnIsDetached)", "kept-own-detached");
  PyTypeObject* t = Py_TYPE(xt_.ptr());
  if (!kept.GetOfClass(t, [t] { return _PyType_Lookup(t, kIsDetached.get()) == gOwnIsDetached; })) return false;
  O e = Envoy(xt_);
  if (!appjobenvoy::OwnIsDetached(e, out_)) out_ = pyx::Attr(e, kIsDetached);
  return true;
}

py::object MakeXTaskConfigClass(py::handle m_) {
  O iface = m_.attr("_ITaskConfig"_n);
  py::dict ns;
  ns["__slots__"] = py::make_tuple("__impl");
  O cls = pyx::MakeClass("_XTaskConfig", py::make_tuple(iface), pyx::ModuleName(m_), ns);
  pyx::DefMethod(cls, "__init__", [iface](H self) {
    pyx::CallInit(iface, self);
    py::setattr(self, kImpl, Mod("_JobSettingsCore")());
  });
  pyx::DefMethod(cls, "__str__", [](H self) { return py::str(Impl(self)); });

  const Setting before[] = {{"isValid", nullptr, false},
                            {"isFrozen", nullptr, false},
                            {"isMainTask", nullptr, false},
                            {"isPrivilegedTask", "bPrivileged_", true},
                            {"isSyncTask", "bSyncTask_", true},
                            {"aliasName", "aliasName_", false},
                            {"isRunPhaseEnabled", nullptr, false},
                            {"isSetupPhaseEnabled", "bEnableSetup_", true},
                            {"isTeardownPhaseEnabled", "bEnableTeardown_", true},
                            {"isInternalQueueEnabled", nullptr, false},
                            {"isExternalQueueEnabled", "bExternalQueue_", true},
                            {"isExternalQueueBlocking", "bBlockingExtQueue_", true}};
  for (const Setting& s : before) DefSetting(cls, s);
  pyx::DefStatic(cls, "GetDefaultRunPhaseFrequencyMS",
                 [] { return O(Mod("_JobSettingsCore").attr("GetDefaultRunPhaseFrequencyMS"_n)()); });
  pyx::DefStatic(cls, "GetDefaultRunPhaseMaxProcessingTimeMS",
                 [] { return O(Mod("_JobSettingsCore").attr("GetDefaultRunPhaseMaxProcessingTimeMS"_n)()); });
  const Setting after[] = {{"isCyclicRunPhase", nullptr, false},
                           {"isSingleCycleRunPhase", nullptr, false},
                           {"runPhaseFrequencyMS", "runPhaseFreqMS_", false},
                           {"runPhaseMaxProcessingTimeMS", "runPhaseMaxProcTimeMS_", false}};
  for (const Setting& s : after) DefSetting(cls, s);

  O marker = m_.attr("override"_n);
  pyx::DefMarkedMethod(cls, marker, "CloneProfile", [](H self) { return O(Impl(self).attr("CloneProfile"_n)()); });
  pyx::DefMarkedMethod(
      cls, marker, "_AssignProfile", [](H self, O rhs_) { return O(Impl(self).attr("_AssignProfile"_n)(rhs_)); },
      py::arg("rhs_"));

  // The factories: each setting in its order (a refused one invalidates the configuration,
  // which then ignores the rest silently), then the check.
  pyx::DefStatic(
      cls, "_CreateSyncTaskProfile",
      [](O alias_, O bPrivileged_, O runFreqMS_) {
        O cfg = Mod("_XTaskConfig")();
        py::setattr(cfg, "isPrivilegedTask"_n, bPrivileged_);
        py::setattr(cfg, "isSyncTask"_n, py::bool_(true));
        py::setattr(cfg, "runPhaseFrequencyMS"_n, runFreqMS_);
        if (!alias_.is_none()) py::setattr(cfg, "aliasName"_n, alias_);
        return Checked(cfg, alias_, bPrivileged_);
      },
      py::arg("alias_") = py::none(), py::arg("bPrivileged_") = false, py::arg("runFreqMS_") = 0);
  pyx::DefStatic(
      cls, "_CreateAsyncTaskProfile",
      [](O alias_, O bPrivileged_, O runFreqMS_) {
        O cfg = Mod("_XTaskConfig")();
        py::setattr(cfg, "isSyncTask"_n, py::bool_(false));
        py::setattr(cfg, "isPrivilegedTask"_n, bPrivileged_);
        if (!alias_.is_none()) py::setattr(cfg, "aliasName"_n, alias_);
        if (!runFreqMS_.is_none()) py::setattr(cfg, "runPhaseFrequencyMS"_n, runFreqMS_);
        return Checked(cfg, alias_, bPrivileged_);
      },
      py::arg("alias_") = py::none(), py::arg("bPrivileged_") = false, py::arg("runFreqMS_") = py::none());
  return cls;
}

py::object MakeXTaskClass(py::handle m_) {
  O iface = m_.attr("_IXTask"_n);
  O cls = pyx::MakeClass("_XTask", py::make_tuple(iface), pyx::ModuleName(m_));
  pyx::DefMethod(
      cls, "__init__", [iface](H self, O taskConfig_) { InitOn(iface, self, taskConfig_); },
      py::arg("taskConfig_") = py::none());
  if (!gOwnInit) {
    gOwnInit = OwnEntry(cls, "__init__");
    gXTaskCls = O(cls).release().ptr();
    gXTaskIface = O(iface).release().ptr();
  }

  O cmd = m_.attr("EExecutionCmdID"_n);
  DefDefaultCallback(cls, m_, "SetUpXTask", "self, *args_, **kwargs_", cmd.attr("CONTINUE"_n),
                     "Default impl of the setup phase, nothig to do, continue with run phase.");
  DefDefaultCallback(cls, m_, "RunXTask", "self, *args_, **kwargs_", cmd.attr("STOP"_n),
                     "Default impl of the run phase, nothig to do, continue with teardown phase (if configured).");
  DefDefaultCallback(cls, m_, "TearDownXTask", "self", cmd.attr("STOP"_n),
                     "Default impl of the tear down phase, nothig to do.");
  DefDefaultCallback(cls, m_, "ProcessExternalMessage", "self, xmsg_", cmd.attr("STOP"_n),
                     "Default impl of the callback for processing of external messages, nothig to do.");

  // The forwarders, in class order: each reads the agent and calls its member of the same
  // name, passing every argument (defaults included) as the agent's parameters take them.
  O marker = m_.attr("override"_n);
  auto op = [&](const char* name, auto&& f, auto... args) {
    pyx::DefMarkedMethod(cls, marker, name, std::forward<decltype(f)>(f), args...);
  };
  const bool keepQueries = gQueries.empty();
  auto query = [&](const char* name) {
    PyObject* key = PyUnicode_InternFromString(name);  // kept for the process's life
    if (!key) throw py::error_already_set();
    pyx::DefFaceGetter(cls, iface, name, [key](H self) { return QueryOn(self, key); });
    if (keepQueries) {
      PyObject* prop = PyDict_GetItem(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict, key);
      Py_XINCREF(prop);
      gQueries.push_back(QueryRow{key, prop});
    }
  };
  auto call = [](const char* name) {
    return [name](H self) { return pyx::Attr(Envoy(self), name)(); };
  };
  // The start and join go to the agent's own members in C++ while its class keeps them.
  op("Start", [](H self, py::args a, py::kwargs k) { return StartOn(self, a, k); });
  op("Stop", call("Stop"));
  op("Cancel", call("Cancel"));
  op("Join", [](H self, O t) { return JoinOn(self, t); }, py::arg("maxWaitTime_") = py::none());
  if (!gOwnStart) {
    gOwnStart = OwnEntry(cls, "Start");
    gOwnJoin = OwnEntry(cls, "Join");
    if (gOwnStart) {
      PyTypeObject* mt = Py_TYPE(gOwnStart);
      gMarkerGet = _PyType_Lookup(mt, kGetName.get());
      gMarkerCall = _PyType_Lookup(mt, kCallName.get());
      Py_XINCREF(gMarkerGet);
      Py_XINCREF(gMarkerCall);
    }
  }
  op("DetachFromFW", [](H self) { Envoy(self).attr("DetachFromFW"_n)(); });
  for (const char* q : {"isAttachedToFW", "isDetachedFromFW", "isStarted", "isPendingRun", "isRunning", "isDone",
                        "isCanceled", "isFailed", "isTerminated", "isTerminating", "isStopping", "isCanceling",
                        "isAborting", "isSyncTask", "isFirstRunPhaseIteration", "taskUID", "taskName", "aliasName",
                        "taskCompoundUID", "currentRunPhaseIterationNo"})
    query(q);
  if (!gOwnIsDetached) {
    gOwnIsDetached = PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict, "isDetachedFromFW");
    Py_XINCREF(gOwnIsDetached);
  }
  op("GetTaskOwnedData", [](H self, O d) { return O(Envoy(self).attr("GetTaskOwnedData"_n)(py::arg("bDeserialize_") = d)); },
     py::arg("bDeserialize_") = true);
  op("SetTaskOwnedData", [](H self, O data, O s) { Envoy(self).attr("SetTaskOwnedData"_n)(data, py::arg("bSerialize_") = s); },
     py::arg("taskOwnedData_"), py::arg("bSerialize_") = false);
  O dc = m_.attr("EXmsgPredefinedID"_n).attr("DontCare"_n);
  op("SendMessage",
     [](H self, O rx, O lbl, O clr, O payload) {
       return O(Envoy(self).attr("SendMessage")(rx, py::arg("msgLabelID_") = lbl, py::arg("msgClusterID_") = clr,
                                                py::arg("msgPayload_") = payload));
     },
     py::arg("rxTask_"), py::arg("msgLabelID_") = dc, py::arg("msgClusterID_") = dc, py::arg("msgPayload_") = py::none());
  op("BroadcastMessage",
     [](H self, O lbl, O clr, O payload) {
       return O(Envoy(self).attr("BroadcastMessage"_n)(lbl, py::arg("msgClusterID_") = clr, py::arg("msgPayload_") = payload));
     },
     py::arg("msgLabelID_"), py::arg("msgClusterID_") = dc, py::arg("msgPayload_") = py::none());
  op("TriggerExternalQueueProcessing", call("TriggerExternalQueueProcessing"));
  for (const char* q : {"isErrorFree", "isFatalErrorFree", "currentError"}) query(q);
  op("ClearCurrentError", call("ClearCurrentError"));
  op("SetError", [](H self, O m) { Envoy(self).attr("SetError"_n)(m); }, py::arg("errorMsg_"));
  op("SetErrorEC", [](H self, O m, O c) { Envoy(self).attr("SetErrorEC"_n)(m, c); }, py::arg("errorMsg_"),
     py::arg("errorCode_"));
  op("SetFatalError", [](H self, O m) { Envoy(self).attr("SetFatalError"_n)(m); }, py::arg("errorMsg_"));
  op("SetFatalErrorEC", [](H self, O m, O c) { Envoy(self).attr("SetFatalErrorEC"_n)(m, c); }, py::arg("errorMsg_"),
     py::arg("errorCode_"));
  for (const char* q : {"isMainTask", "taskConfig"}) query(q);
  op("SelfCheck", call("SelfCheck"));
  op("SelfCheckSleep", [](H self, O t) { return O(Envoy(self).attr("SelfCheckSleep"_n)(t)); },
     py::arg("sleepTime_") = py::none());
  op("ToString", call("ToString"));
  return cls;
}

py::object MakeXMainTaskClass(py::handle m_, py::handle xtask_) {
  O xtask = py::reinterpret_borrow<O>(xtask_);
  O cls = pyx::MakeClass("_XMainTask", py::make_tuple(xtask), pyx::ModuleName(m_));
  pyx::DefMethod(
      cls, "__init__",
      [xtask](H self, O taskConfig_) {
        O addon = Mod("_JobSettingsAddon"), iface = Mod("_ITaskConfig");
        O cfg = taskConfig_;
        if (pyx::IsInstance(cfg, addon)) {
          // Marked in place; an invalid or already marked extension is used as it is.
          if (pyx::Truth(cfg.attr("isValid"_n)) && !pyx::Truth(cfg.attr("isMainTask"_n)))
            cfg.attr("_SetMainXTask"_n)(true);
        } else if (cfg.is_none() || (pyx::IsInstance(cfg, iface) && pyx::Truth(cfg.attr("isValid"_n)))) {
          cfg = addon(py::arg("xtCfg_") = cfg, py::arg("bMainXT_") = true);
        }
        // Only a main task built without a configuration runs synchronously, one cycle.
        if (taskConfig_.is_none() && pyx::IsInstance(cfg, iface) && pyx::Truth(cfg.attr("isValid"_n))) {
          py::setattr(cfg, "isSyncTask"_n, py::bool_(true));
          py::setattr(cfg, "runPhaseFrequencyMS"_n, py::int_(0));
        }
        xtask.attr("__init__"_n)(self, cfg);
      },
      py::arg("taskConfig_") = py::none());
  return cls;
}

namespace {
// The callback tasks' agents reach the facade through their port: filled when the core library loads.
[[maybe_unused]] const bool gXTaskPortFilled =
    (xtaskport::Fill({&OwnIsDetached, &OwnStart, &OwnJoin, &OwnQuery, &OwnInit}), true);
}  // namespace

}  // namespace qyr::gatejobs

#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/api/appjobenvoy.hpp"

#include <cmath>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/generaltools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkinds.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/corefaultnumbers.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxface.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace qyr::appjobenvoy {

namespace {

using namespace shortnames;

constexpr const char* kUt = "_AppJobEnvoy__ut";
constexpr const char* kXti = "_AppJobEnvoy__xti";
constexpr const char* kWeaveFaceModule = "qyrbelrte._qrte._raz.fwssys.assys.ifs.jobweaveface";
constexpr const char* kAppjobenvoyModule = "qyrbelrte._qrte._raz.fwssys.fwmt.api.appjobenvoy";
constexpr int64_t kDefaultSleepMS = 20;

// The user task, none while the agent is invalid.
O Ut(H self_) { return self_.attr(kUt); }

// A class the module binds (`_AppJob`, `_LetterPostCore`, `_JobKit`), read at each use.
O EnvoyBound(const char* name_) { return pyx::Import(kAppjobenvoyModule).attr(name_); }

// A state or identity query: the user task's property `utName`, `invalid` without one;
// or, for the two that the agent computes, `own`.
struct EnvoyQuery {
  const char* name;
  const char* utName;
  O invalid;
  O (*own)(H self) = nullptr;
};

O IsDetached(H self_) {
  O ut = Ut(self_);
  return py::bool_(ut.is_none() || !pyx::Truth(ut.attr("_isAttachedToFW")));
}

// Iteration 0 is the first; none and -1 are none.
O IsFirstIteration(H self_) {
  O no = self_.attr("currentRunPhaseIterationNo");
  return py::bool_(!no.is_none() && pyx::Truth(O(no.attr("__eq__")(py::int_(0)))));
}

O IsMainTask(H self_) {
  O cfg = self_.attr("taskConfig");
  return cfg.is_none() ? O(py::bool_(false)) : O(cfg.attr("isMainTask"));
}

// Sleep with self check: the time in milliseconds (a float in seconds), checked, between
// two self checks.
O SelfCheckSleep(H self_, O sleepTime_) {
  if (Ut(self_).is_none()) return py::bool_(false);
  O v = sleepTime_.is_none() ? O(py::int_(kDefaultSleepMS)) : sleepTime_;
  if (PyFloat_Check(v.ptr())) {
    // int() of the product: the host's errors for a value that is not finite pass.
    v = py::reinterpret_steal<O>(PyNumber_Long(O(py::float_(v.cast<double>() * 1000.0)).ptr()));
    if (!v) throw py::error_already_set();
  }
  const bool positive = PyLong_Check(v.ptr()) && pyx::Truth(O(v.attr("__gt__")(py::int_(0))));
  if (!positive) {
    journalface::_LogErrorEC(_EFwErrorCode::UE_00257,
                             _CoreWordingVault::FormatText(_ECoreWordingKey::eLogMsg_AppJobEnvoy_TID_001,
                                                           {_GeneralTools::_TypeName(v)}));
    return py::bool_(false);
  }
  if (!pyx::Truth(self_.attr("SelfCheck")())) return py::bool_(false);
  EnvoyBound("_JobKit").attr("SleepMS")(v);
  return self_.attr("SelfCheck")();
}

}  // namespace

py::object MakeAppJobEnvoyClass(const std::string& module_) {
  O agentFace = pyx::ImportAttr(kWeaveFaceModule, "_IUTAgent");
  O marker = pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkinds", "override");
  O dc = pyx::ImportAttr("qyrbelrte.api", "EXmsgPredefinedID").attr("DontCare");
  py::dict ns;
  ns["__slots__"] = py::make_tuple("__ut", "__xti");
  O cls = pyx::MakeClass("_AppJobEnvoy", py::make_tuple(agentFace), module_, ns);

  pyx::DefMethod(
      cls, "__init__",
      [agentFace](H self, O xti_, O xtCfg_) {
        py::setattr(self, kUt, py::none());
        py::setattr(self, kXti, xti_);
        agentFace.attr("__init__")(self);
        O ut = EnvoyBound("_AppJob")(self, xtCfg_);
        if (pyx::Truth(ut.attr("_isAttachedToFW"))) {
          py::setattr(self, kUt, ut);
        } else {
          py::setattr(self, kXti, py::none());
        }
      },
      py::arg("xti_"), py::arg("xtCfg_"));
  pyx::DefMethod(cls, "__str__", [](H self) { return O(self.attr("ToString")()); });
  pyx::DefFaceGetter(cls, agentFace, "_xUnit", [](H self) { return Ut(self); });
  pyx::DefFaceGetter(cls, agentFace, "_xtInst", [](H self) { return O(self.attr(kXti)); });
  pyx::DefProperty(cls, "_rUzar", [](H self) { return Ut(self); });

  // Task control.
  auto def = [&](const char* name, auto&& f, auto... args) {
    pyx::DefMarkedMethod(cls, marker, name, std::forward<decltype(f)>(f), args...);
  };
  def("Start", [](H self, py::args a, py::kwargs k) -> O {
    O ut = Ut(self);
    return ut.is_none() ? O(py::bool_(false)) : O(ut.attr("_Start")(*a, **k));
  });
  def("Stop", [](H self) -> O {
    O ut = Ut(self);
    return ut.is_none() ? O(py::bool_(false)) : O(ut.attr("_Stop")());
  });
  def("Cancel", [](H self) -> O {
    O ut = Ut(self);
    return ut.is_none() ? O(py::bool_(false)) : O(ut.attr("_Stop")(py::arg("bCancel_") = true));
  });
  def("Join", [](H self, O t) -> O {
    O ut = Ut(self);
    return ut.is_none() ? O(py::bool_(false)) : O(ut.attr("_Join")(py::arg("timeout_") = t));
  }, py::arg("maxWaitTime_") = py::none());
  def("DetachFromFW", [](H self) {
    O ut = Ut(self);
    if (!ut.is_none()) ut.attr("_DetachFromFW")();
  });

  // Queries: the user task's answer, or the fixed one of an invalid agent.
  const O f = py::bool_(false), n = py::none();
  const EnvoyQuery queries[] = {
      {"isAttachedToFW", "_isAttachedToFW", f}, {"isDetachedFromFW", nullptr, n, &IsDetached},
      {"isStarted", "_isStarted", f},           {"isPendingRun", "_isPendingRun", f},
      {"isRunning", "_isRunning", f},           {"isDone", "_isDone", f},
      {"isCanceled", "_isCanceled", f},         {"isFailed", "_isFailed", f},
      {"isTerminated", "_isTerminated", f},     {"isTerminating", "_isTerminating", f},
      {"isStopping", "_isStopping", f},         {"isCanceling", "_isCanceling", f},
      {"isAborting", "_isAborting", f},         {"isSyncTask", "_isSyncTask", f},
      {"isFirstRunPhaseIteration", nullptr, n, &IsFirstIteration}, {"taskUID", "_taskUID", n},
      {"taskName", "_taskName", n},             {"aliasName", "_taskAliasName", n},
      {"taskCompoundUID", "_taskCompUID", n},   {"currentRunPhaseIterationNo", "_curRunPhaseIterationNo", py::int_(-1)},
  };
  auto defQuery = [&](const EnvoyQuery& q) {
    if (q.own) {
      pyx::DefFaceGetter(cls, agentFace, q.name, q.own);
      return;
    }
    pyx::DefFaceGetter(cls, agentFace, q.name, [q](H self) -> O {
      O ut = Ut(self);
      return ut.is_none() ? q.invalid : O(ut.attr(q.utName));
    });
  };
  for (const EnvoyQuery& q : queries) defQuery(q);

  // Task-owned data and messages.
  def("GetTaskOwnedData", [](H self, O d) -> O {
    O ut = Ut(self);
    return ut.is_none() ? O(py::none()) : O(ut.attr("_GetTaskOwnedData")(py::arg("bDeser_") = d));
  }, py::arg("bDeserialize_") = true);
  def("SetTaskOwnedData", [](H self, O data, O s) {
    O ut = Ut(self);
    if (!ut.is_none()) ut.attr("_SetTaskOwnedData")(data, py::arg("bSer_") = s);
  }, py::arg("taskOwnedData_"), py::arg("bSerialize_") = false);
  def("SendMessage", [](H self, O rx, O lbl, O clr, O payload) -> O {
    if (Ut(self).is_none()) return py::int_(0);
    return EnvoyBound("_LetterPostCore").attr("_SendXMsg")(rx, py::arg("lblID_") = lbl, py::arg("clrID_") = clr,
                                          py::arg("payload_") = payload);
  }, py::arg("rxTask_"), py::arg("msgLabelID_") = dc, py::arg("msgClusterID_") = dc,
      py::arg("msgPayload_") = py::none());
  def("BroadcastMessage", [](H self, O lbl, O clr, O payload) -> O {
    if (Ut(self).is_none()) return py::int_(0);
    return EnvoyBound("_LetterPostCore").attr("_BroadcastXMsg")(lbl, py::arg("clrID_") = clr, py::arg("payload_") = payload);
  }, py::arg("msgLabelID_"), py::arg("msgClusterID_") = dc, py::arg("msgPayload_") = py::none());
  def("TriggerExternalQueueProcessing", [](H self) -> O {
    O ut = Ut(self);
    return ut.is_none() ? O(py::int_(-1)) : O(ut.attr("_TriggerQueueProcessing")(true));
  });

  // Errors.
  for (const EnvoyQuery& q : {EnvoyQuery{"isErrorFree", "_isErrorFree", f}, EnvoyQuery{"isFatalErrorFree", "_isFatalErrorFree", f},
                         EnvoyQuery{"currentError", "_currentError", n}})
    defQuery(q);
  def("ClearCurrentError", [](H self) -> O {
    O ut = Ut(self);
    return ut.is_none() ? O(py::bool_(false)) : O(ut.attr("_ClearCurrentError")());
  });
  struct Setter {
    const char* name;
    bool fatal;
    bool withCode;
  };
  for (const Setter& s : {Setter{"SetError", false, false}, Setter{"SetErrorEC", false, true},
                          Setter{"SetFatalError", true, false}, Setter{"SetFatalErrorEC", true, true}}) {
    auto set = [fatal = s.fatal](H self, O msg, O code) {
      O ut = Ut(self);
      if (!ut.is_none()) ut.attr("_SetTaskError")(py::bool_(fatal), msg, code);
    };
    if (s.withCode) {
      def(s.name, set, py::arg("errorMsg_"), py::arg("errorCode_"));
    } else {
      def(s.name, [set](H self, O msg) { set(self, msg, py::none()); }, py::arg("errorMsg_"));
    }
  }

  // Configuration, self checks and the text form.
  defQuery({"isMainTask", nullptr, n, &IsMainTask});
  defQuery({"taskConfig", "_taskConfig", n});
  def("SelfCheck", [](H self) -> O {
    O ut = Ut(self);
    return ut.is_none() ? O(py::bool_(false)) : O(ut.attr("_SelfCheck")());
  });
  def("SelfCheckSleep", &SelfCheckSleep, py::arg("sleepTime_") = py::none());
  def("ToString", [](H self) -> O {
    O ut = Ut(self);
    return ut.is_none() ? O(py::str(_CommonDefines::_STR_EMPTY)) : O(ut.attr("_ToString")());
  });
  pyx::DefProperty(cls, "_AppJobEnvoy__isInvalid", [](H self) { return Ut(self).is_none(); });
  return cls;
}

}  // namespace qyr::appjobenvoy

#include "qyrbelrte/_qrteg/_rfwg/gatecore.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxdoc.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

#include <cstring>
#include <string>

namespace {

using namespace qyr;
using namespace shortnames;
namespace gc = gatecore;

[[noreturn]] void RaiseImportError(py::handle self_) {
  std::string what = pyx::Str(self_.attr("_what"));
  PyErr_SetString(PyExc_ImportError, (what + " is not available").c_str());
  throw py::error_already_set();
}

// The stand-in of a class reference whose module or class does not exist: any call or
// attribute of it raises ImportError naming the target.
O MakeMissingTarget(const std::string& mod_) {
  py::dict ns;
  ns["__slots__"] = py::make_tuple("_what");
  O cls = pyx::MakeClass("_GateTargetMissing", py::make_tuple(py::module_::import("builtins").attr("object")), mod_, ns);
  pyx::DefMethod(cls, "__init__", [](py::handle self, O what_) { py::setattr(self, "_what", what_); }, py::arg("what_"));
  pyx::DefMethod(cls, "__call__", [](py::handle self, py::args, py::kwargs) -> O { RaiseImportError(self); });
  pyx::DefMethod(cls, "__getattr__", [](py::handle self, const std::string& name_) -> O {
    if (name_.rfind("__", 0) == 0) {
      PyErr_SetString(PyExc_AttributeError, name_.c_str());
      throw py::error_already_set();
    }
    RaiseImportError(self);
  });
  pyx::DefMethod(cls, "__repr__", [](py::handle self) { return "<missing " + pyx::Str(self.attr("_what")) + ">"; });
  return cls;
}

// What `help()` shows of each key: its arguments (by position, or by these names) and its
// answer. docs/guide.md has the same table in more words.
struct KeyDoc {
  const char* key = nullptr;
  const char* args = nullptr;
  const char* answer = nullptr;
};
const KeyDoc kKeyDocs[] = {
    {"eStartQyrFW", "startOptions_=None (a list of option strings or one string)", "True when started, else False"},
    {"eStopQyrFW", "", "True when the stop was requested"},
    {"eJoinQyrFW", "", "True once stopped without failure; prints the summary and the result"},
    {"eJoinTasks", "tasks_=None (all), timeout_=None", "the number joined; outList gets the ids left"},
    {"eJoinProcesses", "procs_=None (all), timeout_=None", "the number joined; outList gets the agents left"},
    {"eTerminateProcesses", "procs_=None (all)", "the number of child processes asked to terminate"},
    {"eIsFwAvailable", "", "whether the framework is started and serves requests"},
    {"eIsLcFailureFree", "", "whether no lifecycle failure is recorded"},
    {"eGetLcFailure", "", "the failure record (ILcFailure), or None"},
    {"eIsTaskRunning", "xtUID_", "whether that application task runs"},
    {"eGetCTask", "(arguments ignored)", "the calling thread's callback task agent, or None"},
    {"eIsFTPythonVersion", "", "whether the interpreter supports running without the GIL"},
    {"eGetQyrbelFeVersion", "", "the front end's version text"},
    {"eGetQyrbelRteVersion", "", "the runtime's version text"},
    {"eGetPythonVersion", "", "the interpreter's version text"},
    {"eGetPlatform", "", "the platform text"},
    {"eGetAvailableCpuCoresCount", "", "the number of processor cores available"},
    {"eIsCurTaskErrorFree", "", "whether the calling task has no current error"},
    {"eIsCurTaskFatalErrorFree", "", "whether the calling task has no fatal current error"},
    {"eGetCurTaskError", "", "the calling task's current error (ITaskError), or None"},
    {"eClearCurTaskError", "", "whether the calling task's current error was cleared"},
    {"eSetCurTaskError", "msg_", "None; sets a user error of the calling task"},
    {"eSetCurTaskErrorEC", "msg_, errCode_", "None; the same with an error code"},
    {"eSetCurTaskFatalError", "msg_", "None; sets a fatal error: the task aborts, the framework shuts down"},
    {"eSetCurTaskFatalErrorEC", "msg_, errCode_", "None; the same with an error code"},
    {"eLogTrace", "msg_", "None; an XTRC line"},
    {"eLogDebug", "msg_", "None; an XDBG line"},
    {"eLogInfo", "msg_", "None; an XINF line"},
    {"eLogWarning", "msg_", "None; an XWNG line"},
    {"eLogError", "msg_", "None; an XERR line (the calling task's current error)"},
    {"eLogErrorEC", "msg_, errCode_=None", "None; the same with an error code"},
    {"eLogFatal", "msg_", "None; an XFTL line: the task aborts, the framework shuts down"},
    {"eLogFatalEC", "msg_, errCode_=None", "None; the same with an error code"},
    {"eJournalFault", "msg_, xcp_", "None; a fatal line that carries the exception"},
    {"eJournalFaultEC", "msg_, xcp_, errCode_", "None; the same with an error code"},
    {"eRtePolicyGetConfig", "", "a read-only view of the runtime policy (IRteConfig)"},
    {"eRtePolicyConfigure",
     "fwrtePolicy_, fwrdFileSinkPath_=None, fwrdFileSinkEncoding_='utf-8', fwrdFileSinkAppend_=False, "
     "fwrdTcpSinkIpAddr_=None, fwrdTcpSinkPort_=None, fwrdTcpSinkLineEnding_=ELineEnding.NOLE",
     "a read-only view of the policy after the request (before the start only)"},
    {"eIsCurrentStartMethod", "smID_", "whether child processes start by that method"},
    {"eGetSystemDefaultStartMethodID", "", "the platform's default start method"},
    {"eIsValidStartMethodName", "smName_", "whether the platform knows that start method"},
    {"eGetDefinedStartMethdsNameList", "", "the platform's start-method names"},
    {"eGetCurrentStartMethodID", "", "the start method in force"},
    {"eGetCurrentStartMethodName", "", "the name of the start method in force"},
    {"eMapStartMethodToID", "smName_", "the start-method id of that name"},
    {"eCurrentProcessStartMethodAsString", "", "a text telling the start-method policy in force"},
    {"eCreatePayload", "cont_=None (a dict), bSkipSerDes_=False", "a payload (IXPayload), or None"},
    {"eSendMessage", "rcvID_, lblID_=DontCare, clrID_=DontCare, payload_=None, *, maxWTime_=None (a wait for room, by keyword)",
     "the message id, or 0 when refused"},
    {"eBroadcastMessage", "lblID_, clrID_=DontCare, payload_=None", "the message id, or 0 when refused"},
    {"eGetDefaultRunPhaseFrequencyMS", "", "the default run-phase period in ms (100)"},
    {"eGetDefaultRunPhaseMaxProcessingTimeMS", "", "the default processing budget of a run cycle in ms (50)"},
    {"eCreateRCTA",
     "by position only: bMainTask, rctInst_, aliasn_=None, cbRun_=None, cbSetup_=None, cbTeardown_=None, "
     "cbProcExtMsg_=None, cbProcIntMsg_=None, cbPhXFInst_=None, bSTask_=False, bMsgTask_=False, "
     "bBlockingExtQ_=False, bGenericParam_=False, runFreq_=0 (int ms, float s)",
     "a task agent (_RCTAgent, or _RCMTAgent when bMainTask)"},
    {"eCreatePA", "target_, aliasn_=None, pname_=None, maxSDSize_=None", "a child-process agent (_XProcessAgent)"},
};

std::string KeysDoc() {
  std::string doc =
      "The command keys of the API gate. A request _ApiRequest(key, args, kwargs, outList) is served by\n"
      "_HMAIF on the calling thread. Arguments by position in this order, or by these names; a request\n"
      "whose arguments do not fit answers None and logs UE_00273. Time-outs: an int is milliseconds, a\n"
      "float seconds, None or 0 no limit. docs/guide.md tells more.\n\n";
  for (size_t i = 0; i < gc::detail::kNumKeys; ++i) {
    const char* name = gc::detail::kKeys[i].name;
    const KeyDoc* d = nullptr;
    for (const KeyDoc& k : kKeyDocs)
      if (std::strcmp(k.key, name) == 0) d = &k;
    doc += std::string(name) + "(" + (d ? d->args : "") + ")\n    -> " + (d ? d->answer : "see docs/guide.md") + "\n";
  }
  return doc;
}

// The key enumeration: the fast-path flag and the name of each key.
O MakeKeys(const std::string& mod_) {
  pyx::EnumMembers members;
  for (size_t i = 0; i < gc::detail::kNumKeys; ++i) {
    members.emplace_back(gc::detail::kKeys[i].name, py::int_(i + 1));
  }
  py::module_ sk = pyx::RuntimeModule("fwssys.fwcore.types.sharedkinds");
  O cls = pyx::MakeEnum(sk.attr("_FwIntEnum"), "_EApiRequestKey", mod_, members, /*unique=*/true);
  pyx::DefProperty(cls, "_hpP", [](py::handle self) {
    const int64_t v = pyx::EnumValueClamped(self);
    return v >= 1 && static_cast<size_t>(v) <= gc::detail::kNumKeys && gc::detail::kKeys[v - 1].fast;
  });
  gc::detail::KeepOwnFastFlag(PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict, "_hpP"));
  pyx::DefProperty(cls, "_hpKN", [](py::handle self) { return py::str(self.attr("_name_")); });
  py::setattr(cls, "__doc__", py::str(KeysDoc()));
  return cls;
}

// A request record as the front end may build it.
O MakeRequest(const std::string& mod_) {
  py::dict ns;
  ns["__slots__"] = py::make_tuple("_hpK", "_hpA", "_hpA2", "_hpA3");
  O cls = pyx::MakeClass("_ApiRequest", py::make_tuple(py::module_::import("builtins").attr("object")), mod_, ns);
  pyx::DefMethod(
      cls, "__init__",
      [](py::handle self, O key_, O args_, O kwargs_, O outList_) {
        using gc::detail::ReqField;
        gc::detail::SetRequestField(self, ReqField::kKey, key_);
        gc::detail::SetRequestField(self, ReqField::kArgs, args_);
        gc::detail::SetRequestField(self, ReqField::kKwargs, kwargs_.is_none() ? O(py::dict()) : kwargs_);
        gc::detail::SetRequestField(self, ReqField::kOutList, outList_);
      },
      py::arg("key_"), py::arg("args_") = py::tuple(), py::arg("kwargs_") = py::none(), py::arg("outList_") = py::none());
  gc::detail::LearnRequestSlots(cls);
  py::setattr(cls, "__doc__",
              py::str("A request of the front end: its key (_EApiRequestKey), positional arguments, keyword\n"
                      "arguments and, for eJoinTasks and eJoinProcesses, a list that receives what was not\n"
                      "joined. Served by _HMAIF."));
  return cls;
}

}  // namespace

PYBIND11_MODULE(gatecore, m) {
  const std::string mod = m.attr("__name__").cast<std::string>();
  m.doc() =
      "The API gate: the one entry of a front end into the runtime.\n\n"
      "    import qyrbelrte\n"
      "    from qyrbelrte._qrteg._rfwg import gatecore as G\n"
      "    G._HMAIF(G._ApiRequest(G._EApiRequestKey.eStartQyrFW, ([\"--fw-log-level\", \"warning\"],)))\n\n"
      "_HMAIF serves a request (_ApiRequest: a key of _EApiRequestKey, positional and keyword\n"
      "arguments, an out-list for the joins); help(_EApiRequestKey) lists every key with its\n"
      "arguments and answer. The _HM* factories make the facades the runtime hands to the\n"
      "application. docs/guide.md is the application guide.";
  py::module_ api = py::module_::import("qyrbelrte.api");
  for (const char* n : {"IMessage", "ITaskError", "ITaskException", "IPTException", "IPTWrappedException", "IXPayload"})
    m.attr(n) = api.attr(n);
  pyx::ShareAttr(m, pyx::RuntimeModule("fwssys.fwerrh.corefaultnumbers"), "_EFwErrorCode");
  py::module_ vault = pyx::RuntimeModule("fwtdb.corewordingvault");
  pyx::ShareAttr(m, vault, "_ECoreWordingKey");
  m.attr("_CoreWordingVault") = vault.attr("_CoreWordingVault");

  m.attr("_EApiRequestKey") = MakeKeys(mod);
  m.attr("_ApiRequest") = MakeRequest(mod);
  m.attr("_GateTargetMissing") = MakeMissingTarget(mod);
  // The class references not set in the module are read from their classes' modules.
  gc::detail::KeepOwnGetattr(pyx::SetModuleGetattr(m, gc::FindReference));
  pyx::AnswerDeferredItself(m);  // BindReference answers the long enumerations it hands on

  pyx::DefFast(m, "_HMAIF", [](O apir_) { return gc::_HMAIF(apir_); }, py::arg("apir_"),
        "Serves one request of the front end on the calling thread and answers what the runtime answers:\n"
        "_HMAIF(_ApiRequest(key, args, kwargs, outList)). The keys, their arguments and answers:\n"
        "help(_EApiRequestKey). A request that fails with an exception answers None and logs UE_00273;\n"
        "ITaskException, KeyboardInterrupt and SystemExit pass through.");
  m.def("_HMCM", [](O msg_) { return gc::_HMCM(msg_); }, py::arg("msg_"));
  m.def("_HMCTE", [](O terr_) { return gc::_HMCTE(terr_); }, py::arg("terr_"));
  m.def("_HMCTX", [](O txcp_) { return gc::_HMCTX(txcp_); }, py::arg("txcp_"));
  m.def("_HMCPTX", [](O xcp_) { return gc::_HMCPTX(xcp_); }, py::arg("xcp_"));
  m.def("_HMCP", [](O cont_, O bSkipSerDes_) { return gc::_HMCP(cont_, bSkipSerDes_); }, py::arg("cont_") = py::none(),
        py::arg("bSkipSerDes_") = false);
  pyx::Document(m, nullptr,
                {{"_HMAIF", nullptr},
                 {"_HMCM", "Wraps the runtime's message msg_ in the message facade (IMessage) that a task's message\n"
                           "callback receives. Answers the facade."},
                 {"_HMCTE", "Wraps the runtime's task error terr_ in the task error facade (ITaskError)."},
                 {"_HMCTX", "Wraps the runtime's task exception txcp_ in the task exception facade (ITaskException)."},
                 {"_HMCPTX", "Wraps a child process's failure xcp_ in IPTException (IPTWrappedException when its\n"
                             "reason is a text)."},
                 {"_HMCP", "Makes a payload (IXPayload) of the dict cont_, pickled when sent unless bSkipSerDes_.\n"
                           "Answers it (not valid while messaging is disabled)."}});
  // What help() lists: the names are private by their spelling, not by their use.
  m.attr("__all__") = py::make_tuple("_ApiRequest", "_EApiRequestKey", "_HMAIF", "_HMCM", "_HMCTE", "_HMCTX", "_HMCPTX",
                                     "_HMCP");
  gc::FillFacadePorts();
}

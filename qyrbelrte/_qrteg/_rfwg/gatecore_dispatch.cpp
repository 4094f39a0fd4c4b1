// The API request dispatcher `_HMAIF`: the key's chain, the target's call and the sorting of
// what it raises.
#include <array>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "qyrbelrte/_qrteg/_rfwg/gatecore.hpp"
#include "qyrbelrte/_qrteg/_rfwg/gateletters.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/api/journalfaceroot.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/api/hookjobenvoy.hpp"
#include "qyrbelrte/_qrte/pyx/pyxcaught.hpp"
#include "qyrbelrte/_qrte/pyx/pyxmemo.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr::gatecore {

namespace detail {

// The 52 command keys by group; the enumeration numbers them in this order from 1.
const KeyDef kKeys[] = {
    // framework
    {"eStartQyrFW", false}, {"eStopQyrFW", false}, {"eJoinQyrFW", false}, {"eJoinTasks", false},
    {"eJoinProcesses", false}, {"eTerminateProcesses", false}, {"eIsFwAvailable", false},
    {"eIsLcFailureFree", false}, {"eGetLcFailure", false}, {"eIsTaskRunning", false}, {"eGetCTask", false},
    // information
    {"eIsFTPythonVersion", false}, {"eGetQyrbelFeVersion", false}, {"eGetQyrbelRteVersion", false},
    {"eGetPythonVersion", false}, {"eGetPlatform", false}, {"eGetAvailableCpuCoresCount", false},
    // current-task errors
    {"eIsCurTaskErrorFree", false}, {"eIsCurTaskFatalErrorFree", false}, {"eGetCurTaskError", false},
    {"eClearCurTaskError", false}, {"eSetCurTaskError", false}, {"eSetCurTaskErrorEC", false},
    {"eSetCurTaskFatalError", false}, {"eSetCurTaskFatalErrorEC", false},
    // logging
    {"eLogTrace", false}, {"eLogDebug", false}, {"eLogInfo", false}, {"eLogWarning", false}, {"eLogError", false},
    {"eLogErrorEC", false}, {"eLogFatal", false}, {"eLogFatalEC", false}, {"eJournalFault", false},
    {"eJournalFaultEC", false},
    // runtime policy
    {"eRtePolicyGetConfig", false}, {"eRtePolicyConfigure", false},
    // child-process start methods
    {"eIsCurrentStartMethod", false}, {"eGetSystemDefaultStartMethodID", false}, {"eIsValidStartMethodName", false},
    {"eGetDefinedStartMethdsNameList", false}, {"eGetCurrentStartMethodID", false},
    {"eGetCurrentStartMethodName", false}, {"eMapStartMethodToID", false},
    {"eCurrentProcessStartMethodAsString", false},
    // messaging
    {"eCreatePayload", true}, {"eSendMessage", true}, {"eBroadcastMessage", true},
    // task configuration defaults
    {"eGetDefaultRunPhaseFrequencyMS", true}, {"eGetDefaultRunPhaseMaxProcessingTimeMS", true},
    // factories
    {"eCreateRCTA", false}, {"eCreatePA", false},
};
const size_t kNumKeys = sizeof(kKeys) / sizeof(kKeys[0]);

}  // namespace detail

namespace {

// How a key's target is reached and called.
enum class Call {
  kPlain,     // the reference's operation with the request's arguments
  kNoArgs,    // the reference's operation without arguments
  kCreate,    // the reference itself with the request's arguments
  kJoin,      // as kPlain, the answer and the out-list taken from the pair it answers
  kPayload,   // as kCreate, none for an invalid payload
  kConfigure, // the policy's configuration, then a new view
  kView,      // a new view, without arguments
  kAgent,     // one of two agent classes by the first positional argument, positional only
};

struct Target {
  const char* key = nullptr;
  Call call{};
  const char* ref = nullptr;
  const char* op = nullptr;  // none for kCreate, kPayload, kView, kAgent
  // kPlain with one positional argument: the operation in C++ while the reference is the
  // application's log module holding its own function under `op`.
  void (*direct)(py::handle) = nullptr;
};

constexpr const char* kGateRootClass = "_CCoreGateRoot";
constexpr const char* kLogFace = "_Mjournalfaceroot";
constexpr const char* kFork = "_CForkToolsCore";

// Matched in this order, the fast-path keys first among their own.
const Target kFastChain[] = {
    {"eCreatePayload", Call::kPayload, "_CXPayload", nullptr},
    {"eSendMessage", Call::kPlain, "_CLetterPostCore", "_SendXMsg"},
    {"eBroadcastMessage", Call::kPlain, "_CLetterPostCore", "_BroadcastXMsg"},
    {"eGetDefaultRunPhaseFrequencyMS", Call::kPlain, "_CXTaskConfig", "GetDefaultRunPhaseFrequencyMS"},
    {"eGetDefaultRunPhaseMaxProcessingTimeMS", Call::kPlain, "_CXTaskConfig", "GetDefaultRunPhaseMaxProcessingTimeMS"},
};

const Target kMainChain[] = {
    {"eStartQyrFW", Call::kPlain, kGateRootClass, "FwApiStartQyrFW"},
    {"eStopQyrFW", Call::kPlain, kGateRootClass, "FwApiStopQyrFW"},
    {"eJoinQyrFW", Call::kPlain, kGateRootClass, "FwApiJoinQyrFW"},
    {"eJoinTasks", Call::kJoin, kGateRootClass, "FwApiJoinTasks"},
    {"eJoinProcesses", Call::kJoin, kGateRootClass, "FwApiJoinProcesses"},
    {"eTerminateProcesses", Call::kPlain, kGateRootClass, "FwApiTerminateProcesses"},
    {"eIsCurTaskErrorFree", Call::kPlain, kLogFace, "_XIsErrorFree"},
    {"eIsCurTaskFatalErrorFree", Call::kPlain, kLogFace, "_XIsFatalErrorFree"},
    {"eGetCurTaskError", Call::kPlain, kLogFace, "_XGetCurrentError"},
    {"eClearCurTaskError", Call::kPlain, kLogFace, "_XClearCurrentError"},
    {"eSetCurTaskError", Call::kPlain, kLogFace, "_XSetError"},
    {"eSetCurTaskErrorEC", Call::kPlain, kLogFace, "_XSetErrorEC"},
    {"eSetCurTaskFatalError", Call::kPlain, kLogFace, "_XSetFatalError"},
    {"eSetCurTaskFatalErrorEC", Call::kPlain, kLogFace, "_XSetFatalErrorEC"},
    {"eIsFwAvailable", Call::kPlain, kGateRootClass, "FwApiIsFwAvailable"},
    {"eIsLcFailureFree", Call::kPlain, kGateRootClass, "FwApiIsLcErrorFree"},
    {"eIsTaskRunning", Call::kPlain, kGateRootClass, "FwApiIsXTaskRunning"},
    {"eIsFTPythonVersion", Call::kPlain, kGateRootClass, "FwApiIsFTPythonVersion"},
    {"eGetLcFailure", Call::kPlain, kGateRootClass, "FwApiGetLcFailure"},
    {"eGetQyrbelFeVersion", Call::kPlain, kGateRootClass, "FwApiGetQyrbelFeVer"},
    {"eGetQyrbelRteVersion", Call::kPlain, kGateRootClass, "FwApiGetQyrbelRteVer"},
    {"eGetPythonVersion", Call::kPlain, kGateRootClass, "FwApiGetPythonVer"},
    {"eGetPlatform", Call::kPlain, kGateRootClass, "FwApiGetPlatform"},
    {"eGetAvailableCpuCoresCount", Call::kPlain, kGateRootClass, "FwApiAvailableCpuCoresCount"},
    {"eLogTrace", Call::kPlain, kLogFace, "_XLogTrace", &journalfaceroot::_XLogTrace},
    {"eLogDebug", Call::kPlain, kLogFace, "_XLogDebug", &journalfaceroot::_XLogDebug},
    {"eLogInfo", Call::kPlain, kLogFace, "_XLogInfo", &journalfaceroot::_XLogInfo},
    {"eLogWarning", Call::kPlain, kLogFace, "_XLogWarning", &journalfaceroot::_XLogWarning},
    {"eLogError", Call::kPlain, kLogFace, "_XLogError"},
    {"eLogErrorEC", Call::kPlain, kLogFace, "_XLogErrorEC"},
    {"eLogFatal", Call::kPlain, kLogFace, "_XLogFatal"},
    {"eLogFatalEC", Call::kPlain, kLogFace, "_XLogFatalEC"},
    {"eJournalFault", Call::kPlain, kLogFace, "_XJournalFault"},
    {"eJournalFaultEC", Call::kPlain, kLogFace, "_XJournalFaultEC"},
    {"eRtePolicyGetConfig", Call::kView, "_CRteConfig", nullptr},
    {"eRtePolicyConfigure", Call::kConfigure, "_CCoreEnvSetup", "_ConfigureRtePolicy"},
    {"eIsCurrentStartMethod", Call::kPlain, kFork, "_MPIsCurrentStartMethod"},
    {"eGetSystemDefaultStartMethodID", Call::kPlain, kFork, "_MPGetSystemDefaultStartMethodID"},
    {"eIsValidStartMethodName", Call::kPlain, kFork, "_MPIsValidStartMethodName"},
    {"eGetDefinedStartMethdsNameList", Call::kPlain, kFork, "_MPGetDefinedStartMethdsNameList"},
    {"eGetCurrentStartMethodID", Call::kPlain, kFork, "_MPGetCurrentStartMethodID"},
    {"eGetCurrentStartMethodName", Call::kPlain, kFork, "_MPGetCurrentStartMethodName"},
    {"eMapStartMethodToID", Call::kPlain, kFork, "_MPMapStartMethodToID"},
    {"eCurrentProcessStartMethodAsString", Call::kPlain, kFork, "_MPCurrentStartMethodAsString"},
    {"eGetCTask", Call::kNoArgs, "_CCoreGateLinkAP", "_APGetCurRcTask"},
    {"eCreateRCTA", Call::kAgent, "_CRCTAgent", nullptr},
    {"eCreatePA", Call::kCreate, "_CXProcessAgent", nullptr},
};

// Request fields and the module's references by interned names (the host's caches match
// names by identity).
py::object Field(py::handle apir_, const char* name_) {
  PyObject* r = PyObject_GetAttr(apir_.ptr(), detail::Interned(name_));
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}
py::object RecField(py::handle apir_, detail::ReqField f_) { return detail::RequestField(apir_, f_); }
py::object GateRef(const char* name_) { return detail::RefNow(detail::Interned(name_)); }
py::object Op(py::handle ref_, const char* op_) { return Field(ref_, op_); }

py::object Steal(PyObject* o_) {
  if (!o_) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(o_);
}

// The request's key, read anew, equal (by the host's equality) to the enumeration's member.
bool Matches(py::handle apir_, const char* key_) {
  py::object key = RecField(apir_, detail::ReqField::kKey);
  py::object member = GateRef("_EApiRequestKey").attr(key_);
  return pyx::Truth(Steal(PyObject_RichCompare(key.ptr(), member.ptr(), Py_EQ)));
}

// `_hpA` as a tuple: a tuple unchanged, any other iterable turned into one.
py::object Positional(py::handle apir_) {
  py::object a = RecField(apir_, detail::ReqField::kArgs);
  if (PyTuple_Check(a.ptr())) return a;
  return Steal(PySequence_Tuple(a.ptr()));
}

// `_hpA2` as a new dictionary: a dictionary copied, any other mapping turned into one; none
// fails as the host's dict() fails for it.
py::object Keywords(py::handle apir_) {
  py::object k = RecField(apir_, detail::ReqField::kKwargs);
  if (PyDict_Check(k.ptr())) return Steal(PyDict_Copy(k.ptr()));
  return Steal(PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyDict_Type), k.ptr()));
}

py::object CallWith(py::handle target_, py::handle apir_) {
  py::object args = Positional(apir_);
  py::object kwargs = Keywords(apir_);
  return Steal(PyObject_Call(target_.ptr(), args.ptr(), kwargs.ptr()));
}

// `a, b = res_`, with the host's errors for what is no pair.
std::pair<py::object, py::object> Unpack2(py::handle res_) {
  PyObject* it = PyObject_GetIter(res_.ptr());
  if (!it) {
    if (PyErr_ExceptionMatches(PyExc_TypeError) && !Py_TYPE(res_.ptr())->tp_iter && !PySequence_Check(res_.ptr())) {
      PyErr_Clear();
      PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(res_.ptr())->tp_name);
    }
    throw py::error_already_set();
  }
  py::object iter = py::reinterpret_steal<py::object>(it);
  std::array<py::object, 2> items;
  for (int i = 0; i < 2; ++i) {
    PyObject* w = PyIter_Next(it);
    if (!w) {
      if (!PyErr_Occurred()) {
        PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %d)", i);
      }
      throw py::error_already_set();
    }
    items[i] = py::reinterpret_steal<py::object>(w);
  }
  PyObject* extra = PyIter_Next(it);
  if (extra) {
    Py_DECREF(extra);
    PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
    throw py::error_already_set();
  }
  if (PyErr_Occurred()) throw py::error_already_set();
  return {items[0], items[1]};
}

// The out-list of a join: cleared, then given the items not joined.
void FillOutList(py::handle apir_, py::handle notJoined_) {
  py::object out = RecField(apir_, detail::ReqField::kOutList);
  if (!PyList_Check(out.ptr())) return;
  out.attr("clear")();
  if (!PyList_Check(notJoined_.ptr()) || PyList_GET_SIZE(notJoined_.ptr()) == 0) return;
  py::object append = out.attr("append");
  for (py::handle item : py::reinterpret_borrow<py::list>(notJoined_)) append(item);
}

// Calls the key's target; `answer_` holds what is answered so far when a post-step fails.
void Serve(const Target& t_, py::handle apir_, py::object& answer_) {
  switch (t_.call) {
    case Call::kPlain: {
      py::object ref = GateRef(t_.ref);
      if (t_.direct && journalface::OwnRootFunctions().Holds(ref, detail::Interned(t_.op))) {
        // Only a tuple as it stands: any other iterable is read once, by the call below.
        py::object args = RecField(apir_, detail::ReqField::kArgs);
        py::object kwargs = RecField(apir_, detail::ReqField::kKwargs);
        if (PyTuple_Check(args.ptr()) && PyTuple_GET_SIZE(args.ptr()) == 1 && PyDict_Check(kwargs.ptr()) &&
            PyDict_GET_SIZE(kwargs.ptr()) == 0) {
          detail::CallDirect(t_.direct, PyTuple_GET_ITEM(args.ptr(), 0));
          answer_ = py::none();
          return;
        }
      }
      answer_ = CallWith(Op(ref, t_.op), apir_);
      return;
    }
    case Call::kNoArgs:
      answer_ = Op(GateRef(t_.ref), t_.op)();
      return;
    case Call::kCreate:
      answer_ = CallWith(GateRef(t_.ref), apir_);
      return;
    case Call::kJoin: {
      auto [joined, notJoined] = Unpack2(CallWith(Op(GateRef(t_.ref), t_.op), apir_));
      answer_ = joined;
      FillOutList(apir_, notJoined);
      return;
    }
    case Call::kPayload: {
      // The gate's own payload class made in C++ (its `__init__` run as the call runs it).
      py::object cls = GateRef(t_.ref);
      py::object args = Positional(apir_), kwargs = RecField(apir_, detail::ReqField::kKwargs);
      py::object made = PyDict_Check(kwargs.ptr()) ? gateletters::NewXPayload(cls, args, kwargs) : py::object();
      // Else called with the arguments as read once (an iterable of positionals is used once).
      if (!made) made = Steal(PyObject_Call(cls.ptr(), args.ptr(), Keywords(apir_).ptr()));
      answer_ = made;
      if (!gateletters::IsValidXPayload(answer_)) answer_ = py::none();
      return;
    }
    case Call::kConfigure:
      CallWith(Op(GateRef(t_.ref), t_.op), apir_);  // whether the policy took it is not answered
      answer_ = GateRef("_CRteConfig")();
      return;
    case Call::kView:
      answer_ = GateRef(t_.ref)();
      return;
    case Call::kAgent: {
      // A plain tuple answers its first item as its own indexing does (read once for both).
      py::object given = RecField(apir_, detail::ReqField::kArgs);
      py::object selector = PyTuple_CheckExact(given.ptr()) && PyTuple_GET_SIZE(given.ptr()) > 0
                                ? py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(given.ptr(), 0))
                                : py::object(given[py::int_(0)]);
      py::object cls = detail::AgentRef(pyx::Truth(selector));
      py::object args = PyTuple_CheckExact(given.ptr()) ? given : Positional(apir_);
      if (!hookjobenvoy::NewAgent(cls, args, answer_)) answer_ = Steal(PyObject_CallObject(cls.ptr(), args.ptr()));
      return;
    }
  }
}

template <size_t N>
void ServeFirstMatch(const Target (&chain_)[N], py::handle apir_, py::object& answer_) {
  for (const Target& t : chain_) {
    if (!Matches(apir_, t.key)) continue;
    Serve(t, apir_, answer_);
    return;
  }
}

// The targets by the key's value: the enumeration's members read once per enumeration
// class (the module's attribute may be replaced), each value leading to the target of the
// member's name in its chain. A key that is no integer goes down the chain as before.
class KeyIndex {
 public:
  static std::optional<int64_t> ValueOf(py::handle key_) {
    if (!PyLong_Check(key_.ptr())) return std::nullopt;  // members of the integer enumeration are ints
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(key_.ptr(), &overflow);
    if (n == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      return std::nullopt;
    }
    if (overflow) return std::nullopt;
    return n;
  }

  // The target of the value in `chain_`, or null when the chain has none.
  template <size_t N>
  const Target* Find(int64_t v_, const Target (&chain_)[N]) {
    Refresh();
    auto it = byValue_.find(v_);
    if (it == byValue_.end()) return nullptr;
    // The chain's target of each key, found by name once.
    static const std::array<const Target*, std::size(detail::kKeys)> byKey = [&chain_] {
      std::array<const Target*, std::size(detail::kKeys)> a{};
      for (size_t i = 0; i < detail::kNumKeys; ++i)
        for (const Target& t : chain_)
          if (std::strcmp(t.key, detail::kKeys[i].name) == 0) a[i] = &t;
      return a;
    }();
    return byKey[it->second];
  }

  // The key's fast-path flag as its property answers it, read in C++ while the key is a
  // member of the enumeration the module holds now and that class keeps the property made
  // with it; none otherwise (the property is asked).
  std::optional<bool> FastFlag(py::handle key_, int64_t v_) {
    Refresh();
    if (Py_TYPE(key_.ptr()) != reinterpret_cast<PyTypeObject*>(cls_.ptr())) return std::nullopt;
    static PyObject* const kFlag = detail::Interned("_hpP");
    if (!detail::IsOwnFastFlag(_PyType_Lookup(Py_TYPE(key_.ptr()), kFlag))) return std::nullopt;
    return v_ >= 1 && static_cast<size_t>(v_) <= detail::kNumKeys && detail::kKeys[v_ - 1].fast;
  }

 private:
  void Refresh() {
    // Asked twice per request: while the gate's dictionary that held the class stays, the
    // class is the same.
    static PyObject* const kName = detail::Interned("_EApiRequestKey");
    PyObject* d = detail::GateDict();
    auto fresh = [] { return pyx::HeldObject{detail::RefNow(kName)}; };
    if (cls_ && d && held_.Find(HeldKey(d), fresh)) return;
    py::object cls = detail::RefNow(kName);
    const bool held = d && PyDict_GetItemWithError(d, kName) == cls.ptr();
    if (!held) PyErr_Clear();
    if (held)
      held_.Keep(HeldKey(d), pyx::HeldObject{cls});
    else
      held_.Release();
    if (cls.ptr() == cls_.ptr()) return;
    std::unordered_map<int64_t, size_t> byValue;
    for (size_t i = 0; i < detail::kNumKeys; ++i) {
      py::object member = py::getattr(cls, detail::kKeys[i].name, py::none());
      if (member.is_none()) continue;
      if (std::optional<int64_t> v = ValueOf(member)) byValue.emplace(*v, i);
    }
    byValue_ = std::move(byValue);
    cls_ = std::move(cls);
  }

  // The run and the gate's dictionary's version (which no other dictionary is given): asked
  // twice per request, no longer than it needs.
  using Key = pyx::BasicMemoKey<2>;
  static Key HeldKey(PyObject* d_) {
    Key k = Key::Now();
    k.Dict(d_);
    return k;
  }

  py::object cls_;
  // `cls_` as the gate's dictionary held it, under that dictionary's version.
  pyx::Memo<pyx::HeldObject, Key> held_{"the request keys' class the gate holds (RequestKeys)", "kept-request-keys"};
  std::unordered_map<int64_t, size_t> byValue_;
};

// Leaked on purpose: lives until the process ends, never dropped after the interpreter.
KeyIndex& Index() {
  static KeyIndex* index = new KeyIndex();
  return *index;
}

template <size_t N>
void ServeByKey(const Target (&chain_)[N], std::optional<int64_t> v_, py::handle apir_,
                py::object& answer_) {
  if (!v_) {
    ServeFirstMatch(chain_, apir_, answer_);
    return;
  }
  if (const Target* t = Index().Find(*v_, chain_)) Serve(*t, apir_, answer_);
}

// The report of a failed request: UE_00273 with the exception's class, the key's name and
// the exception. Its own failure passes, with the request's exception as its context.
void Report(const py::error_already_set& e_, py::handle apir_) {
  try {
    py::object text = GateRef("_CoreWordingVault").attr("GetText")(GateRef("_ECoreWordingKey").attr("eLogMsg_ApiSigDecl_TID_005"));
    py::object keyName = apir_.attr("_hpK").attr("_hpKN");
    py::object msg = text.attr("format")(e_.type().attr("__name__"), keyName, e_.value());
    GateRef("_Mjournalface").attr("_LogErrorEC")(GateRef("_EFwErrorCode").attr("UE_00273"), msg);
  } catch (py::error_already_set& r) {
    if (e_.value()) PyException_SetContext(r.value().ptr(), e_.value().inc_ref().ptr());
    throw;
  }
}

}  // namespace

py::object _HMAIF(py::handle apir_) {
  py::object answer = py::none();
  try {
    py::object key = RecField(apir_, detail::ReqField::kKey);
    const std::optional<int64_t> v = KeyIndex::ValueOf(key);
    std::optional<bool> fast = v ? Index().FastFlag(key, *v) : std::nullopt;
    if (!fast) fast = pyx::Truth(Field(key, "_hpP"));
    if (*fast) {
      ServeByKey(kFastChain, v, apir_, answer);
    } else {
      ServeByKey(kMainChain, v, apir_, answer);
    }
  } catch (py::error_already_set& e) {
    // The front end's task exception and the host's non-error exceptions pass unchanged.
    if (!e.matches(PyExc_Exception) || e.matches(GateRef("ITaskException"))) throw;
    Report(e, apir_);
  }
  return answer;
}

void detail::CallDirect(void (*fn_)(py::handle), py::handle arg_) {
  try {
    fn_(arg_);
  } catch (py::error_already_set&) {
    throw;
  } catch (...) {
    pyx::SetCaughtError(pyx::CaughtWay::kDirectCall);
    throw py::error_already_set();
  }
}

}  // namespace qyr::gatecore

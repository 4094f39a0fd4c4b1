#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/rosterport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/basejournalhub.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalhub.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalroute.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journalterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/logs/faultjournal.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/qyrfault.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journalfaceport.hpp"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

namespace qyr {

namespace {
bool Echo() {
  static const bool echo = [] {
    const char* e = std::getenv("QYR_JOURNAL_ECHO");
    return e && *e == '1';
  }();
  return echo;
}
void Record(const char* source, const char* func, int32_t code, std::string_view msg) {
  if (Echo()) std::fprintf(stderr, "[%s.%s] %d %.*s\n", source, func, code, static_cast<int>(msg.size()), msg.data());
  JournalTap::Add(JournalReport{source, func, code, std::string(msg)});
}
void Rec(const char* func, _EFwErrorCode code, std::string_view msg) {
  Record("journalface", func, static_cast<int32_t>(code), msg);
}
}  // namespace

namespace journalface {

void OwnFunctions::Keep(py::handle module_, const char* name_) {
  PyObject* name = PyUnicode_InternFromString(name_);
  if (!name) throw py::error_already_set();
  py::object fn = module_.attr(name);  // by the interned name
  fns_.emplace_back(name, fn.release().ptr());
}

bool OwnFunctions::Holds(py::handle module_, PyObject* name_) const {
  PyObject* d = PyModule_Check(module_.ptr()) ? PyModule_GetDict(module_.ptr()) : nullptr;
  if (!d) return false;
  for (const auto& [n, fn] : fns_) {
    if (n != name_) continue;
    PyObject* now = PyDict_GetItemWithError(d, name_);
    if (!now && PyErr_Occurred()) PyErr_Clear();
    return now == fn;
  }
  return false;
}

OwnFunctions& OwnAppFunctions() {
  static auto* own = new OwnFunctions();  // never destroyed: read until the process ends
  return *own;
}
OwnFunctions& OwnRootFunctions() {
  static auto* own = new OwnFunctions();
  return *own;
}

}  // namespace journalface

namespace journalroute {

namespace {
// How deep the calling thread is in routing reports: a report made while one is being
// routed (by the manager or a sink on the way) is printed plainly, never routed again.
thread_local int tRouting = 0;

py::object Text(std::string_view s) {
  PyObject* o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
  if (!o) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(o);
}

}  // namespace

QYR_UNWIND_HANDLER void RouteReport(_ELogType lt_, std::string_view msg_, std::optional<_EFwErrorCode> code_,
                                    py::handle xcp_, std::string_view tb_) {
  if (!pyx::detail::PythonUsable()) return;
  PyGILState_STATE st = pyx::ExitSafe([] { return PyGILState_Ensure(); });
  // The caller's pending error (if any) stays as it was: the report neither shows nor
  // clears it.
  PyObject *et = nullptr, *ev = nullptr, *etb = nullptr;
  PyErr_Fetch(&et, &ev, &etb);
  struct Depth {
    Depth() { ++tRouting; }
    ~Depth() { --tRouting; }
  } depth;
  try {
    bool taken = false;
    if (tRouting == 1) {
      py::object hub = _AbsJournalHub::_sgltn();
      if (!hub.is_none() && py::isinstance<_JournalHub>(hub)) {
        py::object code = code_ ? pyx::EnumObject(*code_) : py::object(py::none());
        py::object xcp = xcp_ ? py::reinterpret_borrow<py::object>(xcp_) : py::object(py::none());
        py::object tb = tb_.empty() ? py::object(py::none()) : Text(tb_);
        taken = hub.cast<_JournalHub&>()._AddRuntimeLog(lt_, Text(msg_), code, xcp, tb);
      }
    }
    if (!taken) {
      // No log manager (before it is made, after it ended, in a child), or a report made
      // while one is routed: the plain logging front prints it. An exception goes with
      // its type and text, as the front has no exception variant.
      std::string msg(msg_);
      if (xcp_ && !xcp_.is_none())
        msg += " | " + std::string(Py_TYPE(xcp_.ptr())->tp_name) + ": " + pyx::Str(xcp_);
      PrintPlainReport(lt_, msg, code_);
    }
#if defined(__GLIBCXX__)
  } catch (abi::__forced_unwind&) {
    pyx::detail::StopEndedThread();
#endif
  } catch (...) {
    // A report never fails its caller.
  }
  if (PyErr_Occurred()) PyErr_Clear();
  PyErr_Restore(et, ev, etb);
  PyGILState_Release(st);
}

}  // namespace journalroute

namespace journalface {

using journalroute::RouteReport;

namespace {
// What a coded log does: its record, then its report as `type_`.
void RecRoute(const char* func_, _ELogType type_, _EFwErrorCode code_, std::string_view msg_) {
  Rec(func_, code_, msg_);
  RouteReport(type_, msg_, code_);
}
}  // namespace

void _LogErrorEC(_EFwErrorCode code, std::string_view msg) { RecRoute("_LogErrorEC", _ELogType::ERR, code, msg); }
void _LogFatalEC(_EFwErrorCode code, std::string_view msg) { RecRoute("_LogFatalEC", _ELogType::FTL, code, msg); }
void _LogBadUseEC(_EFwErrorCode code, std::string_view msg) { RecRoute("_LogBadUseEC", _ELogType::FTL_BU, code, msg); }
void _LogImplErrorEC(_EFwErrorCode code, std::string_view msg) { RecRoute("_LogImplErrorEC", _ELogType::FTL_IE, code, msg); }
void _LogNotSupportedEC(_EFwErrorCode code, std::string_view msg) { Rec("_LogNotSupportedEC", code, msg); }
void _LogSysErrorEC(_EFwErrorCode code, std::string_view msg) { RecRoute("_LogSysErrorEC", _ELogType::FTL_SOE, code, msg); }
void _LogSysExceptionEC(_EFwErrorCode code, std::string_view msg, py::handle xcp, std::string_view tb) {
  std::string text(msg);
  if (xcp) text += " | " + std::string(Py_TYPE(xcp.ptr())->tp_name) + ": " + pyx::Str(xcp);
  if (!tb.empty()) text += " | " + std::string(tb);
  Rec("_LogSysExceptionEC", code, text);
  RouteReport(_ELogType::FTL_SOX, msg, code, xcp, tb);
}
void _LogWarning(std::string_view msg) {
  Record("journalface", "_LogWarning", 0, msg);
  RouteReport(_ELogType::WNG, msg, std::nullopt);
}
void _LogInfo(std::string_view msg) {
  Record("journalface", "_LogInfo", 0, msg);
  RouteReport(_ELogType::INF, msg, std::nullopt);
}
std::string _GetFormattedTraceback() { return pyx::FormatCurrentException(); }
void _PrintException(py::handle xcp) {
  Record("journalface", "_PrintException", 0, xcp ? pyx::Str(xcp) : std::string());
}

void _XLogErrorEC(std::optional<_EFwErrorCode> code, std::string_view msg) {
  Record("journalface", "_XLogErrorEC", code ? static_cast<int32_t>(*code) : 0, msg);
  RouteReport(_ELogType::XERR, msg, code);
}
void _XLogWarning(std::string_view msg) {
  Record("journalface", "_XLogWarning", 0, msg);
  RouteReport(_ELogType::XWNG, msg, std::nullopt);
}
void _XLogFatalEC(_EFwErrorCode code, std::string_view msg) { Rec("_XLogFatalEC", code, msg); }
void _XLogDebug(std::string_view msg) { Record("journalface", "_XLogDebug", 0, msg); }

namespace {
// The name and id of the calling thread's framework task (none each without one), which
// the log manager gives an entry made for that task's request. Never raises.
std::pair<py::object, py::object> CurTaskNameAndID() {
  std::pair<py::object, py::object> none{py::none(), py::none()};
  if (!rosterport::TMgrInstalled()) return none;
  py::object tmgr = rosterport::TaskManager();
  if (tmgr.is_none()) return none;
  py::object task = pyx::ExitSafeCallMethod(tmgr, "_GetCurTask");
  py::object name = task && !task.is_none() ? pyx::ExitSafeAttr(task, "dtaskName") : py::object();
  py::object uid = name ? pyx::ExitSafeAttr(task, "dtaskUID") : py::object();
  if (!uid) {
    PyErr_Clear();
    return none;
  }
  return {name, uid};
}

// A fatal log made on request is made for the calling task, as the log manager's
// create-only request makes it, with the code `code` as given, and with its first impact,
// which its users lower later (`_UpdateErrorImpact`; a log without one refuses that).
py::object NewFatalLog(_ELogType lt, py::object code, std::string_view msg, _EErrorImpact impact) {
  py::object cls = faultjournal::_FatalLogClass();  // imports the log modules first
  auto [taskName, taskID] = CurTaskNameAndID();
  py::object log = cls(py::arg("logType_") = pyx::EnumObject(lt), py::arg("errCode_") = code,
                       py::arg("taskName_") = taskName, py::arg("taskID_") = taskID,
                       py::arg("shortMsg_") = py::str(std::string(msg)));
  static const pyx::Hop<_FaultJournal> valid("isValid"), set("_SetErrorImpact");
  if (hopkit::Truth(valid, log, [](_FaultJournal& f) { return f.isValid(); })) {
    if (_FaultJournal* f = set.Native(log)) f->_SetErrorImpact(pyx::EnumObject(impact), py::none());
    else pyx::Attr(log, set.name())(pyx::EnumObject(impact));
  }
  return log;
}
}  // namespace

py::object _CreateLogImplErrorEC(_EFwErrorCode code, std::string_view msg) {
  Rec("_CreateLogImplErrorEC", code, msg);
  return NewFatalLog(_ELogType::FTL_IE, pyx::EnumObject(code), msg, _EErrorImpact::eByFatalError);
}

py::object _CreateLogFatalEC(bool bFwTask, _EFwErrorCode code, std::string_view msg, bool bDueToXCmdAbort) {
  Rec(bDueToXCmdAbort ? "_CreateLogFatalEC(abort)" : "_CreateLogFatalEC", code, msg);
  // The signed number, as the log manager stores a member: the task's failure record and
  // its log lines show that, never the member's raw value.
  return NewFatalLog(bFwTask ? _ELogType::FTL : _ELogType::XFTL, py::int_(toSInt(code)), msg,
                     bDueToXCmdAbort ? _EErrorImpact::eByAbortCmd : _EErrorImpact::eByFatalError);
}

namespace {
pyx::AnyThreadRef& CurrentXTaskErrorEntry() {
  static auto* slot = new pyx::AnyThreadRef();  // never destroyed: read until exit
  return *slot;
}
}  // namespace

void _SetCurrentXTaskErrorEntry(py::handle entry) {
  CurrentXTaskErrorEntry().exchange(entry.is_none() ? py::object() : py::reinterpret_borrow<py::object>(entry));
}

py::object _GetCurrentXTaskErrorEntry(py::handle uniqueID) {
  py::object entry = CurrentXTaskErrorEntry().get();
  if (entry.is_none()) return entry;
  static const pyx::Hop<_JournalItem> uid("uniqueID");
  py::object id = hopkit::Value(uid, entry, [](_JournalItem& e) { return e.uniqueID(); });
  int eq = PyObject_RichCompareBool(id.ptr(), uniqueID.ptr(), Py_EQ);
  if (eq < 0) throw py::error_already_set();
  return eq == 1 ? entry : py::object(py::none());
}

void _LogUnhandledQyrBaseXcpEC(_EFwErrorCode code, py::handle xcp) {
  Rec("_LogUnhandledQyrBaseXcpEC", code, xcp ? Py_TYPE(xcp.ptr())->tp_name : "");
  py::object x = xcp ? py::reinterpret_borrow<py::object>(xcp) : py::none();
  // A host exception (a join hands the one it caught) is reported as the runtime's wrapper of
  // it, with its traceback, as an escaped callback's is.
  if (PyExceptionInstance_Check(x.ptr()) && !qyrfault::IsRuntimeXcp(x)) {
    py::object tb = pyx::CallAttr(pyx::Import("traceback"), "format_exception"_n, x);
    x = qyrfault::WrapHostException(x, pyx::CallAttr(py::str(""), "join"_n, tb));
  }
  // The log manager makes it the calling task's fatal error, which keeps the exception (its
  // class, text and traceback) for the task's error record, its fatal line and the failure
  // it becomes. The request raises nothing into the caller.
  try {
    py::object hub = _AbsJournalHub::GetInstance();
    if (!hub.is_none()) {
      static const pyx::Hop<_JournalHub> addLog("_AddLog");
      if (_JournalHub* h = addLog.Native(hub)) {
        h->_AddLog(_JournalHub::Request{pyx::EnumObject(_ELogType::FTL_SOX), py::none(), pyx::EnumObject(code), py::none(),
                                        py::none(), x});
      } else {
        pyx::Attr(hub, addLog.name())(py::arg("logType_") = pyx::EnumObject(_ELogType::FTL_SOX),
                                      py::arg("errCode_") = pyx::EnumObject(code), py::arg("unhQyrBaseXcp_") = x);
      }
      return;
    }
  } catch (py::error_already_set& e) {
    // A report never fails its caller; the exception is printed below instead.
    if (!e.matches(PyExc_Exception)) throw;
  }
  // No log manager (not yet, or no more): a fatal line of the plain front with the exception.
  const std::string text = x.is_none() ? std::string() : pyx::Str(x);
  journalroute::PrintPlainReport(_ELogType::FTL, text, code);
}

bool _IsReleaseModeEnabled() { return plainjournalface::_IsReleaseModeEnabled(); }

namespace app {

namespace {

using Opt = _EJournalFaceOperationOption;

constexpr const char* kPlainFront = "qyrbelrte._qrte._raz.fwssys.fwcore.logging.plainjournalface";

py::object Hub() { return _AbsJournalHub::_sgltn(); }

void Tap(const char* func_, py::handle code_, py::handle msg_) {
  int32_t code = 0;
  if (PyLong_Check(code_.ptr())) {
    int overflow = 0;
    long v = PyLong_AsLongAndOverflow(code_.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) PyErr_Clear();
    else if (!overflow) code = static_cast<int32_t>(v);
  }
  Record("journalface", func_, code, msg_.is_none() ? std::string() : pyx::Str(msg_));
}

// The request of the calling task; true when a manager took it.
bool ToHub(_ELogType lt_, py::handle code_, py::handle msg_, py::handle xcp_ = py::none(), Opt opt_ = Opt::eDontCare) {
  py::object hub = Hub();
  if (hub.is_none()) return false;
  py::object xcp;
  // The manager in C++ while its class keeps the request entry (a subclass that takes the
  // request its own way is called through its Python method).
  static const pyx::Hop<_JournalHub> addLog("_AddLog");
  if (_JournalHub* h = addLog.Native(hub)) {
    _JournalHub::Request req{pyx::EnumObject(lt_), py::reinterpret_borrow<py::object>(msg_),
                             py::reinterpret_borrow<py::object>(code_), py::reinterpret_borrow<py::object>(xcp_),
                             py::none(), py::none()};
    xcp = h->_AddLog(req, pyx::EnumObject(opt_));
  } else {
    xcp = pyx::Attr(hub, addLog.name())(py::arg("logType_") = pyx::EnumObject(lt_), py::arg("msg_") = msg_,
                              py::arg("errCode_") = code_, py::arg("sysOpXcp_") = xcp_,
                              py::arg("journalFaceOpOption_") = pyx::EnumObject(opt_));
  }
  if (PyExceptionInstance_Check(xcp.ptr())) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(xcp.ptr())), xcp.ptr());
    throw py::error_already_set();
  }
  return true;
}

// The plain front's functions by name at each call (a test may replace one).
py::object Plain(const char* func_) { return pyx::ImportAttr(kPlainFront, func_); }

}  // namespace

void _XLogTrace(py::handle msg_) {
  Tap("_XLogTrace", py::none(), msg_);
  if (!ToHub(_ELogType::XTRC, py::none(), msg_)) Plain("_XLogTrace")(msg_);
}

void _XLogDebug(py::handle msg_) {
  Tap("_XLogDebug", py::none(), msg_);
  if (!ToHub(_ELogType::XDBG, py::none(), msg_)) Plain("_XLogDebug")(msg_);
}

void _XLogInfo(py::handle msg_, bool bAC_) {
  Tap("_XLogInfo", py::none(), msg_);
  if (!ToHub(_ELogType::XINF, py::none(), msg_)) Plain("_XLogInfo")(msg_, py::arg("bAC_") = bAC_);
}

void _XLogWarning(py::handle msg_, bool bAC_) {
  Tap("_XLogWarning", py::none(), msg_);
  if (!ToHub(_ELogType::XWNG, py::none(), msg_)) Plain("_XLogWarning")(msg_, py::arg("bAC_") = bAC_);
}

void _XLogErrorEC(py::handle errCode_, py::handle msg_, bool bECSM_) {
  Tap("_XLogErrorEC", errCode_, msg_);
  if (!ToHub(_ELogType::XERR, errCode_, msg_)) Plain("_XLogErrorEC")(errCode_, msg_, py::arg("bECSM_") = bECSM_);
}

void _XLogFatalEC(py::handle errCode_, py::handle msg_, bool bECSM_) {
  Tap("_XLogFatalEC", errCode_, msg_);
  if (!ToHub(_ELogType::XFTL, errCode_, msg_)) Plain("_XLogFatalEC")(errCode_, msg_, py::arg("bECSM_") = bECSM_);
}

void _XLogSysExceptionEC(py::handle errCode_, py::handle msg_, py::handle xcp_, bool bECSM_) {
  Tap("_XLogSysExceptionEC", errCode_, msg_);
  if (ToHub(_ELogType::XFTL_SOX, errCode_, msg_, xcp_)) return;
  // The plain front has no exception variant for the application: the exception's type and
  // text follow the message.
  py::object msg = py::reinterpret_borrow<py::object>(msg_);
  if (!xcp_.is_none()) {
    msg = py::str("{} ({}: {})").format(msg, pyx::Attr(py::type::handle_of(xcp_), "__name__"_n), py::str(xcp_));
  }
  Plain("_XLogFatalEC")(errCode_, msg, py::arg("bECSM_") = bECSM_);
}

void _SetXErrorEC(py::handle errCode_, py::handle msg_) {
  Tap("_SetXErrorEC", errCode_, msg_);
  if (!ToHub(_ELogType::XERR, errCode_, msg_, py::none(), Opt::eSetErrorOnly)) Plain("_XLogErrorEC")(errCode_, msg_);
}

void _SetXFatalErrorEC(py::handle errCode_, py::handle msg_) {
  Tap("_SetXFatalErrorEC", errCode_, msg_);
  if (!ToHub(_ELogType::XFTL, errCode_, msg_, py::none(), Opt::eSetErrorOnly)) Plain("_XLogFatalEC")(errCode_, msg_);
}

py::object _GetCurrentXTaskError() {
  py::object hub = Hub();
  static const pyx::Hop<_JournalHub> hop("_GetCurrentXTaskError");
  if (_JournalHub* h = hop.Native(hub)) return h->_GetCurrentXTaskError();
  return hub.is_none() ? hub : pyx::Attr(hub, hop.name())();
}

bool _ClearCurrentXTaskError() {
  py::object hub = Hub();
  static const pyx::Hop<_JournalHub> hop("_ClearCurrentXTaskError");
  if (_JournalHub* h = hop.Native(hub)) return h->_ClearCurrentXTaskError();
  return !hub.is_none() && pyx::Truth(pyx::Attr(hub, hop.name())());
}

}  // namespace app

namespace {
py::object ModuleFunction(const char* name_) {
  return pyx::Attr(pyx::Import("qyrbelrte._qrte._raz.fwssys.fwcore.logging.journalface"), name_);
}

// The errors and the types reach these calls through their port.
[[maybe_unused]] const bool kFacePortFilled = [] {
  auto& t = journalfaceport::Get();
  t.logErrorEC = &_LogErrorEC;
  t.logFatalEC = &_LogFatalEC;
  t.logImplErrorEC = &_LogImplErrorEC;
  t.logSysExceptionEC = &_LogSysExceptionEC;
  t.getFormattedTraceback = &_GetFormattedTraceback;
  t.createLogImplErrorEC = &_CreateLogImplErrorEC;
  t.getCurrentXTaskErrorEntry = &_GetCurrentXTaskErrorEntry;
  t.logUnhandledQyrBaseXcpEC = &_LogUnhandledQyrBaseXcpEC;
  t.moduleFunction = &ModuleFunction;
  return true;
}();
}  // namespace

}  // namespace journalface

}  // namespace qyr

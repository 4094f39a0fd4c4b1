/*
 * Exposes the plain logging front to Python: its log functions, the logging state, the first fatal
 * error and a system-exit exception class built at load. Most log functions turn their arguments
 * into Msg and ErrCode and hand them to a few shared cores in pjf::detail, differing in log type,
 * fatal flag and defaults. Finished lines take another way, through _PutLR, which records them for
 * the line tap and then calls the port's putRecord hook. The other runtime modules must be loaded
 * first, since the exception class and some default arguments are made from their objects.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include <pybind11/stl.h>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journalline.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journaltap.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/qyrfault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/pyx/pyxkit.hpp"

namespace {
using namespace qyr;
namespace pjf = qyr::plainjournalface;
using pjf::detail::ErrCode;
using pjf::detail::Msg;

using pyx::Truth;

// The system-exit exception of the plain logging front, derived from the runtime fault.
py::object MakeVSystemExitClass(const std::string& module_) {
  py::object fault = qyrfault::_QyrFault();
  // The class is made at run time as a Python subclass of the fault class, so the statements below
  // attach its methods and properties one by one.
  py::object cls = qyrfault::MakeSubclass("_VSystemExit", fault, module_);
  // Own fields in the exception's C++ state: unique id and error code.
  constexpr size_t kU = 0, kC = 1;
  auto own = [](py::handle self, size_t i) -> pyx::AnyThreadRef& { return qyrfault::State(self)->own[i]; };
  pyx::DefMethod(cls, "__init__", [](py::handle self, py::object uniqueID_, py::object xcpMsg_, py::object errCode_) {
    auto st = qyrfault::EnsureState(self);
    // exchange replaces whatever the slot held, so a second __init__ on the same object overwrites
    // the earlier code and id.
    st->own[kC].exchange(errCode_);
    st->own[kU].exchange(uniqueID_);
    qyrfault::FaultInit(self, pyx::EnumObject(_EQyrXcpType::eVSystemExitException), xcpMsg_, py::none(), py::none());
  }, py::arg("uniqueID_"), py::arg("xcpMsg_"), py::arg("errCode_") = py::none());
  pyx::DefMethod(cls, "CleanUp", [own, fault](py::handle self) {
    // The unique id doubles as the mark of a live exception: once it is None, a repeated CleanUp
    // returns before it reaches the base class.
    if (own(self, kU).get().is_none()) return;
    own(self, kC).reset();
    own(self, kU).reset();
    // Taken from the fault class and called with self, as super().CleanUp() would do; a lookup on
    // self would find this method again.
    pyx::Attr(fault, "CleanUp"_n)(self);
  });
  pyx::DefProperty(cls, "errorCode", [own](py::handle self) { return own(self, kC).get(); });
  pyx::DefProperty(cls, "_uniqueID", [own](py::handle self) { return own(self, kU).get(); });
  pyx::DefMethod(cls, "_ToString", [](py::handle self) -> py::object {
    // Without an xcpType there is no text and the result is None. With compact name K, id 7 and
    // short message "disk full" the text is "[K][7] disk full".
    py::object kind = pyx::Attr(self, "xcpType"_n);
    if (kind.is_none()) return py::none();
    // Filled by the host: the message stays as it is, also when it is no valid UTF-8.
    return py::str("[{}][{}] {}").format(pyx::Attr(kind, "compactName"_n), pyx::Attr(self, "uniqueID"_n), pyx::Attr(self, "shortMessage"_n));
  });
  pyx::DefMethod(cls, "_Clone", [own](py::handle self) -> py::object {
    if (pyx::Attr(self, "xcpType"_n).is_none()) return py::none();
    // Goes through the object's own __class__, so a subclass is cloned as itself; its constructor
    // must accept these three positional arguments.
    py::object c = pyx::Attr(self, "__class__"_n)(pyx::Attr(self, "uniqueID"_n), pyx::Attr(self, "message"_n), own(self, kC).get());
    // A copy that came out without an xcpType is cleaned up and dropped, so callers of _Clone must
    // be ready for None.
    if (pyx::Attr(c, "xcpType"_n).is_none()) {
      hopkit::CleanUp(c);
      return py::none();
    }
    return c;
  });
  pyx::DefClassMethod(cls, "RaiseException", [](py::object cls_, py::object uniqueID_, py::object xcpMsg_,
                                                py::object errCode_) {
    // With the system-exit mode off this returns silently, so the code after a RaiseException call
    // must be able to carry on.
    if (!_VLoggingImpl::_GetInstance()->_isVSystemExistEnabled()) return;
    // cls_ is the class on which the method was called, so a subclass raises its own type.
    py::object xcp = cls_(uniqueID_, xcpMsg_, py::arg("errCode_") = errCode_);
    _LogUtil::_RaiseException(xcp);
  }, py::arg("cls"), py::arg("uniqueID_"), py::arg("xcpMsg_"), py::arg("errCode_") = py::none());
  // Handed to the C++ side only now, when all methods and properties are attached.
  pjf::detail::SetVSystemExitClass(cls);
  return cls;
}

// The value of a member for the line tap, or `none_` for what is no member.
template <class E>
int32_t TapMember(py::handle o, int32_t none_) {
  py::detail::make_caster<E> c;
  // The null test comes first so that the caster is not given an empty handle. Passing false rules
  // out implicit conversions, and a failed load yields none_ instead of throwing.
  if (!o || !c.load(o, false)) return none_;
  return static_cast<int32_t>(static_cast<E>(c));
}

// Records a line for the tap, then passes it to the output hook.
void PutLRPy(py::handle lrec_, py::handle color_, py::handle logType_) {
  {
    // The surrounding block ends the life of the text and of the extra record reference before the
    // hook is called.
    std::string text;
    py::detail::make_caster<std::shared_ptr<_JournalLine>> rc;
    if (lrec_ && rc.load(lrec_, false)) {
      // A ready record goes with its own text, colour and type.
      auto rec = static_cast<std::shared_ptr<_JournalLine>>(rc);
      text = pjf::detail::TextForm(rec->RecText());
      py::object c = rec->_recColor(), t = rec->_recType();
      // For a ready record the tap ignores color_ and logType_, though the hook below still
      // receives them. A colour that is no member is recorded as -1, a type as 0.
      pjf::detail::TapAdd(text, TapMember<_EColorCode>(c, -1), TapMember<_ELRType>(t, 0));
    } else {
      // A null handle or None is recorded as a line with empty text.
      if (lrec_ && !lrec_.is_none()) text = pjf::detail::TextForm(lrec_);
      pjf::detail::TapAdd(text, TapMember<_EColorCode>(color_, -1), TapMember<_ELRType>(logType_, 0));
    }
  }
  // The hook gets the original handles, not the text made for the tap. While no hook is set, the
  // line goes no further than the tap.
  if (auto put = plainjournalport::Get().putRecord) put(lrec_, color_, logType_);
}

// None becomes an empty optional. Anything else must fit a 64-bit signed integer: a str or 2**63
// makes the cast throw, which Python sees as a RuntimeError.
std::optional<int64_t> OptInt(py::handle o) {
  if (o.is_none()) return std::nullopt;
  return o.cast<int64_t>();
}


// The `isInject` of a deputy command as the value of eInject (1) or not (0).
int DepInjValue(py::handle cmd) {
  py::object isInject = py::getattr(cmd, "isInject"_n, py::none());
  // An isInject that is present and not None decides alone; the numeric value is then not looked
  // at.
  if (!isInject.is_none()) return Truth(isInject) ? 1 : 0;
  // An enum member supplies its value, while a bare integer has no such attribute and stands for
  // itself.
  py::object v = py::getattr(cmd, "value"_n, py::reinterpret_borrow<py::object>(cmd));
  // The integer 1 gives 1 and 2 gives 0. True also gives 0: bool is a subclass of int in Python,
  // so it has to be ruled out by its own check. The cast comes last because it would throw on a
  // value that is no integer.
  return (PyLong_Check(v.ptr()) && !PyBool_Check(cmd.ptr()) && v.cast<long long>() == 1) ? 1 : 0;
}

// Common path of the log functions that take no error code, hence the default-built ErrCode.
void Print(_ELogType lt, py::handle msg, bool bForce = false) {
  pjf::detail::VPrintCore(lt, Msg::FromPy(msg), ErrCode(), false, bForce, false, true);
}

}  // namespace

PYBIND11_MODULE(plainjournalface, m) {
  // Names bound at load.
  py::module_ ec = pyx::RuntimeModule("fwssys.fwerrh.corefaultnumbers");
  py::module_ vault = pyx::RuntimeModule("fwtdb.corewordingvault");
  py::module_ line = pyx::RuntimeModule("fwssys.fwcore.logrd.journalline");
  py::module_ envoy = pyx::RuntimeModule("fwssys.fwcore.logrd.journalrelayenvoy");
  py::module_ fault = pyx::RuntimeModule("fwssys.fwerrh.qyrfault");
  py::module_ terms = pyx::RuntimeModule("fwssys.fwcore.logging.journalterms");
  // Re-exports the very objects of journalterms instead of making new ones, so identity and
  // isinstance checks agree whichever module a caller imports them from.
  for (const char* n : {"_ELogType", "_LogUniqueID", "_LogUtil", "_LogErrorCode", "_LogConfig"}) m.attr(n) = terms.attr(n);
  m.attr("_ELRType"_n) = line.attr("_ELRType"_n);
  m.attr("_EColorCode"_n) = line.attr("_EColorCode"_n);
  m.attr("_JournalRelayEnvoy"_n) = envoy.attr("_JournalRelayEnvoy"_n);
  try {
    py::module_ kinds = pyx::RuntimeModule("fwssys.fwcore.types.sharedkinds");
    for (const char* n : {"_CommonDefines", "_EDepInjCmd", "_SystemInfo"})
      if (py::hasattr(kinds, n)) m.attr(n) = kinds.attr(n);
  } catch (py::error_already_set& e) {
    // Only a failed import of sharedkinds is tolerated, and its names are then absent from this
    // module; any other exception stops the load. A single name missing from sharedkinds is
    // skipped in the loop.
    if (!e.matches(PyExc_ImportError)) throw;
  }
  pyx::ShareAttr(m, ec, "_EFwErrorCode");
  m.attr("_EQyrXcpType"_n) = fault.attr("_EQyrXcpType"_n);
  m.attr("_QyrFault"_n) = fault.attr("_QyrFault"_n);
  pyx::ShareAttr(m, vault, "_ECoreWordingKey");
  m.attr("_CoreWordingVault"_n) = vault.attr("_CoreWordingVault"_n);
  m.attr("_PyCounter"_n) = py::module_::import("collections").attr("Counter"_n);

  // Default arguments are converted and stored when a function is defined, so these two members
  // must exist before _PutLR is bound.
  py::object colorNone = line.attr("_EColorCode"_n).attr("NONE"_n);
  py::object lrFree = line.attr("_ELRType"_n).attr("LR_FREE"_n);

  m.def("_PutLR", [](py::object lrec_, py::object color_, py::object logType_) {
    PutLRPy(lrec_, color_, logType_);
  }, py::arg("lrec_"), py::arg("color_") = colorNone, py::arg("logType_") = lrFree);

  // ToString may yield None, but Python demands a str from __str__, so that binding falls back to
  // an empty text.
  py::class_<_VFatalError, std::shared_ptr<_VFatalError>>(m, "_VFatalError")
      .def(py::init([](py::object uniqueID_, py::object errMsg_, py::object errCode_) {
             return std::make_shared<_VFatalError>(OptInt(uniqueID_), qyr::pyx::TextOf(errMsg_), OptInt(errCode_));
           }),
           py::arg("uniqueID_"), py::arg("errMsg_"), py::arg("errCode_") = py::none())
      .def_property_readonly("uniqueID", &_VFatalError::uniqueID)
      .def_property_readonly("errorMessage", &_VFatalError::errorMessage)
      .def_property_readonly("errorCode", &_VFatalError::errorCode)
      .def("ToString", &_VFatalError::ToString)
      .def("__str__", [](const _VFatalError& f) { return f.ToString().value_or(std::string()); })
      .def("CleanUp", &_VFatalError::CleanUp);

  m.attr("_VSystemExit"_n) = MakeVSystemExitClass(m.attr("__name__"_n).cast<std::string>());

  // With shared_ptr as the holder, a reference kept in Python shares ownership and keeps the
  // instance alive.
  py::class_<_VLoggingImpl, std::shared_ptr<_VLoggingImpl>>(m, "_VLoggingImpl")
      .def(py::init(&_VLoggingImpl::_Create))
      .def_property_readonly("firstFatalError", &_VLoggingImpl::firstFatalError)
      .def("CleanUp", &_VLoggingImpl::CleanUp)
      .def_property_readonly("_isVSystemExistEnabled", &_VLoggingImpl::_isVSystemExistEnabled)
      .def_property_readonly("_counter", &_VLoggingImpl::_counter)
      .def("_UpdateCounter", &_VLoggingImpl::_UpdateCounter, py::arg("logTypeGrpID_"))
      .def("_SetFirstFatalError",
           [](_VLoggingImpl& self, py::object uniqueID_, py::object errMsg_, py::object errCode_) {
             self._SetFirstFatalError(OptInt(uniqueID_), qyr::pyx::TextOf(errMsg_), OptInt(errCode_));
           },
           py::arg("uniqueID_"), py::arg("errMsg_"), py::arg("errCode_") = py::none())
      .def("_SetVSystemExitStatus", &_VLoggingImpl::_SetVSystemExitStatus, py::arg("bVSysExitEnabled_"))
      .def("_ClearLogHistory", &_VLoggingImpl::_ClearLogHistory)
      .def_static("_IsReleaseModeEnabled", &_VLoggingImpl::_IsReleaseModeEnabled)
      .def_static("_IsLogLevelEnabled", &_VLoggingImpl::_IsLogLevelEnabled, py::arg("logType_"))
      .def_static("_IsSilentFwLogLevel", &_VLoggingImpl::_IsSilentFwLogLevel)
      .def_static("_GetInstance", &_VLoggingImpl::_GetInstance, py::arg("bCreate_") = true)
      .def_static("_HMDivCE", &_VLoggingImpl::_HMDivCE)
      .def_static("_HMDivCG", &_VLoggingImpl::_HMDivCG, py::arg("rs_"))
      .def_static("_DepInjection",
                  [](py::object dinjCmd_, bool bSM_) { _VLoggingImpl::_DepInjection(DepInjValue(dinjCmd_), bSM_); },
                  py::arg("dinjCmd_"), py::arg("bSM_"))
      .def_property_readonly_static("_VLOG_PFX", [](py::object) { return _VLoggingImpl::_VLOG_PFX(); });

  m.def("_IsReleaseModeEnabled", &pjf::_IsReleaseModeEnabled);
  m.def("_LogNewline", &pjf::_LogNewline);
  m.def("_LogFree", [](py::object msg_, py::object bPFX_) {
    pjf::detail::LogFreeCore(Msg::FromPy(msg_), Truth(bPFX_));
  }, py::arg("msg_"), py::arg("bPFX_") = true);

  m.def("_XLogTrace", [](py::object msg_) { Print(_ELogType::XTRC, msg_); }, py::arg("msg_"));
  m.def("_XLogDebug", [](py::object msg_) { Print(_ELogType::XDBG, msg_); }, py::arg("msg_"));
  m.def("_LogInfo", [](py::object msg_) { Print(_ELogType::INF, msg_); }, py::arg("msg_"));
  m.def("_XLogInfo", [](py::object msg_, bool bAC_) {
    // Falls back to the plain type only when the framework level is silent and bAC_ is false.
    // Silent with bAC_ False prints as INF, silent with bAC_ True as XINF, and when not silent it
    // is XINF either way.
    Print((!bAC_ && _VLoggingImpl::_IsSilentFwLogLevel()) ? _ELogType::INF : _ELogType::XINF, msg_);
  }, py::arg("msg_"), py::arg("bAC_") = false);
  m.def("_LogKPI", [](py::object msg_, bool bForce_) { Print(_ELogType::KPI, msg_, bForce_); },
        py::arg("msg_"), py::arg("bForce_") = false);
  m.def("_LogUrgentWarning", [](py::object msg_, bool bForce_) { Print(_ELogType::WNG_URGENT, msg_, bForce_); },
        py::arg("msg_"), py::arg("bForce_") = false);
  m.def("_LogWarning", [](py::object msg_, bool bForce_) { Print(_ELogType::WNG, msg_, bForce_); },
        py::arg("msg_"), py::arg("bForce_") = false);
  m.def("_XLogWarning", [](py::object msg_, bool bAC_) {
    // Same choice as in _XLogInfo, between WNG and XWNG.
    Print((!bAC_ && _VLoggingImpl::_IsSilentFwLogLevel()) ? _ELogType::WNG : _ELogType::XWNG, msg_);
  }, py::arg("msg_"), py::arg("bAC_") = false);

  // Defines one Python function per call. The inner lambda keeps the bare name pointer for as long
  // as the module function exists, so callers must pass string literals; the buffer of a temporary
  // string would dangle. m is used only while loading, which makes its capture by reference
  // sufficient.
  auto fwEC = [&m](const char* name, bool fatal) {
    m.def(name, [name, fatal](py::object errCode_, py::object msg_) {
      pjf::detail::LogECCore(name, fatal, ErrCode::FromPy(errCode_), Msg::FromPy(msg_), true);
    }, py::arg("errCode_"), py::arg("msg_") = py::none());
  };
  // Chooses by log type instead of a fatal flag. Without withECSM the Python function has no
  // bECSM_ parameter, so passing that keyword raises a TypeError and the core gets false.
  auto apiEC = [&m](const char* name, _ELogType lt, bool withECSM) {
    if (withECSM) {
      m.def(name, [lt](py::object errCode_, py::object msg_, bool bECSM_) {
        pjf::detail::XLogECCore(lt, ErrCode::FromPy(errCode_), Msg::FromPy(msg_), bECSM_, true);
      }, py::arg("errCode_"), py::arg("msg_") = py::none(), py::arg("bECSM_") = false);
    } else {
      m.def(name, [lt](py::object errCode_, py::object msg_) {
        pjf::detail::XLogECCore(lt, ErrCode::FromPy(errCode_), Msg::FromPy(msg_), false, true);
      }, py::arg("errCode_"), py::arg("msg_") = py::none());
    }
  };
  // The flag given to fwEC decides whether the report is fatal. The five names registered with
  // true share all other settings, so the name passed along is what tells them apart in LogECCore.
  fwEC("_LogErrorEC", false);
  apiEC("_XLogErrorEC", _ELogType::XERR, true);
  fwEC("_LogNotSupportedEC", false);
  apiEC("_XLogNotSupportedEC", _ELogType::XERR_NSY, false);
  fwEC("_LogFatalEC", true);
  apiEC("_XLogFatalEC", _ELogType::XFTL, true);
  fwEC("_LogBadUseEC", true);
  fwEC("_LogImplErrorEC", true);
  fwEC("_LogNotImplementedEC", true);
  fwEC("_LogSysErrorEC", true);
  // Bound by hand because it accepts a bECSM_ argument that fwEC does not offer; the value is
  // ignored, so True and False act alike.
  m.def("_LogSysExceptionEC", [](py::object errCode_, py::object msg_, py::object /*bECSM_*/) {
    pjf::detail::LogECCore("_LogSysExceptionEC", true, ErrCode::FromPy(errCode_), Msg::FromPy(msg_), true);
  }, py::arg("errCode_"), py::arg("msg_") = py::none(), py::arg("bECSM_") = false);

  m.def("_PrintException", [](py::object anyXcp_, bool bForce_) { pjf::_PrintException(anyXcp_, bForce_); },
        py::arg("anyXcp_"), py::arg("bForce_") = false);
  m.def("_GetFormattedTraceback", &pjf::_GetFormattedTraceback);
  m.def("_GetFirstFatalError", &pjf::_GetFirstFatalError);
  m.def("_IsVSystemExitEnabled", &pjf::_IsVSystemExitEnabled);
  m.def("_HMDivCE", &pjf::_HMDivCE);
  m.def("_LogOEC", [](py::object bFatal_, py::object errCode_) {
    const bool fatal = Truth(bFatal_);
    ErrCode code = ErrCode::FromPy(errCode_);
    // Recorded ahead of the core call, so the report is in the tap even if LogOECCore throws. The
    // flag and code are converted once and serve both steps.
    JournalTap::Add(JournalReport{"plainjournalface", fatal ? "_LogOEC(fatal)" : "_LogOEC(user)", code.TapValue(),
                                  std::string()});
    pjf::detail::LogOECCore(fatal, code, true);
  }, py::arg("bFatal_"), py::arg("errCode_"));
  m.def("_SetVSystemExitStatus", &pjf::_SetVSystemExitStatus, py::arg("bVSysExitEnabled_"));
  m.def("_ClearLogHistory", &pjf::_ClearLogHistory);
  m.def("_GetColor", &pjf::_GetColor, py::arg("logType_"));
  // errCode_ has no default here, so a caller without a code has to pass None explicitly.
  m.def("_VPrint", [](py::object logType_, py::object msg_, py::object errCode_, bool bForce_, bool bECSM_) {
    pjf::_VPrintPy(logType_, msg_, errCode_, bForce_, bECSM_);
  }, py::arg("logType_"), py::arg("msg_"), py::arg("errCode_"), py::arg("bForce_") = false, py::arg("bECSM_") = false);

  // Diagnostics: a bounded record of the lines put to the agent.
  m.def("_SetLineTap", &pjf::_SetLineTap, py::arg("bOn_"));
  m.def("_TakeLineTap", &pjf::_TakeLineTap);
}

/*
 * Exposes the C++ log manager to Python as an extension module. Loading it pulls in the sibling
 * modules and shares their names, then registers the class on top of its two bases. Creating an
 * instance takes two stages: a factory allocates the C++ object, then the init hook hands the
 * arguments to `Construct`. Later calls go to the C++ members, some through small lambdas that
 * merge or convert arguments.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalhub.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

namespace {
using namespace qyr;
using Hub = _JournalHub;
using PyH = PyAbsSlotsObjectT<Hub>;  // Python subclasses override the text form and clean-up hooks
}  // namespace

// The body runs at import time; an exception thrown in it reaches Python as an ImportError.
PYBIND11_MODULE(journalhub, m) {
  // The names the log manager works with, bound once: a module that lacks one fails to load.
  struct Binding {
    const char* module = nullptr;
    std::vector<const char*> names;
  };
  // One row per source module, handled top to bottom: the first imports journalterms once and
  // shares seven names from it.
  const Binding bindings[] = {
      {"qyrbelrte._qrte._raz.fwssys.fwcore.logging.journalterms",
       {"_GetCurThread", "_ELogLevel", "_ELogType", "_LogUtil", "_EErrorImpact", "_EJournalFaceOperationOption",
        "_LogErrorCode"}},
      {"qyrbelrte._qrte._raz.fwssys.fwcore.logging.journalitem", {"_JournalItem"}},
      {"qyrbelrte._qrte._raz.fwssys.fwcore.logging.basejournalhub", {"_AbsJournalHub"}},
      {"qyrbelrte._qrte._raz.fwssys.fwcore.logging.journalhubstore", {"_JournalHubStore"}},
      {"qyrbelrte._qrte._raz.fwssys.fwcore.logrd.journalline", {"_EColorCode"}},
      {"qyrbelrte._qrte._raz.fwssys.fwcore.base.clocktools", {"_KpiLogBook"}},
      {"qyrbelrte._qrte._raz.fwssys.fwcore.config.corebootsettings", {"_CoreBootSettings"}},
      {"qyrbelrte._qrte._raz.fwssys.fwcore.lc.runvitality", {"_ELcKpiID"}},
      {"qyrbelrte._qrte._raz.fwssys.fwcore.lc.vitalterms", {"_IVitalBroker"}},
      {"qyrbelrte._qrte._raz.fwssys.fwcore.ipc.tsk.jobkit", {"_AutoEnclosedThreadsBag"}},
      {"qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkinds", {"_CommonDefines", "_EDepInjCmd"}},
      {"qyrbelrte._qrte._raz.fwssys.fwerrh.corefaultnumbers", {"_EFwErrorCode"}},
      {"qyrbelrte._qrte._raz.fwssys.fwerrh.corefaultreporter", {"_CoreFaultReporter"}},
      {"qyrbelrte._qrte._raz.fwssys.fwerrh.logs.faultjournal", {"_FaultJournal", "_FatalLog"}},
      {"qyrbelrte._qrte._raz.fwssys.fwerrh.qyrfault", {"_QyrBaseException"}},
      {"qyrbelrte._qrte._raz.fwtdb.corewordingvault", {"_ECoreWordingKey", "_CoreWordingVault"}},
  };
  // Must stay ahead of the class registration: pybind11 refuses a class whose C++ bases are not
  // registered yet, and the rows include the modules named for `_CoreFaultReporter` and
  // `_AbsJournalHub`.
  for (const auto& b : bindings) {
    py::module_ mod = py::module_::import(b.module);
    for (const char* n : b.names) pyx::ShareAttr(m, mod, n);
  }
  py::module_ pjf = pyx::RuntimeModule("fwssys.fwcore.logging.plainjournalface");
  m.attr("plainjournalface") = pjf;
  // The attribute is read once, here: rebinding it later in plainjournalface does not change this
  // module's name.
  m.attr("_VSystemExit") = pjf.attr("_VSystemExit");

  // `_ToString` and `_CleanUp` are bound below with class-qualified calls, which skip virtual
  // dispatch: a Python override that calls `super()` would otherwise be sent back to itself
  // through `PyH`. The `_JournalHub__` prefix is Python's private-name mangling, so `self.__d`
  // inside a class named `_JournalHub` finds `_JournalHub__d`.
  py::class_<Hub, _CoreFaultReporter, _AbsJournalHub, PyH, std::shared_ptr<Hub>> hub(m, "_JournalHub");
  // The construction runs once the object exists: its first log line and its publication
  // need the object itself.
  hub.def(py::init([](py::object, py::object) { return new Hub(); }, [](py::object, py::object) { return new PyH(); }),
          py::arg("lcpxy_"), py::arg("startupCfg_"));
  // Takes the same two keywords as the `py::init` above, whose factories ignore both values; this
  // is where they are used.
  pyx::DefInit<pyx::EInitArgs::eAll>(
      hub,
      [](py::object self, py::object lcpxy_, py::object startupCfg_) {
        // The cast reaches the C++ object the factory made, while `self` goes along as the Python
        // object, which may be a subclass instance.
        self.cast<Hub&>().Construct(self, lcpxy_, startupCfg_);
      },
      py::arg("lcpxy_"), py::arg("startupCfg_"));

  // Callers spell the option's keyword both ways; the second spelling is keyword-only.
  hub.def("_AddLog",
          [](Hub& h, py::object logType_, py::object msg_, py::object errCode_, py::object sysOpXcp_,
             py::object xcpTraceback_, py::object unhQyrBaseXcp_, py::object journalFaceOpOption_,
             py::object journalfaceOpOption_) {
            // With `_AddLog(t, journalfaceOpOption_=x)` the first spelling arrives as None and the
            // second as x; with neither given, both are None. An eighth positional argument is a
            // TypeError.
            py::object opt =
                corefaultreporter::OperationOption(journalFaceOpOption_, journalfaceOpOption_, py::none(), "_AddLog");
            // The request is filled by position, so this order must match the fields of `Request`.
            // Omitted arguments arrive as None, not as null handles.
            return h._AddLog(Hub::Request{logType_, msg_, errCode_, sysOpXcp_, xcpTraceback_, unhQyrBaseXcp_}, opt);
          },
          py::arg("logType_"), py::arg("msg_") = py::none(), py::arg("errCode_") = py::none(),
          py::arg("sysOpXcp_") = py::none(), py::arg("xcpTraceback_") = py::none(),
          py::arg("unhQyrBaseXcp_") = py::none(), py::arg("journalFaceOpOption_") = py::none(), py::kw_only(),
          py::arg("journalfaceOpOption_") = py::none())
      .def("_GetCurrentXTaskError", &Hub::_GetCurrentXTaskError)
      .def("_GetCurrentXTaskErrorEntry", [](Hub& h, py::object uid) { return h._GetCurrentXTaskErrorEntry(uid); },
           py::arg("xuErrUniqueID_"))
      .def("_ClearCurrentXTaskError", &Hub::_ClearCurrentXTaskError)
      .def_property_readonly("isValid", &Hub::isValid)
      .def_property_readonly("_isReleaseModeEnabled", &Hub::_isReleaseModeEnabled)
      .def("_PrintSummary", [](Hub& h, py::object b) { h._PrintSummary(pyx::Truth(b)); }, py::arg("bLcCall_") = false)
      .def_static("_GetInstance", [](py::object lcpxy_, py::object startupCfg_) { return Hub::_GetInstance(lcpxy_, startupCfg_); },
                  py::arg("lcpxy_") = py::none(), py::arg("startupCfg_") = py::none())
      .def_static("_ClsDepInjection", [](py::object dinjCmd_) { Hub::_ClsDepInjection(dinjCmd_); }, py::arg("dinjCmd_"))
      .def("_ToString", [](Hub& h) { return h._JournalHub::_ToString(); })
      .def("_CleanUp", [](Hub& h) { h._JournalHub::_CleanUp(); })
      .def("_ClearLogHistory", &Hub::_ClearLogHistory)
      .def_property_readonly("_JournalHub__logLevel", &Hub::LogLevel)
      .def_property_readonly("_JournalHub__userLogLevel", &Hub::UserLogLevel)
      .def("_JournalHub__DoCleanUp", [](Hub& h, py::object b) { h.DoCleanUp(pyx::Truth(b)); },
           py::arg("bSkipVLogCleanup_") = false)
      .def_property_readonly("_JournalHub__d", &Hub::_data);
}

/*
 * Exposes the journal entry class _JournalItem to Python, with PyJournalItemT as the trampoline
 * for Python subclasses. Construction gathers nine Python arguments into one Item::Args, while
 * private fields and class-wide switches are published read-only under Python's mangled names.
 * Some public members, such as isClone, xrNumber and Clone, look up the protected hook on the
 * Python object instead of calling C++ directly, so that an override in a subclass takes effect.
 * Pickling saves the entry's state as a tuple and restores it into a bare entry.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journalitem.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalitem_bind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace {
using namespace qyr;
using Item = _JournalItem;
using Alias = PyJournalItemT<_JournalItem>;

// Maps a three-state switch to Python: an engaged false becomes False, an empty optional becomes
// None, so a reader can tell the two apart. Both arms are spelled py::object because the
// conditional operator needs one common type.
py::object Opt(std::optional<bool> v) { return v ? py::object(py::bool_(*v)) : py::object(py::none()); }


// EntryInit calls this with its nine arguments by position, and the py::arg list of the
// constructor binding must keep the same order. Since all nine are py::object, two swapped entries
// would still compile and fill the wrong fields.
Item::Args MakeArgs(py::object logType_, py::object taskName_, py::object taskID_, py::object shortMsg_,
                     py::object longMsg_, py::object cloneby_, py::object doSkipSetup_, py::object xrn_,
                     py::object bXTaskTask_) {
  Item::Args a;
  a.logType = std::move(logType_);
  a.taskName = std::move(taskName_);
  a.taskID = std::move(taskID_);
  a.shortMsg = std::move(shortMsg_);
  a.longMsg = std::move(longMsg_);
  a.cloneby = std::move(cloneby_);
  // The one argument settled as a plain flag at once; the others stay Python objects and are
  // moved, which spares a reference count round trip for each.
  a.doSkipSetup = pyx::Truth(doSkipSetup_);
  a.xrn = std::move(xrn_);
  // Stays an object although it looks like a flag: its default is None, and a conversion here
  // would make None and False the same.
  a.bXTaskTask = std::move(bXTaskTask_);
  return a;
}

// Name suffixes indexed by the numeric value of _EJournalSwitch, so their order must follow that
// enum. If kJournalSwitchCount grows without a new name here, the array still compiles but ends in
// null pointers, which the string concatenation in the module body cannot take.
const char* const kSwitchNames[kJournalSwitchCount] = {"UniqueID", "Timestamp",    "TaskName", "TaskID",
                                                      "FuncName", "FileName",     "LineNo",   "Callstack",
                                                      "RaisedByInfo", "EuNum", "ErrorImpact", "TExecPhase"};
}  // namespace

PYBIND11_MODULE(journalitem, m) {
  // Both bases of the class, _AbsSlotsObject and _IRDLogRP, have to be registered with pybind11
  // before the class_ line below, which throws on an unknown base. Imports therefore come first.
  pyx::ImportRuntime({"fwssys.fwerrh.corefaultnumbers", "fwtdb.corewordingvault", "fwssys.fwcore.ipc.tsk.jobkit",
                      "fwssys.fwcore.logrd.journalline", "fwssys.fwcore.logging.journalterms",
                      "fwssys.fwcore.logging.plainjournalface", "fwssys.fwcore.types.sharedkinds",
                      "fwssys.fwcore.types.sharedkindsplus"});

  // Naming Alias here makes pybind11 pick between the two factories of EntryInit: a direct
  // _JournalItem(...) gets a plain Item, an instance of a Python subclass gets the trampoline,
  // without which C++ calls would miss its overrides.
  py::class_<Item, Alias, _AbsSlotsObject, _IRDLogRP, std::shared_ptr<Item>> cls(m, "_JournalItem");
  // Only logType_ is mandatory. _JournalItem(t) reaches MakeArgs with False for doSkipSetup_ and
  // None for the seven other arguments.
  cls.def(EntryInit<Item, Alias>(&MakeArgs),
          py::arg("logType_"), py::arg("taskName_") = py::none(), py::arg("taskID_") = py::none(),
          py::arg("shortMsg_") = py::none(), py::arg("longMsg_") = py::none(), py::arg("cloneby_") = py::none(),
          py::arg("doSkipSetup_") = false, py::arg("xrn_") = py::none(), py::arg("bXTaskTask_") = py::none());

  // Class-wide flags and header switches, under their private (mangled) names.
  cls.def_property_readonly_static("_JournalItem__bLHE", [](py::object) { return Opt(Item::_isLogHighlightingEnabled()); });
  // The getter of a static property receives the class object, which is not needed here. The value
  // is fetched on each access, so a later change of the setting shows up in Python.
  cls.def_property_readonly_static("_JournalItem__bCOFE", [](py::object) { return Item::_IsCompactOutputFormatEnabled(); });
  // Two rounds over the same switch names: user 0 gives the fmttagIncl family, user 1 the
  // ufmttagIncl family. For user = 1 and i = 3 the attribute is _JournalItem__ufmttagInclTaskID,
  // and reading it calls Switch(true, ...) with the enum value 3.
  for (int user = 0; user < 2; ++user)
    for (int i = 0; i < kJournalSwitchCount; ++i) {
      std::string name = std::string(user ? "_JournalItem__ufmttagIncl" : "_JournalItem__fmttagIncl") + kSwitchNames[i];
      // Both counters are captured by value because the getter runs long after the loops have
      // ended. The name may be a local string, since pybind11 makes a Python attribute name of it
      // during this call.
      cls.def_property_readonly_static(name.c_str(), [user, i](py::object) {
        return Opt(Item::Switch(user == 1, static_cast<_EJournalSwitch>(i)));
      });
    }

  // The private fields, read-only, under their private (mangled) names.
  for (size_t i = 0; i < std::size(Item::kFieldNames); ++i)
    cls.def_property_readonly((std::string("_JournalItem") + Item::kFieldNames[i]).c_str(),
                              [i](const Item& e) { return e.Field(i); });
  // _journalLine needs the Python object as well as the C++ entry, so the getter takes self as a
  // py::object and casts it. The _journalLine property further down makes the same call.
  cls.def_property_readonly("_JournalItem__lr", [](py::object self) { return self.cast<Item&>()._journalLine(self); });

  // Public queries.
  cls.def_property_readonly("isValid", &Item::isValid)
      .def_property_readonly("isInvalid", &Item::isInvalid)
      .def_property_readonly("isFwApiLog", &Item::isFwApiLog)
      .def_property_readonly("isError", &Item::isError)
      .def_property_readonly("isUserError", &Item::isUserError)
      .def_property_readonly("isFatalError", &Item::isFatalError)
      .def_property_readonly("isKPI", &Item::isKPI)
      .def_property_readonly("isWarning", &Item::isWarning)
      .def_property_readonly("isFreeLog", &Item::isFreeLog)
      .def_property_readonly("isClone", [](py::object self) { return pyx::Attr(self, "_isClone"); })
      .def_property_readonly("isPendingResolution", [](py::object self) { return pyx::Attr(self, "_isPendingResolution"); })
      .def_property_readonly("hasErrorImpact", &Item::hasErrorImpact)
      .def_property_readonly("hasNoErrorImpact", &Item::hasNoErrorImpact)
      .def_property_readonly("hasNoImpactByFrcLinkage", &Item::hasNoImpactByFrcLinkage)
      .def_property_readonly("uniqueID", &Item::uniqueID)
      .def_property_readonly("logType", &Item::logType)
      .def_property_readonly("errorImpact", &Item::errorImpact)
      .def_property_readonly("header", &Item::GetHeader)
      .def_property_readonly("message", &Item::message)
      .def_property_readonly("shortMessage", &Item::shortMessage)
      .def_property_readonly("longMessage", &Item::longMessage)
      .def_property_readonly("dtaskName", &Item::dtaskName)
      .def_property_readonly("dtaskUID", &Item::dtaskUID)
      .def_property_readonly("lineNo", &Item::lineNo)
      .def_property_readonly("fileName", &Item::fileName)
      .def_property_readonly("filePath", &Item::filePath)
      .def_property_readonly("functionName", &Item::functionName)
      .def_property_readonly("timestampMS", &Item::timestampMS)
      .def_property_readonly("errorCode", &Item::errorCode)
      .def_property_readonly("xrNumber", [](py::object self) { return pyx::Attr(self, "_xrNumber"); })
      .def_property_readonly("taskXPhase", &Item::taskXPhase)
      .def_property_readonly("callstack", &Item::callstack);

  // Public operations.
  cls.def("IsMyTaskError", &Item::IsMyTaskError, py::arg("myTID_"))
      .def("IsForeignTaskError", &Item::IsForeignTaskError, py::arg("myTID_"))
      .def("Clone", [](py::object self) { return pyx::Attr(self, "_Clone")(); })
      .def_property_readonly("_recStr", [](py::object self) { return pyx::Attr(self, "ToString")(); })
      .def_property_readonly("_journalLine", [](py::object self) { return self.cast<Item&>()._journalLine(self); })
      .def("_CleanUpLE", &Item::_CleanUpLE)
      .def_static("_IsCompactOutputFormatEnabled", &Item::_IsCompactOutputFormatEnabled)
      .def_static("_ClsDepInjection",
                  [](py::object /*dinjCmd_*/, py::object bHLMode_, py::object bUserFmt_, py::object includeUniqueID_,
                     py::object includeTimestamp_, py::object includeTaskName_, py::object includeTaskID_,
                     py::object includeFuncName_, py::object includeFileName_, py::object includeLineNo_,
                     py::object includeCallstack_, py::object includeRaisedByInfo_, py::object includeEuNum_,
                     py::object includeErrImp_, py::object includeExecPhase_) {
                    // The command argument has no effect: whichever command is given, the settings
                    // are applied. The values go on by position, and the twelve include flags
                    // stand in the order of kSwitchNames; keep both lists and the py::arg names in
                    // step when a switch is added.
                    Item::_ClsDepInjection(bHLMode_, bUserFmt_, includeUniqueID_, includeTimestamp_,
                                            includeTaskName_, includeTaskID_, includeFuncName_, includeFileName_,
                                            includeLineNo_, includeCallstack_, includeRaisedByInfo_, includeEuNum_,
                                            includeErrImp_, includeExecPhase_);
                  },
                  py::arg("dinjCmd_"), py::arg("bHLMode_") = py::none(), py::arg("bUserFmt_") = false,
                  py::arg("includeUniqueID_") = true, py::arg("includeTimestamp_") = true,
                  py::arg("includeTaskName_") = false, py::arg("includeTaskID_") = false,
                  py::arg("includeFuncName_") = true, py::arg("includeFileName_") = true,
                  py::arg("includeLineNo_") = true, py::arg("includeCallstack_") = true,
                  py::arg("includeRaisedByInfo_") = true, py::arg("includeEuNum_") = py::none(),
                  py::arg("includeErrImp_") = py::none(), py::arg("includeExecPhase_") = py::none());

  // Protected queries and operations (hooks of the error and fatal entries).
  cls.def_property_readonly("_isClone", &Item::_isClone)
      .def_property_readonly("_isPendingResolution", &Item::_isPendingResolution)
      .def_property_readonly("_logTypeGrpID", &Item::_logTypeGrpID)
      .def_property_readonly("_xrNumber", &Item::_xrNumber)
      .def_property_readonly("_errorCode2String", &Item::_errorCode2String)
      .def_property_readonly("_causedBySystemException", &Item::_causedBySystemException)
      .def_property_readonly("_nestedLogXcp", &Item::_nestedLogXcp)
      .def_property_readonly("_taskInstance", &Item::_taskInstance)
      .def("_Clone", &Item::_Clone)
      .def("_SetCleanUpPermission", [](Item& e, py::object b) { e._SetCleanUpPermission(b); },
           py::arg("bCleanupPermitted_"))
      .def("_ForceCleanUp", &Item::_ForceCleanUp)
      .def("_Adapt",
           [](Item& e, py::object logType_, py::object shortMsg_, py::object uniqueID_, py::object bCleanupPermitted_,
              py::object eTaskExecPhaseID_, py::object taskName_, py::object taskID_) {
             // All seven arguments default to None and are passed on as they come, so leaving one
             // out and passing None are the same thing to _Adapt.
             e._Adapt(logType_, shortMsg_, uniqueID_, bCleanupPermitted_, eTaskExecPhaseID_, taskName_, taskID_);
           },
           py::arg("logType_") = py::none(), py::arg("shortMsg_") = py::none(), py::arg("uniqueID_") = py::none(),
           py::arg("bCleanupPermitted_") = py::none(), py::arg("eTaskExecPhaseID_") = py::none(),
           py::arg("taskName_") = py::none(), py::arg("taskID_") = py::none())
      .def("_JournalItem__GetHeader", [](Item& e, py::object /*bHighlight_*/) { return e.GetHeader(); },
           py::arg("bHighlight_") = false);

  // SaveState has to return a py::tuple, because pybind11 requires the type that the save side
  // returns to be the one that the restore side accepts.
  cls.def(py::pickle([](const Item& e) { return e.SaveState(); },
                     [](py::tuple state) {
                       // RestoreTag selects a constructor that takes no entry arguments, so
                       // MakeArgs is not involved and the contents come from RestoreState alone.
                       // The trampoline type is built even for a plain _JournalItem, because the
                       // same function also restores Python subclasses, which need it for their
                       // overrides.
                       auto* e = new Alias(Item::RestoreTag{});
                       e->RestoreState(state);
                       return e;
                     }));
}

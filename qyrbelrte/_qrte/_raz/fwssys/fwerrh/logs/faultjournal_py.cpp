/*
 * Makes the error log and fatal log entries usable from Python. Constructor arguments arrive as
 * Python objects and are packed by a lambda into the argument struct that the C++ constructor
 * reads; pickling goes through SaveState and RestoreState instead. The private fields appear as
 * read-only properties under the names Python's own name mangling would give them. Base modules
 * load first, and the finished fatal log class is handed to the C++ side last.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/logs/faultjournal.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalitem_bind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

namespace {
using namespace qyr;
using FJ = _FaultJournal;
using FL = _FatalLog;
using FJAlias = PyAbsSlotsObjectT<FJ>;
using FLAlias = PyAbsSlotsObjectT<FL>;

using pyx::Truth;

// Starts from the restore constructor, so none of the normal argument checks run before the saved
// fields go in. The object is built as the alias type, which pybind11 needs when the pickled
// object belongs to a Python subclass.
template <class T, class Alias>
T* Restored(py::tuple state) {
  auto* e = new Alias(_JournalItem::RestoreTag{});
  e->RestoreState(state);
  return e;
}
}  // namespace

PYBIND11_MODULE(faultjournal, m) {
  // pybind11 refuses a class whose C++ base is not registered yet, so these imports must stay
  // ahead of the class definitions.
  pyx::ImportRuntime({"fwssys.fwerrh.corefaultnumbers", "fwtdb.corewordingvault", "fwssys.fwcore.logging.journalitem",
                      "fwssys.fwcore.logging.plainjournalface"});

  auto fjArgs = [](py::object errLogType_, py::object errCode_, py::object taskName_, py::object taskID_,
                   py::object shortMsg_, py::object longMsg_, py::object cloneby_, py::object doSkipSetup_,
                   py::object xrn_) {
    // The order differs from the Python signature: the struct has xrn before doSkipSetup. The flag
    // passes through Truth, so Python callers may give any truth value.
    return FJ::FJArgs{errLogType_, errCode_, taskName_, taskID_, shortMsg_, longMsg_, cloneby_, xrn_,
                      Truth(doSkipSetup_)};
  };
  py::class_<FJ, FJAlias, _JournalItem, std::shared_ptr<FJ>> fj(m, "_FaultJournal");
  fj.def(EntryInit<FJ, FJAlias>(fjArgs),
         py::arg("errLogType_"), py::arg("errCode_") = py::none(), py::arg("taskName_") = py::none(),
         py::arg("taskID_") = py::none(), py::arg("shortMsg_") = py::none(), py::arg("longMsg_") = py::none(),
         py::arg("cloneby_") = py::none(), py::arg("doSkipSetup_") = false, py::arg("xrn_") = py::none())
      .def_property_readonly("isAnonymousError", &FJ::isAnonymousError)
      .def_property_readonly("_isShared", &FJ::_isShared)
      .def_property_readonly("_journalFaultEnclosedBy", &FJ::_journalFaultEnclosedBy)
      .def("_SetErrorImpact", [](FJ& e, py::object v, py::object m) { e._SetErrorImpact(v, m); },
           py::arg("eErrImpact_"), py::arg("mtxErrImpact_") = py::none())
      .def("_UpdateErrorImpact", [](FJ& e, py::object v) { e._UpdateErrorImpact(v); }, py::arg("eErrImpact_"))
      .def("_MakeClone", [](FJ& e, py::object ei, py::object ti) { e._MakeClone(ei, ti); }, py::arg("eErrorImpact_"),
           py::arg("tskInst_"))
      .def("_SetTaskInstance", [](FJ& e, py::object t, py::object b) { e._SetTaskInstance(t, Truth(b)); },
           py::arg("tskInst_"), py::arg("bAdaptTaskInfo_") = false)
      .def("_LockInstance", &FJ::_LockInstance)
      .def(py::pickle([](const FJ& e) { return e.SaveState(); }, &Restored<FJ, FJAlias>));
  // The index is captured by value and selects both name and field, so the name list must keep the
  // order of the field enumeration: index 1 gives _FaultJournal__ei.
  for (size_t i = 0; i < std::size(FJ::kFJFieldNames); ++i)
    fj.def_property_readonly((std::string("_FaultJournal") + FJ::kFJFieldNames[i]).c_str(),
                             [i](const FJ& e) { return e.FJField(i); });

  auto flArgs = [](py::object logType_, py::object errCode_, py::object taskName_, py::object taskID_,
                   py::object shortMsg_, py::object longMsg_, py::object qyrBaseXcp_, py::object cloneby_,
                   py::object xrn_) {
    return FL::FLArgs{logType_, errCode_, taskName_, taskID_, shortMsg_, longMsg_, qyrBaseXcp_, cloneby_, xrn_};
  };
  py::class_<FL, FLAlias, FJ, std::shared_ptr<FL>> fl(m, "_FatalLog");
  // _Clone receives the Python object itself, so CloneFL can name it as the clone's source.
  fl.def(EntryInit<FL, FLAlias>(flArgs),
         py::arg("logType_"), py::arg("errCode_") = py::none(), py::arg("taskName_") = py::none(),
         py::arg("taskID_") = py::none(), py::arg("shortMsg_") = py::none(), py::arg("longMsg_") = py::none(),
         py::arg("qyrBaseXcp_") = py::none(), py::arg("cloneby_") = py::none(), py::arg("xrn_") = py::none())
      .def("_Clone", [](py::object self, py::object b) { return self.cast<FL&>().CloneFL(Truth(b), self); },
           py::arg("bCalledByLogXcp_") = false)
      .def("_IsEqual", [](const FL& e, py::object rhs_) { return e._IsEqual(rhs_); }, py::arg("rhs_"))
      .def("_SetJournalFault", [](FL& e, py::object x) { e._SetJournalFault(x); }, py::arg("logXcp_"))
      .def(py::pickle([](const FL& e) { return e.SaveState(); }, &Restored<FL, FLAlias>));
  // These indexes count the fatal log's own fields, apart from those of its base: index 3 is
  // _FatalLog__bP.
  for (size_t i = 0; i < std::size(FL::kFLFieldNames); ++i)
    fl.def_property_readonly((std::string("_FatalLog") + FL::kFLFieldNames[i]).c_str(),
                             [i](const FL& e) { return e.FLField(i); });
  faultjournal::SetFatalLogClass(fl);
}

/*
 * Builds the Python extension module faultcatcher, which exposes the error bin, the foreign error
 * bin table and the error handler together with their two enumerations. Initialisation loads the
 * runtime modules first, then checks a few fixed texts, and after that registers the classes one
 * by one. Most bindings are thin: lambdas turn any Python object given as a flag into a bool by
 * its truth value, and missing text is passed through TextOrNone. Private fields are published
 * read-only through each class's Field method.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/faultcatcher.hpp"

#include <pybind11/stl.h>

#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace {
using namespace qyr;
using R = _EErrBinOpResult;
using CB = _EFaultCatcherCBID;
using namespace shortnames;

constexpr const char* kFaultcatcherModule = "qyrbelrte._qrte._raz.fwssys.fwerrh.faultcatcher";

// A read-only predicate of an integer enumeration member, computed from its value.
template <class E>
void Predicate(py::handle cls, const char* name, bool (*f)(E)) {
  // The function pointer is captured by value, so the property stays usable after this call has
  // returned. The number is read from the member's "value" at each access.
  pyx::DefProperty(cls, name, [f](py::handle self) { return f(static_cast<E>(pyx::IndexAsInt64(self.attr("value")))); });
}

// Read-only views of private fields under their mangled names.
template <class T, class Cls>
void Fields(Cls& cls, const char* prefix, std::initializer_list<const char*> names) {
  // Python rewrites self.__b inside class _PcErrorBin to _PcErrorBin__b, and this builds the same
  // name from prefix "_PcErrorBin" and "b". Field gets just the short "b". Capturing the bare
  // pointer is enough because the names passed in are string literals.
  for (const char* n : names) {
    cls.def_property_readonly((std::string(prefix) + "__" + n).c_str(), [n](const T& s) { return s.Field(n); });
  }
}

using pyx::TextOrNone;
}  // namespace

PYBIND11_MODULE(faultcatcher, m) {
  // Must come before the class_ calls: pybind11 raises an error for a class whose C++ base is not
  // registered yet, and _AbsSlotsObject and _VitalBrokerUser are not registered in this module.
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkinds", "fwssys.fwcore.types.sharedkindsplus",
                      "fwssys.fwerrh.corefaultnumbers", "fwtdb.corewordingvault", "fwssys.fwcore.base.generaltools",
                      "fwssys.fwcore.ipc.ipcp.lockkit", "fwssys.fwcore.logging.journalterms",
                      "fwssys.fwcore.logging.plainjournalface", "fwssys.fwcore.lc.vitalbrokeruser"});
  using namespace shortnames;
  _CoreWordingVault::CheckFixedText(K::ePreDefinedMethod_JobEmblem, "jobEmblem");
  _CoreWordingVault::CheckFixedText(K::ePreDefinedMethod_XRNumber, "xrNumber");
  _CoreWordingVault::CheckFixedText(K::ePreDefinedMethod_TaskError, "taskError");
  // Base class of both enumerations below; it can be fetched just after the import above.
  py::object fwIntEnum = pyx::RuntimeModule("fwssys.fwcore.types.sharedkinds").attr("_FwIntEnum");

  // ---- error bin -----------------------------------------------------------------------
  using Bin = _PcErrorBin;
  // The holder must be a shared_ptr because the table stores bins in a Python dict and casts them
  // back to std::shared_ptr<_PcErrorBin>.
  py::class_<Bin, _AbsSlotsObject, std::shared_ptr<Bin>> bin(m, "_PcErrorBin");
  // The enumeration is created on its own and then set as an attribute of the bin class; the
  // qualified name passed here matches that place. Its predicates use the errbinop functions that
  // the C++ side uses too, so both sides judge a result alike.
  py::object result = pyx::MakeListedEnum<_EErrBinOpResult_Members>(fwIntEnum, "_EErrBinOpResult", kFaultcatcherModule,
                                                                   {}, true, "_PcErrorBin._EErrBinOpResult");
  Predicate<R>(result, "isErrBinOpResultSuccess", errbinop::IsSuccess);
  Predicate<R>(result, "isErrBinOpResultFailed", errbinop::IsFailed);
  Predicate<R>(result, "isErrBinOpResultDuplicateInsertionError", errbinop::IsDuplicate);
  bin.attr("_EErrBinOpResult") = result;

  // The argument orders differ: the constructor takes the bin id second and the entry last, while
  // _IsRegistrableEE takes the entry second and the bin id last. The private name for
  // CheckOnPendingResolution is bound to ClearCurError, since the raw method expects the lock to
  // be held and the bin to be valid, and ClearCurError sees to both.
  bin.def(py::init([](O o, O b, O ma, O e) { return std::make_shared<Bin>(o, b, ma, e); }), py::arg("ownerTID_"),
          py::arg("binTID_"), py::arg("ma_"), py::arg("errorEntry_"))
      .def_static("_IsRegistrableEE", [](O o, O e, O b) { return Bin::_IsRegistrableEE(o, e, b); },
                  py::arg("ownerTID_"), py::arg("ee_"), py::arg("binTID_") = py::none())
      .def_property_readonly("isForeignBin", &Bin::isForeignBin)
      .def_property_readonly("ownerTaskID", &Bin::ownerTaskID)
      .def_property_readonly("binTaskID", &Bin::binTaskID)
      .def_property_readonly("firstFatalError", &Bin::firstFatalError)
      .def_property_readonly("currentError", &Bin::currentError)
      .def("SetCurrentError", [](Bin& s, O e, O f) { return s.SetCurrentError(e, pyx::Truth(f)); },
           py::arg("errorEntry_"), py::arg("bForce_") = false)
      .def("ClearCurError", &Bin::ClearCurError)
      .def("_PcErrorBin__CheckOnPendingResolution", &Bin::ClearCurError)
      .def("_ToString", [](Bin& s) { return TextOrNone(s.Text()); })
      .def("ToString", [](Bin& s) { return TextOrNone(s.Text()); })
      .def("_CleanUp", PYX_OWN(Bin, _CleanUp));
  // Each name listed needs a branch in _PcErrorBin::Field, whose last return hands out p_ for
  // anything it does not know.
  Fields<Bin>(bin, "_PcErrorBin", {"b", "ht", "bt", "ma", "f", "p"});

  // ---- foreign error bin table ---------------------------------------------------------
  using Tbl = _PcFEBinTable;
  py::class_<Tbl, _AbsSlotsObject, std::shared_ptr<Tbl>> tbl(m, "_PcFEBinTable");
  Fields<Tbl>(tbl, "_PcFEBinTable", {"t", "ht", "ma"});
  // GetAllPending defaults to fatal errors only, so a Python caller who also wants the entries
  // without impact by linkage must pass False.
  tbl.def(py::init([](O o, O ma) { return std::make_shared<Tbl>(o, ma); }), py::arg("ownerTID_"), py::arg("ma_"))
      .def_property_readonly("ownerTaskID", &Tbl::ownerTaskID)
      .def_property_readonly("feeBinTableSize", &Tbl::feeBinTableSize)
      .def_property_readonly("isEmpty", &Tbl::isEmpty)
      .def_property_readonly("_PcFEBinTable__isInvalid", pyx::Not(&Tbl::isValid))
      .def("AddForeginErrorEntry", [](Tbl& s, O e, O f) { return s.AddForeginErrorEntry(e, pyx::Truth(f)); },
           py::arg("fee_"), py::arg("bForce_") = false)
      .def("GetAllPending", [](Tbl& s, O f) { return s.GetAllPending(pyx::Truth(f)); },
           py::arg("bFatalErrorsOnly_") = true)
      .def("_ToString", [](Tbl& s) { return TextOrNone(s.Text()); })
      .def("ToString", [](Tbl& s) { return TextOrNone(s.Text()); })
      .def("_CleanUp", PYX_OWN(Tbl, _CleanUp));

  // ---- callback ids --------------------------------------------------------------------
  m.attr("_EFaultCatcherCBID") =
      pyx::MakeListedEnum<_EFaultCatcherCBID_Members>(fwIntEnum, "_EFaultCatcherCBID", kFaultcatcherModule);

  // ---- error handler -------------------------------------------------------------------
  using FC = _FaultCatcher;
  using PyFC = PyFaultCatcherT<>;
  // PyFC is the trampoline through which virtual calls made in C++ reach overrides in a Python
  // subclass.
  py::class_<FC, _VitalBrokerUser, PyFC, std::shared_ptr<FC>> fc(m, "_FaultCatcher");
  Fields<FC>(fc, "_FaultCatcher", {"ma", "md", "b", "fb"});
  // With two factories pybind11 uses the first for _FaultCatcher itself and the second for a
  // Python subclass, which needs the trampoline. ToString goes through the Python attribute
  // _ToString, so an override of _ToString also shapes the public text.
  fc.def(py::init([] { return new FC(); }, [] { return new PyFC(); }))
      // The handler's own callback (reached from an override through super()).
      .def("_ProcErrorHandlerCallback",
           [](FC& s, O, O cur, O lst) {
             // The qualified call switches off virtual dispatch. Without it, an override that
             // calls super() would be dispatched back to itself and recurse without end;
             // _ProcErrors and _ToString are bound the same way for that reason. The id passed by
             // the caller is ignored, and eAbortTaskDueToUnexpectedCall is always handed on.
             return s.FC::_ProcErrorHandlerCallback(CB::eAbortTaskDueToUnexpectedCall, cur, lst);
           },
           py::arg("cbID_"), py::arg("curFE_") = py::none(), py::arg("lstFFE_") = py::none())
      .def_property_readonly("_isForeignErrorListener", &FC::_isForeignErrorListener)
      .def_property_readonly("_curOwnError", &FC::_curOwnError)
      .def("_AddError", [](FC& s, O e) { return s._AddError(e); }, py::arg("euEEntry_"))
      .def("_ProcErrors", [](FC& s, O b) { return s.FC::_ProcErrors(pyx::Truth(b)); },
           py::arg("bCheckForFEOnly_") = false)
      .def("_ProcUnhandledXcp", [](FC& s, O x) { return s._ProcUnhandledXcp(x); }, py::arg("xcp_"))
      .def("_SetUpPcEH", [](FC& s, O ma) { s._SetUpPcEH(ma); }, py::arg("ma_"))
      .def("_ToString", [](FC& s) { return TextOrNone(s.FC::Text()); })
      .def("ToString", [](py::object self) { return self.attr("_ToString")(); })
      .def("_CleanUp", PYX_OWN(FC, _CleanUp));
  pyx::DefReadOnly(fc,
                   "__myJobEmblem", &FC::_myJobEmblem,
                   "__myUniqueName", &FC::_myUniqueName,
                   "__myXRNumber", &FC::_myXRNumber);
  // Bound under the mangled name, so that self.__SetOwnErrorEntry written inside a Python class
  // named _FaultCatcher resolves to it.
  fc.def("_FaultCatcher__SetOwnErrorEntry", [](FC& s, O e, O f) { return s._SetOwnErrorEntry(e, pyx::Truth(f)); },
           py::arg("ownErrorEntry_"), py::arg("bForceOperation_") = false);
}

/*
 * Publishes the two error record classes to Python. One template binds the constructor and the
 * notification entry for each class, since these differ by class; the other members are bound on
 * _CoreJobFault and reach _TaskErrorExtended by inheritance. The private fields and methods appear
 * under their mangled names.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/corejobfault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace {
using namespace qyr;
using namespace shortnames;

using pyx::TextOrNone;
py::object MutexOrNone(const std::shared_ptr<_Mutex>& m) { return m ? py::cast(m) : py::object(py::none()); }

// The members both record classes share; `_OnErrorNotification` is each class's own. A
// Python subclass supplies the object hooks through the trampoline.
template <class T, class Cls>
void BindRecord(Cls& cls) {
  // The second factory serves Python subclasses, whose object must be the trampoline type. The
  // qualified call s.T:: switches off virtual dispatch: calling the base class's method on an
  // extended record runs the base version, as Python expects, and not the extended one again.
  cls.def(py::init([](O ma, O emb, O cb) { return std::make_shared<T>(ma, emb, cb); },
                   [](O ma, O emb, O cb) { return std::make_shared<PyAbsSlotsObjectT<T>>(ma, emb, cb); }),
          py::arg("ma_"), py::arg("jobEmblem_"), py::arg("teCBIF_") = py::none())
      .def("_OnErrorNotification", [](T& s, O e) { return s.T::_OnErrorNotification(e); }, py::arg("errLog_"));
}
}  // namespace

PYBIND11_MODULE(corejobfault, m) {
  // Comes first because _AbsSlotsObject must be known to pybind11 before a class can name it as
  // its base.
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkindsplus", "fwssys.fwerrh.corefaultnumbers", "fwtdb.corewordingvault",
                      "fwssys.fwcore.base.generaltools", "fwssys.fwcore.base.coreinvocable",
                      "fwssys.fwcore.ipc.ipcp.lockkit", "fwssys.fwcore.logging.journalterms",
                      "fwssys.fwcore.logging.plainjournalface"});

  using F = _CoreJobFault;
  py::class_<F, _AbsSlotsObject, PyAbsSlotsObjectT<F>, std::shared_ptr<F>> rec(m, "_CoreJobFault");
  BindRecord<F>(rec);
  // Reading these error properties can change the record, as the queries drop a current error that
  // has lost its effect.
  rec.def_property_readonly("isErrorFree", &F::isErrorFree)
      .def_property_readonly("isUserError", &F::isUserError)
      .def_property_readonly("isFatalError", &F::isFatalError)
      .def_property_readonly("isNoImpactFatalErrorByFrcLinkage", &F::isNoImpactFatalErrorByFrcLinkage)
      .def_property_readonly("jobEmblem", &F::jobEmblem)
      .def_property_readonly("dtaskUID", &F::dtaskUID)
      .def_property_readonly("dtaskName", &F::dtaskName)
      .def_property_readonly("currentErrorUniqueID", &F::currentErrorUniqueID)
      .def_property_readonly("currentErrorShortMessage", &F::currentErrorShortMessage)
      .def_property_readonly("currentErrorCode", &F::currentErrorCode)
      .def("ClearError", &F::ClearError)
      .def_property_readonly("_apiMutex", [](const F& s) { return MutexOrNone(s._apiMutex()); })
      .def_property_readonly("_currentErrorEntry", &F::_currentErrorEntry)
      .def("_ToString", [](F& s) { return TextOrNone(s.Text()); })
      // The text form answers _ToString(), found by name so that an override applies.
      .def("ToString", [](O self) { return self.attr("_ToString"_n)(); })
      .def("_CleanUp", PYX_OWN(F, _CleanUp))
      .def("_PreCheckNotification", [](F& s, O e, O own) { return s._PreCheckNotification(e, pyx::Truth(own)); },
           py::arg("errLog_"), py::arg("bOwnError_") = true)
      .def("_CallOnTaskErrorIF", [](F& s, O e) { return s._CallOnTaskErrorIF(e); }, py::arg("errLog_"))
      .def_property_readonly("_CoreJobFault__msgPrefix", &F::_msgPrefix)
      .def("_CoreJobFault__IsFatalError", [](F& s, O b) { return s._IsFatalError(pyx::Truth(b)); },
           py::arg("bCheckNoImpactByFrcLinkage_") = false)
      .def("_CoreJobFault__ClearError", [](F& s, O b) { return s._ClearError(pyx::Truth(b)); }, py::arg("bOnCleanup_"))
      .def("_CoreJobFault__CheckResetCurError", &F::_CheckResetCurError);
  // Each getter keeps the pointer n, which stays valid because it points to a string literal.
  // "ma", for example, becomes _CoreJobFault__ma.
  for (const char* n : {"ma", "tb", "cbi", "cee"}) {
    rec.def_property_readonly((std::string("_CoreJobFault__") + n).c_str(), [n](const F& s) { return s.Field(n); });
  }

  using X = _TaskErrorExtended;
  // Registered after _CoreJobFault, which it names as its base.
  py::class_<X, F, PyAbsSlotsObjectT<X>, std::shared_ptr<X>> ext(m, "_TaskErrorExtended");
  // Gives the class its own constructor; an inherited one would create a _CoreJobFault instead of
  // an extended record.
  BindRecord<X>(ext);
}

/*
 * Builds the Python module that exposes error report processing. Its initialisation first imports
 * the modules it depends on, then creates the die exception class at run time and hands it to the
 * C++ side, and last binds `_CoreFaultReporter` with its target enumeration, its log type map and
 * its methods. The bound methods are thin: they settle Python arguments and forward to the C++
 * class, which holds the behaviour and the class-wide target.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/corefaultreporter.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/qyrfault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

namespace {
using namespace qyr;
namespace cd = qyr::corefaultreporter::detail;
using Rep = _CoreFaultReporter;
using Die = Rep::_EDieExceptionTarget;

// Folds a null handle and None into None, so callers need a single `is_none` test; the result owns
// its reference.
py::object Opt(py::handle h) { return (!h || h.is_none()) ? py::object(py::none()) : py::reinterpret_borrow<py::object>(h); }

void DefineDieException(py::module_& m) {
  py::object cls = qyrfault::MakeSubclass("_DieException", qyrfault::_QyrFault(), m.attr("__name__").cast<std::string>());
  pyx::DefMethod(cls, "__init__", &cd::DieInit, py::arg("enclLogXcp_") = py::none());
  pyx::DefProperty(cls, "shortMessage", &cd::DieShortMessage);
  pyx::DefProperty(cls, "_uniqueID", &cd::DieUniqueID);
  pyx::DefProperty(cls, "_taskID", &cd::DieTaskID);
  pyx::DefMethod(cls, "_ToString", &cd::DieToString);
  pyx::DefMethod(cls, "_CleanUp", &cd::DieCleanUp);
  // The name is spelled out already mangled: Python rewrites `__isInvalid` only inside a class
  // body, not for attributes set from C++.
  pyx::DefProperty(cls, "_DieException__isInvalid", &cd::DieIsInvalid);
  m.attr("_DieException") = cls;
  // The C++ accessors import this module at first use, so the class must be stored before
  // initialisation ends.
  cd::SetDieExceptionClass(cls);
}
}  // namespace

PYBIND11_MODULE(corefaultreporter, m) {
  // Imported for their side effects, the results being dropped. pybind11 refuses a class whose C++
  // base is not yet registered, so this loop must stay ahead of the class binding.
  for (const char* mod :
       {"qyrbelrte._qrte._raz.fwssys.fwerrh.corefaultnumbers", "qyrbelrte._qrte._raz.fwtdb.corewordingvault",
        "qyrbelrte._qrte._raz.fwssys.fwerrh.logs.faultjournal", "qyrbelrte._qrte._raz.fwssys.fwerrh.logs.journalfault",
        "qyrbelrte._qrte._raz.fwssys.fwcore.logging.plainjournalface", "qyrbelrte._qrte._raz.fwssys.fwerrh.qyrfault",
        "qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkinds", "qyrbelrte._qrte._raz.fwssys.fwcore.lc.vitalbrokeruser",
        "qyrbelrte._qrteg._rfwg.gatecore"})
    py::module_::import(mod);
  py::module_ terms = pyx::RuntimeModule("fwssys.fwcore.logging.journalterms");
  py::module_ jfm = pyx::RuntimeModule("fwssys.fwerrh.logs.journalfault");

  DefineDieException(m);

  py::class_<Rep, _VitalBrokerUser, PyAbsSlotsObjectT<Rep>, std::shared_ptr<Rep>> rp(m, "_CoreFaultReporter");
  const std::string mod = m.attr("__name__").cast<std::string>();
  py::object fwIntEnum = pyx::RuntimeModule("fwssys.fwcore.types.sharedkinds").attr("_FwIntEnum");
  // The numbers come from the C++ enumerators, but the list is written by hand: a new enumerator
  // must be added here as well.
  py::object target = pyx::MakeEnum(fwIntEnum, "_EDieExceptionTarget", mod,
                                    {{"eCoreHead", py::int_(static_cast<int>(Die::eCoreHead))},
                                     {"eRESERVED", py::int_(static_cast<int>(Die::eRESERVED))}},
                                    /*unique=*/true, "_CoreFaultReporter._EDieExceptionTarget");
  // Ties the Python members to the C++ type; the conversions in the static target property below
  // depend on it.
  pyx::RegisterEnum<Die>(target);
  rp.attr("_EDieExceptionTarget") = target;

  // Eight log types share six exception classes: XFTL uses the class of FTL, and XFTL_SOX that of
  // FTL_SOX.
  py::dict classMap;
  py::object LT = terms.attr("_ELogType");
  for (auto [lt, cls] : {std::pair{"FTL", "_JournalFaultFatal"}, {"FTL_BU", "_JournalFaultBadUse"},
                         {"FTL_IE", "_JournalFaultImplError"}, {"FTL_NIY", "_JournalFaultNotImplemented"},
                         {"FTL_SOE", "_JournalFaultSystemOpERR"}, {"FTL_SOX", "_JournalFaultSystemOpXCP"},
                         {"XFTL", "_JournalFaultFatal"}, {"XFTL_SOX", "_JournalFaultSystemOpXCP"}})
    classMap[LT.attr(lt)] = jfm.attr(cls);
  // Published as a read-only view; the dictionary beneath is not kept elsewhere, so Python code
  // cannot change the map by item assignment.
  rp.attr("_CoreFaultReporter__logXcpClassMap") = py::module_::import("types").attr("MappingProxyType")(classMap);

  // Callers spell the option's keyword both ways; the second spelling is keyword-only.
  py::object dontCare = terms.attr("_EJournalFaceOperationOption").attr("eDontCare");
  // The second factory serves Python subclasses, whose overrides need the trampoline object.
  // `_CleanUp` is called by its qualified name to bypass virtual dispatch; otherwise an override
  // calling `super()._CleanUp()` would land in itself again.
  rp.def(py::init([] { return new Rep(); }, [] { return new PyAbsSlotsObjectT<Rep>(); }))
      .def("_CleanUp", [](Rep& r) { r._CoreFaultReporter::_CleanUp(); })
      .def_static("_CreateFaultJournal",
                  [](py::object taskName_, py::object taskID_, py::object logTypeGrpID_, py::object logType_,
                     py::object shortMsg_, py::object longMsg_, py::object errCode_, py::object sysOpXcp_,
                     py::object xcpTraceback_, py::object xrn_) {
                    return Rep::_CreateFaultJournal(taskName_, taskID_, logTypeGrpID_, logType_, shortMsg_, longMsg_,
                                                  errCode_, sysOpXcp_, xcpTraceback_, xrn_);
                  },
                  py::arg("taskName_"), py::arg("taskID_"), py::arg("logTypeGrpID_"), py::arg("logType_"),
                  py::arg("shortMsg_") = py::none(), py::arg("longMsg_") = py::none(), py::arg("errCode_") = py::none(),
                  py::arg("sysOpXcp_") = py::none(), py::arg("xcpTraceback_") = py::none(), py::arg("xrn_") = py::none())
      .def("_RPSetUp", [](Rep& r, py::object data_) { return r._RPSetUp(data_); }, py::arg("data_"))
      .def("_RPProcessFaultJournal",
           [dontCare](Rep& r, py::object errLog_, py::object curPxyInfo_, py::object bXtLog_, py::object bUnh_,
                      py::object opt_, py::object alias_) {
             // With neither keyword the result is eDontCare; with only `journalfaceOpOption_=x` it
             // is x. Resolved first, so that a TypeError for naming both comes before any
             // processing.
             py::object opt = corefaultreporter::OperationOption(opt_, alias_, dontCare, "_RPProcessFaultJournal");
             // Flags go through Python's truth test, so 1 counts as true.
             return r._RPProcessFaultJournal(errLog_, curPxyInfo_, pyx::Truth(bXtLog_), pyx::Truth(bUnh_), opt);
           },
           py::arg("errLog_"), py::arg("curPxyInfo_"), py::arg("bXtLog_"), py::arg("bUnhandledQyrBaseXcp_") = false,
           py::arg("journalFaceOpOption_") = dontCare, py::kw_only(), py::arg("journalfaceOpOption_") = py::none())
      .def_property_readonly("_CoreFaultReporter__pd", &Rep::_data)
      .def_property_static(
          "_CoreFaultReporter__dieXcpTgt",
          [](py::object) -> py::object {
            // Tests whether a target is present, not its value: eCoreHead is 0 and still comes
            // back as a member. In the setter below, a value that fails the cast throws before the
            // stored target changes.
            auto t = Rep::DieXcpTarget();
            return t ? pyx::EnumObject(*t) : py::object(py::none());
          },
          [](py::object, py::object v) {
            // Tests and the deputies may put the class-wide target back; nothing else is stored.
            Rep::SetDieXcpTarget(Opt(v).is_none() ? std::nullopt : std::optional<Die>(v.cast<Die>()));
          });
}

/*
 * Builds the Python extension module for the lifecycle state: it creates the enumeration classes
 * at import and binds the pre-check result, the failure records, their manager and the state
 * object to their C++ types. The module body at the end imports the runtime modules first, because
 * base classes and enum bases must exist before the Bind functions use them, and then passes the
 * module to each of these in turn. Calls from Python arrive as plain objects and go through thin
 * lambdas to the C++ methods, while absent records, lists and texts come back as None. The bound
 * classes use shared_ptr holders, so Python and C++ can own the same object together.
 */
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitality.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logrd/lockview_py.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace {
using namespace qyr;

// An empty pointer becomes None. Otherwise Python shares ownership of the record, so a caller may
// keep it after the manager has let it go.
py::object OrNone(std::shared_ptr<_FrcRecord> rec) { return rec ? py::cast(rec) : py::none(); }

void BindFlags(py::module_& m, const std::string& modName, py::handle fwIntFlag) {
  using Ops = _EVitalityFlagOps;
  // The Python members are taken from the C++ table in its order, so a flag added to
  // vflag::kMembers appears here without a further edit.
  pyx::EnumMembers em;
  for (const auto& f : vflag::kMembers) em.emplace_back(f.name, py::int_(vflag::V(f.flag)));
  py::object cls = pyx::MakeEnum(fwIntFlag, "_EVitalityFlag", modName, em, true);
  // Ties the Python class to the C++ enum type. The flag operations ask pyx::EnumObject for a
  // member by that type alone, so they depend on this step.
  pyx::RegisterEnum<_EVitalityFlag>(cls);
  // The text form of a flag value is its name.
  pyx::DefProperty(cls, "compactName", [](py::handle self) -> py::object { return self.attr("name"_n); });

  const auto mask = py::arg("eLcBitMask_");
  const auto flag = py::arg("eLcBitFlag_");
  pyx::DefStatic(cls, "IsLcIdle", [](py::object m_) { return Ops::IsLcIdle(m_); }, mask);
  using F = _EVitalityFlag;
  // All eight families get a failed test, but only four of them get started and stopped tests.
  // IsLcIdle is bound apart from this table because it compares the whole mask and does not look
  // for one flag within it.
  const std::pair<const char*, F> tests[] = {
      {"IsLcStarted", F::ebfLcStarted},       {"IsTMgrStarted", F::ebfTMgrStarted},
      {"IsCoreHeadStarted", F::ebfCoreHeadStarted}, {"IsMainXTaskStarted", F::ebfMainXTaskStarted},
      {"IsLcStopped", F::ebfLcStopped},       {"IsTMgrStopped", F::ebfTMgrStopped},
      {"IsCoreHeadStopped", F::ebfCoreHeadStopped}, {"IsMainXTaskStopped", F::ebfMainXTaskStopped},
      {"IsLcFailed", F::ebfLcFailed},         {"IsTMgrFailed", F::ebfTMgrFailed},
      {"IsFwCompFailed", F::ebfFwCompFailed}, {"IsCoreHeadFailed", F::ebfCoreHeadFailed},
      {"IsUThreadFailed", F::ebfUThreadFailed}, {"IsXTaskFailed", F::ebfXTaskFailed},
      {"IsMainXTaskFailed", F::ebfMainXTaskFailed}, {"IsMiscCompFailed", F::ebfMiscCompFailed},
  };
  // The flag is copied into each lambda, since the table is a local that is gone once this
  // function returns, while the static methods live on with the class.
  for (const auto& [name, f] : tests)
    pyx::DefStatic(cls, name, [f = f](py::object m_) { return Ops::IsFlag(m_, f); }, mask);
  // Gives the ebfIdle member, so a mask that starts from this value answers true to IsLcIdle.
  pyx::DefStatic(cls, "LcDefaultMask", &Ops::LcDefaultMask);
  pyx::DefStatic(cls, "AddLcBitFlag", [](py::object m_, py::object f_) { return Ops::AddLcBitFlag(m_, f_); }, mask,
                 flag);
  pyx::DefStatic(cls, "RemoveLcBitFlag", [](py::object m_, py::object f_) { return Ops::RemoveLcBitFlag(m_, f_); },
                 mask, flag);
  pyx::DefStatic(cls, "IsLcBitFlagSet", [](py::object m_, py::object f_) { return Ops::IsLcBitFlagSet(m_, f_); },
                 mask, flag);
  pyx::DefStatic(cls, "IsLcBitMaskExclusive", [](py::object m_) { return Ops::IsLcBitMaskExclusive(m_); }, mask);
  pyx::DefStatic(cls, "IsAnyFailedBitFlagSet", [](py::object m_) { return Ops::IsAnyFailedBitFlagSet(m_); }, mask);
  m.attr("_EVitalityFlag") = cls;
}

void BindTransReq(py::module_& m, const std::string& modName, py::handle fwIntEnum) {
  using R = _EVitalityTransReq;
  pyx::EnumMembers em;
  for (const auto& r : vtrans::kMembers) em.emplace_back(r.name, py::int_(pyx::Value(r.req)));
  py::object cls = pyx::MakeEnum(fwIntEnum, "_EVitalityTransReq", modName, em, true);
  pyx::RegisterEnum<R>(cls);
  // Leads from a Python member back to the C++ request through its integer value, so that the
  // properties below can use the vtrans functions. It captures nothing, and each property keeps
  // its own copy.
  auto reqOf = [](py::handle self) { return static_cast<R>(pyx::EnumValueClamped(self)); };
  // The three predicates share one signature, so plain function pointers are enough and one loop
  // can bind them all.
  const std::pair<const char*, bool (*)(R)> kinds[] = {{"isStartTransitionRequest", vtrans::IsStart},
                                                       {"isStopTransitionRequest", vtrans::IsStop},
                                                       {"isFailureTransitionRequest", vtrans::IsFailure}};
  for (const auto& [name, kind] : kinds)
    pyx::DefProperty(cls, name, [reqOf, k = kind](py::handle self) { return k(reqOf(self)); });
  pyx::DefProperty(cls, "compactName", [reqOf](py::handle self) { return vtrans::CompactName(reqOf(self)); });
  // The member count of this enumeration (the roots answer their own, empty, table).
  pyx::DefStatic(cls, "GetEnumsNum", []() { return std::size(vtrans::kMembers); });
  pyx::DefStatic(cls, "_ConvertFromLcCompID",
                 [](py::object lcCID_, py::object flag_) -> py::object {
                   // Something that is not a component ID yields None here and raises nothing,
                   // unlike PreCheck, which reports the same case through _RaiseException.
                   std::optional<_ELcCompID> cid = pyx::EnumMemberOf<_ELcCompID>(lcCID_);
                   if (!cid) return py::none();
                   // Three states have to survive: None stays an empty optional, which must not be
                   // mixed up with false. Other values are reduced to their truth, so 1 counts as
                   // true and 0 as false, whereas _SetVitality insists on a real bool for a start
                   // or stop.
                   std::optional<bool> flag;
                   if (!flag_.is_none()) flag = pyx::Truth(flag_);
                   return pyx::EnumObject(vtrans::FromLcCompID(*cid, flag));
                 },
                 py::arg("lcCID_"), py::arg("bStartStopFailFlag_"));
  m.attr("_EVitalityTransReq") = cls;
}

void BindPreCheckResult(py::module_& m) {
  using P = _TransReqPreCheckResult;
  // PreCheck creates this result with make_shared, and the same holder type here lets Python-made
  // and C++-made results be used alike by the rule checks.
  py::class_<P, std::shared_ptr<P>> cls(m, "_TransReqPreCheckResult");
  using namespace shortnames;
  // The position of an argument becomes its index in the vector, and the fields are read by
  // P::Field. The order a1 to a13 must therefore follow the numbering of that enum. No types are
  // checked at this point, so a wrong object shows up only when a typed getter such as
  // ebfRequestInv casts it.
  cls.def(py::init([](O a1, O a2, O a3, O a4, O a5, O a6, O a7, O a8, O a9, O a10, O a11, O a12, O a13) {
            return std::make_shared<P>(std::vector<O>{a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13});
          }),
          py::arg("a1_"), py::arg("a2_"), py::arg("a3_"), py::arg("a4_"), py::arg("a5_"), py::arg("a6_"),
          py::arg("a7_"), py::arg("a8_"), py::arg("a9_"), py::arg("a10_"), py::arg("a11_"), py::arg("a12_"),
          py::arg("a13_"));
  const std::pair<const char*, P::Field> props[] = {
      {"lcTrans", P::kLcTrans},           {"lcCompID", P::kLcCompID},
      {"fatalError", P::kFatalError},     {"absTask", P::kAbsTask},
      {"paramsStr", P::kParamsStr},       {"paramsCurStateStr", P::kParamsCurStateStr},
      {"ebfRequest", P::kRequest},        {"ebfRequestInv", P::kRequestInv},
      {"ebfCpStopped", P::kCpStopped},    {"ebfCpFailed", P::kCpFailed},
      {"bRequestSeeded", P::kRequestSeeded}, {"bStopSeeded", P::kStopSeeded},
      {"bFailSeeded", P::kFailSeeded}};
  // Get is bound by field index, so one lambda body serves all the public names. Only the index is
  // captured, not the table entry.
  for (const auto& [name, f] : props) cls.def_property_readonly(name, [f = f](const P& p) { return p.Get(f); });
  // Python rewrites a private name such as __c inside the class to _TransReqPreCheckResult__c.
  // That prefix is added by hand here, so the values can be reached under the mangled names too.
  for (const auto& pf : P::kPrivateFields)
    cls.def_property_readonly((std::string("_TransReqPreCheckResult") + pf.name).c_str(),
                              [f = pf.field](const P& p) { return p.Get(f); });
}

void BindRecords(py::module_& m, const std::string& modName, py::handle fwIntFlag) {
  m.attr("_EFrcRecTaskType") = pyx::MakeListedEnum<_EFrcRecTaskType_Members>(fwIntFlag, "_EFrcRecTaskType", modName);

  using Rec = _FrcRecord;
  // pybind11 must already know the base _VitalCausePane when this line runs, otherwise the import
  // fails. The static _FrcRecord__GetHash carries the mangled form of a private method name.
  py::class_<Rec, _VitalCausePane, std::shared_ptr<Rec>>(m, "_FrcRecord")
      .def(py::init([](py::object cid_, py::object ferr_, py::object atask_) {
             return std::make_shared<Rec>(cid_, ferr_, atask_);
           }),
           py::arg("cid_"), py::arg("ferr_"), py::arg("atask_") = py::none())
      .def("__hash__", &Rec::Hash)
      .def("_IsMatching", [](Rec& r, py::object cid_, py::object atask_) { return r._IsMatching(cid_, atask_); },
           py::arg("cid_"), py::arg("atask_") = py::none())
      .def("_CloneFrcView", &Rec::_CloneFrcView)
      .def_static("_FrcRecord__GetHash", [](py::object cid_, py::object tuid_) { return Rec::_GetHash(cid_, tuid_); },
                  py::arg("cid_"), py::arg("tuid_"));

  using L = _FrcRecMgr;
  // ToString may have no text and then answers None. __str__ cannot share this lambda, because
  // Python raises a TypeError when __str__ returns something other than a string, so it falls back
  // to an empty one.
  auto text = [](const L& l) { return pyx::TextOrNone(l.ToString()); };
  py::class_<L, std::shared_ptr<L>>(m, "_FrcRecMgr")
      .def(py::init([]() { return std::make_shared<L>(); }))
      .def("__str__", [](const L& l) { return l.ToString().value_or(std::string()); })
      .def_property_readonly("size", &L::size)
      .def_property_readonly("firstFrcRecord", [](const L& l) { return OrNone(l.firstFrcRecord()); })
      .def("FindFrcRecord", [](L& l, py::object cid_, py::object atask_) { return OrNone(l.FindFrcRecord(cid_, atask_)); },
           py::arg("cid_"), py::arg("atask_") = py::none())
      .def("AddFrcRecord", [](L& l, py::object cid_, py::object ferr_, py::object atask_) {
             return l.AddFrcRecord(cid_, ferr_, atask_);
           },
           py::arg("cid_"), py::arg("ferr_"), py::arg("atask_") = py::none())
      .def("ToString", text)
      .def("CleanUp", &L::CleanUp)
      .def_property_readonly("_FrcRecMgr__ar", [](const L& l) -> py::object {
        // A missing list is reported as None, which differs from an empty list. Otherwise a new
        // Python list is filled, so changing it leaves the manager untouched, though the records
        // in it are the shared ones.
        auto recs = l.Records();
        if (!recs) return py::none();
        py::list out;
        for (const auto& r : *recs) out.append(py::cast(r));
        return out;
      });
}

void BindVitality(py::module_& m) {
  using V = _Vitality;
  using P = _TransReqPreCheckResult;
  // As with _FrcRecord, the base _IVitality has to be registered with pybind11 before this class
  // is.
  py::class_<V, _IVitality, std::shared_ptr<V>> cls(m, "_Vitality");
  cls.def(py::init([](py::object p) { return std::make_shared<V>(_OwnerPass::FromPy(p)); }), py::arg("ppass_"))
      .def_property_readonly("isUThreadFailed", &V::isUThreadFailed)
      .def_property_readonly("isLcStartedExclusive", &V::isLcStartedExclusive)
      .def_property_readonly("_isLcIdle", &V::_isLcIdle)
      .def_static("_RaiseException", [](py::object xcpMsg_) { V::_RaiseException(xcpMsg_); }, py::arg("xcpMsg_"))
      .def("_SetVitality",
           [](V& v, py::object lcCID_, py::object flag_, py::object frcError_, py::object atask_) {
             // A start or stop needs True or False and no error; a failure needs None as the flag
             // plus an error object. The result is true when the change was applied and also when
             // a rule answered stop, as for a repeated start, so true does not prove that the mask
             // changed.
             return v._SetVitality(lcCID_, flag_, frcError_, atask_);
           },
           py::arg("lcCID_"), py::arg("bStartStopFailFlag_"), py::arg("frcError_") = py::none(),
           py::arg("atask_") = py::none())
      .def("_ToString", [](V& v, py::object bCompact_) { return pyx::TextOrNone(v._ToString(pyx::Truth(bCompact_))); },
           py::arg("bCompact_") = false);
  pyx::DefReadOnly(cls,
                   "__isInvalid", &V::_isInvalid,
                   "__firstFrcRecord", [](const V& v) { return OrNone(v._firstFrcRecord()); },
                   "__l", [](const V& v) { return LockViewOf(v._lockField()); },
                   "__m", &V::_maskField,
                   "__rm", [](const V& v) -> py::object {
                     // Python receives the live manager and not a copy, so a record added through
                     // it changes the state object's own list.
                     auto rm = v._listField();
                     return rm ? py::cast(rm) : py::none();
                   });
  // The rule checks, each under the state lock as the transition runs them.
  using Rule = _EExecutionCmdID (V::*)(const P&);
  // These are the five checks that _SetVitality runs, in the same order, here callable one at a
  // time. A rule added to kRules there must be added here as well to be reachable from Python.
  const std::pair<const char*, Rule> rules[] = {
      {"_Vitality__CheckRuleViolation__LcAlreadyStopped", &V::_CheckRuleViolation__LcAlreadyStopped},
      {"_Vitality__CheckRuleViolation__StartTransition", &V::_CheckRuleViolation__StartTransition},
      {"_Vitality__CheckRuleViolation__StopTransition", &V::_CheckRuleViolation__StopTransition},
      {"_Vitality__CheckRuleViolation__UnsupportStartStopTransition",
       &V::_CheckRuleViolation__UnsupportStartStopTransition},
      {"_Vitality__CheckRuleViolation__ResetSameTransition", &V::_CheckRuleViolation__ResetSameTransition},
  };
  for (const auto& [name, rule] : rules)
    cls.def(name, [r = rule](V& v, const P& pcr_) { return v.RunRule(r, pcr_); }, py::arg("pcr_"));
}
}  // namespace

PYBIND11_MODULE(vitality, m) {
  // Must stay first: the class_ definitions below look up their C++ bases at once and cannot wait
  // for a later import.
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkindsplus", "fwtdb.corewordingvault", "fwssys.fwerrh.corefaultnumbers",
                      "fwssys.fwcore.logging.journalterms", "fwssys.fwcore.logrd.journalrelayenvoy",
                      "fwssys.fwcore.lc.vitalterms", "fwssys.fwcore.lc.runvitality", "fwssys.fwerrh.vitalcausepane"});
  // Read from the module object, so a dotted package name given at import is kept in place of the
  // bare module name.
  const std::string modName = m.attr("__name__").cast<std::string>();
  py::module_ sk = pyx::RuntimeModule("fwssys.fwcore.types.sharedkinds");
  BindFlags(m, modName, sk.attr("_FwIntFlag"));
  BindTransReq(m, modName, sk.attr("_FwIntEnum"));
  // Comes before BindVitality so that pybind11 already knows the result type when it writes the
  // signatures of the rule checks.
  BindPreCheckResult(m);
  BindRecords(m, modName, sk.attr("_FwIntFlag"));
  BindVitality(m);
}

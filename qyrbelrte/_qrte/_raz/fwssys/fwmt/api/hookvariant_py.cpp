/*
 * Binds the callback record and the callback set to Python and builds the callback-kind
 * enumeration beside them. On import the module loads the runtime modules it relies on, checks its
 * fixed class and method names against the wording vault, then publishes the enumeration, the
 * record class and the set class. Two tables of name and kind drive the per-kind properties, so a
 * new kind needs an entry in each table and in the enumeration's predicate list. Names such as
 * `_HookVariant__a` are written out in the form Python gives to double-underscore members, because
 * `def` and `attr` store a name exactly as given.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/api/hookvariant.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace {

using namespace qyr;
using CbK = _EXCallbackID;
using XCb = _XCallback;
using HV = _HookVariant;
using namespace shortnames;
namespace hv = hookvariant;

// Each instantiation is a plain function with its kind fixed at compile time, so `&Is<CbK::eRun>`
// can stand in the enumeration's predicate list without captured state.
template <CbK V>
bool Is(CbK k) {
  return k == V;
}

// The kind predicates, of a kind and of a record.
const std::pair<const char*, CbK> kCallbackKindPredicates[] = {
    {"isSetup", CbK::eSetup},
    {"isRun", CbK::eRun},
    {"isTeardown", CbK::eTeardown},
    {"isProcExtMsg", CbK::eProcExtMsg},
    {"isProcIntMsg", CbK::eProcIntMsg},
};

// The per-kind queries of a set.
const std::pair<const char*, CbK> kSetQueries[] = {
    {"runCallback", CbK::eRun},
    {"setupCallback", CbK::eSetup},
    {"teardownCallback", CbK::eTeardown},
    {"procExtMsgCallback", CbK::eProcExtMsg},
    {"procIntMsgCallback", CbK::eProcIntMsg},
};

// The base `_AbsSlotsObject` must already be registered with pybind11 when this runs, or creating
// the class throws and the import fails.
void BindCallbackRecord(py::module_& m) {
  py::class_<XCb, _AbsSlotsObject, std::shared_ptr<XCb>> cls(m, "_XCallback");
  // The three arguments are taken as plain objects, so pybind11 converts and rejects nothing here;
  // the constructor receives what the caller passed.
  cls.def(py::init([](O id_, O cbif_, O bGeneric_) { return std::make_shared<XCb>(id_, cbif_, bGeneric_); }),
          py::arg("id_"), py::arg("cbif_"), py::arg("bGeneric_"))
      .def_property_readonly("isValid", &XCb::isValid)
      .def_property_readonly("_XCallback__isInvalid", pyx::Not(&XCb::isValid))
      .def_property_readonly("callbackID", &XCb::callbackID)
      .def_property_readonly("isGeneric", &XCb::isGeneric);
  // The kind is copied into each getter. The entry {"isRun", eRun} thus becomes a property `isRun`
  // that returns `x.Is(eRun)`.
  for (const auto& [name, kind] : kCallbackKindPredicates)
    cls.def_property_readonly(name, [kind = kind](const XCb& x) { return x.Is(kind); });
  // Capturing the bare pointer is enough, as string literals live as long as the program.
  for (const char* name : {"callbackName", "ifsoruce", "ifSpecType", "_callbackFunction"})
    cls.def_property_readonly(name, [name](const XCb& x) { return x.WrapperAttr(name); });
  cls.def("__call__", [](XCb& x, py::args args_, py::kwargs kwargs_) { return x.Call(args_, kwargs_); })
      .def("CheckCallbackSignature", [](XCb& x, O rctClassName_) { return x.CheckCallbackSignature(rctClassName_); },
           py::arg("rctClassName_"))
      .def("_ToString", [](const XCb& x) { return x.ToStringPy(); })
      .def("_CleanUp", PYX_OWN(XCb, _CleanUp));
  // The private fields, as held.
  pyx::DefReadOnly(cls,
                   "__id", [](const XCb& x) { return x.field(XCb::kId); },
                   "__cbif", [](const XCb& x) { return x.field(XCb::kCbif); },
                   "__bG", [](const XCb& x) { return x.field(XCb::kBG); });
}

void BindSet(py::module_& m) {
  py::class_<HV, _AbsSlotsObject, std::shared_ptr<HV>> cls(m, "_HookVariant");
  // Only `rctClassName_` is required. A callback left out arrives as None and a switch left out as
  // False.
  cls.def(py::init([](O rctClassName_, O cbRun_, O cbSetup_, O cbTeardown_, O cbProcExtMsg_, O cbProcIntMsg_,
                      O cbPhXFInst_, O bMsgCase_, O bBlockingExtQ_, O bGenericParam_, O bIQueueEnabled_) {
            // Three switches are reduced to their truth value here, while `bGenericParam_` goes on
            // as the object given, so its interpretation is left to the constructor.
            return std::make_shared<HV>(rctClassName_, cbRun_, cbSetup_, cbTeardown_, cbProcExtMsg_, cbProcIntMsg_,
                                       cbPhXFInst_, pyx::Truth(bMsgCase_), pyx::Truth(bBlockingExtQ_),
                                       bGenericParam_, pyx::Truth(bIQueueEnabled_));
          }),
          py::arg("rctClassName_"), py::arg("cbRun_") = py::none(), py::arg("cbSetup_") = py::none(),
          py::arg("cbTeardown_") = py::none(), py::arg("cbProcExtMsg_") = py::none(),
          py::arg("cbProcIntMsg_") = py::none(), py::arg("cbPhXFInst_") = py::none(), py::arg("bMsgCase_") = false,
          py::arg("bBlockingExtQ_") = false, py::arg("bGenericParam_") = false,
          py::arg("bIQueueEnabled_") = false)
      .def_property_readonly("isValid", &HV::isValid)
      .def_property_readonly("_HookVariant__isInvalid", pyx::Not(&HV::isValid))
      .def_property_readonly("isGeneric", &HV::isGeneric)
      .def_property_readonly("numCallbacks", &HV::numCallbacks)
      .def_property_readonly("phasedXFInst", &HV::phasedXFInst);
  // An invalid set answers None without reaching GetCallback. On a valid set `runCallback` returns
  // `GetCallback(eRun)`.
  for (const auto& [name, kind] : kSetQueries)
    cls.def_property_readonly(name, [kind = kind](const HV& h) { return h.isValid() ? h.GetCallback(kind) : O(py::none()); });
  // Unlike the properties above, this query makes no validity test of its own and passes the id on
  // as a Python object, not as a `CbK`.
  cls.def("_HookVariant__GetCallback", [](const HV& h, O cid_) { return h.GetCallback(cid_); }, py::arg("cid_"))
      .def("_ToString", [](const HV& h) { return h.ToStringPy(); })
      .def("_CleanUp", PYX_OWN(HV, _CleanUp))
      .def_property_readonly("_HookVariant__a", [](const HV& h) { return h.field(HV::kA); })
      .def_property_readonly("_HookVariant__i", [](const HV& h) { return h.field(HV::kI); })
      // The construction's own checks, reachable for tests.
      .def_static("_HookVariant__HelperA", [](O callback_) { return HV::HelperA(callback_); }, py::arg("callback_"))
      .def_static("_HookVariant__HelperB",
                  [](O rctCName_, O cbR_, O cbS_, O cbT_, O cbProcXMsg_, O cbProcIMsg_, O cbXFInst_) {
                    return HV::HelperB(rctCName_, cbR_, cbS_, cbT_, cbProcXMsg_, cbProcIMsg_, cbXFInst_);
                  },
                  py::arg("rctCName_"), py::arg("cbR_") = py::none(), py::arg("cbS_") = py::none(),
                  py::arg("cbT_") = py::none(), py::arg("cbProcXMsg_") = py::none(),
                  py::arg("cbProcIMsg_") = py::none(), py::arg("cbXFInst_") = py::none());
  // Evaluated once at import and stored on the class, so later reads see the value ErrRet() gave
  // then.
  cls.attr("_ERR_RET"_n) = HV::ErrRet();
  py::list baseNames;
  baseNames.append(hv::kPhasedIfClass);
  baseNames.append(hv::kPhasedRefIfClass);
  // Python gets a list of its own: changing it leaves the C++ constants as they are.
  cls.attr("_HookVariant__lstBaseClassNames"_n) = baseNames;
}

}  // namespace

PYBIND11_MODULE(hookvariant, m) {
  // Read from the module itself, so the enumeration and the error text below carry the name it was
  // imported under.
  const std::string modName = m.attr("__name__"_n).cast<std::string>();
  py::module_ sk = pyx::RuntimeModule("fwssys.fwcore.types.sharedkinds");
  // Runs ahead of the checks and the bindings, so whatever these modules set up on import is in
  // place by then.
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkindsplus", "fwssys.fwerrh.corefaultnumbers", "fwtdb.corewordingvault",
                      "fwssys.fwcore.logging.journalface", "fwssys.fwcore.logging.plainjournalface",
                      "fwssys.fwcore.base.coreinvocable", "fwssys.fwcore.base.shapeverifier"});

  using namespace shortnames;
  // Each constant is handed over together with its vault key, so a wording changed on one side
  // needs the same change on the other.
  for (const auto& [key, fixed] : {std::pair{K::eLogMsg_XRCTAgent_PhXF_IF_CLASS, hv::kPhasedIfClass},
                                   std::pair{K::eLogMsg_XRCTAgent_PhXF_REF_IF_CLASS, hv::kPhasedRefIfClass},
                                   std::pair{K::eLogMsg_XRCTAgent_CB_NAME_RUN, hv::kRunMethod},
                                   std::pair{K::eLogMsg_XRCTAgent_CB_NAME_SETUP, hv::kSetupMethod},
                                   std::pair{K::eLogMsg_XRCTAgent_CB_NAME_TEARDOWN, hv::kTeardownMethod},
                                   std::pair{K::eEUTaskApiID_ProcessExternalMessage, hv::kProcExtMsgMethod},
                                   std::pair{K::eEUTaskApiID_ProcessInternalMessage, hv::kProcIntMsgMethod}})
    _CoreWordingVault::CheckFixedText(key, fixed);

  // The host's predicate, read from `inspect` at its use: a start loads no `inspect`.
  m.def("__getattr__", [modName](const std::string& name_) -> py::object {
    // Python calls a module's `__getattr__` only after the normal lookup has failed, so names
    // bound on the module never get here. The result is not stored on the module, so a later read
    // comes through here again.
    if (name_ == "_PyIsClass") return pyx::ImportAttr("inspect", "isclass");
    // The exception type matters: `hasattr` and `getattr` with a default treat only AttributeError
    // as a missing name.
    throw py::attribute_error("module '" + modName + "' has no attribute '" + name_ + "'");
  });
  // The base class `_FwIntEnum` is read from `sk`, which is why that module is loaded first. The
  // predicates carry the same five names as those of the record, so a kind and a record can be
  // asked alike.
  m.attr("_EXCallbackID") = pyx::MakeListedEnum<_EXCallbackID_Members>(
      sk.attr("_FwIntEnum"), "_EXCallbackID", modName,
      {{"isSetup", &Is<CbK::eSetup>}, {"isRun", &Is<CbK::eRun>}, {"isTeardown", &Is<CbK::eTeardown>},
       {"isProcExtMsg", &Is<CbK::eProcExtMsg>}, {"isProcIntMsg", &Is<CbK::eProcIntMsg>}});
  BindCallbackRecord(m);
  BindSet(m);
}

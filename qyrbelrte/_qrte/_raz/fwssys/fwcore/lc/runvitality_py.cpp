#include <string>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/runvitality.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/runvitality_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logrd/lockview_py.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

namespace qyr {
namespace {

using runvit::Mask;
using RV = _ERunVitality;

// The fields of a failure view, in the impl slot of `_LcFailureIFImpl`: fixed at
// construction, readable only.
struct _LcFailureIFImplState {
  pyx::AnyThreadRef f, c, m;
};

Mask ValueOf(py::handle v) { return static_cast<Mask>(pyx::EnumValueClamped(v)); }

// ---- execution-state flags -------------------------------------------------------------

void BindRunVitality(py::module_& m, const std::string& modName) {
  py::object root = pyx::RuntimeModule("fwssys.fwcore.types.sharedkinds").attr("_FwIntFlag");
  py::object cls = pyx::MakeListedEnum<_ERunVitality_Members>(root, "_ERunVitality", modName);

  // Member tests: exclusively a comparison of numbers (a plain integer may match), else
  // the bit test of the bit-mask helpers (which refuses what is no flag value).
  static constexpr std::pair<const char*, RV> kTests[] = {
      {"IsMxtAutoStartPhase", RV::eMxtAutoStartPhase}, {"IsRuntimePhase", RV::eRuntimePhase},
      {"IsMxtPostStartPhase", RV::eMxtPostStartPhase}, {"IsSetupPassed", RV::eSetupPassed},
      {"IsMxtStartPassed", RV::eMxtStartPassed},       {"IsShutdownPassed", RV::eShutdownPassed},
      {"IsStopPassed", RV::eStopPassed},               {"IsJoinPassed", RV::eJoinPassed},
      {"IsLcSetupFailure", RV::eLcSetupFailure},       {"IsLcRuntimeFailure", RV::eLcRuntimeFailure},
  };
  for (const auto& [name, flag] : kTests) {
    pyx::DefMethod(
        cls, name,
        [flag = flag](py::handle self, py::handle bExclusively_) {
          py::object member = pyx::EnumObject(flag);
          if (pyx::Truth(bExclusively_)) return pyx::Equal(self, member);
          return _EBitMask::IsEnumBitFlagSet(self, member);
        },
        py::arg("bExclusively_") = false);
  }
  pyx::DefMethod(
      cls, "IsIdle", [](py::handle self, py::handle) { return pyx::Equal(self, pyx::EnumObject(RV::eIdle)); },
      py::arg("bExclusively_") = false);

  using Pred = bool (*)(Mask);
  static constexpr std::pair<const char*, Pred> kProps[] = {
      {"isFailureFree", [](Mask v) { return runvit::IsFailureFree(v); }},
      {"isTransitionalMxtStartPhase", [](Mask v) { return runvit::IsTransitionalMxtStartPhase(v); }},
      {"isFailureState", [](Mask v) { return runvit::IsFailureState(v); }},
      {"hasPassedSetupPhase", [](Mask v) { return runvit::IsSet(v, RV::eSetupPassed); }},
      {"hasPassedMxtStartPhase", [](Mask v) { return runvit::IsSet(v, RV::eMxtStartPassed); }},
      {"hasPassedShutdownPhase", [](Mask v) { return runvit::IsSet(v, RV::eShutdownPassed); }},
      {"hasPassedStopPhase", [](Mask v) { return runvit::IsSet(v, RV::eStopPassed); }},
      {"hasPassedJoinPhase", [](Mask v) { return runvit::IsSet(v, RV::eJoinPassed); }},
      {"hasLcSetupFailure", [](Mask v) { return runvit::IsSet(v, RV::eLcSetupFailure); }},
      {"hasLcRuntimeFailure", [](Mask v) { return runvit::IsSet(v, RV::eLcRuntimeFailure); }},
  };
  for (const auto& [name, pred] : kProps)
    pyx::DefProperty(cls, name, [pred = pred](py::handle self) { return pred(ValueOf(self)); });

  pyx::DefStatic(
      cls, "IsLcExecutionStateSet",
      [](py::handle eLcESMask_, py::handle eLcESFlag_) { return _EBitMask::IsEnumBitFlagSet(eLcESMask_, eLcESFlag_); },
      py::arg("eLcESMask_"), py::arg("eLcESFlag_"));
  pyx::DefStatic(
      cls, "AddLcExecutionState",
      [](py::handle eLcESMask_, py::handle eLcESFlag_) { return _EBitMask::AddEnumBitFlag(eLcESMask_, eLcESFlag_); },
      py::arg("eLcESMask_"), py::arg("eLcESFlag_"));
  pyx::DefStatic(
      cls, "RemoveLcExecutionState",
      [](py::handle eLcESMask_, py::handle eLcESFlag_) {
        return _EBitMask::RemoveEnumBitFlag(eLcESMask_, eLcESFlag_);
      },
      py::arg("eLcESMask_"), py::arg("eLcESFlag_"));
  m.attr("_ERunVitality") = cls;
}

void BindKpiIDs(py::module_& m, const std::string& modName) {
  static const std::vector<std::string> kNames = {
      "eFwStartRequest", "eTextDBFirstFetch", "eTextDBCreate", "eLcConfigStart",
      "eLcJournalFaceOperationalStart", "eLcJournalFaceOperationalEnd", "eLcConfigEnd", "eLcBoostStart",
      "eLcBoostEnd", "eLcCustomSetupStart", "eLcCustomSetupEnd", "eMxtStartStart", "eMxtStartEnd",
      "eMxtStopped", "eLcShutdownStart", "eLcShutdownEnd", "eJournalFaceCreate", "eJournalFaceDestroy",
      "eTerminalModeStart", "eTerminalModeEnd", "eAutoStopEnabledStart", "eAutoStopEnabledEnd"};
  py::object root = pyx::RuntimeModule("fwssys.fwcore.types.sharedkinds").attr("_FwEnum");
  py::object cls = pyx::MakeEnumSequence(root, "_ELcKpiID", modName, kNames,
                                         static_cast<int>(_ELcKpiID::eFwStartRequest), true);
  pyx::RegisterEnum<_ELcKpiID>(cls);
  m.attr("_ELcKpiID") = cls;
}

// ---- driver and history ----------------------------------------------------------------

// The flag value of an argument, or none when it is no `_ERunVitality`.
std::optional<Mask> FlagOf(py::handle v) {
  if (!pyx::IsInstance(v, pyx::EnumClass<RV>())) return std::nullopt;
  return ValueOf(v);
}

bool IsDriver(py::handle d) { return pyx::IsInstance(d, py::type::of<_RunVitalityDriver>()); }

void BindHistory(py::module_& m) {
  using D = _RunVitalityDriver;
  py::class_<D, _ProtAbsSlotsObject, PyAbsSlotsObjectT<D>, std::shared_ptr<D>>(m, "_RunVitalityDriver")
      .def(py::init([](py::object p) { return new D(_OwnerPass::FromPy(p)); },
                    [](py::object p) { return new PyAbsSlotsObjectT<D>(_OwnerPass::FromPy(p)); }),
           py::arg("ppass_"));

  using H = _RunVitalityHistory;
  py::class_<H, _ProtAbsSlotsObject, std::shared_ptr<H>> cls(m, "_RunVitalityHistory");
  cls.def(py::init([](py::object p) { return std::make_shared<H>(_OwnerPass::FromPy(p)); }), py::arg("ppass_"))
      .def_property_readonly("isValid", &H::isValid)
      .def_property_readonly("isFailureFree", &H::isFailureFree)
      .def_property_readonly("hasReachedRuntimePhase", &H::hasReachedRuntimePhase)
      .def_property_readonly("hasPassedConfigPhase", &H::hasPassedConfigPhase)
      .def_property_readonly("hasPassedBoostPhase", &H::hasPassedBoostPhase)
      .def_property_readonly("hasPassedCustomSetupPhase", &H::hasPassedCustomSetupPhase)
      .def_property_readonly("hasPassedSetupPhase", &H::hasPassedSetupPhase)
      .def_property_readonly("hasPassedMxtStartPhase", &H::hasPassedMxtStartPhase)
      .def_property_readonly("hasPassedTeardownPhase", &H::hasPassedTeardownPhase)
      .def_property_readonly("hasLcSetupFailure", &H::hasLcSetupFailure)
      .def_property_readonly("hasLcRuntimeFailure", &H::hasLcRuntimeFailure)
      .def(
          "IsLcExecutionStateSet",
          [](const H& h, py::object eExecState_) {
            auto f = FlagOf(eExecState_);
            return f && h.IsLcExecutionStateSet(*f);
          },
          py::arg("eExecState_"))
      .def(
          "_AddExecutionState",
          [](H& h, py::object eExecState_, py::object lcExecStateDriver_) {
            if (auto f = FlagOf(eExecState_)) h._AddExecutionState(*f, IsDriver(lcExecStateDriver_));
          },
          py::arg("eExecState_"), py::arg("lcExecStateDriver_") = py::none())
      .def(
          "_RemoveExecutionState",
          [](H& h, py::object eExecState_, py::object lcExecStateDriver_) {
            if (auto f = FlagOf(eExecState_)) h._RemoveExecutionState(*f, IsDriver(lcExecStateDriver_));
          },
          py::arg("eExecState_"), py::arg("lcExecStateDriver_") = py::none())
      .def(
          "_HasPassedTransitionalExecutionState",
          [](const H& h, py::object eExecState_) {
            auto f = FlagOf(eExecState_);
            return f && h._HasPassedTransitionalExecutionState(*f);
          },
          py::arg("eExecState_"))
      .def_property_readonly("_RunVitalityHistory__isInvalid", pyx::Not(&H::isValid))
      .def_property_readonly("_RunVitalityHistory__l", [](const H& h) { return LockViewOf(h._lock()); })
      .def_property_readonly("_RunVitalityHistory__m", [](const H& h) -> py::object {
        auto mask = h._mask();
        return mask ? pyx::EnumClass<RV>()(*mask) : py::none();
      });
  cls.attr("_RunVitalityHistory__SSATSM") = py::int_(H::_SSATSM);
}

// ---- set-up failure and failure view ---------------------------------------------------

std::string ClassNameText(py::handle self) { return pyx::Str(self.get_type().attr("__name__")); }

void BindSetupFailure(py::module_& m) {
  using S = _LcSetupFailure;
  py::class_<S, std::shared_ptr<S>>(m, "_LcSetupFailure")
      .def(py::init([](py::object errCode_, py::object errMsg_) {
             auto sf = std::make_shared<S>();
             sf->_Update(errCode_, errMsg_);
             return sf;
           }),
           py::arg("errCode_"), py::arg("errMsg_") = py::none())
      .def_property_readonly("isValid", &S::isValid)
      .def_property_readonly("errorCode", &S::errorCode)
      .def_property_readonly("errorMessage", &S::errorMessage)
      .def("ToString", [](py::object self) { return self.cast<const S&>().ToString(ClassNameText(self)); })
      .def("__str__",
           [](py::object self) -> py::str {
             py::object s = self.cast<const S&>().ToString(ClassNameText(self));
             return s.is_none() ? py::str(_CommonDefines::_STR_EMPTY) : py::str(s);
           })
      .def("_Update", [](S& s, py::object errCode_, py::object errMsg_) { s._Update(errCode_, errMsg_); },
           py::arg("errCode_"), py::arg("errMsg_") = py::none())
      .def("_ClearLcFailure", &S::_ClearLcFailure)
      .def_property_readonly("_LcSetupFailure__m", &S::errorMessage)
      .def_property_readonly("_LcSetupFailure__c", &S::errorCode);
}

void BindFailureView(py::module_& m, const std::string& modName) {
  using St = _LcFailureIFImplState;
  py::class_<St, std::shared_ptr<St>>(m, "_LcFailureIFImplState")
      .def(py::pickle([](const St& s) { return py::make_tuple(s.f.get(), s.c.get(), s.m.get()); },
                      [](py::tuple t) {
                        auto s = std::make_shared<St>();
                        s->f = pyx::AnyThreadRef(t[0]);
                        s->c = pyx::AnyThreadRef(t[1]);
                        s->m = pyx::AnyThreadRef(t[2]);
                        return s;
                      }));

  py::object iface = py::module_::import("qyrbelrte.api").attr("ILcFailure");
  py::object cls = pyx::MakeClass("_LcFailureIFImpl", py::make_tuple(iface), modName, py::dict(), "", true);
  pyx::DefMethod(
      cls, "__init__",
      [iface](py::handle self, py::object lcf_, py::object msg_, py::object ec_) {
        iface.attr("__init__")(self);
        auto s = std::make_shared<St>();
        s->f = pyx::AnyThreadRef(lcf_);
        s->c = pyx::AnyThreadRef(ec_);
        s->m = pyx::AnyThreadRef(msg_);
        pyx::SetImpl(self, py::cast(s));
      },
      py::arg("lcf_"), py::arg("msg_"), py::arg("ec_"));
  pyx::DefMethod(cls, "__str__", [](py::handle self) { return pyx::RequireImpl<St>(self)->f.get(); });
  static constexpr std::pair<const char*, pyx::AnyThreadRef St::*> kFields[] = {
      {"errorMessage", &St::m},        {"errorCode", &St::c},           {"_LcFailureIFImpl__c", &St::c},
      {"_LcFailureIFImpl__f", &St::f}, {"_LcFailureIFImpl__m", &St::m},
  };
  for (const auto& [name, field] : kFields)
    pyx::DefProperty(cls, name, [field = field](py::handle self) {
      return (*pyx::RequireImpl<St>(self).*field).get();
    });
  m.attr("_LcFailureIFImpl") = cls;
}

// ---- failure record --------------------------------------------------------------------

py::object BoolObj(bool b) { return py::bool_(b); }

void BindVitalityRecord(py::module_& m) {
  using F = _LcFailure;
  py::class_<F, std::shared_ptr<F>> cls(m, "_LcFailure");
  cls.def(py::init([](py::object lcFailure_, py::object bIgnoreHist_) {
            return F::_New(lcFailure_, pyx::Truth(bIgnoreHist_));
          }),
          py::arg("lcFailure_"), py::arg("bIgnoreHist_") = false)
      .def("__str__", &F::ToString)
      .def_static("IsLcErrorFree", &F::IsLcErrorFree)
      .def_static("IsLcNotErrorFree", &F::IsLcNotErrorFree)
      .def_static("IsConfigPhasePassed", &F::IsConfigPhasePassed)
      .def_static("IsSetupPhasePassed", &F::IsSetupPhasePassed)
      .def_static("AsStr", &F::AsStr)
      .def_static(
          "CheckSetLcSetupFailure",
          [](py::object errCode_, py::object errMsg_, py::object bForce_) {
            F::CheckSetLcSetupFailure(errCode_, errMsg_, pyx::Truth(bForce_));
          },
          py::arg("errCode_"), py::arg("errMsg_") = py::none(), py::arg("bForce_") = false)
      .def_property_readonly("isValid", &F::isValid)
      .def_static("_GetLcFailure", &F::_GetLcFailure)
      .def_static(
          "_PrintLcResult", [](py::object bForcePrint_) { F::_PrintLcResult(pyx::Truth(bForcePrint_)); },
          py::arg("bForcePrint_") = false)
      .def_static("_ClearInstance", &F::_ClearInstance)
      .def_static("_GetCurrentLcFRC", &F::_GetCurrentLcFRC)
      .def_static("_GetCurrentVitality", &F::_GetCurrentVitality)
      .def_static(
          "_SetCurrentVitality",
          [](py::object curVitality_, py::object lcFRC_, py::object numFRC_) {
            F::_SetCurrentVitality(curVitality_, lcFRC_, numFRC_);
          },
          py::arg("curVitality_"), py::arg("lcFRC_"), py::arg("numFRC_") = 0)
      .def_static("_GetRunVitalityHistory", &F::_GetRunVitalityHistory)
      .def_static(
          "_SetRunVitalityHistory", [](py::object h) { F::_SetRunVitalityHistory(h); },
          py::arg("eExecStateHistory_"))
      .def_static(
          "_DepInjection", [](py::object dinjCmd_, py::object bSM_) { F::_DepInjection(dinjCmd_, bSM_); },
          py::arg("dinjCmd_"), py::arg("bSM_"))
      .def_static("_LcFailure__GetInstance", &F::_GetInstance)
      .def_property_readonly("_LcFailure__isLcSetupFailure", &F::_isLcSetupFailure)
      .def("_LcFailure__ClearLcFailure", &F::_ClearLcFailure);
  pyx::DefReadOnly(cls,
                   "__l", [](const F& f) { return LockViewOf(f.Lock()); },
                   "__sf", &F::SetupFailure,
                   "__nrf", &F::Count);

  // The class-level fields, as the private class attributes of the class.
  auto field = [&cls](const char* name, py::cpp_function get, py::cpp_function set) {
    cls.def_property_static(name, get, set);
  };
  field("_LcFailure__bFWLLSM", py::cpp_function([](py::object) { return BoolObj(F::_IsSilentMode()); }),
        py::cpp_function([](py::object, py::object v) { F::_SetSilentMode(pyx::Truth(v)); }));
  field("_LcFailure__bLcResultPrinted", py::cpp_function([](py::object) { return BoolObj(F::_IsResultPrinted()); }),
        py::cpp_function([](py::object, py::object v) { F::_SetResultPrinted(pyx::Truth(v)); }));
  field("_LcFailure__theVitality", py::cpp_function([](py::object) { return F::_GetCurrentVitality(); }),
        py::cpp_function([](py::object, py::object v) { F::_SetCurrentVitalityText(v); }));
  field("_LcFailure__theLcFRC", py::cpp_function([](py::object) { return F::_GetCurrentLcFRC(); }),
        py::cpp_function([](py::object, py::object v) { F::_SetCurrentLcFRC(v); }));
  field("_LcFailure__theRunVitalityHist", py::cpp_function([](py::object) { return F::_GetRunVitalityHistory(); }),
        py::cpp_function([](py::object, py::object v) { F::_SetHistoryField(v); }));
  field("_LcFailure__theLcFailure", py::cpp_function([](py::object) { return F::_GetInstance(); }),
        py::cpp_function([](py::object, std::shared_ptr<F> v) { F::_SetInstance(std::move(v)); }));
}

}  // namespace
}  // namespace qyr

PYBIND11_MODULE(runvitality, m) {
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkindsplus", "fwssys.fwerrh.corefaultnumbers", "fwtdb.corewordingvault",
                      "fwssys.fwcore.logrd.journalline", "fwssys.fwcore.logging.plainjournalface"});
  const std::string modName = m.attr("__name__").cast<std::string>();
  BindRunVitality(m, modName);
  BindKpiIDs(m, modName);
  BindHistory(m);
  BindSetupFailure(m);
  BindFailureView(m, modName);
  BindVitalityRecord(m);
}

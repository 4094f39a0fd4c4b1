#include <pybind11/stl.h>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalwatchboard.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace {
using namespace qyr;
constexpr const char* kVitalwatchboardModule = "qyrbelrte._qrte._raz.fwssys.fwcore.lc.vitalwatchboard";

py::object TextOrNone(const std::optional<std::string>& t) {
  return t ? py::object(py::str(*t)) : py::object(py::none());
}
}  // namespace

PYBIND11_MODULE(vitalwatchboard, m) {
  py::module_ sk = pyx::RuntimeModule("fwssys.fwcore.types.sharedkinds");
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkindsplus", "fwssys.fwcore.ipc.ipcp.lockkit",
                      "fwssys.fwcore.base.clocktools"});

  m.attr("_ELcCeaseTLBState"_n) = pyx::MakeListedEnum<_ELcCeaseTLBState_Members>(
      sk.attr("_FwIntEnum"_n), "_ELcCeaseTLBState", kVitalwatchboardModule,
      {{"_isNone", ceasestate::IsNone},
       {"_isPrepareCeasing", ceasestate::IsPrepareCeasing},
       {"_isEnterCeasing", ceasestate::IsEnterCeasing},
       {"_isEndingCease", ceasestate::IsEndingCease},
       {"_isDeceased", ceasestate::IsDeceased},
       {"_isCeasing", ceasestate::IsCeasing}});

  using G = _ELcCeaseGateFlag;
  py::object gates = pyx::MakeListedEnum<_ELcCeaseGateFlag_Members>(sk.attr("_FwIntFlag"_n), "_ELcCeaseGateFlag", kVitalwatchboardModule,
                                          {{"_isNone", pyx::Is<G::ebfNone>},
                                           {"_isCeasingGate", pyx::Is<G::ebfCeasingGate>},
                                           {"_isPreShutdownGate", pyx::Is<G::ebfPreShutdownGate>}});
  // The member's name without its prefix "ebf".
  pyx::DefProperty(gates, "compactName", [](py::handle self) {
    py::object name = self.attr("name"_n);
    std::string n = name.is_none() ? std::string() : name.cast<std::string>();
    return n.size() > 3 ? n.substr(3) : n;
  });
  // The mask operations go through the bit-mask checks: a mask that is no flag value, or a
  // flag of another flag type, is reported there and answers false (a test) or none.
  for (const auto& [opName, flag] : {std::pair{"_IsCeasingGateSet", G::ebfCeasingGate},
                                     std::pair{"_IsPreShutdownGateSet", G::ebfPreShutdownGate},
                                     std::pair{"_IsShutdownGateSet", G::ebfShutdownGate}}) {
    pyx::DefStatic(gates, opName, [flag = flag](py::object mask_) {
      return _EBitMask::IsEnumBitFlagSet(mask_, pyx::EnumObject(flag));
    }, py::arg("eLcCeaseGateBitMask_"));
  }
  pyx::DefStatic(gates, "AddLcCeaseGateFlag", [](py::object mask_, py::object flag_) {
    return _EBitMask::AddEnumBitFlag(mask_, flag_);
  }, py::arg("eLcCeaseGateBitMask_"), py::arg("eLcCeaseGateBitFlag_"));
  m.attr("_ELcCeaseGateFlag"_n) = gates;

  using A = _TlbAlarmStatus;
  py::class_<A, _AbsSlotsObject, std::shared_ptr<A>> alarmStatus(m, "_TlbAlarmStatus");
  alarmStatus.def(py::init([] { return std::make_shared<A>(); }))
      .def_property_readonly("_isLSAlarmON", &A::_isLSAlarmON)
      .def_property_readonly("_isLSAlarmOFF", &A::_isLSAlarmOFF)
      .def_property_readonly("_isLSAlarmChanged", &A::_isLSAlarmChanged)
      .def_property_readonly("_lsAlarmCounter", &A::_lsAlarmCounter)
      .def_property_readonly("_lsAlarmToggleCounter", &A::_lsAlarmToggleCounter)
      .def("_UpdateLSA",
           [](A& self, py::object c, py::object d) { self._UpdateLSA(pyx::IndexAsInt64(c), pyx::IndexAsInt64(d)); },
           py::arg("ctrLSA_"), py::arg("diffLSA_"))
      .def("_CleanUp", [](A& self) { self._CleanUp(); });
  pyx::DefReadOnly(alarmStatus,
                   "__c", &A::_lsAlarmCounter,
                   "__bC", &A::_changed,
                   "__d", &A::_deviation,
                   "__cff", &A::_lsAlarmToggleCounter);
  alarmStatus.attr("_TlbAlarmStatus__bIVFLC"_n) = A::kIVFLC;

  using St = _LcStaticTLB;
  py::class_<St, _AbsSlotsObject, std::shared_ptr<St>> staticTlb(m, "_LcStaticTLB");
  staticTlb
      .def(py::init([](py::object b, py::object x, py::object r) { return std::make_shared<St>(b, x, r); }),
           py::arg("tskBadg_"), py::arg("xcard_"), py::arg("bRUzar_"))
      .def_property_readonly("isValid", &St::isValid)
      .def_property_readonly("isXTaskTLB", &St::isXTaskTLB)
      .def_property_readonly("jobEmblem", &St::jobEmblem)
      .def_property_readonly("xCard", &St::xCard)
      .def("_ToString", [](St& self) { return TextOrNone(self.Text()); })
      .def("_CleanUp", [](St& self) { self._CleanUp(); });
  pyx::DefReadOnly(staticTlb, "__bU", &St::isXTaskTLB, "__tb", &St::jobEmblem, "__xc", &St::xCard,
                   "__isInvalid", pyx::Not(&St::isValid));

  using D = _LcDynamicTLB;
  py::class_<D, _AbsSlotsObject, std::shared_ptr<D>> dynamicTlb(m, "_LcDynamicTLB");
  dynamicTlb
      .def(py::init([](py::object lcStatTLB_) { return std::make_shared<D>(lcStatTLB_); }), py::arg("lcStatTLB_"))
      .def_property_readonly("isValid", &D::isValid)
      .def_property_readonly("isCleanedUp", &D::isCleanedUp)
      .def_property_readonly("isRunning", &D::isRunning)
      .def_property_readonly("isTerminated", &D::isTerminated)
      .def_property_readonly("lcStaticTLB", &D::lcStaticTLB)
      .def_property_readonly("xrNumber", &D::xrNumber)
      .def_property_readonly("jobCondition", &D::jobCondition)
      .def_property_readonly("taskXPhase", &D::taskXPhase)
      .def_property_readonly("updateTime", &D::updateTime)
      .def_property_readonly("_isDummyTLB", &D::_isDummyTLB)
      .def_property_readonly("_isCsdsEnabled", &D::_isCsdsEnabled)
      .def_property_readonly("_isCsdsRunning", &D::_isCsdsRunning)
      .def_property_readonly("_lcMonitor", &D::_lcMonitor)
      .def("_UpdateDynTLB", &D::_UpdateDynTLB, py::arg("euRNumber_") = py::none(),
           py::arg("xphaseID_") = py::none(), py::arg("tskState_") = py::none(), py::arg("bCleanedUp_") = py::none())
      .def("_CreateCeaseTLB", [](D& self, py::object md_, py::object bEnding_) { return self._CreateCeaseTLB(md_, bEnding_); },
           py::arg("md_"), py::arg("bEnding_"))
      .def_static("_CreateTLB",
                  [](py::object t, py::object b, py::object x, py::object r) { return D::_CreateTLB(t, b, x, r); },
                  py::arg("tskInst_"), py::arg("tskBadg_"), py::arg("xcard_"), py::arg("bRUzar_"))
      .def_static("_GetDummyTLB", &D::_GetDummyTLB)
      .def_static("_SetLcMonitorImpl", &D::_SetLcMonitorImpl, py::arg("vitalWatchCore_"))
      .def_property_readonly_static("_dtlb", [](py::object) { return D::_GetDummyTLB(); })
      .def_property_readonly_static("_LcDynamicTLB__sgltn", [](py::object) { return D::_linkedMonitor(); })
      .def("_ToString", [](D& self) { return TextOrNone(self.Text()); });
  pyx::DefReadOnly(dynamicTlb,
                   "__st", &D::jobCondition,
                   "__bC", &D::_cleanedUpField,
                   "__ut", &D::updateTime,
                   "__tst", &D::lcStaticTLB,
                   "__xph", &D::taskXPhase,
                   "__xrn", &D::xrNumber,
                   "__isInvalid", pyx::Not(&D::isValid));

  py::class_<_LcDummyDynamicTLB, D, std::shared_ptr<_LcDummyDynamicTLB>>(m, "_LcDummyDynamicTLB")
      .def(py::init([] { return std::make_shared<_LcDummyDynamicTLB>(); }))
      .def_static("_CreateDummyTLB", &_LcDummyDynamicTLB::_CreateDummyTLB)
      .def_static("_CleanUpDummyTLB", &_LcDummyDynamicTLB::_CleanUpDummyTLB);

  using K = _LcCeaseTLB;
  py::class_<K, _AbsSlotsObject, std::shared_ptr<K>>(m, "_LcCeaseTLB")
      .def(py::init([](py::object lcStatTLB_, py::object md_, py::object bEnding_) {
             return std::make_shared<K>(lcStatTLB_, md_, pyx::Truth(bEnding_));
           }),
           py::arg("lcStatTLB_"), py::arg("md_"), py::arg("bEnding_"))
      .def_property_readonly("isValid", &K::isValid)
      .def_property_readonly("lcStaticTLB", &K::lcStaticTLB)
      .def_property_readonly("updateTime", &K::updateTime)
      .def_property_readonly("ceaseState", &K::ceaseState)
      .def_property_readonly("ceaseAliveCounter", &K::ceaseAliveCounter)
      .def_property_readonly("_isEndingCease", &K::_isEndingCease)
      .def_property_readonly("_isDeceased", &K::_isDeceased)
      .def_property_readonly("_isCeasing", &K::_isCeasing)
      .def_property_readonly("_isCsdsEnabled", &K::_isCsdsEnabled)
      .def_property_readonly("_isCsdsRunning", &K::_isCsdsRunning)
      .def_property_readonly("_isCsdsShutdownGateOpened", &K::_isCsdsShutdownGateOpened)
      .def_property_readonly("_hpDivAA", &K::_hpDivAA)
      .def_property_readonly("_isCeasingGateOpened", &K::_isCeasingGateOpened)
      .def_property_readonly("_isPreShutdownGateOpened", &K::_isPreShutdownGateOpened)
      .def_property_readonly("_isShutdownGateOpened", &K::_isShutdownGateOpened)
      .def("UpdateCeaseState", [](K& self, py::object e) { self.UpdateCeaseState(pyx::Truth(e)); },
           py::arg("bEnding_"))
      .def("HopToNextCeaseState", [](K& self, py::object e) { self.HopToNextCeaseState(pyx::Truth(e)); },
           py::arg("bEnding_") = false)
      .def("IncrementCeaseAliveCounter", &K::IncrementCeaseAliveCounter)
      .def("_OpenCeasingGate", [](K& self, py::object t) { self._OpenCeasingGate(t); }, py::arg("timeout_") = py::none())
      .def("_OpenPreShutdownGate", [](K& self, py::object t) { self._OpenPreShutdownGate(t); },
           py::arg("timeout_") = py::none())
      .def("_OpenShutdownGate", [](K& self, py::object t) { self._OpenShutdownGate(t); },
           py::arg("timeout_") = py::none())
      .def_property_readonly("_lcMonitor", &K::_lcMonitor)
      .def_static("_SetLcMonitorImpl", &K::_SetLcMonitorImpl, py::arg("vitalWatchCore_"))
      .def_property_readonly_static("_LcCeaseTLB__sgltn", [](py::object) { return K::_linkedMonitor(); })
      .def_property_readonly("_LcCeaseTLB__isInvalid", pyx::Not(&K::isValid))
      .def_property_readonly("_LcCeaseTLB__ut", &K::updateTime)
      .def_property_readonly("_LcCeaseTLB__tst", &K::lcStaticTLB)
      .def_property_readonly("_LcCeaseTLB__md", [](const K& self) -> py::object {
        std::shared_ptr<_Mutex> md = self._dataMutex();
        return md ? py::cast(md) : py::object(py::none());
      })
      .def_property_readonly("_LcCeaseTLB__cst", &K::_stateField)
      .def_property_readonly("_LcCeaseTLB__cac", &K::_counterField)
      .def_property_readonly("_LcCeaseTLB__cgf", [gates](const K& self) -> py::object {
        std::optional<int32_t> g = self._gatesField();
        return g ? gates(*g) : py::object(py::none());
      })
      .def("_ToString", [](K& self) { return TextOrNone(self.Text()); })
      .def("_CleanUp", [](K& self) { self._CleanUp(); });

  using L = _LcTLB;
  py::class_<L, _AbsSlotsObject, std::shared_ptr<L>> tlb(m, "_LcTLB");
  tlb.def(py::init([](py::object i, py::object b, py::object x, py::object r) { return std::make_shared<L>(i, b, x, r); }),
           py::arg("tskInst_"), py::arg("tskBadg_"), py::arg("xcard_"), py::arg("bRUzar_"))
      .def_property_readonly("isValid", &L::isValid)
      .def_property_readonly("isCleanedUp", &L::isCleanedUp)
      .def_property_readonly("isRunning", &L::isRunning)
      .def_property_readonly("isTerminated", &L::isTerminated)
      .def_property_readonly("isTerminatedAfterStart", &L::isTerminatedAfterStart)
      .def_property_readonly("aliveCounter", &L::aliveCounter)
      .def_property_readonly("ceaseAliveCounter", &L::ceaseAliveCounter)
      .def_property_readonly("lcStaticTLB", &L::lcStaticTLB)
      .def_property_readonly("lcDynamicTLB", &L::lcDynamicTLB)
      .def_property_readonly("lcCeaseTLB", &L::lcCeaseTLB)
      .def_property_readonly("stopWatch", &L::stopWatch)
      .def_property_readonly("updateTime", &L::updateTime)
      .def_property_readonly("elapsedTimeSinceLastUpdate", &L::elapsedTimeSinceLastUpdate)
      .def_property_readonly("_taskInstance", &L::_taskInstance)
      .def("_SetCeaseTLB", &L::_SetCeaseTLB, py::arg("lcCeaseTLB_"))
      .def("_UpdateTLB", [](L& self, py::object c, py::object r) { return self._UpdateTLB(pyx::Truth(c), r); },
           py::arg("bCeaseMode_"), py::arg("lsaReportStr_") = py::none())
      .def("_ToString", [](L& self) { return TextOrNone(self.Text()); })
      .def("_CleanUp", [](L& self) { self._CleanUp(); });
  pyx::DefReadOnly(tlb,
                   "__i", &L::_taskInstance,
                   "__sw", &L::stopWatch,
                   "__td", &L::_dynamicField,
                   "__tc", &L::lcCeaseTLB,
                   "__as", &L::_alarmStatus);
  tlb.attr("_LcTLB__LSAT"_n) = L::kLSAT;
  // The getters of member functions take the runtime's call path.
  pyx::FastGetters(dynamicTlb, &D::isValid, &D::isCleanedUp, &D::isRunning, &D::isTerminated, &D::lcStaticTLB,
                   &D::xrNumber, &D::jobCondition, &D::taskXPhase, &D::updateTime, &D::_isDummyTLB,
                   &D::_isCsdsEnabled, &D::_isCsdsRunning, &D::_lcMonitor);
  pyx::FastGetters(staticTlb, &St::isValid, &St::isXTaskTLB, &St::jobEmblem, &St::xCard);
  pyx::FastGetters(tlb, &L::isValid, &L::isCleanedUp, &L::isRunning, &L::isTerminated,
                   &L::isTerminatedAfterStart, &L::aliveCounter, &L::ceaseAliveCounter, &L::lcStaticTLB,
                   &L::lcDynamicTLB, &L::lcCeaseTLB, &L::stopWatch, &L::updateTime,
                   &L::elapsedTimeSinceLastUpdate, &L::_taskInstance);
  pyx::FastGetters(alarmStatus, &A::_isLSAlarmON, &A::_isLSAlarmOFF, &A::_isLSAlarmChanged,
                   &A::_lsAlarmCounter, &A::_lsAlarmToggleCounter);
}

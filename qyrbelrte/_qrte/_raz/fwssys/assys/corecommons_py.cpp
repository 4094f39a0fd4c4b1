#include <pybind11/stl.h>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/corecommons.hpp"
#include "qyrbelrte/_qrte/pyx/pyxkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/coreenvsetup.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

namespace {

using namespace qyr;
constexpr const char* kCorecommonsModule = "qyrbelrte._qrte._raz.fwssys.assys.corecommons";

struct FlagDef {
  const char* member = nullptr;
  const char* test = nullptr;  // the flag test of `_ESSCF`, none for eNone
};

const FlagDef kFlags[] = {
    {"eNone", nullptr},
    {"eSubsysTmrMgr", "_IsSubsysTmrMgrSet"},
    {"eIntQueueSupport", "_IsIntQueueSupportSet"},
    {"eSelfExtMessaging", "_IsSelfExtMessaging"},
    {"eAutoCreateCluster", "_IsAutoCreateClusterSet"},
    {"eAnonymousAddressing", "_IsAnonymousAddressingSet"},
    {"eCustomPayloadSerDes", "_IsCustomPayloadSerDesSet"},
    {"eNegativeDispatchFilters", "_IsNegativeDispatchFiltersSet"},
    {"eMandatorySenderExtQueue", "_IsMandatorySenderExtQueueSet"},
};
constexpr uint32_t kFlagValues[] = {0, 2, 4, 8, 16, 32, 64, 128, 256};

py::object MakeFeatureFlags() {
  pyx::EnumMembers members;
  for (size_t i = 0; i < std::size(kFlags); ++i) members.emplace_back(kFlags[i].member, py::int_(kFlagValues[i]));
  py::dict extra;
  extra["_compactName"] = py::module_::import("builtins").attr("property")(py::cpp_function([](py::handle self) {
    py::object name = self.attr("name");
    if (!PyUnicode_Check(name.ptr())) return py::object(py::none());
    return py::object(name[py::slice(1, PY_SSIZE_T_MAX, 1)]);
  }));
  py::object cls = pyx::MakeEnum(py::module_::import("enum").attr("IntFlag"), "_ESSCF", kCorecommonsModule, members,
                                 /*unique=*/true, "_SSC._ESSCF", extra);
  pyx::DefStatic(cls, "_ESSCF__IsSubsysFlagSet",
                 [](py::object eSubsysMask_, py::object eBitFlags_) {
                   return _SSC::IsSubsysFlagSetPy(eSubsysMask_, eBitFlags_);
                 },
                 py::arg("eSubsysMask_"), py::arg("eBitFlags_"));
  for (size_t i = 1; i < std::size(kFlags); ++i) {
    py::object flag = cls.attr(kFlags[i].member);
    pyx::DefStatic(cls, kFlags[i].test,
                   [flag](py::object eSubsysMask_) { return _SSC::IsSubsysFlagSetPy(eSubsysMask_, flag); },
                   py::arg("eSubsysMask_"));
  }
  return cls;
}


}  // namespace

PYBIND11_MODULE(corecommons, m) {
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkinds", "fwtdb.corewordingkey", "fwssys.fwerrh.corefaultnumbers",
                      "fwtdb.corewordingvault", "fwssys.fwcore.logging.plainjournalface",
                      "fwssys.fwcore.lc.vitalstandingface"});
  pyx::ImportModules({"qyrbelrte._qrtea._rfwa.coreenvsetup"});

  // ---- _SSC ------------------------------------------------------------------------------
  py::class_<_SSC> ssc(m, "_SSC");
  py::object flags = MakeFeatureFlags();
  ssc.attr("_ESSCF") = flags;
  // Loading the module makes the policy record when there is none; the queries read the
  // record in force at each call.
  _CoreEnvSetup::_GetInstance();
  ssc.def_property_readonly_static("_SSC__RTE_CFG", [](py::object) { return _CoreEnvSetup::_GetInstance(); });
  ssc.attr("_SSC__SUBSYSTEM_CONFIG_BM") = flags.attr("eNone") | flags.attr("eAutoCreateCluster");
  ssc.def_static("_IsSubsysXMsgEnabled", &_SSC::_IsSubsysXMsgEnabled)
      .def_static("_IsSubsysXmpEnabled", &_SSC::_IsSubsysXmpEnabled)
      .def_static("_IsSubsysXmpXcpTrackingDisabled", &_SSC::_IsSubsysXmpXcpTrackingDisabled)
      .def_static("_IsSubsysTmrConfigured", &_SSC::_IsSubsysTmrConfigured)
      .def_static("_IsInternalQueueSupportEnabled", &_SSC::_IsInternalQueueSupportEnabled)
      .def_static("_IsSelfExternalMessagingEnabled", &_SSC::_IsSelfExternalMessagingEnabled)
      .def_static("_IsAnonymousAddressingEnabled", &_SSC::_IsAnonymousAddressingEnabled)
      .def_static("_IsAutoCreateClusterEnabled", &_SSC::_IsAutoCreateClusterEnabled)
      .def_static("_IsNegativeDispatchFiltersEnabled", &_SSC::_IsNegativeDispatchFiltersEnabled)
      .def_static("_IsCustomPayloadSerDesEnabled", &_SSC::_IsCustomPayloadSerDesEnabled)
      .def_static("_IsSenderExternalQueueSupportMandatory", &_SSC::_IsSenderExternalQueueSupportMandatory);

  // ---- _CoreCommons ----------------------------------------------------------------------
  using CC = _CoreCommons;
  py::class_<CC> cc(m, "_CoreCommons");
  cc.attr("__slots__") = py::list();  // instances carry no state
  cc.def(py::init<>())
      .def_static("_HMDivCE", &CC::_HMDivCE)
      .def_static("_HMDivCG", [](py::object rs_) { CC::_HMDivCG(std::move(rs_)); }, py::arg("rs_"))
      .def_static("_GetMainXTask", &CC::_GetMainXTask)
      .def_static("_SetMainXTask", [](py::object mainXT_) { CC::_SetMainXTask(std::move(mainXT_)); },
                  py::arg("mainXT_"))
      .def_static("_IsSubsysDisabled", [](py::object eSSysID_) { return CC::_IsSubsysDisabled(eSSysID_); },
                  py::arg("eSSysID_"))
      .def_static("_WarnOnDisabledSubsys",
                  [](py::object eSSysID_, bool bForce_, py::object annexID_) {
                    return CC::_WarnOnDisabledSubsys(eSSysID_, bForce_, annexID_);
                  },
                  py::arg("eSSysID_"), py::arg("bForce_") = false, py::arg("annexID_") = py::none())
      .def_static("_BookKBI",
                  [](py::object wngMsg_, bool bIgnoreWng_) { return CC::_BookKBI(qyr::pyx::TextOf(wngMsg_), bIgnoreWng_); },
                  py::arg("wngMsg_"), py::arg("bIgnoreWng_") = false)
      .def_static("_DepInjection", &CC::_DepInjection, py::arg("dinjCmd_"))
      .def_static("_CoreCommons__CheckOnDisabledSubsys",
                  [](py::object eSSysID_, bool bWarn_, bool bForce_, py::object annexID_) {
                    if (bWarn_) return CC::_WarnOnDisabledSubsys(eSSysID_, bForce_, annexID_);
                    return CC::_IsSubsysDisabled(eSSysID_);
                  },
                  py::arg("eSSysID_"), py::arg("bWarn_") = true, py::arg("bForce_") = false,
                  py::arg("annexID_") = py::none())
      .def_property_readonly_static("_CoreCommons__lstWng", [](py::object) { return CC::WarnedList(); })
      .def_property_readonly_static("_CoreCommons__numKBI", [](py::object) { return CC::NumKBI(); })
      .def_property_readonly_static("_CoreCommons__theMXT", [](py::object) { return CC::MainXTaskSlot(); })
      .def_property_readonly_static("_CoreCommons__rteSt", [](py::object) { return CC::_HMDivCE(); });
  CC::_HMDivCE();  // the plain run-state object, made with the class

  // ---- module functions ------------------------------------------------------------------
  namespace cm = qyr::corecommons;
  // The warnings for one fixed subsystem.
  auto warnOn = [&m](const char* name, _ESubSysID sid) {
    m.def(name,
          [sid](bool bForce_, py::object annexID_) {
            return CC::_WarnOnDisabledSubsys(pyx::EnumObject(sid), bForce_, annexID_);
          },
          py::arg("bForce_") = false, py::arg("annexID_") = py::none());
  };
  m.def("_HMDivCF", &cm::_HMDivCF);
  m.def("_IsRteCfgFrozen", &cm::_IsRteCfgFrozen);
  m.def("_IsLogRDConsoleSinkEnabled", &cm::_IsLogRDConsoleSinkEnabled);
  m.def("_IsLogRDActiveServiceRequired", &cm::_IsLogRDActiveServiceRequired);
  m.def("_GetRteConfig", &cm::_GetRteConfig);
  m.def("_IsSubsysDisabled", [](py::object eSSysID_) { return CC::_IsSubsysDisabled(eSSysID_); },
        py::arg("eSSysID_"));
  m.def("_WarnOnDisabledSubsys",
        [](py::object eSSysID_, bool bForce_, py::object annexID_) {
          return CC::_WarnOnDisabledSubsys(eSSysID_, bForce_, annexID_);
        },
        py::arg("eSSysID_"), py::arg("bForce_") = false, py::arg("annexID_") = py::none());
  m.def("_IsSubsysTmrDisabled", &cm::_IsSubsysTmrDisabled);
  warnOn("_WarnOnDisabledSubsysTmr", _ESubSysID::eTmr);
  m.def("_IsSubsysMPDisabled", &cm::_IsSubsysMPDisabled);
  warnOn("_WarnOnDisabledSubsysMP", _ESubSysID::eMP);
  m.def("_IsSubsysMPXcpTrackingDisabled", &cm::_IsSubsysMPXcpTrackingDisabled);
  m.def("_IsSubsysMsgDisabled", &cm::_IsSubsysMsgDisabled);
  warnOn("_WarnOnDisabledSubsysMsg", _ESubSysID::eMsg);
  m.def("_BookKBI", [](py::object wngMsg_, bool bIgnoreWng_) { return cm::_BookKBI(qyr::pyx::TextOf(wngMsg_), bIgnoreWng_); },
        py::arg("wngMsg_"), py::arg("bIgnoreWng_") = false);
  m.def("_IsInternalQueueSupportEnabled", &cm::_IsInternalQueueSupportEnabled);
  m.def("_IsSenderExternalQueueSupportMandatory", &cm::_IsSenderExternalQueueSupportMandatory);
  m.def("_IsCustomPayloadSerDesEnabled", &cm::_IsCustomPayloadSerDesEnabled);
  m.def("_IsAutoCreateClusterEnabled", &cm::_IsAutoCreateClusterEnabled);
  m.def("_IsAnonymousAddressingEnabled", &cm::_IsAnonymousAddressingEnabled);
  m.def("_IsSelfExternalMessagingEnabled", &cm::_IsSelfExternalMessagingEnabled);
  m.def("_IsNegativeDispatchFiltersEnabled", &cm::_IsNegativeDispatchFiltersEnabled);
}

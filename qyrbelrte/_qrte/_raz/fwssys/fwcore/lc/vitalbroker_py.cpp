#include <pybind11/stl.h>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalbroker.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logrd/lockview_py.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace {
using namespace qyr;
using B = _VitalBroker;
using namespace shortnames;

constexpr const char* kRoot = "qyrbelrte._qrte._raz.fwssys.";

// The names the module binds from other modules: (module below the root, names).
const std::pair<const char*, std::vector<const char*>> kBindings[] = {
    {"assys.ifs.jobweaveface", {"_ITTMgr", "_IXTask"}},
    {"fwcore.logging.journalface", {"_CreateLogImplErrorEC"}},
    {"fwcore.logging.basejournalhub", {"_AbsJournalHub"}},
    {"fwcore.logging.journalhub", {"_JournalHub"}},
    {"fwcore.config.corebootsettings", {"_CoreBootSettings"}},
    {"fwcore.ipc.fws.corehead", {"_CoreHead"}},
    {"fwcore.ipc.ipcp.lockkit", {"_BinarySemaphore", "_Mutex"}},
    {"fwcore.ipc.tsk.basecorejob", {"_AbsCoreJob"}},
    {"fwcore.ipc.tsk.jobroster", {"_JobRoster", "_TaskManager"}},
    {"fwcore.ipc.tsk.jobkit", {"_JobKit"}},
    {"fwcore.lc.lcmn.vitalwatchcore", {"_LcMonitorImpl"}},
    {"fwcore.lc.vitalterms",
     {"_ELcScope", "_ELcCompID", "_ELcOperationModeID", "_IVitalSentry", "_IVitalBroker", "_LcConfig"}},
    {"fwcore.lc.runvitality", {"_LcFailure"}},
    {"fwcore.lc.vitalbrokerterms", {"_ProxyInfo", "_TaskInfo", "_ELcOpModeBitFlag", "_ELcSDRequest"}},
    {"fwcore.types.sharedkinds", {"override", "_CommonDefines"}},
    {"fwerrh.corefaultnumbers", {"_EFwErrorCode"}},
    {"fwerrh.logs.faultjournal", {"_FatalLog"}},
    {"fwerrh.vitalcausepane", {"_VitalCausePane"}},
};

O Import(const std::string& below_) { return py::module_::import((std::string(kRoot) + below_).c_str()); }

std::optional<bool> LockSwitch(py::handle bLock_) {
  if (bLock_.is_none()) return std::nullopt;
  return pyx::Truth(bLock_);
}

O Triple(const B::ModeTriple& t_) {
  auto one = [](const std::optional<bool>& v) { return v ? O(py::bool_(*v)) : O(py::none()); };
  return py::make_tuple(one(t_[0]), one(t_[1]), one(t_[2]));
}
}  // namespace

PYBIND11_MODULE(vitalbroker, m) {
  for (const auto& [below, names] : kBindings) {
    O mod = Import(below);
    for (const char* name : names) pyx::ShareAttr(m, mod, name);
  }
  m.attr("plainjournalface") = Import("fwcore.logging.plainjournalface");
  O wordings = pyx::RuntimeModule("fwtdb.corewordingvault");
  for (const char* name : {"_ECoreWordingKey", "_CoreWordingVault"}) pyx::ShareAttr(m, wordings, name);
  // The lock views of the two lock fields.
  Import("fwcore.logrd.journalrelayenvoy");
  O flags = m.attr("_ELcOpModeBitFlag");

  py::class_<B, _IVitalBroker, std::shared_ptr<B>> cls(m, "_VitalBroker");
  cls.def(py::init([](O p, O, O, O, O, O) { return new B(_OwnerPass::FromPy(p)); }), py::arg("ppass_"),
          py::arg("lcScope_"), py::arg("vitalSentry_"), py::arg("lcMon_"), py::arg("startupCfg_"),
          py::arg("mainXT_"));
  // The construction proper needs the proxy's Python object.
  pyx::DefInit<pyx::EInitArgs::eAll>(
      cls,
      [](O self, O, O lcScope_, O vitalSentry_, O lcMon_, O startupCfg_, O mainXT_) {
        self.cast<B&>().Construct(self, lcScope_, vitalSentry_, lcMon_, startupCfg_, mainXT_);
      },
      py::arg("ppass_"), py::arg("lcScope_"), py::arg("vitalSentry_"), py::arg("lcMon_"), py::arg("startupCfg_"),
      py::arg("mainXT_"));

  // The interface's operations, answered by the proxy.
#define QYR_PXY(name) pyx::DefFast(cls, #name, [](B& b) { return b.name(); });
  QYR_PXY(_PxyIsVitalBrokerModeNormal)
  QYR_PXY(_PxyIsVitalBrokerModeShutdown)
  QYR_PXY(_PxyIsLcMonShutdownEnabled)
  QYR_PXY(_PxyGetVitalBrokerOperationMode)
  QYR_PXY(_PxyIsVitalBrokerInfoAvailable)
  QYR_PXY(_PxyIsLcOperable)
  QYR_PXY(_PxyIsLcCoreOperable)
  QYR_PXY(_PxyIsMainXTaskStarted)
  QYR_PXY(_PxyIsMainXTaskStopped)
  QYR_PXY(_PxyIsMainXTaskFailed)
  QYR_PXY(_PxyIsJobRosterAvailable)
  QYR_PXY(_PxyIsJobRosterFailed)
  QYR_PXY(_PxyHasLcAnyFailureState)
  QYR_PXY(_PxyGetCurProxyInfo)
  QYR_PXY(_PxyGetJobRoster)
  QYR_PXY(_PxyGetTJobRoster)
  QYR_PXY(_PxyGetVitalCausePane)
#undef QYR_PXY
  cls.def("_PxyHasLcCompAnyFailureState", [](B& b, O c, O t) { return b._PxyHasLcCompAnyFailureState(c, t); },
          py::arg("lcCID_"), py::arg("atask_") = py::none())
      .def("_PxyGetLcCompFrcView", [](B& b, O c, O t) { return b._PxyGetLcCompFrcView(c, t); }, py::arg("lcCID_"),
           py::arg("atask_") = py::none())
      .def("_PxySetLcOperationalState", [](B& b, O c, O f, O t) { return b._PxySetLcOperationalState(c, f, t); },
           py::arg("lcCID_"), py::arg("bStartStopFlag_"), py::arg("atask_"))
      .def("_PxyNotifyLcFailure", [](B& b, O c, O e, O t) { return b._PxyNotifyLcFailure(c, e, t); },
           py::arg("failedCompID_"), py::arg("frcError_"), py::arg("atask_") = py::none());

  // The lifecycle manager's own operations.
  cls.def("_PxyStartCoreHead", &B::_PxyStartCoreHead)
      .def("_PxyFinalizeSetup", &B::_PxyFinalizeSetup)
      .def("_PxyJoinCoreHead", [](B& b, O x) { return b._PxyJoinCoreHead(x); }, py::arg("mainXtUID_") = py::none())
      .def("_PxyOnProcSDRequest",
           [](B& b, O r, O c, O e, O t, O p) { return b._PxyOnProcSDRequest(r, c, e, t, pyx::Truth(p)); },
           py::arg("sdRequest_"), py::arg("failedCompID_") = py::none(), py::arg("frcError_") = py::none(),
           py::arg("atask_") = py::none(), py::arg("bPrvRequestReply_") = false)
      .def("_PxyCheckSDRequest", [](B& b, O r) { return b._PxyCheckSDRequest(r); }, py::arg("sdRequest_"))
      .def("_PxyCheckSetCurSDPhase", [](B& b, O r, O c) { b._PxyCheckSetCurSDPhase(r, c); }, py::arg("sdRequest_"),
           py::arg("failedCompID_") = py::none())
      .def("_ToString", [](B& b) { return b._ToString(); });

  // Private members, under the names the class's own code reaches them by.
  pyx::DefReadOnly(cls,
                   "__isInvalid", &B::isInvalid,
                   "__isUnavailable", &B::isUnavailable,
                   "__curOpMode2Str", [](const B&) { return B::curOpMode2Str(); });
  cls.def("_VitalBroker__LockAPI", [](B& b, O l, O i) { b.LockAPI(LockSwitch(l), pyx::IndexAsInt64(i)); },
           py::arg("bLock_"), py::arg("id_"))
      .def("_VitalBroker__UpdateLcOpBM",
           [](B& b, O f) { b.UpdateLcOpBM(static_cast<int32_t>(pyx::EnumValueClamped(f))); }, py::arg("eOpMode_"))
      .def("_VitalBroker__DecodeCurOpBM", [](B& b) { return Triple(b.DecodeCurOpBM()); })
      .def_property_readonly("_VitalBroker__la", [](const B& b) { return LockViewOf(b.ApiLock()); })
      .def_property_readonly("_VitalBroker__lm", [](const B& b) { return LockViewOf(b.ModeLock()); })
      .def_property_readonly("_VitalBroker__mm", [flags](const B& b) -> O {
        std::optional<int32_t> mm = b.ModeMask();
        return mm ? flags(*mm) : O(py::none());
      })
      .def_property_readonly("_VitalBroker__mid", &B::ModeID);
  const std::pair<const char*, size_t> fields[] = {{"_VitalBroker__s", B::kS},   {"_VitalBroker__g", B::kG},
                                                   {"_VitalBroker__tm", B::kTm}, {"_VitalBroker__m", B::kM},
                                                   {"_VitalBroker__mi", B::kMi}, {"_VitalBroker__me", B::kMe},
                                                   {"_VitalBroker__mni", B::kMni}};
  for (const auto& [name, i] : fields) cls.def_property_readonly(name, [i = i](const B& b) { return b.Field(i); });
}

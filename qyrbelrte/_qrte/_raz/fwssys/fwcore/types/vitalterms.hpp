// Lifecycle definitions: the lifecycle scopes and the target scope of a run, the proxy's
// operation modes, the lifecycle component ids with their five groups, and the interfaces
// of the lifecycle state (`_IVitality`), the lifecycle guard (`_IVitalSentry`) and the
// lifecycle proxy (`_IVitalBroker`).
//
// The interfaces are owner-protected objects whose operations all have neutral default
// bodies (tests answer false, everything else none), so a plain interface object serves
// as a neutral substitute. C++ classes override the virtual members; Python subclasses
// override them through the trampolines below. All members need the GIL.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"
#include "qyrbelrte/_qrte/pyx/pyxenum.hpp"

namespace qyr {

// Lifecycle component ids: five groups whose heads lie 100 apart; the further members of a
// group count down from its head.
#define QYR_ELCCOMPID_MEMBERS(X) \
  X(eVitalChief, -7311)          \
  X(eTMgr, -7411)                \
  X(eFwSrv, -7511)               \
  X(eXTask, -7611)               \
  X(eMiscComp, -7711)            \
  X(eLcDMgr, -7312)              \
  X(eLcPxy, -7313)               \
  X(eCoreHead, -7512)            \
  X(eFwDspr, -7513)              \
  X(eProcMgr, -7514)             \
  X(eFwLogRD, -7515)             \
  X(eTmrMgr, -7516)              \
  X(eUThrd, -7612)               \
  X(eMainXTask, -7613)           \
  X(eFwRbl, -7712)               \
  X(eUserRbl, -7713)             \
  X(eUTRbl, -7714)               \
  X(eFwThrd, -7715)
QYR_ENUM(_ELcCompID, int32_t, QYR_ELCCOMPID_MEMBERS);

namespace lccomp {
constexpr bool IsMainXtask(_ELcCompID c) { return c == _ELcCompID::eMainXTask; }
constexpr bool IsXtask(_ELcCompID c) { return c == _ELcCompID::eXTask || c == _ELcCompID::eMainXTask; }
constexpr bool IsUThread(_ELcCompID c) { return c == _ELcCompID::eUThrd; }
constexpr bool IsCoreHead(_ELcCompID c) { return c == _ELcCompID::eCoreHead; }
constexpr bool IsTaskManager(_ELcCompID c) { return c == _ELcCompID::eTMgr; }
// The head of the id's group, read off its value against the heads' values.
constexpr _ELcCompID GroupID(_ELcCompID c) {
  using C = _ELcCompID;
  const int32_t v = pyx::Value(c);
  if (v == pyx::Value(C::eTMgr)) return C::eTMgr;
  if (v > pyx::Value(C::eTMgr)) return C::eVitalChief;
  if (v <= pyx::Value(C::eFwSrv) && v > pyx::Value(C::eXTask)) return C::eFwSrv;
  if (v <= pyx::Value(C::eXTask) && v > pyx::Value(C::eMiscComp)) return C::eXTask;
  return C::eMiscComp;
}
// The short display name: the text of the id's own text identifier (one look-up each call).
std::string CompactName(_ELcCompID c);
// Every id in declaration order: the five heads, then the further members group by group.
inline constexpr _ELcCompID kAll[] = {
    _ELcCompID::eVitalChief, _ELcCompID::eTMgr,     _ELcCompID::eFwSrv,    _ELcCompID::eXTask,
    _ELcCompID::eMiscComp,   _ELcCompID::eLcDMgr,   _ELcCompID::eLcPxy,    _ELcCompID::eCoreHead,
    _ELcCompID::eFwDspr,     _ELcCompID::eProcMgr,  _ELcCompID::eFwLogRD,  _ELcCompID::eTmrMgr,
    _ELcCompID::eUThrd,      _ELcCompID::eMainXTask, _ELcCompID::eFwRbl,   _ELcCompID::eUserRbl,
    _ELcCompID::eUTRbl,      _ELcCompID::eFwThrd};
const char* Name(_ELcCompID c);
}  // namespace lccomp

// Lifecycle scopes: how far the subsystems are set up, walked in value order from idle.
#define QYR_ELCSCOPE_MEMBERS(X) \
  X(eIdle, 0)                   \
  X(ePreIPC, 1)                 \
  X(eSemiIPC, 2)                \
  X(eFullIPC, 3)
QYR_ENUM(_ELcScope, int32_t, QYR_ELCSCOPE_MEMBERS);

namespace lcscope {
constexpr bool IsIdle(_ELcScope s) { return s == _ELcScope::eIdle; }
constexpr bool IsPreIPC(_ELcScope s) { return s == _ELcScope::ePreIPC; }
constexpr bool IsSemiIPC(_ELcScope s) { return s == _ELcScope::eSemiIPC; }
constexpr bool IsFullIPC(_ELcScope s) { return s == _ELcScope::eFullIPC; }
constexpr bool IsIPC(_ELcScope s) { return IsFullIPC(s) || IsSemiIPC(s); }
constexpr int32_t TransitionalOrder(_ELcScope s) { return static_cast<int32_t>(s); }
}  // namespace lcscope

// The static lifecycle configuration: the target scope of every run is full IPC.
struct _LcConfig {
  static _ELcScope GetTargetScope() { return _ELcScope::eFullIPC; }
  // The text of eLcConfig_ToString filled with the target scope's compact name.
  static std::string ToString();
};

// The operation modes of the lifecycle proxy.
#define QYR_ELCOPERATIONMODEID_MEMBERS(X) \
  X(eLcCeaseMode, -2)                     \
  X(eIdle, -1)                            \
  X(eLcNormal, 0)                         \
  X(eLcPreShutdown, 1)                    \
  X(eLcShutdown, 2)
QYR_ENUM(_ELcOperationModeID, int32_t, QYR_ELCOPERATIONMODEID_MEMBERS);

// The lifecycle state interface: eighteen state queries, the view of the first failure
// root cause and the look-ups of one component's root cause. Defaults: false and none.
// A component id and a task arrive as the Python objects given (the state object checks
// them); `atask_` none stands for the calling thread.
class _IVitality : public _ProtAbsSlotsObject {
 public:
  explicit _IVitality(std::optional<int64_t> ppass_) : _ProtAbsSlotsObject(ppass_) {}

  virtual bool isLcOperable() { return false; }
  virtual bool isLcCoreOperable() { return false; }
  virtual bool isLcStarted() { return false; }
  virtual bool isTaskManagerStarted() { return false; }
  virtual bool isCoreHeadStarted() { return false; }
  virtual bool isMainXTaskStarted() { return false; }
  virtual bool isLcStopped() { return false; }
  virtual bool isTaskManagerStopped() { return false; }
  virtual bool isCoreHeadStopped() { return false; }
  virtual bool isMainXTaskStopped() { return false; }
  virtual bool isLcFailed() { return false; }
  virtual bool isTaskManagerFailed() { return false; }
  virtual bool isFwCompFailed() { return false; }
  virtual bool isCoreHeadFailed() { return false; }
  virtual bool isXTaskFailed() { return false; }
  virtual bool isMainXTaskFailed() { return false; }
  virtual bool isMiscCompFailed() { return false; }
  virtual bool hasLcAnyFailureState() { return false; }
  virtual py::object vitalCausePane() { return py::none(); }
  virtual bool HasLcCompFRC(py::object /*lcCID_*/, py::object /*atask_*/) { return false; }
  virtual py::object GetLcCompFrcView(py::object /*lcCID_*/, py::object /*atask_*/) { return py::none(); }

  std::string _ToString() override { return "_IVitality"; }

  using Query = bool (_IVitality::*)();
  // The eighteen truth-valued state queries with their names, in declaration order.
  static const std::pair<const char*, Query> kQueries[18];
};

// The lifecycle guard interface: hands out the guard's state object and takes the reports
// of started, stopped and failed components. Defaults: none. The class attribute `_sgltn`
// of `_IVitalSentry` (one slot for the process) holds the guard: the binding's `__init__`
// sets it to the object constructed; the guard puts none back when its owner cleans it up.
class _IVitalSentry : public _IVitality {
 public:
  explicit _IVitalSentry(std::optional<int64_t> ppass_) : _IVitality(ppass_) {}

  virtual py::object _GGetVitality(bool /*bBypassApiLock_*/) { return py::none(); }
  virtual py::object _GSetLcOperationalState(py::object /*lcCID_*/, py::object /*bStartStopFlag_*/,
                                             py::object /*atask_*/) {
    return py::none();
  }
  virtual py::object _GSetLcFailure(py::object /*failedCompID_*/, py::object /*frcError_*/, py::object /*atask_*/,
                                    bool /*bSkipReply_*/, bool /*bInternalCall_*/) {
    return py::none();
  }

  std::string _ToString() override { return "_IVitalSentry"; }

  // `_IVitalSentry._sgltn` (the module must be loaded).
  static py::object _GetSgltn();
  static void _SetSgltn(py::handle guard_);
};

// Trampoline of the state interface for any class derived from it: a Python subclass
// supplies a query as a property (or a plain class attribute), an operation as a method.
template <class Base, class Bound = Base>
class PyIVitalityHooksT : public PyAbsSlotsObjectT<Base> {
 public:
  using PyAbsSlotsObjectT<Base>::PyAbsSlotsObjectT;

#define QYR_IVITALITY_FLAG(name) \
  bool name() override { return Flag(#name, [this] { return Base::name(); }); }
  QYR_IVITALITY_FLAG(isLcOperable)
  QYR_IVITALITY_FLAG(isLcCoreOperable)
  QYR_IVITALITY_FLAG(isLcStarted)
  QYR_IVITALITY_FLAG(isTaskManagerStarted)
  QYR_IVITALITY_FLAG(isCoreHeadStarted)
  QYR_IVITALITY_FLAG(isMainXTaskStarted)
  QYR_IVITALITY_FLAG(isLcStopped)
  QYR_IVITALITY_FLAG(isTaskManagerStopped)
  QYR_IVITALITY_FLAG(isCoreHeadStopped)
  QYR_IVITALITY_FLAG(isMainXTaskStopped)
  QYR_IVITALITY_FLAG(isLcFailed)
  QYR_IVITALITY_FLAG(isTaskManagerFailed)
  QYR_IVITALITY_FLAG(isFwCompFailed)
  QYR_IVITALITY_FLAG(isCoreHeadFailed)
  QYR_IVITALITY_FLAG(isXTaskFailed)
  QYR_IVITALITY_FLAG(isMainXTaskFailed)
  QYR_IVITALITY_FLAG(isMiscCompFailed)
  QYR_IVITALITY_FLAG(hasLcAnyFailureState)
#undef QYR_IVITALITY_FLAG

  py::object vitalCausePane() override {
    if (py::object v = pyx::PropertyOverride<Bound>(static_cast<const Bound*>(this), "vitalCausePane")) return v;
    return Base::vitalCausePane();
  }
  bool HasLcCompFRC(py::object lcCID_, py::object atask_) override {
    if (py::function ov = pyx::Override(static_cast<const Bound*>(this), "HasLcCompFRC"))
      return pyx::Truth(ov(lcCID_, py::arg("atask_") = atask_));
    return Base::HasLcCompFRC(lcCID_, atask_);
  }
  py::object GetLcCompFrcView(py::object lcCID_, py::object atask_) override {
    PYX_OVERRIDE_OBJECT(Bound, "GetLcCompFrcView", Base::GetLcCompFrcView(lcCID_, atask_), lcCID_,
                        py::arg("atask_") = atask_);
  }

 protected:
  template <class F>
  bool Flag(const char* name, F fallback) {
    if (py::object v = pyx::PropertyOverride<Bound>(static_cast<const Bound*>(this), name)) return pyx::Truth(v);
    return fallback();
  }
};

template <class T = _IVitality>
using PyIVitalityT = PyIVitalityHooksT<T, T>;

template <class T = _IVitalSentry>
class PyIVitalSentryT : public PyIVitalityHooksT<T, T> {
 public:
  using PyIVitalityHooksT<T, T>::PyIVitalityHooksT;
  py::object _GGetVitality(bool bBypassApiLock_) override {
    PYX_OVERRIDE_OBJECT(T, "_GGetVitality", T::_GGetVitality(bBypassApiLock_),
                        py::arg("bBypassApiLock_") = bBypassApiLock_);
  }
  py::object _GSetLcOperationalState(py::object lcCID_, py::object bStartStopFlag_, py::object atask_) override {
    PYX_OVERRIDE_OBJECT(T, "_GSetLcOperationalState", T::_GSetLcOperationalState(lcCID_, bStartStopFlag_, atask_),
                        lcCID_, bStartStopFlag_, py::arg("atask_") = atask_);
  }
  py::object _GSetLcFailure(py::object failedCompID_, py::object frcError_, py::object atask_, bool bSkipReply_,
                            bool bInternalCall_) override {
    PYX_OVERRIDE_OBJECT(T, "_GSetLcFailure",
                        T::_GSetLcFailure(failedCompID_, frcError_, atask_, bSkipReply_, bInternalCall_),
                        failedCompID_, frcError_, py::arg("atask_") = atask_, py::arg("bSkipReply_") = bSkipReply_,
                        py::arg("bInternalCall_") = bInternalCall_);
  }
};

// The lifecycle proxy interface: an owner-protected object whose operations all answer
// none until the proxy (a C++ subclass, or a Python subclass through the trampoline)
// overrides them. The class attribute `_sgltn` holds the proxy of the process; the proxy
// sets it, the interface never does.
class _IVitalBroker : public _ProtAbsSlotsObject {
 public:
  explicit _IVitalBroker(std::optional<int64_t> ppass_) : _ProtAbsSlotsObject(ppass_) {}

  virtual py::object _PxyIsVitalBrokerModeNormal() { return py::none(); }
  virtual py::object _PxyIsVitalBrokerModeShutdown() { return py::none(); }
  virtual py::object _PxyIsLcMonShutdownEnabled() { return py::none(); }
  virtual py::object _PxyGetVitalBrokerOperationMode() { return py::none(); }
  virtual py::object _PxyIsVitalBrokerInfoAvailable() { return py::none(); }
  virtual py::object _PxyIsLcOperable() { return py::none(); }
  virtual py::object _PxyIsLcCoreOperable() { return py::none(); }
  virtual py::object _PxyIsMainXTaskStarted() { return py::none(); }
  virtual py::object _PxyIsMainXTaskStopped() { return py::none(); }
  virtual py::object _PxyIsMainXTaskFailed() { return py::none(); }
  virtual py::object _PxyIsJobRosterAvailable() { return py::none(); }
  virtual py::object _PxyIsJobRosterFailed() { return py::none(); }
  virtual py::object _PxyHasLcAnyFailureState() { return py::none(); }
  virtual py::object _PxyHasLcCompAnyFailureState(py::object /*lcCID_*/, py::object /*atask_*/) { return py::none(); }
  virtual py::object _PxyGetCurProxyInfo() { return py::none(); }
  virtual py::object _PxyGetJobRoster() { return py::none(); }
  virtual py::object _PxyGetTJobRoster() { return py::none(); }
  virtual py::object _PxyGetVitalCausePane() { return py::none(); }
  virtual py::object _PxyGetLcCompFrcView(py::object /*lcCID_*/, py::object /*atask_*/) { return py::none(); }
  virtual py::object _PxySetLcOperationalState(py::object /*lcCID_*/, py::object /*bStartStopFlag_*/,
                                               py::object /*atask_*/) {
    return py::none();
  }
  virtual py::object _PxyNotifyLcFailure(py::object /*failedCompID_*/, py::object /*frcError_*/,
                                         py::object /*atask_*/) {
    return py::none();
  }

  std::string _ToString() override { return "_IVitalBroker"; }

  // ---- what the proxy's clients read in C++ without a lock (the runtime's proxy answers) ----
  // The normal and shutdown bits of the mode mask as the two queries read them: one load,
  // the proxy publishes them at each change (neither on the interface itself, nor while a
  // proxy is not set up or after its clean-up).
  struct ModeSeen {
    bool shutdown = false, normal = false;
  };
  ModeSeen ModeBitsNow() const {
    const uint8_t b = modeBits_.load();
    return {(b & kShutdownBit) != 0, (b & kNormalBit) != 0};
  }
  // The mode the shutdown query and the mode getter give a mode check together; empty where
  // the two are to be asked (the interface's own answer).
  virtual std::optional<_ELcOperationModeID> SettledModeNow() const { return std::nullopt; }
  // The task manager's availability as its query finds it, the shutdown read as above; an
  // empty object where the query is to be asked.
  virtual py::object JobRosterAvailableNow() const { return py::object(); }
  // Whether the component failure-state query of `self_` (this proxy's Python object) runs
  // in C++ alone.
  virtual bool FailureStateQueryInCpp(py::handle /*self_*/) const { return false; }

 protected:
  void PublishModeBits(bool normal_, bool shutdown_) {
    modeBits_.store(static_cast<uint8_t>((normal_ ? kNormalBit : 0) | (shutdown_ ? kShutdownBit : 0)));
  }

 private:
  static constexpr uint8_t kNormalBit = 1, kShutdownBit = 2;
  std::atomic<uint8_t> modeBits_{0};
};

template <class T = _IVitalBroker>
class PyIVitalBrokerT : public PyAbsSlotsObjectT<T> {
 public:
  using PyAbsSlotsObjectT<T>::PyAbsSlotsObjectT;
  // These six take the GIL for their look-up themselves.
#define QYR_IVITALBROKER_GIL_OP(name) \
  py::object name() override { PYX_OVERRIDE_NAME(py::object, T, #name, name, ); }
  QYR_IVITALBROKER_GIL_OP(_PxyIsVitalBrokerModeNormal)
  QYR_IVITALBROKER_GIL_OP(_PxyIsVitalBrokerModeShutdown)
  QYR_IVITALBROKER_GIL_OP(_PxyGetVitalBrokerOperationMode)
  QYR_IVITALBROKER_GIL_OP(_PxyHasLcAnyFailureState)
  QYR_IVITALBROKER_GIL_OP(_PxyGetCurProxyInfo)
  QYR_IVITALBROKER_GIL_OP(_PxyGetJobRoster)
#undef QYR_IVITALBROKER_GIL_OP
#define QYR_IVITALBROKER_OP(name) \
  py::object name() override { PYX_OVERRIDE_OBJECT(T, #name, T::name()); }
  QYR_IVITALBROKER_OP(_PxyIsLcMonShutdownEnabled)
  QYR_IVITALBROKER_OP(_PxyIsVitalBrokerInfoAvailable)
  QYR_IVITALBROKER_OP(_PxyIsLcOperable)
  QYR_IVITALBROKER_OP(_PxyIsLcCoreOperable)
  QYR_IVITALBROKER_OP(_PxyIsMainXTaskStarted)
  QYR_IVITALBROKER_OP(_PxyIsMainXTaskStopped)
  QYR_IVITALBROKER_OP(_PxyIsMainXTaskFailed)
  QYR_IVITALBROKER_OP(_PxyIsJobRosterAvailable)
  QYR_IVITALBROKER_OP(_PxyIsJobRosterFailed)
  QYR_IVITALBROKER_OP(_PxyGetTJobRoster)
  QYR_IVITALBROKER_OP(_PxyGetVitalCausePane)
#undef QYR_IVITALBROKER_OP
  py::object _PxyHasLcCompAnyFailureState(py::object lcCID_, py::object atask_) override {
    PYX_OVERRIDE_OBJECT(T, "_PxyHasLcCompAnyFailureState", T::_PxyHasLcCompAnyFailureState(lcCID_, atask_), lcCID_,
                        py::arg("atask_") = atask_);
  }
  py::object _PxyGetLcCompFrcView(py::object lcCID_, py::object atask_) override {
    PYX_OVERRIDE_OBJECT(T, "_PxyGetLcCompFrcView", T::_PxyGetLcCompFrcView(lcCID_, atask_), lcCID_,
                        py::arg("atask_") = atask_);
  }
  py::object _PxySetLcOperationalState(py::object lcCID_, py::object bStartStopFlag_, py::object atask_) override {
    PYX_OVERRIDE_OBJECT(T, "_PxySetLcOperationalState", T::_PxySetLcOperationalState(lcCID_, bStartStopFlag_, atask_),
                        lcCID_, bStartStopFlag_, atask_);
  }
  py::object _PxyNotifyLcFailure(py::object failedCompID_, py::object frcError_, py::object atask_) override {
    PYX_OVERRIDE_OBJECT(T, "_PxyNotifyLcFailure", T::_PxyNotifyLcFailure(failedCompID_, frcError_, atask_),
                        failedCompID_, frcError_, py::arg("atask_") = atask_);
  }
};

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_ELcCompID)
QYR_PY_ENUM_CASTER(qyr::_ELcOperationModeID)
QYR_PY_ENUM_CASTER(qyr::_ELcScope)

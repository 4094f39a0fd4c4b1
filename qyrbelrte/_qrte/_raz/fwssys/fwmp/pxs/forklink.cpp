#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forklink.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/shapeverifier.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkinds.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/api/spawnmoderule.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/forkenvoy.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forkends.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forkinfoswap.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forkjobroster.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forklink_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"

namespace qyr {

namespace fl = forklink::detail;
using K = _ECoreWordingKey;

namespace {

pyx::RefFields<1>& LinkSlot() {
  static auto* s = new pyx::RefFields<1>();  // __pmi, for the life of the process
  return *s;
}

bool IsManager(py::handle obj_) {
  static pyx::OnceObject c;
  return pyx::IsInstance(obj_, c.Get([] { return fl::Face("_ICoreForkRoster"); }));
}

// The manager that the slot holds, or none.
py::object InstalledManager() {
  py::object pmi = LinkSlot().Get(0);
  return IsManager(pmi) ? pmi : py::object(py::none());
}

// A process name after its check: the trimmed text, or none when it is no usable text.
std::optional<py::object> TrimmedName(py::handle pname_) {
  if (!PyUnicode_Check(pname_.ptr())) return std::nullopt;
  py::object trimmed = pyx::CallAttr(pname_, "strip"_n);
  if (py::len(trimmed) == 0) return std::nullopt;
  return trimmed;
}

}  // namespace

// ---- helpers shared by the connection's files ----------------------------------------------

namespace {
// Taken around the host's start and close of a process object only (nothing ranked inside).
const std::shared_ptr<_Mutex>& HostProcLock() {
  static auto* m = new std::shared_ptr<_Mutex>(std::make_shared<_Mutex>(false, _LockRank(ELockRank::eLeaf)));
  return *m;
}
}  // namespace

void fl::StartHost(py::handle hproc_) {
  _LockKitHold hold(HostProcLock());
  pyx::CallAttr(hproc_, "start"_n);
}

void fl::CloseHost(py::handle hproc_) {
  {
    _LockKitHold hold(HostProcLock());
    try {
      pyx::CallAttr(hproc_, "close"_n);
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_Exception)) throw;
      return;
    }
  }
  forkends::NoteClosed(hproc_);
}

py::list fl::HostChildren() {
  _LockKitHold hold(HostProcLock());
  return py::list(pyx::ImportAttr("multiprocessing", "active_children")());
}

py::object fl::Face(const char* name_) {
  return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.assys.ifs.forkweaveface", name_);
}


// The classes are the modules' own for the life of the process (tests replace members of
// them, never the classes).
#define QYR_FORKLINK_CLASS(fn, module, name)                                     \
  py::handle fl::fn() {                                                         \
    static pyx::OnceObject cls;                                                 \
    return cls.Get([] { return pyx::ImportAttr(module, name); });               \
  }
QYR_FORKLINK_CLASS(TokenMgrClass, kTokenModule, "_FwPxsTokenMgr")
QYR_FORKLINK_CLASS(TokenClass, kTokenModule, "_FwPxsToken")
QYR_FORKLINK_CLASS(SeedClass, kTermsModule, "_PxsSeed")
QYR_FORKLINK_CLASS(SpawnRuleClass, kSpawnModule, "_SpawnModeRule")
QYR_FORKLINK_CLASS(StateClass, kStateModule, "_ForkCondition")
QYR_FORKLINK_CLASS(ExitDataClass, kInfoModule, "_ChildProcExitData")
#undef QYR_FORKLINK_CLASS

py::object fl::LinkStateID(py::handle st_) {
  static const pyx::Hop<_ForkCondition> hop("GetPStateID");
  if (_ForkCondition* c = hop.Native(st_)) return c->GetPStateID();
  return pyx::CallAttr(st_, hop.name());
}

void fl::LinkSetStateID(py::handle st_, py::handle state_) {
  static const pyx::Hop<_ForkCondition> hop("SetGetPStateID");
  if (_ForkCondition* c = hop.Native(st_)) {
    c->SetGetPStateID(state_);
    return;
  }
  pyx::CallAttr(st_, hop.name(), state_);
}

void fl::LinkUnsetHost(py::handle st_) {
  static const pyx::Hop<_ForkCondition> hop("_UnsetHostProcess");
  if (_ForkCondition* c = hop.Native(st_)) return c->_UnsetHostProcess();
  pyx::CallAttr(st_, hop.name());
}

void fl::LinkCleanUpState(py::handle st_) {
  static const pyx::Hop<_ForkCondition> hop("CleanUp");
  if (_ForkCondition* c = hop.Native(st_)) return static_cast<_AORoot&>(*c).CleanUp();
  pyx::CallAttr(st_, hop.name());
}

bool fl::LinkRecordValid(py::handle dx_) {
  static const pyx::Hop<_PxsDataExchange> hop("isValid");
  if (_PxsDataExchange* d = hop.Native(dx_)) return d->isValid();
  return pyx::Attr(dx_, hop.name(), pyx::truth);
}

bool fl::LinkRecordSetArgs(py::handle dx_, py::args args_, py::kwargs kwargs_) {
  static const pyx::Hop<_PxsDataExchange> hop("_SetPStartArgs");
  if (_PxsDataExchange* d = hop.Native(dx_)) return d->_SetPStartArgs(args_, kwargs_);
  return pyx::Truth(pyx::Attr(dx_, hop.name())(*args_, **kwargs_));
}

void fl::LinkRecordCleanUp(py::handle dx_) {
  static const pyx::Hop<_PxsDataExchange> hop("_CleanUp");
  if (_PxsDataExchange* d = hop.Native(dx_)) return d->_CleanUp();
  pyx::CallAttr(dx_, hop.name());
}

namespace {
// A token whose class is the runtime's token class (or a subclass) that keeps the member.
bool LinkPlainToken(py::handle t_, pyx::KeepsCpp<1>& keeps_) {
  return !pyx::IsNone(t_) && PyObject_TypeCheck(t_.ptr(), reinterpret_cast<PyTypeObject*>(fl::TokenClass().ptr())) &&
         keeps_(Py_TYPE(t_.ptr()));
}
}  // namespace

void fl::LinkTokenCloseUnlink(py::handle t_) {
  static pyx::KeepsCpp<1> keeps("_CloseUnlink");
  if (LinkPlainToken(t_, keeps)) return forkjobroster::_CloseUnlink(t_);
  pyx::CallAttr(t_, "_CloseUnlink"_n);
}

py::object fl::LinkTokenReady(py::handle t_) {
  static pyx::KeepsCpp<1> keeps("_IsReadyToLoad");
  if (LinkPlainToken(t_, keeps)) return py::cast(forkjobroster::_IsReadyToLoad(t_));
  return pyx::CallAttr(t_, "_IsReadyToLoad"_n);
}

py::object fl::LinkTokenRead(py::handle t_) {
  static pyx::KeepsCpp<1> keeps("_ReadUnlink");
  if (LinkPlainToken(t_, keeps)) return forkjobroster::_ReadUnlink(t_);
  return pyx::CallAttr(t_, "_ReadUnlink"_n);
}

bool fl::LinkAgentFlag(py::handle a_, AgentFlag f_) {
  using A = _XProcessAgent;
  static const hopkit::FlagRow<A> rows[] = {{"_isAttachedToFW", &A::_isAttachedToFW},
                                            {"_isStarted", &A::_isStarted},
                                            {"_isTerminated", &A::_isTerminated}};
  return hopkit::Flag(rows[static_cast<int>(f_)], a_);
}

void fl::LinkAgentKeepsEnd(py::handle a_, std::shared_ptr<forkends::ChildEnd> end_) {
  if (_XProcessAgent* a = pyx::As<_XProcessAgent>(a_)) a->KeepChildEnd(std::move(end_));
}

void fl::LinkAgentTerminated(py::handle a_, py::handle tst_, py::handle xc_, py::handle sd_) {
  static const pyx::Hop<_XProcessAgent> hop("_OnPTerminated");
  if (_XProcessAgent* a = hop.Native(a_)) return a->_OnPTerminated(tst_, xc_, sd_);
  pyx::CallAttr(a_, hop.name(), tst_, xc_, sd_);
}

std::string fl::Text(_ECoreWordingKey key_, const std::vector<py::object>& args_) {
  return pyx::Str(_CoreWordingVault::FormatTextPy(key_, args_));
}

std::optional<_EPState> fl::StateOf(py::handle st_) {
  if (st_.is_none()) return std::nullopt;
  return pyx::EnumMemberOf<_EPState>(st_);
}

bool fl::IsTerminated(py::handle st_) {
  std::optional<_EPState> s = StateOf(st_);
  return s && forkcondition::IsPTerminated(*s);
}

// ---- construction ----------------------------------------------------------------------------

int64_t forklink::AccessKey() { return reinterpret_cast<intptr_t>(py::type::of<_ForkLink>().ptr()); }

void _ForkLink::SetMutex(std::shared_ptr<_Mutex> ma_) {
  std::lock_guard<std::mutex> g(fm_);
  this->ma_ = std::move(ma_);
}

std::shared_ptr<_Mutex> _ForkLink::Mutex() const {
  std::lock_guard<std::mutex> g(fm_);
  return ma_;
}

void _ForkLink::ConstructLink(py::handle self_, py::handle xpa_, py::handle target_, py::handle aliasn_,
                              py::handle pname_, py::handle maxSDSize_) {
  if (IsUnAvailable()) return;
  static pyx::KeepsCpp<1> keepsRule("_IsStartMethodChanged");
  const bool changed = fl::ClassKeeps(fl::SpawnRuleClass(), keepsRule)
                           ? spawnmoderule::_IsStartMethodChanged()
                           : pyx::Truth(pyx::CallAttr(fl::SpawnRuleClass(), "_IsStartMethodChanged"_n));
  if (changed) {
    CleanUp();
    journalface::_LogErrorEC(_EFwErrorCode::UE_00113, _CoreWordingVault::GetText(K::eLogMsg_ForkLink_TID_001));
    return;
  }
  static pyx::OnceObject envoyFace;
  if (!pyx::IsInstance(xpa_, envoyFace.Get([] { return fl::Face("_IForkEnvoy"); }))) {
    CleanUp();
    return;
  }
  if (!aliasn_.is_none() && !_JobKit::IsValidAliasName(aliasn_)) {
    journalface::_LogErrorEC(_EFwErrorCode::UE_00248, fl::Text(K::eLogMsg_ForkLink_TID_013, {py::str(aliasn_)}));
    CleanUp();
    return;
  }
  py::object pname = py::none();
  if (!pname_.is_none()) {
    std::optional<py::object> trimmed = TrimmedName(pname_);
    if (!trimmed) {
      journalface::_LogErrorEC(_EFwErrorCode::UE_00246, fl::Text(K::eLogMsg_ForkLink_TID_004, {py::str(pname_)}));
      CleanUp();
      return;
    }
    pname = *trimmed;
  }
  if (!_CallableSignature::CheckSignature(_EPredefinedCallableID::eXProcessTgt, target_, true)) {
    CleanUp();
    return;
  }
  py::handle mgr = fl::TokenMgrClass();
  static pyx::KeepsCpp<1> keepsCheck("CheckSuppliedDataSize"), keepsCreate("CreateToken"),
      keepsTracking("IsXcpTrackingDisabled"), keepsSeed("CheckCreateMasterSeed");
  py::tuple sizeCheck = fl::ClassKeeps(mgr, keepsCheck)
                            ? forkjobroster::CheckSuppliedDataSize(maxSDSize_)
                            : py::tuple(pyx::CallAttr(mgr, "CheckSuppliedDataSize"_n, maxSDSize_));
  py::object size = sizeCheck[0];
  if (!sizeCheck[1].is_none()) {
    CleanUp();
    journalface::_LogErrorEC(_EFwErrorCode::UE_00252, pyx::Str(sizeCheck[1]));
    return;
  }
  // From here every refusal has used up a process number.
  py::object ids = _JobKit::GetNextProcessID();
  py::object puid = ids[py::int_(0)], index = ids[py::int_(1)];
  // A name that exists already is someone else's segment: it is reported and a new name
  // (new random bits) tried, a few times.
  constexpr int kNameTries = 3;
  py::object token;
  for (int attempt = 1; !token; ++attempt) {
    try {
      token = fl::ClassKeeps(mgr, keepsCreate)
                  ? forkjobroster::CreateToken(puid, size)
                  : py::object(pyx::Attr(mgr, "CreateToken"_n)(puid, py::arg("maxSDSize_") = size));
    } catch (py::error_already_set& e) {
      if (!e.matches(fl::FaultClass("_PxsPSException"))) throw;
      py::object x = e.value();
      py::object cause = pyx::Attr(x, "__context__"_n);
      if (attempt < kNameTries && pyx::IsInstance(cause, py::handle(PyExc_FileExistsError))) {
        py::object msg = pyx::Attr(x, "message"_n);
        journalface::_LogWarning(pyx::Str(msg.is_none() ? py::str(cause) : py::str(msg)));
        continue;
      }
      journalface::_LogErrorEC(_EFwErrorCode::UE_00251, pyx::Str(pyx::Attr(x, "message"_n)));
      CleanUp();
      return;
    }
  }
  // The token's segment is removed on every way out that does not keep it.
  bool kept = false;
  py::object dx = py::none();
  struct TokenGuard {
    py::object& t;
    py::object& dx;
    bool& kept;
    ~TokenGuard() {
      if (kept) return;
      pyx::Quietly([&] {
        if (!dx.is_none()) fl::LinkRecordCleanUp(dx);
        fl::LinkTokenCloseUnlink(t);
      });
    }
  } guard{token, dx, kept};

  py::object seed = fl::ClassKeeps(fl::SeedClass(), keepsSeed)
                        ? py::cast(_PxsSeed::CheckCreateMasterSeed())
                        : pyx::CallAttr(fl::SeedClass(), "CheckCreateMasterSeed"_n);
  // The token's name is the host segment's own (`name`), read by name.
  py::object tracking = fl::ClassKeeps(mgr, keepsTracking) ? py::bool_(forkjobroster::IsXcpTrackingDisabled())
                                                           : pyx::CallAttr(mgr, "IsXcpTrackingDisabled"_n);
  dx = py::cast(std::make_shared<_PxsDataExchange>(seed, pyx::Attr(token, "_tokenName"_n), size, tracking));
  if (!fl::LinkRecordValid(dx)) {
    journalface::_LogFatalEC(_EFwErrorCode::FE_00047, _CoreWordingVault::GetText(K::eLogMsg_ForkLink_TID_003));
    dx = py::none();
    fl::LinkTokenCloseUnlink(token);
    kept = true;  // removed already
    CleanUp();
    return;
  }
  py::object alias;
  const std::string indexText = pyx::Str(index);
  if (aliasn_.is_none()) {
    alias = py::str(_CoreWordingVault::GetText(K::eMisc_TNPrefix_Process) + indexText);
  } else {
    const std::string a = pyx::Str(aliasn_);
    const bool trailing = !a.empty() && a.back() == _CommonDefines::_CHAR_SIGN_UNDERSCORE[0];
    alias = trailing ? py::object(py::str(a + indexText)) : py::reinterpret_borrow<py::object>(aliasn_);
  }
  py::object target = py::cast(std::make_shared<_XProcessTarget>(py::reinterpret_borrow<py::object>(target_)));
  py::list args;
  args.append(dx);
  // The host's process class as the module holds it at this construction (tests replace it).
  py::object proc = pyx::Attr(pyx::ImportModule(fl::kLinkModule), "_PyProcess"_n)(py::arg("target") = target, py::arg("name") = pname,
                                                            py::arg("args") = args, py::arg("daemon") = false);
  if (!PyBytes_Check(pyx::Attr(proc, "authkey"_n).ptr())) {
    CleanUp();
    journalface::_LogErrorEC(_EFwErrorCode::UE_00250,
                             fl::Text(K::eLogMsg_ForkLink_TID_018, {pname.is_none() ? alias : pname}));
    return;
  }
  f_.Set(kA, py::reinterpret_borrow<py::object>(xpa_));
  f_.Set(kU, py::int_(-pyx::IndexAsInt64(puid)));
  SetMutex(std::make_shared<_Mutex>(false, _LockRank(ELockRank::eForkLink)));
  if (py::object pmi = InstalledManager(); !pmi.is_none()) {
    pyx::CallAttr(pmi, "_AddProcess"_n, self_, f_.Get(kU));
    // A manager that refused leaves no lifecycle proxy (it reports some refusals itself).
    if (!_PcIsVitalBrokerSet()) {
      CleanUp();
      return;
    }
  }
  f_.Set(kH, proc);
  f_.Set(kN, pyx::Attr(proc, "name"_n));
  f_.Set(kT, token);
  f_.Set(kDx, dx);
  f_.Set(kAn, alias);
  f_.Set(kSt, py::reinterpret_borrow<py::object>(fl::StateClass())(py::arg("hostProc_") = proc));
  kept = true;
}

// ---- identity --------------------------------------------------------------------------------

py::object _ForkLink::_processPID() const {
  if (!isValid()) return py::none();
  py::object h = f_.Get(kH);
  return h.is_none() ? h : pyx::Attr(h, "pid"_n);
}

py::object _ForkLink::_xprocessUID() const {
  if (!isValid()) return py::none();
  py::object u = f_.Get(kU);
  if (!PyLong_Check(u.ptr())) return u;
  return pyx::IndexAsInt64(u) < 0 ? py::int_(0) : u;
}

void _ForkLink::_ConfirmPUID() {
  if (!isValid()) return;
  py::object u = f_.Get(kU);
  f_.Set(kU, u * py::int_(-1));
}

std::string _ForkLink::ProcessLabel() const {
  return pyx::Str(_processAliasName()) + ":" + pyx::Str(_processPID());
}

std::string _ForkLink::HeldLabel() const {
  py::object h = f_.Get(kH);
  py::object pid = h.is_none() ? h : pyx::Attr(h, "pid", pyx::orValue(py::none()));
  return pyx::Str(f_.Get(kAn)) + ":" + pyx::Str(pid);
}

std::string _ForkLink::MessagePrefix() const {
  return fl::Text(K::eLogMsg_ForkLink_TID_002, {py::str(ProcessLabel())});
}

// ---- host process ----------------------------------------------------------------------------

py::tuple _ForkLink::FetchExitCode(py::handle hproc_) {
  py::object alive = pyx::CallAttr(hproc_, "is_alive"_n);
  py::object xc = pyx::Truth(alive) ? py::object(py::none()) : pyx::Attr(hproc_, "exitcode"_n);
  return py::make_tuple(alive, xc);
}

py::tuple _ForkLink::CloseProper(bool bWait_) {
  const std::string label = HeldLabel();
  py::object h = f_.Take(kH);
  if (h.is_none()) return py::make_tuple(false, py::none());
  py::tuple probe;
  // The framework's stop waited for all its children at once: no wait of its own here.
  if (forkends::CloseWithoutWait::Active()) bWait_ = false;
  const int end = bWait_ ? forklink::detail::DupSentinel(h) : -1;
  if (!bWait_) {
    probe = FetchExitCode(h);
  } else if (end < 0) {
    constexpr int64_t kStepMS = 50, kMaxMS = 300;
    for (int64_t waited = 0;;) {
      _JobKit::SleepMS(kStepMS);
      waited += kStepMS;
      probe = FetchExitCode(h);
      if (!pyx::Truth(probe[0]) || waited >= kMaxMS) break;
    }
  } else {
    // Up to 300 ms for the process to end, woken by its end (probed every 50 ms at most).
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::milliseconds kStep{50}, kMax{300};
    const auto deadline = Clock::now() + kMax;
    for (probe = FetchExitCode(h); pyx::Truth(probe[0]); probe = FetchExitCode(h)) {
      const auto left = deadline - Clock::now();
      if (left <= Clock::duration::zero()) break;
      try {
        forklink::detail::WaitEnd(end, std::min<std::chrono::nanoseconds>(kStep, left));
      } catch (...) {
        ::close(end);
        throw;
      }
    }
    ::close(end);
  }
  // A child that still runs is kept until its end (reaped then), no longer this connection's.
  if (!pyx::Truth(probe[0])) fl::CloseHost(h);
  else forkends::Keep(h, label, false);
  return probe;
}

py::tuple _ForkLink::CloseHostProc(bool bWait_) {
  if (!isValid() || f_.IsNone(kH)) return py::make_tuple(false, py::none());
  return CloseProper(bWait_);
}

// ---- clean-up and text -----------------------------------------------------------------------

void _ForkLink::CleanUpLink(bool bSkipMtx_) {
  std::shared_ptr<_Mutex> ma;
  {
    std::lock_guard<std::mutex> g(fm_);
    ma.swap(ma_);
  }
  if (ma) {
    if (!bSkipMtx_) ma->CleanUp();
    if (!f_.IsNone(kH)) {
      // The state object lets go of the process first: no liveness query meets it closed.
      if (py::object st = f_.Get(kSt); !st.is_none()) fl::LinkUnsetHost(st);
      CloseProper(true);
    }
    if (py::object t = f_.Get(kT); !t.is_none()) fl::LinkTokenCloseUnlink(t);
    if (py::object dx = f_.Get(kDx); !dx.is_none()) fl::LinkRecordCleanUp(dx);
    if (py::object st = f_.Get(kSt); !st.is_none()) fl::LinkCleanUpState(st);
    for (Field i : {kA, kN, kT, kU, kH, kAn, kDx, kSt}) f_.Set(i, py::none());
  }
  _VitalBrokerUser::_CleanUp();
}

py::object _ForkLink::ToStringLink() const {
  if (!isValid()) return py::none();
  return _CoreWordingVault::FormatTextPy(K::eForkLink_ToString_01,
                                         {_processAliasName(), _processName(), py::str(f_.Get(kDx))});
}

std::string _ForkLink::_ToString() {
  py::object s = ToStringLink();
  return s.is_none() ? std::string() : pyx::Str(s);
}

// ---- class level -----------------------------------------------------------------------------

bool _ForkLink::_ClsDepInjection(py::handle dinjCmd_, py::handle ak_, py::handle pmi_) {
  const bool keyOk = PyLong_Check(ak_.ptr()) && pyx::IndexAsInt64(ak_) == forklink::AccessKey();
  if (keyOk) return forklink::InjectSlot(dinjCmd_, pmi_);
  report::Fatal(_EFwErrorCode::VFE_00953);
  report::Fatal(_EFwErrorCode::VFE_00955);
  return false;
}

bool forklink::InjectSlot(py::handle dinjCmd_, py::handle pmi_) {
  std::optional<_EDepInjCmd> cmd = pyx::EnumMemberOf<_EDepInjCmd>(dinjCmd_);
  py::object cur = LinkSlot().Get(0);
  if (cmd && depinj::IsDeInject(*cmd)) {
    if (IsManager(cur)) {
      // Retired: the identity number of the manager withdrawn.
      LinkSlot().Set(0, py::int_(reinterpret_cast<intptr_t>(cur.ptr())));
      return true;
    }
  } else if (cur.is_none() && !pmi_.is_none()) {
    LinkSlot().Set(0, py::reinterpret_borrow<py::object>(pmi_));
    return true;
  }
  report::Fatal(_EFwErrorCode::VFE_00955);
  return false;
}

bool _ForkLink::_IsAvailable() { return !IsUnAvailable(); }

bool _ForkLink::IsUnAvailable() {
  py::object pmi = LinkSlot().Get(0);
  return pmi.is_none() || PyLong_Check(pmi.ptr());
}

bool _ForkLink::IsPMISet() { return IsManager(LinkSlot().Get(0)); }

py::object _ForkLink::PmiInst() { return InstalledManager(); }

py::object _ForkLink::ManagerSlot() { return LinkSlot().Get(0); }

void _ForkLink::SetManagerSlot(py::object pmi_) { LinkSlot().Set(0, std::move(pmi_)); }

}  // namespace qyr

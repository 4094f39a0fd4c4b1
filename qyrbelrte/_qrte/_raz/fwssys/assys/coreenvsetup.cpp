#include "qyrbelrte/_qrte/_raz/fwssys/assys/coreenvsetup.hpp"

#include <array>
#include <atomic>
#include <climits>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/generaltools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logrd/relaysetupport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logrd/streamport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace qyr {

namespace {

using namespace shortnames;
using LockG = std::lock_guard<_RecursiveLockNoGil>;

std::array<uint32_t, static_cast<size_t>(_ERtePolicy::eCount)> gBits{_EFwRtePolicyID::bfEnableAutoStopByDefault};
std::array<int, static_cast<size_t>(_ERtePolicy::eCount)> gPublicPos{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

std::mutex gSgltnLock;  // leaf: guards the singleton slot only
pyx::ForkLock<std::mutex> gSgltnLockFork(gSgltnLock, pyx::EForkLock::eFree);
std::shared_ptr<_CoreEnvSetup> gSgltn;
// The frozen singleton's mask with kSnapValid, 0 while there is none: the messaging switch
// reads it several times per message. Written under gSgltnLock with the singleton slot, so
// the clean-up that empties the slot also drops the snapshot.
constexpr uint64_t kSnapValid = uint64_t(1) << 63;
std::atomic<uint64_t> gFrozenSnap{0};

using pyx::Equal;

// A value in a message, an enumeration member as "Class.name" (the line ending, a policy id
// outside the known ones); an item that is no policy id, or no sink id, is named by
// `str(item)`.
std::string EnumAwareText(py::handle o) {
  static pyx::OnceObject enumCls;
  if (pyx::IsInstance(o, enumCls.Get([] { return pyx::ImportAttr("enum", "Enum"); })))
    return pyx::TypeName(o) + "." + pyx::Str(pyx::Attr(o, "name"_n));
  return pyx::Str(o);
}

std::string Fmt(K id, const std::vector<std::string>& args) { return _CoreWordingVault::FormatText(id, args); }


// The public id's integer value, or none when it is not a member of the public ids.
std::optional<long long> PublicValue(py::handle policyID_) {
  if (!pyx::IsInstance(policyID_, coreenvsetup::PublicIdClass())) return std::nullopt;
  py::object v = pyx::Attr(policyID_, "value"_n);
  if (!PyLong_Check(v.ptr())) return std::nullopt;
  int overflow = 0;
  long long res = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
  if (overflow) return overflow > 0 ? LLONG_MAX : LLONG_MIN;  // no bit of any mask
  if (res == -1 && PyErr_Occurred()) throw py::error_already_set();
  return res;
}

}  // namespace

// ---- host objects ------------------------------------------------------------------------

namespace coreenvsetup {

namespace {
PyClasses* gClasses = nullptr;  // never released: the classes live as long as the process
const PyClasses& Classes() {
  if (!gClasses) throw std::runtime_error("coreenvsetup is not loaded");
  return *gClasses;
}

void CloseQuietly(py::handle handler_) {
  try {
    pyx::CallAttr(handler_, "close"_n);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
  }
}
}  // namespace

void _SetPyClasses(PyClasses classes_) {
  if (!gClasses) gClasses = new PyClasses(std::move(classes_));
}
py::handle FlagClass() { return Classes().flagCls; }
py::handle PublicIdClass() { return Classes().publicIdCls; }
py::handle LineEndingClass() { return Classes().lineEndingCls; }
py::object PublicId(const pyx::Name& name_) { return pyx::Attr(Classes().publicIdCls, name_); }

py::object Terminator(py::handle lineEnding_) {
  py::handle cls = LineEndingClass();
  if (!pyx::IsInstance(lineEnding_, cls)) return py::none();
  if (Equal(lineEnding_, pyx::Attr(cls, "NOLE"_n))) return py::str(_CommonDefines::_STR_EMPTY);
  if (Equal(lineEnding_, pyx::Attr(cls, "LF"_n))) return py::str(_CommonDefines::_CHAR_SIGN_LF);
  if (Equal(lineEnding_, pyx::Attr(cls, "CR"_n))) return py::str(_CommonDefines::_CHAR_SIGN_CR);
  return py::str(std::string(_CommonDefines::_CHAR_SIGN_CR) + _CommonDefines::_CHAR_SIGN_LF);
}

FileSink PrepareFileSink(py::handle path_, py::handle mode_, py::handle encoding_, const std::string& loggerName_,
                         const std::string& format_, bool bNewFile_) {
  py::handle logging = pyx::Import("logging");
  py::object logger = pyx::CallAttr(logging, "getLogger"_n, loggerName_);
  py::object fmt = pyx::CallAttr(logging, "Formatter"_n, format_);
  py::object path = py::reinterpret_borrow<py::object>(path_);
  py::object handler;
  // A default name that someone else holds already (a file, a link planted there): another
  // name with random bits, a few times; the last refusal is the sink's.
  constexpr int kNameTries = 8;
  for (int attempt = 1; !handler; ++attempt) {
    try {
      handler = Classes().fileHandlerCls()(path, py::arg("mode_") = mode_, py::arg("encoding_") = encoding_,
                                           py::arg("bNewFile_") = bNewFile_);
    } catch (py::error_already_set& e) {
      if (!bNewFile_ || attempt >= kNameTries || !e.matches(PyExc_FileExistsError)) throw;
      path = _GeneralTools::OtherLogFilePath(path_);
    }
  }
  try {
    py::object info = pyx::Attr(logging, "INFO"_n);
    pyx::CallAttr(handler, "setLevel"_n, info);
    pyx::CallAttr(handler, "setFormatter"_n, fmt);
    pyx::CallAttr(logger, "setLevel"_n, info);
    // The runtime's lines stay in its sink: the application's own handlers never see them.
    py::setattr(logger, "propagate"_n, py::bool_(false));
    pyx::CallAttr(logger, "addHandler"_n, handler);
  } catch (py::error_already_set&) {
    CloseQuietly(handler);
    throw;
  }
  return FileSink{logger, handler, path};
}

void ReleaseFileSink(py::handle fileSinkConfig_, py::object handler_) {
  if (!handler_ || handler_.is_none()) return;
  try {
    if (fileSinkConfig_ && !fileSinkConfig_.is_none()) {
      static const pyx::Hop<_RDSinkConfig> hop("pyLogger");
      py::object logger = hopkit::Value(hop, fileSinkConfig_, [](const _RDSinkConfig& c_) { return c_.pyLogger(); });
      if (!logger.is_none()) pyx::CallAttr(logger, "removeHandler"_n, handler_);
    }
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
  }
  CloseQuietly(handler_);
}

}  // namespace coreenvsetup

// ---- policy flags ------------------------------------------------------------------------

uint32_t _EFwRtePolicyID::Bit(_ERtePolicy p_) { return gBits[static_cast<size_t>(p_)]; }

void _EFwRtePolicyID::_SetPublicBit(_ERtePolicy p_, int bitPos_) {
  gPublicPos[static_cast<size_t>(p_)] = bitPos_;
  gBits[static_cast<size_t>(p_)] = 1u << bitPos_;
}

std::optional<_ERtePolicy> _EFwRtePolicyID::FromPublicID(py::handle policyID_) {
  auto v = PublicValue(policyID_);
  if (!v) return std::nullopt;
  for (size_t i = 1; i < gPublicPos.size(); ++i)
    if (gPublicPos[i] == *v) return static_cast<_ERtePolicy>(i);
  return std::nullopt;
}

py::object _EFwRtePolicyID::AsFlag(uint64_t mask_) { return coreenvsetup::FlagClass()(py::int_(mask_)); }

py::object _EFwRtePolicyID::_FromFwRtePolicyID(py::handle policyID_) {
  try {
    auto v = PublicValue(policyID_);
    if (!v || *v < 0) return py::none();
    return coreenvsetup::FlagClass()(pyx::CallAttr(py::int_(1), "__lshift__"_n, *v));
  } catch (const py::error_already_set&) {
    return py::none();  // an id that cannot even be asked is no policy id
  }
}

// ---- sink settings -----------------------------------------------------------------------

_RDSinkConfig::_RDSinkConfig(py::object bFileSink_, py::object filePath_, py::object fileMode_, py::object pyLogger_,
                             py::object ip_, py::object port_, py::object lineEnding_)
    : bF_(std::move(bFileSink_)),
      fp_(std::move(filePath_)),
      fm_(std::move(fileMode_)),
      pl_(std::move(pyLogger_)),
      ip_(std::move(ip_)),
      pt_(std::move(port_)),
      le_(std::move(lineEnding_)) {}

bool _RDSinkConfig::isTcpSinkConfig() const { return !pyx::Truth(bF_.get()); }

// ---- the record --------------------------------------------------------------------------

struct _CoreEnvSetup::SinkPlan {
  bool file = false;
  py::object path, mode, encoding;     // file sink
  bool newFile = false;                // a default name: created, never an existing one
  py::object ip, port, terminator;     // TCP sink
};

_CoreEnvSetup::_CoreEnvSetup()
    : l_(std::make_shared<_RecursiveLockNoGil>()), bm_(_EFwRtePolicyID::bfEnableAutoStopByDefault), bF_(false) {}

std::shared_ptr<_CoreEnvSetup> _CoreEnvSetup::_New() {
  std::shared_ptr<_CoreEnvSetup> rec(new _CoreEnvSetup());
  std::lock_guard<std::mutex> g(gSgltnLock);
  if (!gSgltn) gSgltn = rec;
  return rec;
}

std::shared_ptr<_CoreEnvSetup> _CoreEnvSetup::Singleton() {
  std::lock_guard<std::mutex> g(gSgltnLock);
  return gSgltn;
}

bool _CoreEnvSetup::IsSetNow(_ERtePolicy p_) {
  const uint64_t snap = gFrozenSnap.load(std::memory_order_acquire);
  if (snap & kSnapValid) return (snap & _EFwRtePolicyID::Bit(p_)) != 0;
  return _GetInstance()->IsSet(p_);
}

std::shared_ptr<_CoreEnvSetup> _CoreEnvSetup::_GetInstance(bool bFreeze_) {
  std::shared_ptr<_CoreEnvSetup> rec;
  {
    std::lock_guard<std::mutex> g(gSgltnLock);
    if (!gSgltn) gSgltn.reset(new _CoreEnvSetup());
    rec = gSgltn;
  }
  if (bFreeze_) {
    // Under the record's lock, so that no policy request is half applied when the
    // start request freezes the record.
    if (Lock l = rec->GetLock()) {
      LockG g(*l);
      if (rec->bm_ && !rec->IsFrozenLocked()) rec->bF_ = true;
      if (rec->IsFrozenLocked()) {
        std::lock_guard<std::mutex> gs(gSgltnLock);
        if (gSgltn == rec) gFrozenSnap.store(*rec->bm_ | kSnapValid, std::memory_order_release);
      }
    }
  }
  return rec;
}

_CoreEnvSetup::Lock _CoreEnvSetup::GetLock() const { return l_; }

bool _CoreEnvSetup::_isValid() {
  if (!IsValidRecord()) return false;
  Lock l = GetLock();
  if (!l) return false;
  LockG g(*l);
  return bm_.has_value() && m_.empty();
}

bool _CoreEnvSetup::_isFrozen() {
  if (!IsValidRecord()) return false;
  Lock l = GetLock();
  if (!l) return false;
  LockG g(*l);
  return IsFrozenLocked();
}

bool _CoreEnvSetup::IsSetBits(uint64_t bits_) {
  if (!IsValidRecord()) return false;
  Lock l = GetLock();
  if (!l) return false;
  LockG g(*l);
  return bm_ && (*bm_ & bits_) != 0;
}

bool _CoreEnvSetup::_isAutoStopEnabled() {
  return IsSet(_ERtePolicy::eAutoStop) || _isAutoStopEnabledByDefault();
}

bool _CoreEnvSetup::IsRtePolicySet(py::handle rtePolicyID_) {
  if (!IsValidRecord()) return false;
  Lock l = GetLock();
  if (!l) return false;
  LockG g(*l);
  uint64_t bits = 0;
  if (pyx::IsInstance(rtePolicyID_, coreenvsetup::FlagClass())) {
    bits = PyLong_AsUnsignedLongLongMask(rtePolicyID_.ptr());
    if (PyErr_Occurred()) throw py::error_already_set();
  } else if (auto v = PublicValue(rtePolicyID_)) {
    if (*v < 0 || *v >= 32) return false;  // no bit of the mask
    bits = uint64_t{1} << *v;
  } else {
    return false;
  }
  return IsSetBits(bits);
}

py::object _CoreEnvSetup::_mask() const { return bm_ ? _EFwRtePolicyID::AsFlag(*bm_) : py::object(py::none()); }

py::object _CoreEnvSetup::_freezeMark() const { return bF_ ? py::object(py::bool_(*bF_)) : py::object(py::none()); }

void _CoreEnvSetup::Refuse(std::optional<_EFwErrorCode> code_, const std::string& msg_) {
  m_.exchange(py::str(msg_));
  journalface::_XLogErrorEC(code_, msg_);
}

void _CoreEnvSetup::RefuseFileSink(const py::error_already_set& xcp_) {
  Refuse(EC::UE_00264, Fmt(K::eLogMsg_CoreEnvSetup_TID_014,
                           {pyx::TypeName(xcp_.value()), pyx::Str(xcp_.value())}));
}

std::optional<_CoreEnvSetup::SinkPlan> _CoreEnvSetup::CheckRDSink(py::handle fwrtePolicy_, const _RDSinkArgs& args_,
                                                                 bool bFilePlanned_, bool bTcpPlanned_) {
  py::object fileId = coreenvsetup::PublicId("eEnableLogRDFileSink"_n);
  py::object tcpId = coreenvsetup::PublicId("eEnableLogRDTcpSink"_n);
  const bool isFile = Equal(fwrtePolicy_, fileId);
  const bool isTcp = !isFile && Equal(fwrtePolicy_, tcpId);

  std::optional<EC> ec;
  if (!isFile && !isTcp) {
    ec = EC::UE_00261;
    m_.exchange(py::str(Fmt(K::eLogMsg_CoreEnvSetup_TID_005, {pyx::Str(fwrtePolicy_)})));
  } else if (isFile && (!fc_.empty() || bFilePlanned_)) {
    ec = EC::UE_00262;
    m_.exchange(py::str(_CoreWordingVault::GetText(K::eLogMsg_CoreEnvSetup_TID_010)));
  } else if (isTcp && (!tc_.empty() || bTcpPlanned_)) {
    ec = EC::UE_00263;
    m_.exchange(py::str(_CoreWordingVault::GetText(K::eLogMsg_CoreEnvSetup_TID_011)));
  }
  if (!m_.empty()) {
    // Also a message left by an earlier refusal: logged again, without a code.
    journalface::_XLogErrorEC(ec, pyx::Str(m_.get()));
    return std::nullopt;
  }

  SinkPlan plan;
  if (isFile) {
    plan.file = true;
    plan.mode = py::str(pyx::Truth(args_.append) ? _CommonDefines::_CHAR_SIGN_FILE_MODE_APPEND
                                            : _CommonDefines::_CHAR_SIGN_FILE_MODE_WRITE);
    std::tie(plan.path, plan.newFile) = _GeneralTools::LogFilePlan(args_.filePath);
    plan.encoding = args_.encoding;
    // An unknown encoding fails the opening only after the file was created or emptied.
    if (!plan.encoding.is_none()) {
      try {
        pyx::CallAttr(pyx::Import("codecs"), "lookup"_n, plan.encoding);
      } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        RefuseFileSink(e);
        return std::nullopt;
      }
    }
    return plan;
  }

  py::object le = args_.lineEnding;
  if (!pyx::IsInstance(le, coreenvsetup::LineEndingClass())) {
    Refuse(EC::UE_00266, Fmt(K::eLogMsg_CoreEnvSetup_TID_016, {EnumAwareText(le), pyx::Str(args_.ip), pyx::Str(args_.port)}));
    return std::nullopt;
  }
  // The port module is loaded with the first TCP sink, as its classes' users expect.
  pyx::Import("qyrbelrte._qrte._raz.fwssys.fwcore.ipc.ipcp.streamport");
  py::object xcp = _TCPListenerSocket::_CheckListenerParams(args_.ip, args_.port,
                                                            py::float_(_TCPListenerSocket::_DEFAULT_LISTENER_TIMEOUT));
  if (!xcp.is_none()) {
    Refuse(EC::UE_00265, Fmt(K::eLogMsg_CoreEnvSetup_TID_015, {pyx::TypeName(xcp),
                                                               pyx::Str(args_.ip), pyx::Str(args_.port), pyx::Str(xcp)}));
    return std::nullopt;
  }
  plan.ip = args_.ip;
  plan.port = args_.port;
  plan.terminator = coreenvsetup::Terminator(le);
  return plan;
}

bool _CoreEnvSetup::ApplyRDSink(const SinkPlan& plan_) {
  if (!plan_.file) {
    auto cfg = std::make_shared<_RDSinkConfig>(py::bool_(false), py::none(), py::none(), py::none(), plan_.ip,
                                               plan_.port, plan_.terminator);
    tc_.exchange(py::cast(cfg));
    return true;
  }
  try {
    auto prepared = coreenvsetup::PrepareFileSink(plan_.path, plan_.mode, plan_.encoding,
                                                  _CoreWordingVault::GetText(K::eLogMsg_CoreEnvSetup_TID_012),
                                                  _CoreWordingVault::GetText(K::eLogMsg_CoreEnvSetup_TID_013),
                                                  plan_.newFile);
    auto cfg = std::make_shared<_RDSinkConfig>(py::bool_(true), prepared.path, plan_.mode, prepared.logger, py::none(),
                                               py::none(), py::none());
    fc_.exchange(py::cast(cfg));
    fh_.exchange(prepared.handler);
    return true;
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
    RefuseFileSink(e);
    return false;
  }
}

std::shared_ptr<_CoreEnvSetup> _CoreEnvSetup::_ConfigureRDSink(py::handle fwrtePolicy_, const _RDSinkArgs& args_) {
  std::shared_ptr<_CoreEnvSetup> res = _GetInstance();
  Lock l = res->GetLock();
  if (!l) return res;
  LockG g(*l);
  if (!res->IsFrozenLocked()) {
    if (auto plan = res->CheckRDSink(fwrtePolicy_, args_, false, false)) res->ApplyRDSink(*plan);
  }
  return res;
}

std::shared_ptr<_CoreEnvSetup> _CoreEnvSetup::_ConfigureRtePolicy(py::handle fwrtePolicy_, const _RDSinkArgs& args_) {
  using P = _ERtePolicy;
  std::shared_ptr<_CoreEnvSetup> res = _GetInstance();
  Lock l = res->GetLock();
  if (!l) return res;
  // The frozen test and the whole request run under the record's lock, so a freeze by
  // the start request comes either before or after a request, never in between.
  LockG g(*l);
  if (!res->bm_) return res;
  if (res->IsFrozenLocked()) {
    bool named = pyx::IsInstance(fwrtePolicy_, coreenvsetup::PublicIdClass()) ||
                 (PyList_Check(fwrtePolicy_.ptr()) && PyList_GET_SIZE(fwrtePolicy_.ptr()) > 0);
    if (named) journalface::_XLogWarning(_CoreWordingVault::GetText(K::eLogMsg_CoreEnvSetup_TID_001));
    return res;
  }

  py::list items;
  if (PyList_Check(fwrtePolicy_.ptr())) {
    items = py::reinterpret_steal<py::list>(PySequence_List(fwrtePolicy_.ptr()));
    if (!items) throw py::error_already_set();
  } else if (!fwrtePolicy_.is_none()) {
    items.append(fwrtePolicy_);
  }

  uint32_t bm = *res->bm_;
  std::optional<bool> as, fas, tm;
  std::optional<SinkPlan> filePlan, tcpPlan;
  for (py::handle item : items) {
    if (!pyx::IsInstance(item, coreenvsetup::PublicIdClass())) {
      res->Refuse(EC::UE_00212, Fmt(K::eLogMsg_CoreEnvSetup_TID_005, {pyx::Str(item)}));
      return res;
    }
    std::optional<P> p = _EFwRtePolicyID::FromPublicID(item);
    if (!p) {
      res->Refuse(EC::UE_00213, Fmt(K::eLogMsg_CoreEnvSetup_TID_006, {EnumAwareText(item)}));
    } else if (*p == P::eAutoStop) {
      as = true;
    } else if (*p == P::eForcedAutoStop) {
      fas = true;
    } else if (*p == P::eTerminalMode) {
      tm = true;
    } else if (*p == P::eFileSinkEnabled || *p == P::eTcpSinkEnabled) {
      // Checked only: nothing is opened or stored before the whole request is accepted.
      if (auto plan = res->CheckRDSink(item, args_, filePlan.has_value(), tcpPlan.has_value()))
        (plan->file ? filePlan : tcpPlan) = std::move(plan);
    }
    if (!res->m_.empty()) return res;
    bm |= _EFwRtePolicyID::Bit(*p);
  }

  auto bit = [](P p) { return _EFwRtePolicyID::Bit(p); };
  if ((bm & bit(P::eXMPDisabled)) && !(bm & bit(P::eXMPXcpTrackingDisabled))) bm |= bit(P::eXMPXcpTrackingDisabled);
  if (!as) as = (bm & bit(P::eAutoStop)) != 0;
  if (!fas) fas = (bm & bit(P::eForcedAutoStop)) != 0;
  if (!tm) tm = (bm & bit(P::eTerminalMode)) != 0;
  if (*as || *fas || *tm) {
    if (*as && *fas) {
      res->Refuse(EC::UE_00214, _CoreWordingVault::GetText(K::eLogMsg_CoreEnvSetup_TID_007));
      return res;
    }
    if (*tm && (*as || *fas)) {
      res->Refuse(EC::UE_00211, _CoreWordingVault::GetText(K::eLogMsg_CoreEnvSetup_TID_004));
      return res;
    }
    bm &= ~_EFwRtePolicyID::bfEnableAutoStopByDefault;
  }

  // Accepted: now the sinks are prepared; the file comes first as the one step that can fail.
  if (filePlan && !res->ApplyRDSink(*filePlan)) return res;
  if (tcpPlan) res->ApplyRDSink(*tcpPlan);
  res->m_.reset();
  res->bm_ = bm;
  return res;
}

std::optional<std::string> _CoreEnvSetup::_ToStringOpt() {
  if (!IsValidRecord()) return std::nullopt;
  Lock l = GetLock();
  if (!l) return std::nullopt;
  LockG g(*l);
  if (!IsValidRecord()) return std::nullopt;

  std::string autoStop = pyx::BoolText(_isAutoStopEnabled());
  if (_isAutoStopEnabledByDefault()) autoStop += std::string(_CommonDefines::_CHAR_SIGN_SPACE) + _CoreWordingVault::GetText(K::eCoreEnvSetup_ToString_07);
  const std::string entry = _CoreWordingVault::GetText(K::eCoreEnvSetup_ToString_11);
  std::string res = _CoreWordingVault::GetText(K::eCoreEnvSetup_ToString_01);
  const std::pair<K, std::string> rows[] = {
      {K::eCoreEnvSetup_ToString_02, autoStop},
      {K::eCoreEnvSetup_ToString_06, pyx::BoolText(_isForcedAutoStopEnabled())},
      {K::eCoreEnvSetup_ToString_03, pyx::BoolText(_isTerminalModeEnabled())},
      {K::eCoreEnvSetup_ToString_08, pyx::BoolText(_isSubSystemMessagingDisabled())},
      {K::eCoreEnvSetup_ToString_09, pyx::BoolText(_isSubSystemMultiProcessingDisabled())},
      {K::eCoreEnvSetup_ToString_10, pyx::BoolText(_isExceptionTrackingOfChildProcessesDisabled())},
      {K::eCoreEnvSetup_ToString_12, pyx::BoolText(_isLogRDConsoleSinkDisabled())},
      {K::eCoreEnvSetup_ToString_13, pyx::BoolText(_isLogRDFileSinkEnabled())},
      {K::eCoreEnvSetup_ToString_14, pyx::BoolText(_isLogRDTcpSinkEnabled())},
  };
  for (const auto& [label, value] : rows) res += pyx::FormatPos(entry, {_CoreWordingVault::GetText(label), value});
  if (!m_.empty()) res += Fmt(K::eCoreEnvSetup_ToString_05, {pyx::Str(m_.get())});
  return res;
}

void _CoreEnvSetup::_CleanUp() {
  std::shared_ptr<_CoreEnvSetup> sgltn;  // dropped last, after every member access
  {
    std::lock_guard<std::mutex> g(gSgltnLock);
    if (gSgltn.get() == this) {
      sgltn.swap(gSgltn);
      gFrozenSnap.store(0, std::memory_order_release);
    }
  }
  // The lock stays alive in `l` for whoever holds or waits for it.
  Lock l = GetLock();
  std::optional<LockG> g;
  if (l) g.emplace(*l);
  coreenvsetup::ReleaseFileSink(fc_.get(), fh_.exchange(py::object()));
  l_.reset();
  m_.reset();
  bF_.reset();
  bm_.reset();
  fc_.reset();
  tc_.reset();
}

// ---- what the log redirection reads of the settings (logrd/relaysetupport.hpp) ----------

namespace {

constexpr const char* kSetupModule = "qyrbelrte._qrtea._rfwa.coreenvsetup";

py::object RelaySettingsModule(bool bImport_) {
  if (bImport_) return pyx::ImportModule(kSetupModule);
  PyObject* m = PyImport_GetModule(py::str(kSetupModule).ptr());
  if (!m && PyErr_Occurred()) PyErr_Clear();
  return py::reinterpret_steal<py::object>(m);
}

py::object RelayFileHandlerClass() { return pyx::ImportAttr(kSetupModule, "_RDFileHandler"); }

[[maybe_unused]] const bool kRelaySetupPortFilled = [] {
  relaysetupport::Table& t = relaysetupport::Get();
  t.settingsModule = &RelaySettingsModule;
  t.fileHandlerClass = &RelayFileHandlerClass;
  return true;
}();

}  // namespace

}  // namespace qyr

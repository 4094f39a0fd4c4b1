/*
 * Turns log requests into finished text lines, filters them by release mode and log level, counts
 * them, and hands them to the output port and, when it is on, to the line tap. Most entry
 * functions take the GIL, wrap message and code into Msg and ErrCode and end in VPrintImpl, which
 * drops, builds, counts, puts out and, for fatal types, records the line, in that order. The
 * counts, the first fatal error and the exit setting sit in a replaceable singleton guarded by
 * gVLog. Work that needs Python is done outside gVLog, since a thread waiting for the GIL under it
 * could block one that holds the GIL and wants gVLog.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"

#include <cxxabi.h>

#include <deque>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkinds.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journaltap.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

namespace jt = journalterms;
using K = _ECoreWordingKey;

namespace {

// Guards the vanilla logging state (singleton slot, its fields, the class-wide values and
// the carried-over first fatal error). Leaf: nothing under it calls Python.
std::mutex gVLog;
pyx::ForkLock<std::mutex> gVLogFork(gVLog, pyx::EForkLock::eFree);
// Allocated once and not destroyed, so threads that still log during process exit find the slot
// intact. Read and write it with gVLog held.
std::shared_ptr<_VLoggingImpl>& LoggingSgltn() {
  static auto* s = new std::shared_ptr<_VLoggingImpl>();
  return *s;
}
// A first fatal error whose singleton was dropped by an injection; the next singleton takes it.
std::shared_ptr<_VFatalError>& CarriedFatal() {
  static auto* s = new std::shared_ptr<_VFatalError>();
  return *s;
}
// Empty until the first _LoadPrefix; from then on the text stays the same for the process.
std::optional<std::string>& Prefix() {
  static auto* s = new std::optional<std::string>();
  return *s;
}
// While true, _XLogInfo and _XLogWarning print as the framework types INF and WNG unless their
// caller passes bAC_. Guarded by gVLog and set by _DepInjection.
bool gSilentFwLogLevel = false;
// The run-state object; read and written with the GIL held. Never released.
PyObject* gRteSt = nullptr;

// UTF-8 of a text (unencodable characters escaped).
std::string Utf8(py::handle o) {
  Py_ssize_t n = 0;
  if (const char* s = PyUnicode_AsUTF8AndSize(o.ptr(), &n)) return std::string(s, static_cast<size_t>(n));
  PyErr_Clear();
  PyObject* b = PyUnicode_AsEncodedString(o.ptr(), "utf-8", "backslashreplace");
  // A text that cannot be encoded at all yields an empty string; the Python error is cleared so
  // that it does not surface in the code that was logging.
  if (!b) { PyErr_Clear(); return std::string(); }
  std::string r(PyBytes_AS_STRING(b), static_cast<size_t>(PyBytes_GET_SIZE(b)));
  Py_DECREF(b);
  return r;
}


std::string Fmt(K id, std::vector<std::string> args) { return _CoreWordingVault::FormatText(id, args); }

// ---- line tap ----
std::mutex gPlainTapLock;  // leaf
pyx::ForkLock<std::mutex> gPlainTapLockFork(gPlainTapLock, pyx::EForkLock::eFree);
bool gTapOn = false;
// Each entry holds the text, the colour value and the line-record type value. Access it with
// gPlainTapLock held.
std::deque<std::tuple<std::string, int32_t, int32_t>>& Tap() {
  static auto* d = new std::deque<std::tuple<std::string, int32_t, int32_t>>();
  return *d;
}

// True when the lifecycle reports the coordinated shutdown as stopped (GIL held).
bool CsdsStopped() {
  // Answers false while no run-state object is set or the port offers no runStopped, so reports
  // are printed before the lifecycle is wired up.
  py::object rs = _VLoggingImpl::_HMDivCE();
  if (rs.is_none()) return false;
  auto f = plainjournalport::Get().runStopped;
  return f && f(rs);
}

}  // namespace

// ========================================================================================
// _VFatalError
// ========================================================================================

_VFatalError::_VFatalError(std::optional<int64_t> uniqueID_, std::string errMsg_, std::optional<int64_t> errCode_)
    : c_(errCode_), msg_(std::move(errMsg_)), u_(uniqueID_) {}

// The getters return copies taken under the lock, because CleanUp may empty the object while
// another thread still holds a pointer to it.
std::optional<int64_t> _VFatalError::uniqueID() const { std::lock_guard<std::mutex> g(m_); return u_; }
std::optional<std::string> _VFatalError::errorMessage() const { std::lock_guard<std::mutex> g(m_); return msg_; }
std::optional<int64_t> _VFatalError::errorCode() const { std::lock_guard<std::mutex> g(m_); return c_; }

// Gives no text once the object was cleaned up, and none for a fatal line of an application-API
// type, which is recorded without a unique id.
std::optional<std::string> _VFatalError::ToString() const {
  std::optional<int64_t> u, c;
  std::optional<std::string> msg;
  {
    // All three fields are copied under one lock, so the text cannot mix values from before and
    // after a CleanUp; the formatting runs unlocked.
    std::lock_guard<std::mutex> g(m_);
    u = u_; c = c_; msg = msg_;
  }
  if (!u) return std::nullopt;
  std::string s = Fmt(K::eMisc_Shared_FmtStr_003, {"_VFatalError", std::to_string(*u)});
  if (c) s += Fmt(K::eMisc_Shared_FmtStr_010, {std::to_string(*c)});
  s += Fmt(K::eMisc_Shared_FmtStr_016, {msg.value_or(std::string())});
  return s;
}

// Empties the object in place, so everyone who shares it sees the values gone, not just the
// logging state that drops its pointer.
void _VFatalError::CleanUp() {
  std::lock_guard<std::mutex> g(m_);
  c_.reset();
  msg_.reset();
  u_.reset();
}

// ========================================================================================
// _VLoggingImpl
// ========================================================================================

namespace {

// Runs f with the GIL held (taken when the caller does not hold it); nothing once the
// interpreter is gone.
template <class F>
void WithGil(F&& f) {
  // When f is skipped the caller gets no sign of it, so results that f would fill in need a
  // sensible value beforehand, as in _ClearLogHistory.
  if (pyx::HoldsGil() || pyx::detail::PythonUsable()) pyx::UnderGil(std::forward<F>(f));
}

// Empties a counting map in place and lets it go (GIL taken here).
void EmptyMap(std::unique_ptr<pyx::AnyThreadRef> map) {
  // Call it without gVLog: it may wait for the GIL, and clearing the dictionary can run Python
  // code.
  if (!map || map->empty()) return;
  WithGil([&] { PyDict_Clear(map->ptr()); });
}

// Adds 1 to the count of `key` (absent: 1), as the host's counting map does. GIL held.
void CountOne(py::handle map, int64_t key) {
  py::int_ k(key);
  PyObject* cur = PyDict_GetItemWithError(map.ptr(), k.ptr());  // borrowed
  // A null result means either an absent key or a failed lookup; the pending Python error tells
  // them apart.
  if (!cur && PyErr_Occurred()) throw py::error_already_set();
  py::object next = cur ? py::reinterpret_steal<py::object>(PyNumber_Add(cur, py::int_(1).ptr())) : py::int_(1);
  if (!next || PyDict_SetItem(map.ptr(), k.ptr(), next.ptr()) < 0) throw py::error_already_set();
}

}  // namespace

// Needs the GIL to build the counting map, so an instance must not be constructed under gVLog. If
// the interpreter is gone, c_ stays null and the line total is still kept.
_VLoggingImpl::_VLoggingImpl() : n_(0) {
  WithGil([this] {
    static pyx::OnceObject counterCls;
    py::object map = counterCls.Get([] { return pyx::Attr(pyx::Import("collections"), "Counter"_n); })();
    // Keys are absolute values, so a framework type and its API mirror share one entry: ERR (60)
    // and XERR (-60) both use key 60.
    for (const auto& [t, name] : jt::LogTypeTable()) map[py::int_(jt::AbsValue(t))] = py::int_(0);
    c_ = std::make_unique<pyx::AnyThreadRef>(std::move(map));
  });
}

// Puts a new instance into the slot even when one is there. Threads that still hold the former
// instance keep it alive through their own pointer.
std::shared_ptr<_VLoggingImpl> _VLoggingImpl::_Create() {
  auto inst = std::make_shared<_VLoggingImpl>();
  std::lock_guard<std::mutex> g(gVLog);
  inst->f_ = std::move(CarriedFatal());
  CarriedFatal().reset();
  LoggingSgltn() = inst;
  return inst;
}

// With bCreate_ false the result may be null. Otherwise the instance is built between two locked
// checks, because its constructor takes the GIL.
std::shared_ptr<_VLoggingImpl> _VLoggingImpl::_GetInstance(bool bCreate_) {
  {
    std::lock_guard<std::mutex> g(gVLog);
    if (LoggingSgltn() || !bCreate_) return LoggingSgltn();
  }
  auto inst = std::make_shared<_VLoggingImpl>();
  // The lock object is declared after inst and so is released first: an instance that lost the
  // race is destroyed outside gVLog. The carried-over fatal error is taken after the second check,
  // so the loser cannot swallow it.
  std::lock_guard<std::mutex> g(gVLog);
  if (LoggingSgltn()) return LoggingSgltn();  // another thread was first
  inst->f_ = std::move(CarriedFatal());
  CarriedFatal().reset();
  LoggingSgltn() = inst;
  return inst;
}

bool _VLoggingImpl::_IsReleaseModeEnabled() { return _LogConfig::Get().isReleaseModeEnabled; }

// API types are measured against userLogLevel, framework types against logLevel. With the defaults
// eInfo (30) and eError (60), XWNG of group 50 is enabled while WNG, also 50, is not.
bool _VLoggingImpl::_IsLogLevelEnabled(_ELogType logType_) {
  if (jt::IsUrgentWarning(logType_)) return true;
  _LogConfigData cfg = _LogConfig::Get();
  _ELogLevel level = jt::IsFwApiLogType(logType_) ? cfg.userLogLevel : cfg.logLevel;
  return _LogUtil::GetEnabledLogTypeGroup(logType_, level).has_value();
}

bool _VLoggingImpl::_IsSilentFwLogLevel() {
  std::lock_guard<std::mutex> g(gVLog);
  return gSilentFwLogLevel;
}

// The caller must hold the GIL; it gets a reference of its own, or None while nothing is set.
py::object _VLoggingImpl::_HMDivCE() {
  if (!gRteSt) return py::none();
  return py::reinterpret_borrow<py::object>(gRteSt);
}

// The slot takes over the new reference before the old one is released, because that release may
// run Python code that reads the slot again.
void _VLoggingImpl::_HMDivCG(py::object rs_) {
  PyObject* old = gRteSt;
  gRteSt = rs_.release().ptr();
  Py_XDECREF(old);
}

// Takes the singleton out of its slot and cleans it up; the next _GetInstance that may create
// builds a new one. The silent flag changes for command 1 alone, any other command leaves it as it
// was.
void _VLoggingImpl::_DepInjection(int dinjCmd_, bool bSM_) {
  std::shared_ptr<_VLoggingImpl> old;
  std::unique_ptr<pyx::AnyThreadRef> map;
  {
    std::lock_guard<std::mutex> g(gVLog);
    old.swap(LoggingSgltn());
    if (old && old->live_) {
      // The first fatal error stays on record for the singleton that follows.
      if (old->f_ && !CarriedFatal()) CarriedFatal() = old->f_;
      // The carried-over record is the same object as the one in the old instance, so cleaning it
      // here would empty it for the successor too.
      map = old->CleanUpLocked(/*bKeepFatal_=*/true);
    }
    if (dinjCmd_ == 1) gSilentFwLogLevel = bSM_;
  }
  EmptyMap(std::move(map));
}

std::optional<std::string> _VLoggingImpl::_VLOG_PFX() {
  std::lock_guard<std::mutex> g(gVLog);
  return Prefix();
}

// The text is fetched without the lock, so two threads may both fetch it. The first to store wins
// and both return the stored text.
std::string _VLoggingImpl::_LoadPrefix() {
  {
    std::lock_guard<std::mutex> g(gVLog);
    if (Prefix()) return *Prefix();
  }
  std::string p = _CoreWordingVault::GetText(K::eMisc_PlainJournalFace_VanillaLogPrefix);
  std::lock_guard<std::mutex> g(gVLog);
  if (!Prefix()) Prefix() = p;
  return *Prefix();
}

// Null while no fatal error is on record. The pointer keeps the object alive, but _ClearLogHistory
// can still empty it.
std::shared_ptr<_VFatalError> _VLoggingImpl::firstFatalError() const {
  std::lock_guard<std::mutex> g(gVLog);
  return f_;
}

// A value set on this instance wins over the shared configuration. After a clean-up the instance
// has none and the configuration decides again.
bool _VLoggingImpl::_isVSystemExistEnabled() const {
  {
    std::lock_guard<std::mutex> g(gVLog);
    if (bV_) return *bV_;
  }
  return _LogConfig::Get().isVSystemExistEnabled;
}

// None after a clean-up or when the map could not be built.
py::object _VLoggingImpl::_counter() const {
  std::lock_guard<std::mutex> g(gVLog);
  return c_ ? c_->get() : py::none();
}

std::optional<int64_t> _VLoggingImpl::_total() const {
  std::lock_guard<std::mutex> g(gVLog);
  return n_;
}

// Adds to the total and to the map entry of the given type. VPrintImpl passes the group, so an
// FTL_SOX line counts under 70 and not under 75.
void _VLoggingImpl::_UpdateCounter(_ELogType logTypeGrpID_) {
  // The GIL is held across both steps: no other counting or clearing comes between them.
  WithGil([&] {
    py::object map;
    {
      std::lock_guard<std::mutex> g(gVLog);
      if (!live_) return;  // cleaned up while a printing thread still held it
      *n_ += 1;
      // The map is only fetched here and changed after gVLog is released, since changing it calls
      // into Python. The live_ check above also guarantees that n_ holds a value.
      if (c_) map = c_->get();
    }
    if (map) CountOne(map, jt::AbsValue(logTypeGrpID_));
  });
}

// Call with gVLog held. True means that this instance is in force, even if an earlier error kept
// its place; false tells the caller to store the record elsewhere.
bool _VLoggingImpl::SetFirstLocked(const std::shared_ptr<_VFatalError>& f) {
  if (live_) {
    if (!f_) f_ = f;
    return true;
  }
  return false;
}

void _VLoggingImpl::_SetFirstFatalError(std::optional<int64_t> uniqueID_, std::string errMsg_,
                                        std::optional<int64_t> errCode_) {
  auto f = std::make_shared<_VFatalError>(uniqueID_, std::move(errMsg_), errCode_);
  std::lock_guard<std::mutex> g(gVLog);
  if (SetFirstLocked(f)) return;
  // This instance was cleaned up under a printing thread: the record goes to the state
  // in force instead of being lost.
  if (LoggingSgltn()) {
    LoggingSgltn()->SetFirstLocked(f);
  } else if (!CarriedFatal()) {
    CarriedFatal() = f;
  }
}

// Stores the value for this instance and in the shared configuration, so it outlives the instance.
// gVLog is released before the configuration is touched.
void _VLoggingImpl::_SetVSystemExitStatus(bool bVSysExitEnabled_) {
  {
    std::lock_guard<std::mutex> g(gVLog);
    bV_ = bVSysExitEnabled_;
  }
  _LogConfig::SetVSystemExitMode(bVSysExitEnabled_);
}

// Answers the total from before the clearing; none if the instance was already cleaned up or
// Python is no longer usable. The GIL is held throughout, so no _UpdateCounter falls between
// resetting the total and emptying the map.
std::optional<int64_t> _VLoggingImpl::_ClearLogHistory() {
  std::optional<int64_t> res;
  WithGil([&] {
    py::object map;
    {
      std::lock_guard<std::mutex> g(gVLog);
      res = n_;
      if (!live_) return;
      // Code that fetched this record earlier shares the object and now reads it as empty.
      if (f_) f_->CleanUp();
      f_.reset();
      n_ = 0;
      if (c_) map = c_->get();
    }
    // In place: whoever holds the map sees it empty (absent keys read as 0).
    if (map) PyDict_Clear(map.ptr());
  });
  return res;
}

// Ends this instance for good but leaves the slot alone: later counts on it do nothing, and
// _SetFirstFatalError looks for another place.
void _VLoggingImpl::CleanUp() {
  std::unique_ptr<pyx::AnyThreadRef> map;
  {
    std::lock_guard<std::mutex> g(gVLog);
    map = CleanUpLocked(/*bKeepFatal_=*/false);
  }
  EmptyMap(std::move(map));
}

// Call with gVLog held. The map is handed back so that the caller can empty it after releasing the
// lock; a second call finds live_ false and returns null.
std::unique_ptr<pyx::AnyThreadRef> _VLoggingImpl::CleanUpLocked(bool bKeepFatal_) {
  if (!live_) return nullptr;
  live_ = false;
  if (f_ && !bKeepFatal_) f_->CleanUp();
  f_.reset();
  n_.reset();
  bV_.reset();
  return std::move(c_);
}

// ========================================================================================
// print path
// ========================================================================================

namespace plainjournalface {
namespace detail {

namespace {
PyObject* gVSysExitCls = nullptr;  // strong, never released
constexpr const char* kPlainjournalfaceModule = "qyrbelrte._qrte._raz.fwssys.fwcore.logging.plainjournalface";
}  // namespace

std::string TextForm(py::handle o) { return PyUnicode_Check(o.ptr()) ? Utf8(o) : pyx::Str(o); }

// Keeps the latest 10000 lines: the next one pushes out the oldest. Nothing is kept while the tap
// is off.
void TapAdd(std::string_view text, int32_t color, int32_t lt) {
  std::lock_guard<std::mutex> g(gPlainTapLock);
  if (!gTapOn) return;
  if (Tap().size() >= 10000) Tap().pop_front();
  Tap().emplace_back(std::string(text), color, lt);
}

void SetVSystemExitClass(py::handle cls) { gVSysExitCls = cls.inc_ref().ptr(); }

py::object VSystemExitClass() {
  // Importing the module is what should register the class through SetVSystemExitClass; if the
  // slot is still empty afterwards, the call fails.
  if (!gVSysExitCls) pyx::Import(kPlainjournalfaceModule);
  if (!gVSysExitCls) throw std::runtime_error("plainjournalface: _VSystemExit not registered");
  return py::reinterpret_borrow<py::object>(gVSysExitCls);
}

// Sorts a Python value into none, framework code, plain integer or other object. A bool is a
// Python int as well but is kept as an object, so True is printed as "True" and not as 1.
ErrCode ErrCode::FromPy(py::handle c) {
  ErrCode r;
  if (!c || c.is_none()) return r;
  if (PyLong_Check(c.ptr()) && !PyBool_Check(c.ptr())) {
    // Checked before the plain integer case, because a member keeps its raw enumeration value and
    // is shown in signed form later.
    auto* e = pyx::detail::FindEnum(std::type_index(typeid(_EFwErrorCode)));
    if (e && PyObject_IsInstance(c.ptr(), e->cls) == 1) {
      r.k = K::Member;
      r.v = pyx::Attr(c, "value"_n).cast<int64_t>();
      return r;
    }
    // Integers outside 64 bits, such as 2 to the power of 63, fall through to the object case. A
    // result of -1 counts as an error only if Python has one pending, so a real -1 passes.
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(c.ptr(), &overflow);
    if (!overflow && !(v == -1 && PyErr_Occurred())) {
      r.k = K::Int;
      r.v = v;
      return r;
    }
    PyErr_Clear();
  }
  r.k = K::Other;
  r.o = py::reinterpret_borrow<py::object>(c);
  return r;
}

ErrCode ErrCode::Of(std::optional<_EFwErrorCode> c) {
  ErrCode r;
  if (c) {
    r.k = K::Member;
    r.v = static_cast<int64_t>(*c);
  }
  return r;
}

std::optional<int64_t> ErrCode::Signed() const {
  switch (k) {
    case K::Member: return toSInt(static_cast<_EFwErrorCode>(v));
    case K::Int: return v;
    default: return std::nullopt;
  }
}

std::string ErrCode::Text() const {
  switch (k) {
    case K::None: return _CommonDefines::_STR_NONE;
    case K::Member:
    case K::Int: return std::to_string(*Signed());
    case K::Other: return TextForm(o);
  }
  return std::string();
}

// Follows Python truth: an integer 0 is false, an object is asked itself, and an exception it
// raises is passed on.
bool ErrCode::Truth() const {
  switch (k) {
    case K::None: return false;
    case K::Member:
    case K::Int: return v != 0;
    case K::Other: {
      int t = PyObject_IsTrue(o.ptr());
      if (t < 0) throw py::error_already_set();
      return t == 1;
    }
  }
  return false;
}

// The raw value, not the signed form that is printed; 0 for a missing code or an object.
int32_t ErrCode::TapValue() const {
  return (k == K::Member || k == K::Int) ? static_cast<int32_t>(v) : 0;
}

// Sets either text or obj. An object is turned into text later, in Str, so a line that is dropped
// without being recorded never runs the object's own conversion.
Msg Msg::FromPy(py::handle m) {
  Msg r;
  if (m && PyUnicode_Check(m.ptr())) r.text = Utf8(m);
  else r.obj = m ? py::reinterpret_borrow<py::object>(m) : py::none();
  return r;
}

// No message differs from an empty one: the first is kept as None and prints as a dash in a typed
// line, the second prints as nothing after the header.
Msg Msg::Of(std::optional<std::string_view> m) {
  Msg r;
  if (m) r.text = std::string(*m);
  else r.obj = py::none();
  return r;
}

std::string Msg::Str() const { return text ? *text : TextForm(obj); }

namespace {

// The tap sees the line first and also when the port has no putLine. Lines sent this way carry the
// type LR_FREE; their real log type shows in the header text alone.
void PutText(std::string_view text, _EColorCode color) {
  TapAdd(text, static_cast<int32_t>(color), static_cast<int32_t>(_ELRType::LR_FREE));
  if (auto f = plainjournalport::Get().putLine) f(text, color, _ELRType::LR_FREE);
}

// Returns normally when the exit mode is off; otherwise it ends by throwing the Python exception.
void RaiseVSystemExit(std::optional<int64_t> uid, const std::string& line, std::optional<int64_t> code) {
  auto inst = _VLoggingImpl::_GetInstance();
  if (!inst->_isVSystemExistEnabled()) return;
  py::object u = uid ? py::object(py::int_(*uid)) : py::object(py::none());
  py::object c = code ? py::object(py::int_(*code)) : py::object(py::none());
  py::object xcp = VSystemExitClass()(u, py::str(line), py::arg("errCode_") = c);
  _LogUtil::_RaiseException(xcp);
}

// The code as step 10 leaves it, with the warnings it calls for (when `warn`).
std::optional<int64_t> CheckCode(_ELogType lt, const ErrCode& code, bool bECSM, bool warn, bool bMayRaise) {
  // No code and the anonymous code -1 both vanish without a warning, so the header shows just the
  // type name.
  if (code.k == ErrCode::K::None) return std::nullopt;
  std::optional<int64_t> c = code.Signed();
  if (c && _LogErrorCode::_IsAnonymousErrorCode(*c)) return std::nullopt;
  // The warning is itself printed through VPrintCore but carries no code, so the nested CheckCode
  // returns at once and the recursion ends there.
  auto warning = [&](K id) {
    if (!warn) return;
    Msg w;
    w.text = Fmt(id, {code.Text()});
    VPrintCore(_ELogType::WNG, w, ErrCode(), false, false, false, bMayRaise);
  };
  // Zero or a value that is no integer gets a warning, and the line goes on without a code.
  if (!c || _LogErrorCode::_IsInvalidErrorCode(*c)) {
    warning(K::eMisc_Shared_Logging_001);
    return std::nullopt;
  }
  // A code of the wrong kind stays in the line. For example, XERR with -5 shows -5 and warns only
  // under bECSM, while a framework type with an invalid code warns regardless of it.
  if (jt::IsFwApiLogType(lt)) {
    if (!_LogErrorCode::_IsValidApiErrorCode(*c) && bECSM) warning(K::eMisc_Shared_Logging_002);
  } else if (!_LogErrorCode::_IsValidFwErrorCode(*c)) {
    warning(K::eMisc_Shared_Logging_003);
  }
  return c;
}

}  // namespace

namespace {
// The print path; `bRecordFatal` false: a fatal line is printed but not recorded as the
// first fatal error (the logging interfaces' reports, which the front only prints).
void VPrintImpl(std::optional<_ELogType> lt, const Msg& msg, const ErrCode& code, bool codeTruth, bool bForce,
                bool bECSM, bool bMayRaise, bool bRecordFatal);
}  // namespace

// codeTruth matters for FREE lines alone, where it decides whether the prefix is put in front.
void VPrintCore(std::optional<_ELogType> lt, const Msg& msg, const ErrCode& code, bool codeTruth, bool bForce,
                bool bECSM, bool bMayRaise) {
  VPrintImpl(lt, msg, code, codeTruth, bForce, bECSM, bMayRaise, true);
}

namespace {
void VPrintImpl(std::optional<_ELogType> lt, const Msg& msg, const ErrCode& code, bool codeTruth, bool bForce,
                bool bECSM, bool bMayRaise, bool bRecordFatal) {
  // Free lines skip the filter, the header, the counting and the unique id.
  if (lt && jt::IsFree(*lt)) {
    LogFreeCore(msg, codeTruth);
    return;
  }
  const bool rel = _IsReleaseModeEnabled();
  // Called for its side effect: the prefix is cached even if this line is dropped.
  _VLoggingImpl::_LoadPrefix();
  const bool api = lt && jt::IsFwApiLogType(*lt);
  const bool urgent = lt && jt::IsUrgentWarning(*lt);
  // Release mode holds back framework lines unless they are forced or urgent. bForce lifts this
  // rule only; the level check below still applies to a forced line.
  bool dropped = rel && !api && !bForce && !urgent;
  if (!lt) {
    if (!dropped) PutText(msg.Str(), _EColorCode::NONE);
    return;
  }
  if (!dropped && !_VLoggingImpl::_IsLogLevelEnabled(*lt)) dropped = true;
  const _ELogType group = _LogUtil::GetLogTypeGroup(*lt);
  // In release mode an unforced FTL is therefore built and recorded but not printed, counted or
  // raised.
  const bool fatal = jt::IsFatal(group);
  // A dropped line is built only to record a fatal error: no line is lost from the record.
  if (dropped && !(fatal && bRecordFatal)) return;

  std::string msgText = msg.IsNone() ? std::string(_CommonDefines::_CHAR_SIGN_DASH) : msg.Str();
  // Runs before this line gets its unique id, so a warning about the code is printed first and has
  // the lower id.
  std::optional<int64_t> c = CheckCode(*lt, code, bECSM, /*warn=*/!dropped, bMayRaise);

  std::string grpName;
  if (api) {
    // Negating the group gives the API name to show: XFTL_SOX has group FTL (70), and -70 is XFTL.
    auto mirror = jt::LogTypeFromValue(-static_cast<int64_t>(jt::Value(group)));
    grpName = mirror ? jt::Name(*mirror) : jt::Name(group);
  } else {
    grpName = jt::CompactName(group);
  }
  if (c) grpName = Fmt(K::eMisc_Shared_FmtStr_011, {grpName, std::to_string(*c)});
  const std::string ts = _LogUtil::GetLogTimestamp();
  std::string header;
  // Unforced framework lines also name the exact type when it differs from the group, so FTL_BU
  // shows as FTL with FTL_BU added. Forced and API lines use another header form without that
  // detail.
  if (!api && !bForce) {
    header = Fmt(K::ePlainJournalFace_VPrint_FmtStr_01, {ts, grpName});
    if (*lt != group) header += Fmt(K::eMisc_Shared_FmtStr_010, {jt::Name(*lt)});
  } else {
    header = Fmt(K::ePlainJournalFace_VPrint_FmtStr_03, {ts, grpName});
  }
  std::string line = header.empty() ? msgText : header + _CommonDefines::_CHAR_SIGN_SPACE + msgText;

  std::optional<int64_t> uid;
  if (!api) {
    // API lines use up no id. In release mode the id is written into the line except for forced
    // KPI and forced warnings; an unforced urgent warning does show it.
    uid = _LogUniqueID::_GetNextUniqueID();
    if (rel && !(bForce && (jt::IsKPI(*lt) || jt::IsWarning(*lt))))
      line = Fmt(K::ePlainJournalFace_VPrint_FmtStr_04, {_CommonDefines::_STR_EMPTY, std::to_string(*uid), line});
  }

  auto inst = _VLoggingImpl::_GetInstance();
  if (!dropped) {
    inst->_UpdateCounter(group);
    if (auto f = plainjournalport::Get().countLine) f(jt::AbsValue(group), line, c);  // the run's summary counts it too
    PutText(line, _GetColor(*lt));
  }
  if (fatal && bRecordFatal) {
    // The check merely saves building a record. If two threads pass it together, SetFirstLocked
    // still keeps the first one stored.
    if (!inst->firstFatalError()) inst->_SetFirstFatalError(uid, line, c);
    // Stays last, because it throws: by now the line is printed, counted and recorded. A fatal
    // line of an API type is recorded but does not raise.
    if (!dropped && !api && bMayRaise && inst->_isVSystemExistEnabled()) RaiseVSystemExit(uid, line, c);
  }
}

}  // namespace

void LogFreeCore(const Msg& msg, bool bPFX) {
  std::string text = msg.IsNone() ? std::string(_CommonDefines::_STR_EMPTY) : msg.Str();
  if (bPFX && !_IsReleaseModeEnabled()) text = _VLoggingImpl::_LoadPrefix() + text;
  PutText(text, _EColorCode::NONE);
}

// Prints a generated text that already contains the code and passes no code on, so the header
// shows none and a fatal record made here has an empty errorCode. The line is forced to get
// through release mode.
void LogOECCore(bool bFatal, const ErrCode& code, bool bMayRaise) {
  std::string fmt = _CoreWordingVault::GetText(bFatal ? K::eMisc_PlainJournalFace_AutoGeneratedFatalError
                                                      : K::eMisc_PlainJournalFace_AutoGeneratedUserError);
  Msg line;
  line.text = pyx::FormatPos(fmt, {code.Text()});
  if (CsdsStopped()) return;
  VPrintCore(bFatal ? _ELogType::FTL : _ELogType::ERR, line, ErrCode(), false, /*bForce=*/true, false, bMayRaise);
}

// The report goes to the tap first and so is kept even when nothing is printed. In release mode
// the caller's message is replaced by the generated text with the code.
void LogECCore(const char* func, bool bFatal, const ErrCode& code, const Msg& msg, bool bMayRaise) {
  JournalTap::Add(JournalReport{"plainjournalface", func, code.TapValue(), msg.text.value_or(std::string())});
  if (_IsReleaseModeEnabled()) {
    LogOECCore(bFatal, code, bMayRaise);
    return;
  }
  // Outside release mode the caller's message is printed with its code (the generated
  // text stands in for a missing message), and a fatal one is recorded like any line.
  if (CsdsStopped()) return;
  Msg m = msg;
  // obj is emptied along with setting text, so that the copy no longer counts as a missing
  // message.
  if (m.IsNone()) {
    m.obj = py::object();
    m.text = pyx::FormatPos(_CoreWordingVault::GetText(bFatal ? K::eMisc_PlainJournalFace_AutoGeneratedFatalError
                                                              : K::eMisc_PlainJournalFace_AutoGeneratedUserError),
                            {code.Text()});
  }
  VPrintCore(bFatal ? _ELogType::FTL : _ELogType::ERR, m, code, false, false, false, bMayRaise);
}

void XLogECCore(_ELogType lt, const ErrCode& code, const Msg& msg, bool bECSM, bool bMayRaise) {
  VPrintCore(lt, msg, code, false, false, bECSM, bMayRaise);
}

}  // namespace detail

using namespace detail;

// ---- print path -------------------------------------------------------------------------

void _PutLR(std::string_view lrec_, _EColorCode color_, _ELRType logType_) {
  // Passes a ready line through without filter, header or counting; unlike PutText it hands on the
  // caller's line-record type.
  pyx::GilAcquire gil;
  TapAdd(lrec_, static_cast<int32_t>(color_), static_cast<int32_t>(logType_));
  if (auto f = plainjournalport::Get().putLine) f(lrec_, color_, logType_);
}

_EColorCode _GetColor(_ELogType logType_) {
#ifdef _WIN32
  (void)logType_;
  return _EColorCode::NONE;
#else
  // The tests work on groups, so API types get the colour of their mirror: XERR is red and XWNG
  // yellow. An urgent warning is red although its group is WNG.
  if (jt::IsError(logType_)) return _EColorCode::RED;
  if (jt::IsKPI(logType_)) return _EColorCode::BLUE;
  if (jt::IsWarning(logType_)) return jt::IsUrgentWarning(logType_) ? _EColorCode::RED : _EColorCode::YELLOW;
  return _EColorCode::NONE;
#endif
}

void _LogFree(std::string_view msg_, bool bPFX_) {
  pyx::GilAcquire gil;
  LogFreeCore(Msg::Of(msg_), bPFX_);
}

void _LogNewline() {
  pyx::GilAcquire gil;
  if (_IsReleaseModeEnabled()) return;
  PutText(_CommonDefines::_STR_EMPTY, _EColorCode::NONE);
}

void _VPrint(std::optional<_ELogType> logType_, std::optional<std::string_view> msg_,
             std::optional<_EFwErrorCode> errCode_, bool bForce_, bool bECSM_) {
  pyx::GilAcquire gil;
  // For a FREE line the mere presence of a code switches the prefix on, whatever its value;
  // _VPrintPy goes by the Python truth of the code instead.
  VPrintCore(logType_, Msg::Of(msg_), ErrCode::Of(errCode_), errCode_.has_value(), bForce_, bECSM_, true);
}

void _VPrintPy(py::handle logType_, py::handle msg_, py::handle errCode_, bool bForce_, bool bECSM_) {
  pyx::GilAcquire gil;
  std::optional<_ELogType> lt;
  if (logType_ && !logType_.is_none()) {
    py::detail::make_caster<_ELogType> c;
    if (!c.load(logType_, false)) throw py::type_error("logType_: a member of _ELogType or None expected, got " + pyx::Repr(logType_));
    lt = static_cast<_ELogType>(c);
  }
  ErrCode code = ErrCode::FromPy(errCode_);
  // The truth is asked for FREE lines alone, because it can run code of the passed object and
  // throw.
  const bool truth = (lt && jt::IsFree(*lt)) ? code.Truth() : false;
  VPrintCore(lt, Msg::FromPy(msg_), code, truth, bForce_, bECSM_, true);
}

// ---- log functions ----------------------------------------------------------------------

namespace {
void Print(_ELogType lt, std::string_view msg, bool bForce = false) {
  pyx::GilAcquire gil;
  VPrintCore(lt, Msg::Of(msg), ErrCode(), false, bForce, false, true);
}
// The report functions never throw: what goes wrong while reporting is dropped.
using pyx::Quietly;
}  // namespace

void _XLogTrace(std::string_view msg_) { Print(_ELogType::XTRC, msg_); }
void _XLogDebug(std::string_view msg_) { Print(_ELogType::XDBG, msg_); }
void _LogInfo(std::string_view msg_) { Print(_ELogType::INF, msg_); }
// The choice of type also changes the filter: with the default levels XINF (30 against eInfo) is
// printed, while INF (30 against eError, 60) is dropped.
void _XLogInfo(std::string_view msg_, bool bAC_) {
  Print((!bAC_ && _VLoggingImpl::_IsSilentFwLogLevel()) ? _ELogType::INF : _ELogType::XINF, msg_);
}
void _LogKPI(std::string_view msg_, bool bForce_) { Print(_ELogType::KPI, msg_, bForce_); }
void _LogUrgentWarning(std::string_view msg_, bool bForce_) { Print(_ELogType::WNG_URGENT, msg_, bForce_); }
void _LogWarning(std::string_view msg_, bool bForce_) { Print(_ELogType::WNG, msg_, bForce_); }
void _XLogWarning(std::string_view msg_, bool bAC_) {
  Print((!bAC_ && _VLoggingImpl::_IsSilentFwLogLevel()) ? _ELogType::WNG : _ELogType::XWNG, msg_);
}

// The function's own name goes into the tap report. bMayRaise is false because an exit exception
// would be swallowed by Quietly.
#define QYR_LOG_EC(func, fatal)                                                          \
  void func(_EFwErrorCode errCode_, std::optional<std::string_view> msg_) {              \
    Quietly([&] { LogECCore(#func, fatal, ErrCode::Of(errCode_), Msg::Of(msg_), false); }); \
  }
// The flag picks ERR or FTL for the printed line; functions with the same flag differ only in the
// name they report.
QYR_LOG_EC(_LogErrorEC, false)
QYR_LOG_EC(_LogNotSupportedEC, false)
QYR_LOG_EC(_LogFatalEC, true)
QYR_LOG_EC(_LogBadUseEC, true)
QYR_LOG_EC(_LogImplErrorEC, true)
QYR_LOG_EC(_LogNotImplementedEC, true)
QYR_LOG_EC(_LogSysErrorEC, true)
#undef QYR_LOG_EC

void _LogSysExceptionEC(_EFwErrorCode errCode_, std::optional<std::string_view> msg_, bool /*bECSM_*/) {
  Quietly([&] { LogECCore("_LogSysExceptionEC", true, ErrCode::Of(errCode_), Msg::Of(msg_), false); });
}

void _XLogErrorEC(std::optional<_EFwErrorCode> errCode_, std::optional<std::string_view> msg_, bool bECSM_) {
  JournalTap::Add(JournalReport{"plainjournalface", "_XLogErrorEC", errCode_ ? static_cast<int32_t>(*errCode_) : 0,
                                std::string(msg_.value_or(std::string_view()))});
  pyx::GilAcquire gil;
  XLogECCore(_ELogType::XERR, ErrCode::Of(errCode_), Msg::Of(msg_), bECSM_, true);
}
void _XLogNotSupportedEC(std::optional<_EFwErrorCode> errCode_, std::optional<std::string_view> msg_) {
  pyx::GilAcquire gil;
  XLogECCore(_ELogType::XERR_NSY, ErrCode::Of(errCode_), Msg::Of(msg_), false, true);
}
// The line becomes the first fatal error if none is on record, without a unique id, and control
// returns to the caller even in exit mode.
void _XLogFatalEC(std::optional<_EFwErrorCode> errCode_, std::optional<std::string_view> msg_, bool bECSM_) {
  pyx::GilAcquire gil;
  XLogECCore(_ELogType::XFTL, ErrCode::Of(errCode_), Msg::Of(msg_), bECSM_, true);
}

void _LogOEC(bool bFatal_, _EFwErrorCode errCode_) {
  JournalTap::Add(JournalReport{"plainjournalface", bFatal_ ? "_LogOEC(fatal)" : "_LogOEC(user)",
                                static_cast<int32_t>(errCode_), std::string()});
  Quietly([&] { LogOECCore(bFatal_, ErrCode::Of(errCode_), /*bMayRaise=*/false); });
}

// Prints without a log type, so level and counting do not apply; release mode drops it unless
// forced. The exception's text is built before that decision, so its conversion runs either way.
void _PrintException(py::handle anyXcp_, bool bForce_) {
  pyx::GilAcquire gil;
  if (!anyXcp_ || anyXcp_.is_none()) return;
  Msg line;
  line.text = Fmt(K::ePlainJournalFace_PrintException_FmtStr_01,
                  {TextForm(pyx::Attr(anyXcp_.get_type(), "__name__"_n)), TextForm(anyXcp_)});
  VPrintCore(std::nullopt, line, ErrCode(), false, bForce_, false, true);
}

std::string _GetFormattedTraceback() {
  pyx::GilAcquire gil;
  return _LogUtil::_GetFormattedTraceback();
}

// ---- logging state ----------------------------------------------------------------------

bool _IsReleaseModeEnabled() { return _VLoggingImpl::_IsReleaseModeEnabled(); }
// The instance is created on demand, but the returned pointer is null while no fatal error is on
// record.
std::shared_ptr<_VFatalError> _GetFirstFatalError() { return _VLoggingImpl::_GetInstance()->firstFatalError(); }
bool _IsVSystemExitEnabled() { return _VLoggingImpl::_GetInstance()->_isVSystemExistEnabled(); }
py::object _HMDivCE() { return _VLoggingImpl::_HMDivCE(); }

void _SetVSystemExitStatus(bool bVSysExitEnabled_) {
  auto inst = _VLoggingImpl::_GetInstance();
  // An unchanged value is not written, which leaves the shared configuration untouched.
  if (bVSysExitEnabled_ != inst->_isVSystemExistEnabled()) inst->_SetVSystemExitStatus(bVSysExitEnabled_);
}

void _ClearLogHistory() { _VLoggingImpl::_GetInstance()->_ClearLogHistory(); }

// ---- line tap ---------------------------------------------------------------------------

bool _SetLineTap(bool bOn_) {
  // Switching off discards the lines not yet taken, so take them first. The former setting is
  // returned for a later restore.
  std::lock_guard<std::mutex> g(gPlainTapLock);
  bool old = gTapOn;
  gTapOn = bOn_;
  if (!bOn_) Tap().clear();
  return old;
}

// Copying and clearing share one lock, so a line added meanwhile is neither lost nor returned
// twice. The tap stays on.
std::vector<std::tuple<std::string, int32_t, int32_t>> _TakeLineTap() {
  std::lock_guard<std::mutex> g(gPlainTapLock);
  std::vector<std::tuple<std::string, int32_t, int32_t>> out(Tap().begin(), Tap().end());
  Tap().clear();
  return out;
}

// A fatal report goes through the normal filter but leaves the first fatal error alone and raises
// nothing; if it is dropped, no trace of it remains here.
void PrintPlainReport(_ELogType lt_, std::string_view msg_, std::optional<_EFwErrorCode> code_) {
  VPrintImpl(lt_, Msg::Of(msg_), ErrCode::Of(code_), false, false, false, /*bMayRaise=*/false, /*bRecordFatal=*/false);
}

}  // namespace plainjournalface
}  // namespace qyr

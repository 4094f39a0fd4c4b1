/*
 * Classifies log types, decodes levels, formats time stamps and holds the process-wide log
 * configuration and id counter. A log type is first reduced to its group; the level filter and the
 * mapping to a record type then both work on the absolute value of that group. Lookups that find
 * nothing answer with an empty optional or an empty text, whereas the thread name query and the
 * raise helper throw Python errors and need the GIL. The configuration is shared under a mutex,
 * the counter is atomic, and the last converted second is cached per thread.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journalterms.hpp"

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <unordered_set>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/corefaultnumbers.hpp"
#include "qyrbelrte/_qrte/pyx/pyxthread.hpp"

namespace qyr {

namespace journalterms {

// Both lookups below scan this table, so a log type without a row has an empty name and is not
// found by its value.
const std::vector<std::pair<_ELogType, const char*>>& LogTypeTable() {
  static const std::vector<std::pair<_ELogType, const char*>> t = {
      {_ELogType::FREE, "FREE"},
      {_ELogType::TRC, "TRC"},
      {_ELogType::XTRC, "XTRC"},
      {_ELogType::DBG, "DBG"},
      {_ELogType::XDBG, "XDBG"},
      {_ELogType::INF, "INF"},
      {_ELogType::XINF, "XINF"},
      {_ELogType::KPI, "KPI"},
      {_ELogType::WNG, "WNG"},
      {_ELogType::XWNG, "XWNG"},
      {_ELogType::WNG_URGENT, "WNG_URGENT"},
      {_ELogType::ERR, "ERR"},
      {_ELogType::XERR, "XERR"},
      {_ELogType::XERR_NSY, "XERR_NSY"},
      {_ELogType::FTL, "FTL"},
      {_ELogType::XFTL, "XFTL"},
      {_ELogType::FTL_BU, "FTL_BU"},
      {_ELogType::FTL_IE, "FTL_IE"},
      {_ELogType::FTL_NIY, "FTL_NIY"},
      {_ELogType::FTL_SOE, "FTL_SOE"},
      {_ELogType::FTL_SOX, "FTL_SOX"},
      {_ELogType::XFTL_SOX, "XFTL_SOX"},
      {_ELogType::FTL_NERR, "FTL_NERR"},
  };
  return t;
}

const char* Name(_ELogType t) {
  for (const auto& [m, n] : LogTypeTable())
    if (m == t) return n;
  return "";
}

std::optional<_ELogType> LogTypeFromValue(int64_t v) {
  for (const auto& [m, n] : LogTypeTable())
    if (Value(m) == v) return m;
  return std::nullopt;
}

// Types without a case, such as FREE and KPI, are their own group, so applying this twice changes
// nothing. A new subtype needs a case here, or the level filter and the record type go by its own
// value.
_ELogType Group(_ELogType t) {
  switch (t) {
    case _ELogType::XTRC: return _ELogType::TRC;
    case _ELogType::XDBG: return _ELogType::DBG;
    case _ELogType::XINF: return _ELogType::INF;
    case _ELogType::WNG_URGENT:
    case _ELogType::XWNG: return _ELogType::WNG;
    case _ELogType::XERR:
    case _ELogType::XERR_NSY: return _ELogType::ERR;
    case _ELogType::XFTL:
    case _ELogType::XFTL_SOX:
    case _ELogType::FTL_BU:
    case _ELogType::FTL_IE:
    case _ELogType::FTL_NIY:
    case _ELogType::FTL_SOE:
    case _ELogType::FTL_SOX:
    case _ELogType::FTL_NERR: return _ELogType::FTL;
    default: return t;
  }
}

// XERR, for example, becomes ERR before the switch, so a subtype gets the record type of its
// group; a group value outside the seven cases gives LR_FREE.
_ELRType ToLRLogType(_ELogType t) {
  switch (AbsValue(Group(t))) {
    case 10: return _ELRType::LR_TRC;
    case 20: return _ELRType::LR_DBG;
    case 30: return _ELRType::LR_INF;
    case 40: return _ELRType::LR_KPI;
    case 50: return _ELRType::LR_WNG;
    case 60: return _ELRType::LR_ERR;
    case 70: return _ELRType::LR_FTL;
    default: return _ELRType::LR_FREE;
  }
}

// The whole text must match, with only ASCII letters folded: "Info" gives eInfo, while "warn"
// gives nothing, because only "info" has its length and the first letters differ. Blanks are not
// trimmed.
std::optional<_ELogLevel> DecodeLogLevel(std::string_view text) {
  static const std::pair<const char*, _ELogLevel> kLevels[] = {
      {"trace", _ELogLevel::eTrace}, {"debug", _ELogLevel::eDebug},     {"info", _ELogLevel::eInfo},
      {"kpi", _ELogLevel::eKPI},     {"warning", _ELogLevel::eWarning}, {"error", _ELogLevel::eError},
      {"fatal", _ELogLevel::eFatal},
  };
  for (const auto& [name, level] : kLevels) {
    std::string_view n(name);
    if (n.size() != text.size()) continue;
    bool same = true;
    for (size_t i = 0; same && i < n.size(); ++i) {
      char c = text[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == n[i];
    }
    if (same) return level;
  }
  return std::nullopt;
}

}  // namespace journalterms

// The level is an inclusive lower bound: a group whose absolute value equals it is still enabled.
std::optional<_ELogType> _LogUtil::GetEnabledLogTypeGroup(_ELogType logType_, _ELogLevel level_) {
  _ELogType g = journalterms::Group(logType_);
  if (journalterms::AbsValue(g) >= static_cast<int32_t>(level_)) return g;
  return std::nullopt;
}

std::string _LogUtil::GetLogTimestamp(std::optional<int64_t> tstampNS_) {
  using namespace std::chrono;
  int64_t ns = tstampNS_ ? *tstampNS_
                         : duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  // For 12345678901 ns this gives second 12, and the next line takes 12345 % 1000 = 345 as the
  // milliseconds.
  std::time_t secs = static_cast<std::time_t>(ns / 1000000000);
  int ms = static_cast<int>((ns / 1000000) % 1000);
  if (ms < 0) ms += 1000;
  // The local time of a second is converted once per thread: lines come many a second.
  struct LastSecond {
    std::time_t secs = -1;
    std::tm tm{};
  };
  thread_local pyx::ThreadHeap<LastSecond> last;
  LastSecond& l = *last;
  // A fresh cache holds -1, which is also a real second, so -1 is converted on every call rather
  // than matched against the blank time.
  if (secs != l.secs || l.secs == -1) {
    l.tm = std::tm{};
    localtime_r(&secs, &l.tm);
    l.secs = secs;
  }
  const std::tm& tm = l.tm;
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  return buf;
}

// `current_thread` is interpreted code, where the host may end a daemon thread at exit:
// called exit-safe.
py::object _GetCurThread() { return pyx::ExitSafeCall(pyx::ImportAttr("threading", "current_thread")); }

py::object _GetCurThreadName() {
  py::object name = pyx::ExitSafeAttr(_GetCurThread(), "name");
  // An empty result means that a Python error is pending, which the exception picks up from the
  // interpreter.
  if (!name) throw py::error_already_set();
  return name;
}

std::string _LogUtil::_GetFormattedTraceback() { return pyx::FormatCurrentException(); }

// Raises as Python's `raise xcp_` does: an instance or a class of exception, anything else
// a TypeError.
void _LogUtil::_RaiseException(py::handle xcp_) {
  // Each of the three branches sets the Python error that the final throw carries; a null handle
  // ends in the TypeError branch.
  PyObject* x = xcp_.ptr();
  if (x && PyExceptionInstance_Check(x)) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(x)), x);
  } else if (x && PyExceptionClass_Check(x)) {
    PyErr_SetNone(x);
  } else {
    PyErr_SetString(PyExc_TypeError, "exceptions must derive from BaseException");
  }
  throw py::error_already_set();
}

bool _LogErrorCode::_IsValidFwErrorCode(int64_t c) {
  // Built from the error code table at the first call and kept, so later calls cost one hash
  // lookup.
  static const std::unordered_set<int64_t> shown = [] {
    std::unordered_set<int64_t> s;
    for (const ErrorCodeEntry& e : ErrorCodeTable()) s.insert(toSInt(static_cast<_EFwErrorCode>(e.value)));
    return s;
  }();
  return shown.count(c) != 0;
}

int64_t _LogUniqueID::_GetNextUniqueID() {
  static std::atomic<int64_t> next{1};
  // The atomic increment alone keeps ids distinct across threads, starting at 1; relaxed order is
  // enough because no other data is published through the counter.
  return next.fetch_add(1, std::memory_order_relaxed);
}

namespace {
std::mutex gConfigLock;  // leaf
pyx::ForkLock<std::mutex> gConfigLockFork(gConfigLock, pyx::EForkLock::eFree);
_LogConfigData& Config() {
  static _LogConfigData c;
  return c;
}
}  // namespace

// Answers a copy made under the lock, so its fields all belong to the same moment and later
// changes do not reach it.
_LogConfigData _LogConfig::Get() {
  std::lock_guard<std::mutex> g(gConfigLock);
  return Config();
}

// An empty argument leaves its setting as it is; the given ones change under one lock, so a reader
// sees all of them or none.
void _LogConfig::Set(std::optional<bool> bRelMode_, std::optional<bool> bVSEMode_,
                     std::optional<_ELogLevel> logLevel_, std::optional<_ELogLevel> userLogLevel_,
                     std::optional<bool> bDieMode_, std::optional<bool> bXcpMode_) {
  std::lock_guard<std::mutex> g(gConfigLock);
  auto& c = Config();
  if (bRelMode_) c.isReleaseModeEnabled = *bRelMode_;
  if (bVSEMode_) c.isVSystemExistEnabled = *bVSEMode_;
  if (logLevel_) c.logLevel = *logLevel_;
  if (userLogLevel_) c.userLogLevel = *userLogLevel_;
  if (bDieMode_) c.isDieModeEnabled = *bDieMode_;
  if (bXcpMode_) c.isExceptionModeEnabled = *bXcpMode_;
}

}  // namespace qyr

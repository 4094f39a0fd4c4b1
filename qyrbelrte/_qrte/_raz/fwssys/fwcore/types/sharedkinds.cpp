/*
 * Implements the shared conversions and host queries: execution commands, boolean words, version
 * records and facts about interpreter and machine. Most of it works on Python objects and needs
 * the GIL. Three pieces of state outlive a call: the two version records and the host choice,
 * which is settled at the first question about the GIL. The system facts build on small helpers,
 * so the version checks end in one pair comparison and the platform checks in _GetPlatform.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkinds.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

#include <strings.h>
#include <sys/utsname.h>

namespace qyr {

// The length has to stay equal to kSizeDashLineLong, 80.
const char* const _CommonDefines::_DASH_LINE_LONG =
    "--------------------------------------------------------------------------------";
const char* const _CommonDefines::_DASH_LINE_SHORT = "-----";

// ---- execution commands --------------------------------------------------------------

namespace xcmd {

const char* CompactName(_EExecutionCmdID c) {
  switch (c) {
    case _EExecutionCmdID::eAbortOrFailed: return "AbortOrFailed";
    case _EExecutionCmdID::eCancelOrNOK: return "CancelOrNOK";
    case _EExecutionCmdID::eStopOrNOK: return "StopOrNOK";
    case _EExecutionCmdID::eContinueOrOK: return "ContinueOrOK";
  }
  // Reached only by a value outside the four members, for instance one cast from an integer; the
  // caller then gets an empty text, not null.
  return "";
}

_EExecutionCmdID ConvertFrom(py::handle xcmd_) {
  if (!xcmd_) return Abort();
  // A bool first: the most frequent answer, and never an enumeration's member.
  if (PyBool_Check(xcmd_.ptr())) return xcmd_.ptr() == Py_True ? Continue() : Stop();
  if (pyx::IsIntEnumMember(xcmd_)) {
    // A member of the runtime's own enumeration keeps its value, so the value test below
    // answers it unchanged; any other integer member converts by its value.
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(xcmd_.ptr(), &overflow);
    // -1 is both the value of eAbortOrFailed and the error mark of the call, so only a pending
    // Python error tells them apart. It is cleared because this conversion answers abort instead
    // of raising.
    if (v == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      return Abort();
    }
    // The range test keeps the cast within the declared members: 2 becomes continue, 3 becomes
    // abort.
    if (overflow != 0 || v < -1 || v > 2) return Abort();
    return static_cast<_EExecutionCmdID>(v);
  }
  return Abort();
}

namespace {
// Asked after every callback: names made once (the host's type cache matches them by identity).
bool Query(py::handle obj, const pyx::Name& name) { return pyx::Attr(obj, name, pyx::truth); }
const pyx::Name kInvalid{"_isInvalid"}, kCease{"_isInLcCeaseMode"}, kCeaseTLB{"_lcCeaseTLB"},
    kEnding{"_isEndingCease"}, kRunning{"isRunning"}, kAborting{"isAborting"}, kFailed{"isFailed"},
    kCanceling{"isCanceling"};
}  // namespace

// The order of the questions decides when several hold. Cease mode is asked before isRunning, so
// an instance that is still running but ceasing gets stop or abort, not continue. An instance for
// which no state holds gets stop.
_EExecutionCmdID MapExecState2ExecCmdID(py::handle xinst_) {
  if (!xinst_ || xinst_.is_none()) return Abort();
  if (Query(xinst_, kInvalid)) return Abort();
  if (Query(xinst_, kCease)) {
    // Ceasing without a cease record means stop; with one, abort once the record says that the
    // cease is ending.
    py::object tlb = pyx::Attr(xinst_, kCeaseTLB);
    if (tlb.is_none()) return Stop();
    return Query(tlb, kEnding) ? Abort() : Stop();
  }
  if (Query(xinst_, kRunning)) return Continue();
  if (Query(xinst_, kAborting) || Query(xinst_, kFailed)) return Abort();
  if (Query(xinst_, kCanceling)) return Cancel();
  return Stop();
}

}  // namespace xcmd

// ---- constants -----------------------------------------------------------------------

std::optional<bool> _CommonDefines::_StrToBool(std::string_view str_, bool bOneWayMatch_) {
  // The match is exact: "True" is neither word and gives no value, or false with bOneWayMatch_.
  if (str_ == kValidBooleanTrueAsStr) return true;
  if (str_ == kValidBooleanFalseAsStr) return false;
  if (bOneWayMatch_) return false;
  return std::nullopt;
}

// Only a Python str is compared. The Python object True is not a str, so it gives None, or False
// with bOneWayMatch_. No Python error is left pending.
py::object _CommonDefines::_StrToBool(py::handle str_, bool bOneWayMatch_) {
  std::optional<bool> r;
  if (str_ && PyUnicode_Check(str_.ptr())) {
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(str_.ptr(), &n);
    if (!s) {
      PyErr_Clear();  // a text that cannot be encoded matches neither word
      r = bOneWayMatch_ ? std::optional<bool>(false) : std::nullopt;
    } else {
      r = _StrToBool(std::string_view(s, static_cast<size_t>(n)), bOneWayMatch_);
    }
  } else if (bOneWayMatch_) {
    r = false;
  }
  if (!r) return py::none();
  return py::bool_(*r);
}

// ---- version record ------------------------------------------------------------------

namespace {

// Both records are Python objects replaced as a whole under the GIL; the references are
// never released, so they stay valid during interpreter shutdown.
PyObject* gRteRecord = nullptr;
PyObject* gFeRecord = nullptr;

// Made at first use. The global keeps its own reference and each caller receives another.
py::tuple RteRecord() {
  if (!gRteRecord) gRteRecord = py::make_tuple(1, 0, py::none()).release().ptr();
  return py::reinterpret_borrow<py::tuple>(gRteRecord);
}

// (1, 0, None) gives "v1.0" and (1, 2, 3, "a", "b") gives "v1.2.3ab". bShort_ drops only the third
// item, so the latter shortens to "v1.2ab".
std::string GetVInfo(py::handle rawInfo_, bool bShort_, bool bSkipPrefix_) {
  // The dash stands alone, without the "v", whatever the flags say.
  if (!rawInfo_ || rawInfo_.is_none()) return _CommonDefines::_CHAR_SIGN_DASH;
  py::object item0 = rawInfo_[py::int_(0)];
  py::object item1 = rawInfo_[py::int_(1)];
  std::string res = pyx::Str(item0) + _CommonDefines::_CHAR_SIGN_DOT + pyx::Str(item1);
  if (!bSkipPrefix_) res = "v" + res;
  if (!bShort_) {
    // The third item is read without a length test, so a record of two items works only with
    // bShort_; otherwise the host's IndexError passes to the caller.
    py::object item2 = rawInfo_[py::int_(2)];
    if (!item2.is_none()) res += _CommonDefines::_CHAR_SIGN_DOT + pyx::Str(item2);
  }
  size_t n = py::len(rawInfo_);
  if (n > 3) {
    py::object item3 = rawInfo_[py::int_(3)];
    if (!item3.is_none()) res += pyx::Str(item3);
  }
  if (n > 4) {
    py::object item4 = rawInfo_[py::int_(4)];
    if (!item4.is_none()) res += pyx::Str(item4);
  }
  return res;
}

}  // namespace

std::string _FwVersion::_GetRteVersionInfo(bool bShort_, bool bSkipPrefix_) {
  return GetVInfo(RteRecord(), bShort_, bSkipPrefix_);
}

std::string _FwVersion::_GetFeVersionInfo(bool bShort_, bool bSkipPrefix_) {
  return GetVInfo(_FeRawRecord(), bShort_, bSkipPrefix_);
}

std::string _FwVersion::_GetVersionInfo(py::handle rawInfo_, bool bShort_, bool bSkipPrefix_) {
  return GetVInfo(rawInfo_, bShort_, bSkipPrefix_);
}

// Builds a new tuple with 0 in place of none, so (1, 0, None) is answered as (1, 0, 0) and the
// stored record keeps its none.
py::tuple _FwVersion::_GetRteVersionRawInfo() {
  py::tuple rec = RteRecord();
  py::tuple out(rec.size());
  for (size_t i = 0; i < rec.size(); ++i) {
    py::object item = rec[i];
    out[i] = item.is_none() ? py::int_(0) : item;
  }
  return out;
}

// A shorter value is padded with none and a longer one is cut: (2, 1, 0, "x") is stored as (2, 1,
// None). Whatever can raise comes before the global is touched, so a failed call leaves the former
// record in place.
void _FwVersion::_SetFeVersionRawInfo(py::handle feVersion_) {
  size_t n = py::len(feVersion_);  // raises the host's TypeError for a value without length
  py::object items[3] = {py::none(), py::none(), py::none()};
  size_t m = n < 3 ? n : 3;
  for (size_t i = 0; i < m; ++i) items[i] = feVersion_[py::int_(i)];
  if (m > 2) {
    // Compared by Python equality, so 0.0 and False count as 0 too. A negative result means that
    // the comparison raised.
    int eq = PyObject_RichCompareBool(items[2].ptr(), py::int_(0).ptr(), Py_EQ);
    if (eq < 0) throw py::error_already_set();
    if (eq == 1) items[2] = py::none();
  }
  py::tuple rec = py::make_tuple(items[0], items[1], items[2]);
  // The new record is in place before the old reference is dropped, because dropping it may run
  // Python code that asks for the record. At the first store the old pointer is null, which
  // Py_XDECREF accepts.
  PyObject* old = gFeRecord;
  gFeRecord = rec.release().ptr();
  Py_XDECREF(old);
}

py::tuple _FwVersion::_RteRawRecord() { return RteRecord(); }

py::object _FwVersion::_FeRawRecord() {
  return py::reinterpret_borrow<py::object>(gFeRecord ? gFeRecord : Py_None);
}

// ---- host facilities ---------------------------------------------------------------------

namespace {

// Decided once under the GIL; a second decision made meanwhile by another thread is
// dropped. The references are never released.
struct HostChoice {
  // Once this is true, the two references below are either both set or both null.
  bool decided = false;
  PyObject* gilQuery = nullptr;
  PyObject* overrideMarker = nullptr;
};
HostChoice gHost;

void DecideHost() {
  if (gHost.decided) return;
  py::object query, marker;
  try {
    // A host without the query (most, at the import) is told without an exception.
    query = pyx::Attr(pyx::Import("sys"), "_is_gil_enabled"_n, pyx::noneIfMissing);
    // Without the query the marker stays null, and the test below then stores neither.
    if (!query.is_none()) marker = pyx::Attr(pyx::ImportModule("typing"), "override"_n);
  } catch (const py::error_already_set&) {
    // A Python error while looking counts as the host not offering the pair; it is not raised and,
    // once decided, not tried again.
    query = py::object();
    marker = py::object();
  }
  // Asked again because the imports above run Python code and may let another thread finish first;
  // storing twice would lose the references it stored.
  if (gHost.decided) return;
  if (query && marker) {
    gHost.gilQuery = query.release().ptr();
    gHost.overrideMarker = marker.release().ptr();
  }
  gHost.decided = true;
}

py::object VersionInfo() { return pyx::Attr(pyx::Import("sys"), "version_info"_n); }

}  // namespace

py::object _HostGilQuery() {
  DecideHost();
  return gHost.gilQuery ? py::reinterpret_borrow<py::object>(gHost.gilQuery) : py::object();
}

py::object _HostOverrideMarker() {
  DecideHost();
  return gHost.overrideMarker ? py::reinterpret_borrow<py::object>(gHost.overrideMarker) : py::object();
}

bool _PyIsGilEnabled() {
  py::object q = _HostGilQuery();
  // A host without the query is taken to run with the lock.
  if (!q) return true;
  return py::bool_(q());
}

// os.cpu_count() answers None for an unknown count; it is turned into an exception here, which
// _GetCpuCoresCount in turn maps to 0.
int64_t _PyCpuCount() {
  py::object n = pyx::Attr(pyx::Import("os"), "cpu_count"_n)();
  if (n.is_none()) {
    PyErr_SetString(PyExc_NotImplementedError, "cannot determine number of cpus");
    throw py::error_already_set();
  }
  return n.cast<int64_t>();
}

// ---- system information ------------------------------------------------------------------

bool _SystemInfo::_IsBigEndian() { return pyx::Str(pyx::Attr(pyx::Import("sys"), "byteorder"_n)) == "big"; }
bool _SystemInfo::_IsLittleEndian() { return pyx::Str(pyx::Attr(pyx::Import("sys"), "byteorder"_n)) == "little"; }
bool _SystemInfo::_IsGilDisabled() { return !_PyIsGilEnabled(); }

// On a 3.13 host, (3, 11) is true, but false with bExactMatch_; (3, none) compares only (3) with
// (3) and is true both ways. Python's bool passes the integer test, being a subclass of int.
bool _SystemInfo::_IsPythonVersionCompatible(py::handle verMajor_, py::handle verMinor_, bool bExactMatch_) {
  if (!verMajor_ || !PyLong_Check(verMajor_.ptr())) return false;
  bool withMinor = verMinor_ && !verMinor_.is_none();
  if (withMinor && !PyLong_Check(verMinor_.ptr())) return false;
  py::object vi = VersionInfo();
  // (major, minor) compared as a pair: 4.0 is newer than 3.11.
  py::tuple cur = withMinor ? py::make_tuple(pyx::Attr(vi, "major"_n), pyx::Attr(vi, "minor"_n)) : py::make_tuple(pyx::Attr(vi, "major"_n));
  py::tuple req = withMinor ? py::make_tuple(verMajor_, verMinor_) : py::make_tuple(verMajor_);
  int r = PyObject_RichCompareBool(cur.ptr(), req.ptr(), bExactMatch_ ? Py_EQ : Py_GE);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

bool _SystemInfo::_IsPythonVersionCompatible(int verMajor_, std::optional<int> verMinor_, bool bExactMatch_) {
  py::object minor = verMinor_ ? py::object(py::int_(*verMinor_)) : py::object(py::none());
  return _IsPythonVersionCompatible(py::int_(verMajor_), minor, bExactMatch_);
}

bool _SystemInfo::_IsPyVersionSupported() { return _IsPythonVersionCompatible(kMinPyMajor, kMinPyMinor); }

bool _SystemInfo::_IsPyVersionSupportedFTPython() { return _IsPythonVersionCompatible(kMinFTPyMajor, kMinFTPyMinor); }

// Pre-releases of a x.y.0 are refused: 3.14.0 counts only at release level "final", and so does
// 3.15.0. From micro 1 on, the level is not asked.
bool _SystemInfo::_IsPyVersionSupportedOfficialFTPython() {
  if (!_IsPyVersionSupportedFTPython()) return false;
  py::object vi = VersionInfo();
  int micro0 = PyObject_RichCompareBool(py::object(pyx::Attr(vi, "micro"_n)).ptr(), py::int_(0).ptr(), Py_EQ);
  if (micro0 < 0) throw py::error_already_set();
  if (micro0 == 0) return true;
  return pyx::Str(pyx::Attr(vi, "releaselevel"_n)) == "final";
}

// The release level is left out, so a 3.14.0 candidate and the final 3.14.0 both read "3.14.0".
std::string _SystemInfo::_GetPythonVer() {
  py::object vi = VersionInfo();
  return pyx::Str(pyx::Attr(vi, "major"_n)) + "." + pyx::Str(pyx::Attr(vi, "minor"_n)) + "." + pyx::Str(pyx::Attr(vi, "micro"_n));
}

py::tuple _SystemInfo::_GetPythonVerInfo() {
  py::object vi = VersionInfo();
  return py::make_tuple(_GetPythonVer(), pyx::Attr(vi, "major"_n), pyx::Attr(vi, "minor"_n));
}

std::string _SystemInfo::_GetPlatform() {
  // platform.system() of a Linux or macOS host is the kernel's name: read without calling
  // Python (a daemon thread asks it on the print path while the interpreter exits); the
  // platform module (slow to import) is asked once loaded, or on any other host.
#if defined(__linux__) || defined(__APPLE__)
  static const pyx::Name kPlatform("platform");
  PyObject* loaded = PyImport_GetModule(kPlatform.get());
  if (!loaded) {
    // A null module without an error means only that it is not loaded yet; with an error, the
    // look-up itself failed.
    if (PyErr_Occurred()) throw py::error_already_set();
    struct utsname u;
    if (uname(&u) == 0) return u.sysname;
  }
  // The look-up returned a new reference, given back here as only the fact of loading matters. It
  // is null when uname failed.
  Py_XDECREF(loaded);
#endif
  return pyx::Str(pyx::Attr(pyx::Import("platform"), "system"_n)());
}

bool _SystemInfo::IsPlatformNamed(const std::string& platformName_) {
  // The name matched whole and without regard to case.
  return strcasecmp(_GetPlatform().c_str(), platformName_.c_str()) == 0;
}

bool _SystemInfo::_IsPlatformLinux() { return IsPlatformNamed("Linux"); }
// The macOS kernel reports its name as Darwin.
bool _SystemInfo::_IsPlatformMacOS() { return IsPlatformNamed("Darwin"); }
bool _SystemInfo::_IsPlatformWindows() { return IsPlatformNamed("Windows"); }

int64_t _SystemInfo::_GetCpuCoresCount() {
  try {
    return _PyCpuCount();
  } catch (py::error_already_set& e) {
    // Only an unknown count becomes 0; any other Python error goes on to the caller.
    if (e.matches(PyExc_NotImplementedError)) return 0;
    throw;
  }
}

}  // namespace qyr

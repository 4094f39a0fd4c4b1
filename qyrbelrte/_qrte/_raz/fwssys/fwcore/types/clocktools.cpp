/*
 * Reads a tick clock and builds on it time parts, time deltas, stopwatches, an interval alert and
 * a book of time-stamped KPI ids. Ticks are steady-clock nanoseconds shifted by one anchor fixed
 * per process, so values taken from them can be compared with each other; the stopwatch and the
 * book keep theirs in microseconds. Entry points that take Python values check types first and
 * report a fatal code on a bad one, then hand plain integers to the C++ methods. Spans are summed
 * in 128 bits and pass through FromTotal, which normalises them and checks their range. The book
 * guards its entries with a mutex that is not held while Python code is called.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/clocktools.hpp"

#include <datetime.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <stdexcept>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/generaltools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkinds.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxclock.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

namespace {

using std::chrono::duration_cast;
using std::chrono::nanoseconds;
using std::chrono::steady_clock;
using std::chrono::system_clock;

constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();

int64_t SteadyNS() noexcept { return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count(); }
int64_t WallNS() noexcept { return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count(); }

// Offset from the steady clock to the epoch: the tick clock's, read once into this unit so
// that a tick costs no call.
int64_t Anchor() noexcept {
  // A function-local static is initialised once, under the language's own guard, so a static
  // initialiser elsewhere that asks for ticks before this file's constants are set still gets the
  // right anchor.
  static const int64_t anchor = pyx::clock::AnchorNS();
  return anchor;
}
// Forces the reading while the module loads, so the first tick does not pay for it. The constant
// itself is not read.
[[maybe_unused]] const int64_t kAnchorAtLoad = Anchor();

// The host's datetime C interface, imported at first use (it is per translation unit).
void EnsureDateTimeApi() {
  // The API pointer is null until imported, and the PyDelta_* and PyDateTime_* checks below go
  // through it. A function that uses them must call this first, with the GIL held.
  if (PyDateTimeAPI) return;
  PyDateTime_IMPORT;
  if (!PyDateTimeAPI) throw py::error_already_set();
}

// A Python int (booleans included) that fits 64 bits.
bool Int64FromPy(py::handle o, int64_t& out) {
  if (!PyLong_Check(o.ptr())) return false;
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(o.ptr(), &overflow);
  // -1 is both a valid value and the error mark, so only a pending Python error makes it a
  // failure. An int too large raises nothing: it shows in `overflow`, and `out` stays untouched.
  if (v == -1 && PyErr_Occurred()) { PyErr_Clear(); return false; }
  if (overflow != 0) return false;
  out = v;
  return true;
}

// None (leaves `out` as it is), or a Python int that fits 64 bits.
bool OptInt64FromPy(py::handle o, std::optional<int64_t>& out) {
  int64_t v = 0;
  // None counts as success with `out` still empty; the stopwatch takes that as "use the current
  // reading" for a start.
  if (o.is_none()) return true;
  if (!Int64FromPy(o, v)) return false;
  out = v;
  return true;
}

// Saturates instead of wrapping: a value past either end of the 64-bit range becomes that end.
int64_t Clamp64(__int128 v) {
  if (v > kI64Max) return kI64Max;
  if (v < kI64Min) return kI64Min;
  return static_cast<int64_t>(v);
}

// C++ division cuts toward zero, this one rounds down. For -1500 by 1000 the quotient is -1 with
// remainder -500; the signs differ, so the result is -2. `b` must not be zero.
__int128 FloorDiv(__int128 a, __int128 b) {
  __int128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::string I128ToString(__int128 v) {
  if (v == 0) return "0";
  bool neg = v < 0;
  // Negating the lowest 128-bit value would overflow, so one is added before the sign change and
  // given back after it, unsigned: -5 goes to -4, 4, then 5.
  unsigned __int128 u = neg ? static_cast<unsigned __int128>(-(v + 1)) + 1 : static_cast<unsigned __int128>(v);
  std::string s;
  // Digits come out lowest first, so the sign is pushed last and the whole string is reversed.
  while (u) { s.push_back(static_cast<char>('0' + static_cast<int>(u % 10))); u /= 10; }
  if (neg) s.push_back('-');
  std::reverse(s.begin(), s.end());
  return s;
}

// Fills with zeros on the left and cuts nothing: 7 at width 2 gives 07, 123 at width 2 stays 123.
std::string Pad(int64_t v, int width) {
  std::string s = std::to_string(v);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width - static_cast<int>(s.size())), '0');
  return s;
}

struct LocalTime {
  int hh = 0, mm = 0, ss = 0, us = 0;
};
LocalTime LocalNow() {
  int64_t ns = WallNS();
  // Rounded down, so that the microseconds left over lie in 0 to 999999 for a reading before the
  // epoch too.
  int64_t sec = static_cast<int64_t>(FloorDiv(ns, 1000000000));
  int64_t us = (ns - sec * 1000000000) / 1000;
  std::time_t t = static_cast<std::time_t>(sec);
  std::tm tm{};
  // The reentrant form writes into our own `tm`; plain localtime shares one buffer between
  // threads.
  localtime_r(&t, &tm);
  return LocalTime{tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(us)};
}

// Turns a span in some unit into nanosecond ticks, `factor` being the ticks in one unit. Negative
// spans give 0. A bool passes as an int, so True counts as 1.
py::object TicksOf(py::handle span, int64_t factor) {
  if (PyLong_Check(span.ptr())) {
    py::int_ zero(0);
    int lt = PyObject_RichCompareBool(span.ptr(), zero.ptr(), Py_LT);
    if (lt < 0) throw py::error_already_set();
    if (lt) return zero;
    py::int_ f(factor);
    // Multiplied as Python ints, so a large span grows beyond 64 bits instead of overflowing.
    PyObject* r = PyNumber_Multiply(span.ptr(), f.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
  }
  if (PyFloat_Check(span.ptr())) {
    double d = PyFloat_AsDouble(span.ptr());
    if (d < 0.0) return py::int_(0);
    // With factor 1000, 1.5 gives 1500. Infinity and NaN get past the test for negatives and make
    // this call raise, which is passed on; minus infinity has already been answered with 0.
    PyObject* r = PyLong_FromDouble(d * static_cast<double>(factor));  // cuts toward zero
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
  }
  throw py::type_error("a time span must be an integer or a floating-point number, not " +
                       _GeneralTools::_TypeName(span));
}

}  // namespace

// ---- clock tools ---------------------------------------------------------------------

int64_t _ClockTools::GetCurTicksNS() noexcept { return SteadyNS() + Anchor(); }
int64_t _ClockTools::GetCurTicksUS() noexcept { return GetCurTicksNS() / TICKS_PER_USECOND; }
int64_t _ClockTools::GetCurTicksMS() noexcept { return GetCurTicksNS() / TICKS_PER_MSECOND; }
// A double has 53 bits of precision, so near 1.7e18 ns its step is 256 ns. Use the integer forms
// where single ticks matter.
double _ClockTools::GetCurTicksSEC() noexcept {
  return static_cast<double>(GetCurTicksNS()) / static_cast<double>(TICKS_PER_SECOND);
}
// Follows the system clock, so it can jump when that is set. Do not subtract it from the tick
// readings above, which do not follow such a change.
int64_t _ClockTools::GetWallTicksNS() noexcept { return WallNS(); }

// The inverse of SteadyToTicks. Both use the same anchor, so a deadline given in ticks can be
// waited for on the steady clock.
steady_clock::time_point _ClockTools::TicksToSteady(int64_t ticksNS) noexcept {
  return steady_clock::time_point(duration_cast<steady_clock::duration>(nanoseconds(ticksNS - Anchor())));
}
int64_t _ClockTools::SteadyToTicks(steady_clock::time_point tp) noexcept {
  return duration_cast<nanoseconds>(tp.time_since_epoch()).count() + Anchor();
}

py::object _ClockTools::GetTicksMS(py::handle s) { return TicksOf(s, TICKS_PER_MSECOND); }
py::object _ClockTools::GetTicksUS(py::handle s) { return TicksOf(s, TICKS_PER_USECOND); }
py::object _ClockTools::GetTicksNS(py::handle s) { return TicksOf(s, TICKS_PER_NSECOND); }
py::object _ClockTools::GetTicksSEC(py::handle s) { return TicksOf(s, TICKS_PER_SECOND); }

// Answers the local time as 09:05:03.042, the milliseconds cut and not rounded. The flag is
// ignored. While `datetime` is not among the loaded modules a fixed text is answered instead; the
// module is looked up here, not imported.
std::string _ClockTools::GetTimestamp(bool) {
  PyObject* mods = PyImport_GetModuleDict();  // borrowed
  int has = mods ? PyDict_Contains(mods, py::str("datetime").ptr()) : 0;
  // A failed lookup leaves -1, which the next line treats like a missing module, so the pending
  // error must be dropped here.
  if (has < 0) PyErr_Clear();
  if (has != 1) return _CoreWordingVault::GetText(_ECoreWordingKey::eClockTools_GetTimeStamp_FmrStr_01);
  LocalTime lt = LocalNow();
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%02d:%02d:%02d.%03d", lt.hh, lt.mm, lt.ss, lt.us / 1000);
  return buf;
}

// Chains the arguments: each step hashes the decimal text of the hash so far joined to the
// argument's text, so their order matters. The clock goes in last, so equal arguments give
// different results from call to call. Python salts string hashes per process by default, so the
// result has no meaning in another process.
int64_t _ClockTools::GetHash(const py::args& args_) {
  auto hashOf = [](const std::string& s) -> int64_t {
    py::str text(s);
    Py_hash_t h = PyObject_Hash(text.ptr());
    if (h == -1 && PyErr_Occurred()) throw py::error_already_set();
    return static_cast<int64_t>(h);
  };
  int64_t h = 0;
  for (auto a : args_) h = hashOf(std::to_string(h) + pyx::Str(a));
  int64_t ns = GetCurTicksNS();
  double sec = GetCurTicksSEC();
  return hashOf(std::to_string(h) + std::to_string(ns) + pyx::Repr(py::float_(sec)));
}

// ---- time alert ----------------------------------------------------------------------

_TimeAlert::_TimeAlert(int64_t alertTimespanNS_) : span_(alertTimespanNS_) {}

// An int beyond 64 bits is saturated and a float rounded up. Any other value, or NaN, leaves
// `span_` unset, and _CheckAlert then answers true on each call after the first.
_TimeAlert::_TimeAlert(py::handle span) {
  // The checks report for themselves; their answers are not needed here.
  py::handle intType(reinterpret_cast<PyObject*>(&PyLong_Type));
  pyx::FalseOnPyError([&] { return _GeneralTools::_IsInstance(span, intType, true); });
  bool isNumber = PyLong_Check(span.ptr()) || PyFloat_Check(span.ptr());
  if (isNumber || span.is_none())
    pyx::FalseOnPyError([&] { return _GeneralTools::_CheckMinRange(span, py::int_(1), true); });
  int64_t v = 0;
  if (PyLong_Check(span.ptr())) {
    int overflow = 0;
    long long x = PyLong_AsLongLongAndOverflow(span.ptr(), &overflow);
    if (x == -1 && PyErr_Occurred()) PyErr_Clear();
    // The overflow flag carries the sign of the value, which picks the end of the range to use.
    span_ = overflow > 0 ? kI64Max : overflow < 0 ? kI64Min : x;
  } else if (PyFloat_Check(span.ptr())) {
    double d = PyFloat_AsDouble(span.ptr());
    if (std::isnan(d)) return;  // not a number: refused
    // Elapsed ticks are integers, so "elapsed >= d" is "elapsed >= ceil(d)".
    double c = std::ceil(d);
    // Converting a double outside the 64-bit range is undefined, so both ends, infinities
    // included, are caught just below 2^63 before the cast. 2.3 becomes 3: 2 elapsed ticks do not
    // reach it, 3 do.
    v = c >= 9.2e18 ? kI64Max : c <= -9.2e18 ? kI64Min : static_cast<int64_t>(c);
    span_ = v;
  }
}

// The first call only sets the base and answers false. Later calls answer whether the span has
// passed, and a true answer moves the base to `now`, not to base plus span. With span 100 and
// calls at 0 and 250, the next alert is due at 350, not 300.
bool _TimeAlert::_CheckAlert(std::optional<int64_t> cur) {
  int64_t now = cur ? *cur : _ClockTools::GetCurTicksNS();
  if (!ticks_) {
    ticks_ = now;
    return false;
  }
  // Widened first, since the distance between two 64-bit readings may not fit 64 bits.
  __int128 diff = static_cast<__int128>(now) - *ticks_;
  bool res = span_ ? diff >= *span_ : true;
  if (res) ticks_ = now;
  return res;
}

// ---- time parts ----------------------------------------------------------------------

_TimeParts::~_TimeParts() { _MarkCleanedUp(); }

// Fills the six fields together, as the readers below dereference them after a single validity
// check. `bTD` tells a span from a time of day, which changes how the text is trimmed.
void _TimeParts::Set(bool bTD, int64_t dd, int64_t hh, int64_t mm, int64_t ss, int64_t ms) {
  dd_ = dd;
  hh_ = hh;
  mm_ = mm;
  ss_ = ss;
  ms_ = ms;
  bTD_ = bTD;
}

// Expects seconds and microseconds as a Python timedelta keeps them, below one day and one second;
// hours are not carried into days. 3723 seconds give 1 h, 2 min, 3 s, and 250999 microseconds are
// cut to 250 ms.
std::shared_ptr<_TimeParts> _TimeParts::FromSpan(int64_t days, int64_t seconds, int64_t microseconds) {
  auto p = std::make_shared<_TimeParts>();
  int64_t ss = seconds % 60;
  int64_t m = (seconds - ss) / 60;
  p->Set(true, days, m / 60, m % 60, ss, microseconds / 1000);
  return p;
}

std::shared_ptr<_TimeParts> _TimeParts::FromNow() {
  auto p = std::make_shared<_TimeParts>();
  LocalTime lt = LocalNow();
  p->Set(false, 0, lt.hh, lt.mm, lt.ss, lt.us / 1000);
  return p;
}

// A time delta wins over a date-time, and with both None the current local time is used. A wrong
// type is reported and answered with an object already cleaned up, not with null.
std::shared_ptr<_TimeParts> _TimeParts::FromPy(py::handle timeDelta_, py::handle dateTime_) {
  EnsureDateTimeApi();
  if (!timeDelta_.is_none()) {
    if (!PyDelta_Check(timeDelta_.ptr())) {
      auto p = std::make_shared<_TimeParts>();
      report::Fatal(_EFwErrorCode::VFE_00042);
      p->CleanUp();
      return p;
    }
    PyObject* d = timeDelta_.ptr();
    return FromSpan(PyDateTime_DELTA_GET_DAYS(d), PyDateTime_DELTA_GET_SECONDS(d),
                    PyDateTime_DELTA_GET_MICROSECONDS(d));
  }
  if (dateTime_.is_none()) return FromNow();
  auto p = std::make_shared<_TimeParts>();
  // A plain date fails this check: it has no time fields to read.
  if (!PyDateTime_Check(dateTime_.ptr())) {
    report::Fatal(_EFwErrorCode::VFE_00041);
    p->CleanUp();
    return p;
  }
  // The fields are taken as they stand; a time zone on the object is not converted.
  PyObject* t = dateTime_.ptr();
  p->Set(false, 0, PyDateTime_DATE_GET_HOUR(t), PyDateTime_DATE_GET_MINUTE(t), PyDateTime_DATE_GET_SECOND(t),
         PyDateTime_DATE_GET_MICROSECOND(t) / 1000);
  return p;
}

bool _TimeParts::hasParts() const {
  if (!isValid()) return false;
  return *dd_ > 0 || *hh_ > 0 || *mm_ > 0 || *ss_ > 0 || *ms_ > 0;
}

// The sign is that of the given time against this one: 1 if the given is greater, -1 if it is
// smaller. A missing or negative given part counts as 0, and so does an empty field here. The
// largest unit that differs decides, with no carrying: 90 minutes given against an own 1 h 30 min
// compares 0 hours with 1 and gives -1.
int _TimeParts::_Compare(std::optional<int64_t> dd, std::optional<int64_t> hh, std::optional<int64_t> mm,
                         std::optional<int64_t> ss, std::optional<int64_t> ms) const {
  auto norm = [](const std::optional<int64_t>& v) -> int64_t { return v && *v >= 0 ? *v : 0; };
  const int64_t given[5] = {norm(dd), norm(hh), norm(mm), norm(ss), norm(ms)};
  const std::optional<int64_t>* own[5] = {&dd_, &hh_, &mm_, &ss_, &ms_};
  for (int i = 0; i < 5; ++i) {
    int64_t o = own[i]->value_or(0);
    if (given[i] > o) return 1;
    if (given[i] < o) return -1;
  }
  return 0;
}

std::optional<std::string> _TimeParts::ToStringOpt() const {
  if (!isValid()) return std::nullopt;
  if (*dd_ > 0) {
    return _CoreWordingVault::FormatText(_ECoreWordingKey::eTimeParts_ToString_01,
                                         {std::to_string(*dd_), Pad(*hh_, 2), Pad(*mm_, 2), Pad(*ss_, 2), Pad(*ms_, 3)});
  }
  std::string s = _CoreWordingVault::FormatText(_ECoreWordingKey::eTimeParts_ToString_02,
                                                {Pad(*hh_, 2), Pad(*mm_, 2), Pad(*ss_, 2), Pad(*ms_, 3)});
  // A time of day keeps its full width; only spans go on to be shortened.
  if (!*bTD_) return s;
  // A span drops its leading zero fields: 00:00:07.250 reads 7.250.
  while (s.rfind("00:", 0) == 0) s.erase(0, 3);
  // Drops one zero that pads the first remaining field: 07.250 reads 7.250 and 00.250 reads 0.250.
  // A zero standing alone before a dot or colon stays. The size test comes first because the
  // comparisons start at position 1.
  if (s.size() > 1 && s[0] == '0' && s.compare(1, 1, _CommonDefines::_CHAR_SIGN_DOT) != 0 &&
      s.compare(1, 1, _CommonDefines::_CHAR_SIGN_COLON) != 0) {
    s.erase(0, 1);
  }
  return s;
}

void _TimeParts::_CleanUp() {
  dd_.reset();
  hh_.reset();
  mm_.reset();
  ss_.reset();
  ms_.reset();
  bTD_.reset();
}

// ---- time delta ----------------------------------------------------------------------

_TimeDelta::~_TimeDelta() { _MarkCleanedUp(); }

// Sets the value and its parts together, so the two agree; change `td_` through here.
void _TimeDelta::SetValue(const DSU& v) {
  td_ = v;
  tp_ = _TimeParts::FromSpan(v.days, v.seconds, v.microseconds);
}

// The gate for computed spans: arithmetic, stopwatch and book results end here. Days are rounded
// down, so seconds and microseconds are not negative, as in Python's own timedelta: -1 microsecond
// becomes -1 day, 86399 s and 999999 microseconds.
std::shared_ptr<_TimeDelta> _TimeDelta::FromTotal(__int128 us) {
  constexpr __int128 kUsPerDay = static_cast<__int128>(_ClockTools::SEC_PER_DAY) * _ClockTools::USEC_PER_SEC;
  __int128 days = FloorDiv(us, kUsPerDay);
  if (days > kMaxDays || days < -kMaxDays) {
    // pybind11 turns this exception into Python's OverflowError. The check stands before the
    // narrowing to 64 bits, so the message shows the true day count.
    throw std::overflow_error("days=" + I128ToString(days) + "; must have magnitude <= " + std::to_string(kMaxDays));
  }
  __int128 rem = us - days * kUsPerDay;
  DSU v;
  v.days = static_cast<int64_t>(days);
  v.seconds = static_cast<int64_t>(rem / _ClockTools::USEC_PER_SEC);
  v.microseconds = static_cast<int64_t>(rem % _ClockTools::USEC_PER_SEC);
  auto td = std::make_shared<_TimeDelta>();
  td->SetValue(v);
  return td;
}

std::shared_ptr<_TimeDelta> _TimeDelta::FromMicroseconds(int64_t us) { return FromTotal(us); }

// Takes a timedelta, seven numeric parts, or both, which are then added. Parts must be int or
// float, so None is refused for them. A bad argument is reported and gives a cleaned-up object; an
// out-of-range sum raises.
std::shared_ptr<_TimeDelta> _TimeDelta::FromPy(py::handle timeDelta_, py::handle days_, py::handle seconds_,
                                               py::handle microseconds_, py::handle milliseconds_,
                                               py::handle minutes_, py::handle hours_, py::handle weeks_) {
  EnsureDateTimeApi();
  auto td = std::make_shared<_TimeDelta>();
  const py::handle parts[7] = {days_, seconds_, microseconds_, milliseconds_, minutes_, hours_, weeks_};
  bool nonZero = false;
  for (py::handle p : parts) {
    bool isInt = PyLong_Check(p.ptr());
    if (!isInt && !PyFloat_Check(p.ptr())) {
      report::Fatal(_EFwErrorCode::VFE_00043);
      td->CleanUp();
      return td;
    }
    // Only the search for a non-zero part stops early; the type check above must still see all
    // seven.
    if (!nonZero) {
      if (isInt) {
        nonZero = pyx::Truth(p);
      } else {
        double d = PyFloat_AsDouble(p.ptr());
        // NaN counts as non-zero, so that it reaches the host's constructor and raises there
        // instead of being dropped.
        nonZero = d != 0.0 || std::isnan(d);
      }
    }
  }
  if (!timeDelta_.is_none() && !PyDelta_Check(timeDelta_.ptr())) {
    report::Fatal(_EFwErrorCode::VFE_00044);
    td->CleanUp();
    return td;
  }
  py::object value;
  if (timeDelta_.is_none() || nonZero) {
    // The host sums the parts exactly and rounds the last fraction of a microsecond.
    py::object cls = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(PyDateTimeAPI->DeltaType));
    py::object offset = cls(py::arg("weeks") = weeks_, py::arg("days") = days_, py::arg("hours") = hours_,
                            py::arg("minutes") = minutes_, py::arg("seconds") = seconds_,
                            py::arg("milliseconds") = milliseconds_, py::arg("microseconds") = microseconds_);
    if (timeDelta_.is_none()) {
      value = offset;
    } else {
      PyObject* sum = PyNumber_Add(timeDelta_.ptr(), offset.ptr());
      if (!sum) throw py::error_already_set();
      value = py::reinterpret_steal<py::object>(sum);
    }
  } else {
    // With no offset to add, the caller's object is used directly, with no call of the timedelta
    // class.
    value = py::reinterpret_borrow<py::object>(timeDelta_);
  }
  PyObject* v = value.ptr();
  // These macros read the fields without a type check, so `v` must be a timedelta by now; `value`
  // keeps it alive meanwhile.
  td->SetValue(DSU{PyDateTime_DELTA_GET_DAYS(v), PyDateTime_DELTA_GET_SECONDS(v), PyDateTime_DELTA_GET_MICROSECONDS(v)});
  return td;
}

// Needs 128 bits: Python's largest timedelta, 999999999 days, is about 8.6e19 microseconds, while
// 64 bits end near 9.2e18.
std::optional<__int128> _TimeDelta::totalMicroSec() const {
  if (!td_) return std::nullopt;
  return (static_cast<__int128>(td_->days) * _ClockTools::SEC_PER_DAY + td_->seconds) * _ClockTools::USEC_PER_SEC +
         td_->microseconds;
}

// Saturates at the 64-bit ends, so use totalMicroSec for further arithmetic.
std::optional<int64_t> _TimeDelta::totalUS() const {
  auto t = totalMicroSec();
  if (!t) return std::nullopt;
  return Clamp64(*t);
}

std::optional<int64_t> _TimeDelta::totalMS() const {
  auto t = totalMicroSec();
  if (!t) return std::nullopt;
  // Rounded down, not toward zero: -1500 microseconds give -2 ms.
  return Clamp64(FloorDiv(*t, _ClockTools::USEC_PER_MSEC));
}

std::optional<double> _TimeDelta::totalSEC() const {
  auto t = totalMicroSec();
  if (!t) return std::nullopt;
  return static_cast<double>(static_cast<long double>(*t) / static_cast<long double>(_ClockTools::USEC_PER_SEC));
}

py::object _TimeDelta::pyTimeDelta() const {
  if (!td_) return py::none();
  // Needed here as well: a delta made by FromMicroseconds or arithmetic has not loaded the
  // interface.
  EnsureDateTimeApi();
  PyObject* r = PyDelta_FromDSU(static_cast<int>(td_->days), static_cast<int>(td_->seconds),
                                static_cast<int>(td_->microseconds));
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}

// Decides whether arithmetic can go ahead and, where `otherUS` is given, fills it with the other
// operand's microseconds. A cleaned-up object on this side fails silently; an operand of the wrong
// type, or a cleaned-up one, is reported. Unary operations set `bIgnoreOther_`, and then `other_`
// is not looked at.
bool _TimeDelta::CheckArithOperation(py::handle other_, bool bIgnoreOther_, std::optional<__int128>* otherUS) {
  if (!isValid()) return false;
  if (bIgnoreOther_) return true;
  if (py::isinstance<_TimeDelta>(other_)) {
    auto o = other_.cast<std::shared_ptr<_TimeDelta>>();
    if (o && o->isValid()) {
      if (otherUS) *otherUS = o->totalMicroSec();
      return true;
    }
  } else {
    EnsureDateTimeApi();
    if (PyDelta_Check(other_.ptr())) {
      PyObject* d = other_.ptr();
      if (otherUS) {
        *otherUS = (static_cast<__int128>(PyDateTime_DELTA_GET_DAYS(d)) * _ClockTools::SEC_PER_DAY +
                    PyDateTime_DELTA_GET_SECONDS(d)) * _ClockTools::USEC_PER_SEC +
                   PyDateTime_DELTA_GET_MICROSECONDS(d);
      }
      return true;
    }
  }
  report::Fatal(_EFwErrorCode::VFE_00045);
  return false;
}

// Null means an operand was refused; a result out of range throws from FromTotal instead. Neither
// operand is changed.
std::shared_ptr<_TimeDelta> _TimeDelta::Arith(py::handle other_, int sign) {
  std::optional<__int128> o;
  if (!CheckArithOperation(other_, false, &o) || !o) return nullptr;
  return FromTotal(*totalMicroSec() + sign * *o);
}

std::shared_ptr<_TimeDelta> _TimeDelta::Add(py::handle other_) { return Arith(other_, 1); }
std::shared_ptr<_TimeDelta> _TimeDelta::Sub(py::handle other_) { return Arith(other_, -1); }

std::shared_ptr<_TimeDelta> _TimeDelta::Neg() {
  if (!CheckArithOperation(py::none(), true, nullptr)) return nullptr;
  // Negating 1.5 s gives -1 day, 86398 s and 500000 microseconds, since FromTotal rounds the days
  // down.
  return FromTotal(-*totalMicroSec());
}

std::shared_ptr<_TimeDelta> _TimeDelta::Abs() {
  if (!CheckArithOperation(py::none(), true, nullptr)) return nullptr;
  __int128 t = *totalMicroSec();
  return FromTotal(t < 0 ? -t : t);
}

std::optional<std::string> _TimeDelta::ToStringOpt() const {
  if (!td_) return std::nullopt;
  // The parts object can be cleaned up on its own; the text is then made from fresh parts, as
  // `td_` is what decides validity.
  if (tp_ && tp_->isValid()) return tp_->ToStringOpt();
  return _TimeParts::FromSpan(td_->days, td_->seconds, td_->microseconds)->ToStringOpt();
}

void _TimeDelta::_CleanUp() {
  // Cleaned before the pointer is dropped, so another holder of the same parts sees them emptied
  // too.
  if (tp_) tp_->CleanUp();
  tp_ = nullptr;
  td_.reset();
}

// ---- stopwatch -----------------------------------------------------------------------

std::shared_ptr<_StopWatch> _StopWatch::Create(std::optional<int64_t> start, std::optional<int64_t> stop) {
  auto sw = std::make_shared<_StopWatch>();
  sw->st_ = start ? *start : _ClockTools::GetCurTicksUS();
  // An end before the start is reported by StopUS, and the caller gets a cleaned-up stopwatch.
  // Without an end it is left running.
  if (stop && !sw->StopUS(stop, false)) sw->CleanUp();
  return sw;
}

std::shared_ptr<_StopWatch> _StopWatch::FromPy(py::handle start, py::handle stop) {
  // A refused end gives a stopwatch that is already cleaned up.
  auto refused = [](_EFwErrorCode code) {
    auto sw = std::make_shared<_StopWatch>();
    sw->CleanUp();
    report::Fatal(code);
    return sw;
  };
  std::optional<int64_t> st, sp;
  // The end is checked before the start, so when both are bad the end's code is the one reported.
  if (!OptInt64FromPy(stop, sp)) return refused(_EFwErrorCode::VFE_00046);
  if (!OptInt64FromPy(start, st)) return refused(_EFwErrorCode::VFE_00047);
  return Create(st, sp);
}

std::shared_ptr<_TimeDelta> _StopWatch::timeDelta() const {
  return tdUS_ ? _TimeDelta::FromMicroseconds(*tdUS_) : nullptr;
}

// The core of every stop. It measures from the start or, for a relative stop, from the last stop
// if there is one: started at 100 and stopped at 150, a relative stop at 180 gives 30, a plain one
// 80. Both kinds move `sp_`. A refused stop leaves the earlier end and span as they were.
std::optional<int64_t> _StopWatch::StopUS(std::optional<int64_t> stop, bool bRelative_) {
  if (!st_) return std::nullopt;
  int64_t t = stop ? *stop : _ClockTools::GetCurTicksUS();
  int64_t ref = (bRelative_ && sp_) ? *sp_ : *st_;
  if (t < ref) {
    report::Fatal(_EFwErrorCode::VFE_00051);
    return std::nullopt;
  }
  __int128 span = static_cast<__int128>(t) - ref;
  if (span > kI64Max) {  // ticks 2^63 apart are no readings of one clock
    report::Fatal(_EFwErrorCode::VFE_00050);
    return std::nullopt;
  }
  sp_ = t;
  tdUS_ = static_cast<int64_t>(span);
  return tdUS_;
}

std::shared_ptr<_TimeDelta> _StopWatch::Stop(std::optional<int64_t> stop) {
  auto us = StopUS(stop, false);
  return us ? _TimeDelta::FromMicroseconds(*us) : nullptr;
}

std::shared_ptr<_TimeDelta> _StopWatch::StopRelative(std::optional<int64_t> stop) {
  auto us = StopUS(stop, true);
  return us ? _TimeDelta::FromMicroseconds(*us) : nullptr;
}

bool _StopWatch::Restart(std::optional<int64_t> start, std::optional<int64_t> stop) {
  if (!st_) return false;
  int64_t t = start ? *start : _ClockTools::GetCurTicksUS();
  // The old end and span must go before StopUS runs: the answer below is read from `tdUS_`, and a
  // leftover span would pass for a successful stop.
  sp_.reset();
  tdUS_.reset();
  st_ = t;
  if (!stop) return true;
  // If this end is refused the answer is false, but the stopwatch stays usable and runs from the
  // new start, unlike in Create.
  StopUS(stop, false);
  return tdUS_.has_value();
}

// A value that is no 64-bit int is reported and leaves the stopwatch unchanged, whereas RestartPy
// cleans it up. A cleaned-up stopwatch answers None without a report.
py::object _StopWatch::StopPy(py::handle stop, bool bRelative_) {
  if (!st_) return py::none();
  std::optional<int64_t> sp;
  if (!OptInt64FromPy(stop, sp)) {
    report::Fatal(_EFwErrorCode::VFE_00050);
    return py::none();
  }
  auto us = StopUS(sp, bRelative_);
  if (!us) return py::none();
  return py::cast(_TimeDelta::FromMicroseconds(*us));
}

bool _StopWatch::RestartPy(py::handle start, py::handle stop) {
  if (!st_) return false;
  // A refused end cleans the stopwatch up.
  auto refused = [this](_EFwErrorCode code) {
    CleanUp();
    report::Fatal(code);
    return false;
  };
  std::optional<int64_t> st, sp;
  if (!OptInt64FromPy(stop, sp)) return refused(_EFwErrorCode::VFE_00048);
  if (!OptInt64FromPy(start, st)) return refused(_EFwErrorCode::VFE_00049);
  return Restart(st, sp);
}

std::optional<std::string> _StopWatch::ToStringOpt() const {
  if (!st_) return std::nullopt;
  std::string s = _CoreWordingVault::FormatText(_ECoreWordingKey::eStopWatch_ToString_01, {std::to_string(*st_)});
  if (sp_) {
    std::string td = tdUS_ ? _TimeDelta::FromMicroseconds(*tdUS_)->ToStringOpt().value_or(_CommonDefines::_STR_NONE)
                           : std::string(_CommonDefines::_STR_NONE);
    s += _CoreWordingVault::FormatText(_ECoreWordingKey::eStopWatch_ToString_02, {std::to_string(*sp_), td});
  }
  return s;
}

void _StopWatch::_CleanUp() {
  sp_.reset();
  st_.reset();
  tdUS_.reset();
}

// ---- key-performance log book --------------------------------------------------------

namespace {
std::mutex gStartupBookLock;  // leaf
pyx::ForkLock<std::mutex> gStartupBookLockFork(gStartupBookLock, pyx::EForkLock::eFree);
// Held through a pointer so that no destructor runs at exit: the book keeps Python references, and
// the interpreter may be gone by then.
std::shared_ptr<_KpiLogBook>* gStartupBook = new std::shared_ptr<_KpiLogBook>();  // never destroyed

// Prefers a string `compactName`; otherwise takes the name less one leading e, so eStart reads
// Start.
std::string CompactName(py::handle kpi) {
  py::object cn = pyx::Attr(kpi, "compactName", pyx::orValue(py::none()));
  if (PyUnicode_Check(cn.ptr())) return cn.cast<std::string>();
  std::string name = pyx::Str(pyx::Attr(kpi, "name", pyx::orValue(py::str(""))));
  return (!name.empty() && name[0] == 'e') ? name.substr(1) : name;
}
}  // namespace

py::handle _KpiLogBook::KpiRootClass() {
  static pyx::OnceObject root;
  return root.Get([] {
    py::object cls;
    try {
      cls = pyx::Attr(pyx::Import("qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkinds"), "_FwEnum", pyx::orValue(py::none()));
    } catch (const py::error_already_set&) {
      // A failed import ends like a missing attribute: both lead to the fallback below.
      cls = py::none();
    }
    // Until the common kinds give their root, any plain enumeration member is a KPI id.
    if (cls.is_none()) cls = pyx::Attr(pyx::ImportModule("enum"), "Enum"_n);
    return cls;
  });
}

bool _KpiLogBook::IsKpiID(py::handle obj) {
  return pyx::IsInstance(obj, KpiRootClass());
}

_KpiLogBook::~_KpiLogBook() = default;

std::shared_ptr<_KpiLogBook> _KpiLogBook::Create(py::handle eStartKPI_, py::handle usTimeTicksStart_) {
  auto b = std::make_shared<_KpiLogBook>();
  {
    std::lock_guard<std::mutex> g(b->m_);
    // The list must exist before AddKPI, which refuses a book without one. The lock is released
    // before that call because AddKPI takes it again.
    b->lb_.emplace();
  }
  py::object r = b->AddKPI(eStartKPI_, usTimeTicksStart_, false);
  if (r.is_none()) {
    b->CleanUp();
  } else {
    std::lock_guard<std::mutex> g(b->m_);
    for (auto& e : *b->lb_) {
      // `sid_` owns nothing: it borrows the reference held by the entry. That holds because
      // entries are not removed singly, and _CleanUp resets `sid_` along with them.
      if (e.key.ptr() == eStartKPI_.ptr()) b->sid_ = e.key.ptr();
    }
  }
  return b;
}

bool _KpiLogBook::isValid() const {
  std::lock_guard<std::mutex> g(m_);
  return lb_.has_value();
}

py::object _KpiLogBook::startKPI() const {
  PyObject* s = nullptr;
  {
    std::lock_guard<std::mutex> g(m_);
    if (lb_) s = sid_;
    // Counted while the lock is held; otherwise a clean-up on another thread could drop the last
    // reference before the caller has its own.
    if (s) Py_INCREF(s);
  }
  if (!s) return py::none();
  return py::reinterpret_steal<py::object>(s);
}

// Compares by identity, which suits enumeration members, as each is a single object. It also means
// no Python comparison runs under the lock. Nothing found and a cleaned-up book give the same
// empty answer.
std::optional<int64_t> _KpiLogBook::Lookup(py::handle key) const {
  std::lock_guard<std::mutex> g(m_);
  if (!lb_) return std::nullopt;
  for (const auto& e : *lb_) {
    if (e.key.ptr() == key.ptr()) return e.ticks;
  }
  return std::nullopt;
}

// Gives the caller references of its own, so it can call Python on the keys without holding the
// lock.
std::optional<std::vector<std::pair<py::object, int64_t>>> _KpiLogBook::Copy() const {
  std::lock_guard<std::mutex> g(m_);
  if (!lb_) return std::nullopt;
  std::vector<std::pair<py::object, int64_t>> out;
  out.reserve(lb_->size());
  for (const auto& e : *lb_) out.emplace_back(e.key.get(), e.ticks);
  return out;
}

bool _KpiLogBook::IsAddedKPI(py::handle eKPI_) const {
  if (!isValid() || !IsKpiID(eKPI_)) return false;
  return Lookup(eKPI_).has_value();
}

// Answers the ticks the book holds for the id, or None if refused. With 500 stored, adding 700
// answers 500 and changes nothing; with overwrite it stores and answers 700.
py::object _KpiLogBook::AddKPI(py::handle eKPI_, py::handle usTimeTicksKPI_, bool bForceOverwrite_) {
  if (!isValid()) return py::none();
  if (!IsKpiID(eKPI_)) {
    report::Fatal(_EFwErrorCode::VFE_00052);
    return py::none();
  }
  // Comes before the ticks are looked at, so a bad tick value for an id already held is not
  // reported.
  if (auto held = Lookup(eKPI_); held && !bForceOverwrite_) return py::int_(*held);
  int64_t t = 0;
  if (usTimeTicksKPI_.is_none()) {
    t = _ClockTools::GetCurTicksUS();
  } else if (!Int64FromPy(usTimeTicksKPI_, t)) {
    report::Fatal(_EFwErrorCode::VFE_00053);
    return py::none();
  }
  {
    std::lock_guard<std::mutex> g(m_);
    // The lock was free since the first check, so the book may have been cleaned up meanwhile. The
    // search is repeated for the same reason: without it two threads could store one id twice.
    if (!lb_) return py::none();
    bool found = false;
    for (auto& e : *lb_) {
      if (e.key.ptr() == eKPI_.ptr()) {
        e.ticks = t;  // an overwrite keeps the key's place
        found = true;
        break;
      }
    }
    if (!found) lb_->push_back(Entry{pyx::AnyThreadRef(py::reinterpret_borrow<py::object>(eKPI_)), t});
  }
  return py::int_(t);
}

// Gives the distance without a sign, so the order of the two ids does not matter: ticks 1500 and
// 400 give 1100 microseconds. With None on the right it measures against the start KPI.
std::shared_ptr<_TimeDelta> _KpiLogBook::GetKpiTimeDelta(py::handle lhsKPI_, py::handle rhsKPI_) {
  if (!isValid()) return nullptr;
  std::optional<int64_t> l = IsKpiID(lhsKPI_) ? Lookup(lhsKPI_) : std::nullopt;
  if (!l) {
    report::Fatal(_EFwErrorCode::VFE_00054);
    return nullptr;
  }
  std::optional<int64_t> r;
  if (rhsKPI_.is_none()) {
    py::object s = startKPI();
    if (!s.is_none()) r = Lookup(s);
    if (!r) return nullptr;  // cleaned up meanwhile
  } else {
    r = IsKpiID(rhsKPI_) ? Lookup(rhsKPI_) : std::nullopt;
    if (!r) {
      report::Fatal(_EFwErrorCode::VFE_00055);
      return nullptr;
    }
  }
  __int128 d = static_cast<__int128>(*r) - *l;
  return _TimeDelta::FromTotal(d < 0 ? -d : d);
}

// Answers a shared pointer of the caller's own, null until a startup book has been stored.
std::shared_ptr<_KpiLogBook> _KpiLogBook::_GetStartupKPI() {
  std::lock_guard<std::mutex> g(gStartupBookLock);
  return *gStartupBook;
}

// Once a book exists it is answered and the given id is ignored. If the new book is not valid
// nothing is stored, so a later call can try again.
std::shared_ptr<_KpiLogBook> _KpiLogBook::_CreateStartupKPI(py::handle eStartKPI_) {
  if (auto b = _GetStartupKPI()) return b;
  // Built outside the lock (it calls Python); the first book stored wins.
  auto b = Create(eStartKPI_, py::none());
  if (!b->isValid()) {
    b->CleanUp();
    return nullptr;
  }
  std::shared_ptr<_KpiLogBook> winner;
  {
    std::lock_guard<std::mutex> g(gStartupBookLock);
    if (!*gStartupBook) *gStartupBook = b;
    winner = *gStartupBook;
  }
  // A thread that lost the race drops its own book and answers the stored one, so callers share a
  // single book.
  if (winner != b) b->CleanUp();
  return winner;
}

std::string _KpiLogBook::_ToString() {
  auto entries = Copy();
  if (!entries) return _CommonDefines::_STR_EMPTY;
  // Entries stand in the order they were added, which need not be that of their ticks. The stable
  // sort keeps the adding order for equal ticks.
  std::stable_sort(entries->begin(), entries->end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  std::string fmt = _CoreWordingVault::GetText(_ECoreWordingKey::eKpiLogBook_ToString_01) +
                    _CommonDefines::_STR_TIME_UNIT_MS + _CommonDefines::_CHAR_SIGN_LF + _CommonDefines::_CHAR_SIGN_TAB;
  std::string out = _CommonDefines::_CHAR_SIGN_TAB;
  // Starts at the second entry, as each line describes the step from the one before; a single
  // entry gives no line. Ticks 1000 and 3500 are 2500 microseconds apart and show as 2 ms.
  for (size_t i = 1; i < entries->size(); ++i) {
    const auto& prev = (*entries)[i - 1];
    const auto& cur = (*entries)[i];
    __int128 ms = FloorDiv(static_cast<__int128>(cur.second) - prev.second, _ClockTools::USEC_PER_MSEC);
    out += pyx::FormatPos(fmt, {CompactName(prev.first), CompactName(cur.first), I128ToString(ms)});
  }
  // Each line ends in a line feed and the tab for the next, so the last pair is trimmed. With no
  // lines only the opening tab is there, and the whole string is erased.
  size_t end = out.find_last_not_of(" \t\n\r\v\f");
  out.erase(end == std::string::npos ? 0 : end + 1);
  return out;
}

void _KpiLogBook::_CleanUp() {
  // Outlives the lock on purpose: dropping a key can run Python code that comes back to this book,
  // and `m_` cannot be locked twice by one thread.
  std::vector<Entry> old;
  {
    std::lock_guard<std::mutex> g(m_);
    if (!lb_) return;
    old.swap(*lb_);
    lb_.reset();
    sid_ = nullptr;
  }
}

}  // namespace qyr

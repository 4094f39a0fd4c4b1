/*
 * Turns spans given by Python or C++ callers into time-outs counted in ticks, and answers how much
 * is left, whether they have expired and how they compare. Every factory ends in CreateStep, which
 * calls FromPy; there EvaluateParams checks and converts the arguments into a Record, and Store
 * copies it into the members. Raw application values pass through ReadSpan first, and FromSpanRead
 * then picks the unit and the factory. An empty rns_ marks an invalid time-out, and 0 in it means
 * no limit unless spent_ is set, so the reads test for these cases before doing arithmetic.
 * Reconfigure reuses EvaluateParams on a live object, while UpdateClock edits the span and clock
 * reference in place.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/gracespan.hpp"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/generaltools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkinds.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxkit.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

namespace {

using K = _ECoreWordingKey;
using Res = _ETimeoutResolution;

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr const char* kTimeoutClass = "_Timeout";
constexpr const char* kModuleName = "qyrbelrte._qrte._raz.fwssys.fwcore.base.gracespan";

int64_t TicksPerUnit(Res r) {
  switch (r) {
    case Res::eTicksPerSec: return _ClockTools::TICKS_PER_SECOND;
    case Res::eTicksPerMSec: return _ClockTools::TICKS_PER_MSECOND;
    case Res::eTicksPerUSec: return _ClockTools::TICKS_PER_USECOND;
    case Res::eTicksPerNSec: return _ClockTools::TICKS_PER_NSECOND;
  }
  // Reached only by a value outside the four members; a factor of 1 leaves the span unscaled.
  return 1;
}

const char* ResName(Res r) {
  switch (r) {
    case Res::eTicksPerMSec: return "eTicksPerMSec";
    case Res::eTicksPerUSec: return "eTicksPerUSec";
    case Res::eTicksPerNSec: return "eTicksPerNSec";
    case Res::eTicksPerSec: return "eTicksPerSec";
  }
  return "";
}

std::string ResText(Res r) { return std::string("_ETimeoutResolution.") + ResName(r); }

// The host's shortest text of a double that reads back the same ("1.5", "0.0", "1e-05").
std::string FloatText(double v) {
  // NaN and infinity must leave here: their text holds no exponent part, so the search for 'e'
  // below would find nothing and the digit loop would run past the end.
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[64];
  // Without a precision to_chars writes the fewest digits that read back the same, and the
  // scientific form fixes the layout: 1500.0 becomes "1.5e+03", which splits cleanly into digits
  // "15" and exponent 3.
  auto res = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  std::string sign;
  if (!sci.empty() && sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  size_t e = sci.find('e');
  int exp = std::atoi(sci.c_str() + e + 1);
  std::string digits;
  for (size_t i = 0; i < e; ++i) {
    if (sci[i] != '.') digits += sci[i];
  }
  std::string out;
  // Python's repr writes plain decimals for exponents from -4 to 15 and an exponent otherwise:
  // 0.0001 stays "0.0001", while 1e16 becomes "1e+16".
  if (exp >= -4 && exp < 16) {
    if (exp >= 0) {
      size_t intLen = static_cast<size_t>(exp) + 1;
      // Missing integer places are filled with zeros: digits "15" with exponent 3 need four
      // places, giving "1500" and, with the empty fraction, "1500.0".
      if (digits.size() < intLen) digits.append(intLen - digits.size(), '0');
      std::string frac = digits.substr(intLen);
      out = digits.substr(0, intLen) + "." + (frac.empty() ? "0" : frac);
    } else {
      // 0.05 has digits "5" and exponent -2, so one zero goes between the point and the digits.
      out = "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
    }
  } else {
    out = digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    int a = std::abs(exp);
    // The exponent has at least two digits, as in "1e-05".
    out += std::string("e") + (exp < 0 ? "-" : "+") + (a < 10 ? "0" : "") + std::to_string(a);
  }
  return sign + out;
}

void LogErr(_EFwErrorCode c, const std::string& msg) { journalface::_LogErrorEC(c, msg); }
void LogBadUse(_EFwErrorCode c, const std::string& msg) { journalface::_LogBadUseEC(c, msg); }


// Saturates instead of failing: an int beyond 64 bits becomes the nearest limit, and an object
// that cannot be converted gives 0 with the Python error cleared.
int64_t ClampPyInt(py::handle o) {
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(o.ptr(), &overflow);
  // -1 is both a legal value and the error mark, so only PyErr_Occurred tells them apart.
  if (v == -1 && PyErr_Occurred()) { PyErr_Clear(); return 0; }
  if (overflow > 0) return kInt64Max;
  if (overflow < 0) return std::numeric_limits<int64_t>::min();
  return v;
}

// "^\s*0x([0-9A-F]+)\s*$" without regard to case, compiled once.
py::handle HexPattern() {
  static pyx::OnceObject pat;
  return pat.Get([] {
    py::object re = pyx::ImportModule("re");
    return pyx::Attr(re, "compile"_n)(R"(^\s*0x([0-9A-F]+)\s*$)", pyx::Attr(re, "IGNORECASE"_n));
  });
}

// The registered Python member (the module is imported for C++ callers as well).
py::object ResObject(Res r) {
  pyx::Import(kModuleName);
  return pyx::EnumObject<Res>(r);
}

// The exception classes of the runtime and of the front end, when their modules exist.
py::object OptionalAttr(const char* module, const char* attr) {
  try {
    // A missing attribute gives None through the default and a failed import gives None through
    // the handler, so callers see one answer for both.
    return py::getattr(pyx::Import(module), attr, py::none());
  } catch (const py::error_already_set&) {
    return py::none();
  }
}

std::string FormatException(py::handle type, py::handle value, py::handle tb) {
  // An exception may come without a traceback, which leaves a null handle; the Python call needs
  // None in its place.
  auto orNone = [](py::handle h) { return h ? py::reinterpret_borrow<py::object>(h) : py::object(py::none()); };
  try {
    py::object lines = pyx::Attr(pyx::ImportModule("traceback"), "format_exception"_n)(orNone(type), orNone(value), orNone(tb));
    return pyx::Attr(py::str(""), "join"_n)(lines).cast<std::string>();
  } catch (const std::exception&) {
    // If the traceback module itself fails, the bare message is still better than losing the
    // report.
    return value ? pyx::Str(value) : std::string();
  }
}

// A host exception raised while a time-out was constructed: printed, never passed on.
// Runtime and front-end task exceptions are printed as they are, others wrapped first.
void PrintCreationException(py::handle value, const std::string& tb) {
  py::object rootXcp = OptionalAttr("qyrbelrte._qrte._raz.fwssys.fwerrh.qyrfault", "_QyrXcpRootBase");
  py::object taskXcp = OptionalAttr("qyrbelrte.api", "ITaskException");
  if (pyx::IsInstance(value, rootXcp) || pyx::IsInstance(value, taskXcp)) {
    journalface::_PrintException(value);
    return;
  }
  py::object wrapCls = OptionalAttr("qyrbelrte._qrte._raz.fwssys.fwerrh.qyrfault", "_QyrBaseException");
  if (!wrapCls.is_none()) {
    try {
      py::object wrapped = wrapCls(value, py::arg("tb_") = tb);
      journalface::_PrintException(wrapped);
      return;
    } catch (const py::error_already_set&) {
    }
  }
  // Reached when the wrapper class is absent, or when wrapping or printing the wrapped exception
  // raised; the plain exception is printed then.
  journalface::_PrintException(value);
}

// The span in ticks (a Python int), or -1 after a reported refusal. A floating-point
// product that is no number raises the host's error.
py::object HelperB(py::handle ts_, Res tres_) {
  bool isText = PyUnicode_Check(ts_.ptr());
  // PyLong_Check also admits True and False, because bool derives from int; True counts as 1 in
  // the given unit.
  if (!PyLong_Check(ts_.ptr()) && !PyFloat_Check(ts_.ptr()) && !isText) {
    LogBadUse(_EFwErrorCode::FE_00086,
              _CoreWordingVault::FormatText(K::eLogMsg_Timeout_TID_010, {_GeneralTools::_TypeName(ts_)}));
    return py::int_(-1);
  }
  py::object num = py::reinterpret_borrow<py::object>(ts_);
  if (isText) {
    py::object m = pyx::Attr(HexPattern(), "match"_n)(ts_);
    // Text with a 0x prefix is read as hexadecimal from group 1, which holds the digits alone;
    // other text is parsed as a decimal int. "0x1F" gives 31 and "250" gives 250, while "1.5"
    // fails and is refused below.
    PyObject* v = m.is_none() ? PyLong_FromUnicodeObject(ts_.ptr(), 10)
                              : PyLong_FromUnicodeObject(py::object(pyx::Attr(m, "group"_n)(1)).ptr(), 16);
    if (!v) {
      // The refusal goes out through the log, so the pending Python error must be cleared before
      // further Python calls are made.
      PyErr_Clear();
      LogBadUse(_EFwErrorCode::FE_00087,
                _CoreWordingVault::FormatText(K::eLogMsg_Timeout_TID_011, {pyx::Str(ts_), ResName(tres_)}));
      return py::int_(-1);
    }
    num = py::reinterpret_steal<py::object>(v);
  }
  // The bound of 1 is applied before scaling and therefore counts in the caller's unit: 0.5 given
  // as seconds is held against 1, not against its 500,000,000 ticks.
  if (!pyx::FalseOnPyError([&] { return _GeneralTools::_CheckMinRange(num, py::int_(1), true); })) {
    LogBadUse(_EFwErrorCode::FE_00088,
              _CoreWordingVault::FormatText(K::eLogMsg_Timeout_TID_012, {pyx::Str(num), ResName(tres_)}));
    return py::int_(-1);
  }
  int64_t factor = TicksPerUnit(tres_);
  if (PyFloat_Check(num.ptr())) {
    // The product is formed in double: 1.5 s gives 1,500,000,000 ticks. Infinity makes the
    // conversion fail just as NaN does, and the error travels up to CreateStep, which prints it,
    // or out of Reconfigure, which does not catch it.
    PyObject* v = PyLong_FromDouble(PyFloat_AsDouble(num.ptr()) * static_cast<double>(factor));  // cut toward 0
    if (!v) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(v);
  }
  // Python ints have no upper limit, so the product cannot overflow here; EvaluateParams compares
  // it with the longest wait before it is narrowed to 64 bits.
  PyObject* v = PyNumber_Multiply(num.ptr(), py::int_(factor).ptr());  // exact
  if (!v) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(v);
}

}  // namespace

// ---- span as given -------------------------------------------------------------------

py::object _Timeout::Span::ToPy() const {
  // Rebuilds the value with its original Python type, so that Clone can send it through the
  // creation step again and get the same reading.
  switch (kind) {
    case Kind::Int: return py::int_(i);
    case Kind::Bool: return py::bool_(i != 0);
    case Kind::Float: return py::float_(d);
    case Kind::Text: return py::str(s);
  }
  return py::none();
}

std::string _Timeout::Span::Text() const {
  switch (kind) {
    case Kind::Int: return std::to_string(i);
    case Kind::Bool: return i ? "True" : "False";
    case Kind::Float: return FloatText(d);
    case Kind::Text: return s;
  }
  return _CommonDefines::_STR_NONE;
}

// ---- class constants -----------------------------------------------------------------

double _Timeout::MaxTicks() {
  // Zero means not read yet. The first call imports a Python module and so needs the GIL; later
  // calls only load the atomic. Threads that arrive together may each compute and store the value.
  static std::atomic<double> maxTicks{0.0};
  double v = maxTicks.load(std::memory_order_acquire);
  if (v > 0.0) return v;
  double secs = 9223372036.0;  // the host's value on 64-bit platforms, should it not answer
  try {
    secs = pyx::Attr(pyx::ImportModule("threading"), "TIMEOUT_MAX"_n).cast<double>();
  } catch (const py::error_already_set&) {
  }
  // With the fallback, 9223372036 s make 9,223,372,036,000,000,000 ticks, just under the int64_t
  // limit of 9,223,372,036,854,775,807, so a tick count within this maximum still fits the
  // members.
  v = secs * static_cast<double>(_ClockTools::TICKS_PER_SECOND);
  // The fallback is stored like a real answer, so a failed import is not tried again.
  maxTicks.store(v, std::memory_order_release);
  return v;
}

// ---- construction --------------------------------------------------------------------

std::optional<_Timeout::Record> _Timeout::EvaluateParams(py::handle timeSpan_, py::handle cycleTimes_,
                                                         py::handle timeoutRes_, py::handle clockTicksNSec_) {
  // None selects a default for two arguments: milliseconds for the resolution and the current tick
  // count for the clock.
  py::object res = timeoutRes_.is_none() ? ResObject(Res::eTicksPerMSec) : py::reinterpret_borrow<py::object>(timeoutRes_);
  py::object clock = clockTicksNSec_.is_none() ? py::int_(_ClockTools::GetCurTicksNS())
                                               : py::reinterpret_borrow<py::object>(clockTicksNSec_);
  py::object resCls = pyx::EnumClassIn<Res>(kModuleName);
  // All five checks run, each reporting its own violation.
  bool ok = pyx::FalseOnPyError([&] { return _GeneralTools::_IsInstance(res, resCls, true); });
  // The call stands to the left of "&& ok" because the other order would skip it once an earlier
  // check had failed.
  ok = pyx::FalseOnPyError([&] { return _GeneralTools::_IsInstance(clock, pyx::IntType(), true); }) && ok;
  ok = pyx::FalseOnPyError([&] { return _GeneralTools::_CheckMinRange(clock, py::int_(0), true); }) && ok;
  ok = pyx::FalseOnPyError([&] { return _GeneralTools::_IsInstance(cycleTimes_, pyx::IntType(), true); }) && ok;
  ok = pyx::FalseOnPyError([&] { return _GeneralTools::_CheckMinRange(cycleTimes_, py::int_(0), true); }) && ok;
  // The types are tested again directly, since the cast to Res and the narrowing to 64 bits below
  // rely on them even if a reporting check let a wrong value through.
  if (!ok || !pyx::IsInstance(res, resCls) || !PyLong_Check(clock.ptr()) || !PyLong_Check(cycleTimes_.ptr())) {
    return std::nullopt;
  }
  Res r = res.cast<Res>();
  py::object ticks = HelperB(timeSpan_, r);
  // HelperB answers -1 for a refusal it has already reported, so only results above -1 count as
  // converted. A comparison that raises is treated as a refusal too.
  int converted = PyObject_RichCompareBool(ticks.ptr(), py::int_(-1).ptr(), Py_GT);
  if (converted < 0) { PyErr_Clear(); converted = 0; }
  bool inRange =
      pyx::FalseOnPyError([&] { return _GeneralTools::_CheckMaxRange(ticks, py::float_(MaxTicks()), true); });
  if (!converted || !inRange) return std::nullopt;
  int64_t rns = ClampPyInt(ticks);
  // A product beyond 64 bits was clamped to the int64_t maximum, which as a double is 2^63. That
  // lies above the fallback limit of about 9.223372036e18, so the clamped value is turned away as
  // well.
  if (static_cast<double>(rns) > MaxTicks()) return std::nullopt;  // a check that let it pass

  Span ts;
  // Bool has to be tested before int, because True also passes PyLong_Check and would then be
  // stored, and later cloned, as a plain 1.
  if (PyBool_Check(timeSpan_.ptr())) {
    ts.kind = Span::Kind::Bool;
    ts.i = timeSpan_.ptr() == Py_True ? 1 : 0;
  } else if (PyLong_Check(timeSpan_.ptr())) {
    ts.kind = Span::Kind::Int;
    ts.i = ClampPyInt(timeSpan_);
  } else if (PyFloat_Check(timeSpan_.ptr())) {
    ts.kind = Span::Kind::Float;
    ts.d = PyFloat_AsDouble(timeSpan_.ptr());
  } else {
    ts.kind = Span::Kind::Text;
    ts.s = py::str(timeSpan_).cast<std::string>();
  }
  // A cycle count or clock beyond 64 bits is not refused here but saturates at the int64_t limit.
  return Record{rns, ts, r, ClampPyInt(cycleTimes_), ClampPyInt(clock)};
}

// Fills all members together, so a set rns_ implies that cc_, ns_, ts_ and res_ are set, and other
// methods dereference them after testing IsValid alone. Clearing spent_ and the consumed count
// lets Reconfigure revive a used-up time-out and restart its cycles.
void _Timeout::Store(const Record& r) {
  cc_ = r.cc;
  ns_ = r.ns;
  ts_ = r.ts;
  ccc_ = 0;
  res_ = r.res;
  rns_ = r.rns;
  spent_ = false;
}

std::shared_ptr<_Timeout> _Timeout::FromPy(py::handle timeSpan_, py::handle cycleTimes_, py::handle timeoutRes_,
                                           py::handle clockTicksNSec_) {
  // A refusal yields an object whose IsValid is false, not a null pointer; CreateStep is what
  // turns it into null for the factories.
  auto t = std::make_shared<_Timeout>();
  auto rec = EvaluateParams(timeSpan_, cycleTimes_, timeoutRes_, clockTicksNSec_);
  if (!rec) {
    t->CleanUp();
    return t;
  }
  t->Store(*rec);
  return t;
}

std::shared_ptr<_Timeout> _Timeout::CreateStep(py::handle timeSpan_, py::handle cycleTimes_, py::handle timeoutRes_,
                                               py::handle clockTicksNSec_, bool createCyclic_) {
  // Enforces the cycle rule before anything is converted: a one-shot time-out has exactly 1 cycle,
  // and a cyclic one has any other count, with 0 meaning endless. A count that cannot be compared
  // is treated as not 1, so the one-shot path refuses it and the cyclic path leaves it to
  // EvaluateParams.
  int isOne = PyObject_RichCompareBool(cycleTimes_.ptr(), py::int_(1).ptr(), Py_EQ);
  if (isOne < 0) { PyErr_Clear(); isOne = 0; }
  if (createCyclic_ && isOne) {
    LogErr(_EFwErrorCode::UE_00032, _CoreWordingVault::GetText(K::eLogMsg_Timeout_TID_007));
    return nullptr;
  }
  if (!createCyclic_ && !isOne) {
    LogErr(_EFwErrorCode::UE_00033, _CoreWordingVault::FormatText(K::eLogMsg_Timeout_TID_008, {pyx::Str(cycleTimes_)}));
    return nullptr;
  }
  std::shared_ptr<_Timeout> t;
  try {
    t = FromPy(timeSpan_, cycleTimes_, timeoutRes_, clockTicksNSec_);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;  // exits and interrupts pass
    PrintCreationException(e.value(), FormatException(e.type(), e.value(), e.trace()));
    return nullptr;
  } catch (const std::exception& x) {
    // A C++ failure has no Python object behind it, so a RuntimeError carrying its message is
    // built in order to share the printing path.
    py::object err = py::reinterpret_borrow<py::object>(PyExc_RuntimeError)(x.what());
    PrintCreationException(err, x.what());
    return nullptr;
  }
  // Callers of the factories need to test only the pointer, because an invalid object does not get
  // past this point.
  if (!t->IsValid()) {
    t->CleanUp();
    return nullptr;
  }
  return t;
}

std::shared_ptr<_Timeout> _Timeout::CreateTimeoutPy(py::handle timeSpan_, Res res_, py::handle clockTicksNSec_) {
  return CreateStep(timeSpan_, py::int_(1), ResObject(res_), clockTicksNSec_, false);
}

std::shared_ptr<_Timeout> _Timeout::CreateCyclicTimeoutPy(py::handle timeSpan_, py::handle cycleTimes_,
                                                          py::handle timeoutRes_, py::handle clockTicksNSec_) {
  return CreateStep(timeSpan_, cycleTimes_, timeoutRes_, clockTicksNSec_, true);
}

namespace {
// None makes EvaluateParams take the current ticks as the clock reference.
py::object ClockObj(std::optional<int64_t> c) { return c ? py::object(py::int_(*c)) : py::object(py::none()); }
}  // namespace

std::shared_ptr<_Timeout> _Timeout::CreateTimeoutMS(int64_t v, std::optional<int64_t> c) {
  return CreateTimeoutPy(py::int_(v), Res::eTicksPerMSec, ClockObj(c));
}
std::shared_ptr<_Timeout> _Timeout::CreateTimeoutUS(int64_t v, std::optional<int64_t> c) {
  return CreateTimeoutPy(py::int_(v), Res::eTicksPerUSec, ClockObj(c));
}
std::shared_ptr<_Timeout> _Timeout::CreateTimeoutNS(int64_t v, std::optional<int64_t> c) {
  return CreateTimeoutPy(py::int_(v), Res::eTicksPerNSec, ClockObj(c));
}
std::shared_ptr<_Timeout> _Timeout::CreateTimeoutSec(double v, std::optional<int64_t> c) {
  return CreateTimeoutPy(py::float_(v), Res::eTicksPerSec, ClockObj(c));
}

std::shared_ptr<_Timeout> _Timeout::CreateInfiniteTimeout() {
  // The creation step holds the span against a minimum of 1, so a valid one-tick time-out is made
  // first and its span is set to 0 afterwards. The nanosecond resolution also lets UpdateClock
  // accept the object with bUpdateTimeSpan_.
  auto t = CreateStep(py::int_(1), py::int_(1), ResObject(Res::eTicksPerNSec), py::none(), false);
  if (!t) {
    journalface::_LogImplErrorEC(_EFwErrorCode::FE_00001);
    return nullptr;
  }
  // ts_ and rns_ change together so that the text form and the ticks agree; with spent_ still
  // false, the 0 now reads as no limit.
  t->ts_ = Span::Of(0);
  t->rns_ = 0;
  return t;
}

namespace {
// A finite span of `ns` ticks in the largest unit that holds it whole.
std::shared_ptr<_Timeout> FromTicksExact(int64_t ns) {
  // Whole units are tried from large to small so that no tick is lost: 500,000,000 ticks become
  // 500 ms, 1,500,000 become 1500 us, and 1,500,001 stay in nanoseconds.
  if (ns % _ClockTools::TICKS_PER_MSECOND == 0) return _Timeout::CreateTimeoutMS(ns / _ClockTools::TICKS_PER_MSECOND);
  if (ns % _ClockTools::TICKS_PER_USECOND == 0) return _Timeout::CreateTimeoutUS(ns / _ClockTools::TICKS_PER_USECOND);
  return _Timeout::CreateTimeoutNS(ns);
}
}  // namespace

SpanRead ReadSpan(py::handle span_) {
  using Kind = SpanRead::Kind;
  PyObject* o = span_.ptr();
  // A truth value is no span: "no wait" must not turn into "wait for ever".
  if (!o || PyBool_Check(o) || (!PyLong_Check(o) && !PyFloat_Check(o))) return {Kind::kNotASpan};
  const double maxTicks = _Timeout::MaxTicks();
  if (PyFloat_Check(o)) {
    const double d = PyFloat_AS_DOUBLE(o);
    // NaN has to be caught first: it fails every comparison below and would otherwise reach the
    // cast to int64_t, which is undefined for it.
    if (std::isnan(d)) return {Kind::kNaN};
    if (d < 0.0) return {Kind::kNegative};
    if (d == 0.0) return {Kind::kZero};
    const double ticks = d * static_cast<double>(_ClockTools::TICKS_PER_SECOND);
    // The limit is tested while the value is still a double, because casting one that int64_t
    // cannot hold is undefined.
    if (ticks > maxTicks) return {Kind::kTooLong};  // infinity included
    // The fraction of a tick is cut off: 0.5 s gives 500,000,000, while 1e-10 s is only a tenth of
    // a tick and is raised to 1 so that it does not turn into 0, which would mean no limit.
    return {Kind::kSpan, ticks < 1.0 ? 1 : static_cast<int64_t>(ticks)};
  }
  int overflow = 0;
  const long long ms = PyLong_AsLongLongAndOverflow(o, &overflow);
  if (ms == -1 && PyErr_Occurred()) throw py::error_already_set();
  // On overflow the call also returns -1, so the sign of ms counts only while overflow is 0;
  // without that test a huge positive int would be taken for a negative span.
  if (overflow < 0 || (overflow == 0 && ms < 0)) return {Kind::kNegative};
  if (overflow > 0) return {Kind::kTooLong};
  if (ms == 0) return {Kind::kZero};
  // The product is checked in double first, since the int64_t product could overflow; once it is
  // within the limit, the integer multiplication below is exact.
  const double ticks = static_cast<double>(ms) * static_cast<double>(_ClockTools::TICKS_PER_MSECOND);
  if (ticks > maxTicks) return {Kind::kTooLong};
  return {Kind::kSpan, static_cast<int64_t>(ms) * _ClockTools::TICKS_PER_MSECOND};
}

std::shared_ptr<_Timeout> _Timeout::TimespanToTimeout(py::handle timeSpan_) {
  if (pyx::IsInstance<_Timeout>(timeSpan_, pyx::raising)) {
    auto src = timeSpan_.cast<std::shared_ptr<_Timeout>>();
    if (!src || !src->IsValid()) {
      LogErr(_EFwErrorCode::UE_00029,
             _CoreWordingVault::FormatText(K::eLogMsg_Timeout_TID_001, {_GeneralTools::_TypeName(timeSpan_)}));
      return nullptr;
    }
    // An infinite source holds 0 ticks and needs its own factory. In both cases the copy is a
    // one-shot time-out counted from now; the source's clock reference and cycle count are not
    // carried over.
    if (src->IsInfinite()) return CreateInfiniteTimeout();
    // The copy keeps the whole span, sub-millisecond rest included.
    return FromTicksExact(*src->rns_);
  }
  return FromSpanRead(timeSpan_, ReadSpan(timeSpan_));
}

std::shared_ptr<_Timeout> _Timeout::FromSpanRead(py::handle timeSpan_, const SpanRead& r_) {
  using Kind = SpanRead::Kind;
  // r_ must be the reading of this same timeSpan_: the kind is taken from r_, but the code after
  // the switch looks at the object again to choose the unit.
  switch (r_.kind) {
    case Kind::kNotASpan:
      LogErr(_EFwErrorCode::UE_00030,
             _CoreWordingVault::FormatText(K::eLogMsg_Timeout_TID_002, {_GeneralTools::_TypeName(timeSpan_)}));
      return nullptr;
    case Kind::kNaN:
      LogErr(_EFwErrorCode::UE_00030, _CoreWordingVault::FormatText(K::eLogMsg_Timeout_TID_009, {pyx::Str(py::repr(timeSpan_))}));
      return nullptr;
    case Kind::kNegative:
      LogErr(_EFwErrorCode::UE_00031,
             _CoreWordingVault::FormatText(K::eLogMsg_Timeout_TID_003, {_GeneralTools::_TypeName(timeSpan_)}));
      return nullptr;
    case Kind::kZero:
      return CreateInfiniteTimeout();
    case Kind::kTooLong:  // the creation step refuses it with its own report
    case Kind::kSpan:
      break;
  }
  if (PyFloat_Check(timeSpan_.ptr())) {
    // A second or more keeps the span as given; below, its fraction in ticks (0.5 s is
    // 500 ms), never less than one tick.
    if (r_.kind == Kind::kTooLong || PyFloat_AS_DOUBLE(timeSpan_.ptr()) >= 1.0)
      return CreateTimeoutPy(timeSpan_, Res::eTicksPerSec, py::none());
    // The unit changes here, so 0.25 s is stored as 250 with millisecond resolution and shows that
    // way in the text form. Passed on as seconds, 0.25 would be held against the minimum of 1.
    return FromTicksExact(r_.ns);
  }
  return CreateTimeoutPy(timeSpan_, Res::eTicksPerMSec, py::none());
}

std::shared_ptr<_Timeout> _Timeout::JoinSpanToTimeout(py::handle timeSpan_) {
  // A copy of a time-out object as any conversion makes it.
  if (pyx::IsInstance<_Timeout>(timeSpan_, pyx::raising)) return TimespanToTimeout(timeSpan_);
  const SpanRead r = ReadSpan(timeSpan_);
  // This is the one case that differs from TimespanToTimeout; every other kind, refusals included,
  // is handled by the shared path.
  if (r.kind == SpanRead::Kind::kTooLong) return CreateInfiniteTimeout();
  return FromSpanRead(timeSpan_, r);
}

bool _Timeout::IsTimeout(py::handle timeout_, bool bThrowx_) {
  if (pyx::IsInstance<_Timeout>(timeout_, pyx::raising)) return true;
  // The flag decides only whether a mismatch is reported; the answer is false either way.
  if (bThrowx_) {
    LogBadUse(_EFwErrorCode::FE_00083,
              _CoreWordingVault::FormatText(K::eLogMsg_Timeout_TID_004, {kTimeoutClass, _GeneralTools::_TypeName(timeout_)}));
  }
  return false;
}

bool _Timeout::IsFiniteTimeout(py::handle timeout_, bool bThrowx_) {
  // The type test must come first, because the cast below needs a time-out object.
  if (!IsTimeout(timeout_, bThrowx_)) return false;
  return timeout_.cast<std::shared_ptr<_Timeout>>()->IsFinite();
}

bool _Timeout::IsInfiniteTimeout(py::handle timeout_, bool bThrowx_) {
  if (!IsTimeout(timeout_, bThrowx_)) return false;
  return timeout_.cast<std::shared_ptr<_Timeout>>()->IsInfinite();
}

// ---- reads ---------------------------------------------------------------------------

std::optional<int64_t> _Timeout::remainingCycleTimes() const {
  if (!cc_ || !ccc_) return std::nullopt;
  // With 5 cycles and 2 consumed this gives 3. An endless time-out answers 0, the same as an
  // exhausted one, so isInfiniteCyclic is needed to tell them apart.
  return *cc_ == 0 ? 0 : *cc_ - *ccc_;
}

std::optional<int64_t> _Timeout::toMSec() const {
  if (!rns_) return std::nullopt;
  // Integer division drops the rest: 1,999,999 ticks give 1 ms here, while WaitMS gives 2.
  return *rns_ / _ClockTools::TICKS_PER_MSECOND;
}
std::optional<int64_t> _Timeout::WaitMS() const {
  if (!rns_) return std::nullopt;
  if (IsInfinite()) return 0;
  const int64_t ms = *rns_ / _ClockTools::TICKS_PER_MSECOND;
  // 2,000,000 ticks give 2 and 1,500,000 give 1 + 1 = 2. The test for ms == 0 also covers a spent
  // time-out, whose 0 ticks leave no remainder, so it gets 1 and not the 0 that stands for no
  // limit.
  return ms + (*rns_ % _ClockTools::TICKS_PER_MSECOND != 0 || ms == 0 ? 1 : 0);
}
std::optional<int64_t> _Timeout::toUSec() const {
  if (!rns_) return std::nullopt;
  return *rns_ / _ClockTools::TICKS_PER_USECOND;
}
std::optional<int64_t> _Timeout::toNSec() const {
  if (!rns_) return std::nullopt;
  return *rns_ / _ClockTools::TICKS_PER_NSECOND;
}
std::optional<double> _Timeout::toSec() const {
  if (!rns_) return std::nullopt;
  return static_cast<double>(*rns_) / static_cast<double>(_ClockTools::TICKS_PER_SECOND);
}

std::chrono::nanoseconds _Timeout::GetRemaining(std::optional<int64_t> clock) const {
  if (!rns_ || spent_) return std::chrono::nanoseconds(0);
  if (IsInfinite()) return std::chrono::nanoseconds::max();
  int64_t now = clock ? *clock : _ClockTools::GetCurTicksNS();
  // The difference of two 64-bit clocks can exceed 64 bits, hence the wider type. A clock before
  // the reference counts as no time passed: with start 1000 and span 100, clock 1030 leaves 70 and
  // clock 990 leaves 100.
  __int128 elapsed = static_cast<__int128>(now) - *ns_;
  if (elapsed < 0) elapsed = 0;
  __int128 left = static_cast<__int128>(*rns_) - elapsed;
  return std::chrono::nanoseconds(left > 0 ? static_cast<int64_t>(left) : 0);
}

std::optional<std::chrono::steady_clock::time_point> _Timeout::GetDeadline() const {
  if (!rns_ || IsInfinite()) return std::nullopt;
  // The sum is formed in 128 bits and capped, so a long span cannot wrap into the past. A spent
  // time-out adds 0 and yields its clock reference.
  __int128 at = static_cast<__int128>(*ns_) + *rns_;
  return _ClockTools::TicksToSteady(at > kInt64Max ? kInt64Max : static_cast<int64_t>(at));
}

bool _Timeout::IsExpired(std::optional<int64_t> clock) const {
  if (!rns_) return true;  // no span: nothing left to wait for
  if (spent_) return true;
  if (IsInfinite()) return false;
  int64_t now = clock ? *clock : _ClockTools::GetCurTicksNS();
  __int128 elapsed = static_cast<__int128>(now) - *ns_;
  // At (or before) its own start a time-out has not expired yet.
  if (elapsed <= 0) return false;
  // Reaching the end counts as expired: with start 1000 and span 100, clock 1099 is still running
  // and 1100 is not.
  return elapsed >= *rns_;
}

int64_t _Timeout::ClockArg(py::handle c) {
  // A negative int falls through to the current ticks, and one above 64 bits saturates. A bool
  // passes this test as well, so True is read as clock 1.
  if (PyLong_Check(c.ptr())) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(c.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) PyErr_Clear();
    else if (overflow == 0 && v >= 0) return v;
    else if (overflow > 0) return kInt64Max;
  }
  return _ClockTools::GetCurTicksNS();
}

std::optional<std::string> _Timeout::SpanText(std::optional<Res> r) const {
  if (!r) return std::nullopt;
  std::string value, unit;
  switch (*r) {
    // Whole units are cut while seconds keep their fraction: 1,500,000 ticks show as 1 in
    // milliseconds and as 0.0015 in seconds.
    case Res::eTicksPerMSec: value = std::to_string(toMSec().value_or(0)); unit = "ms"; break;
    case Res::eTicksPerUSec: value = std::to_string(toUSec().value_or(0)); unit = "us"; break;
    case Res::eTicksPerNSec: value = std::to_string(toNSec().value_or(0)); unit = "ns"; break;
    case Res::eTicksPerSec: value = FloatText(toSec().value_or(0.0)); unit = "s"; break;
  }
  // The zeros used above are only placeholders; an invalid time-out must not read as a span of 0.
  if (!rns_) value = _CommonDefines::_STR_NONE;
  return _CoreWordingVault::FormatText(K::eMisc_Shared_FmtStr_013, {value, unit});
}

int _Timeout::CompareTo(const _Timeout& other) const {
  // Invalid and infinite time-outs both enter as 0 ticks, so an infinite one sorts below a finite
  // one that still has ticks.
  int64_t a = toNSec().value_or(0), b = other.toNSec().value_or(0);
  return a < b ? -1 : (a > b ? 1 : 0);
}

int _Timeout::Compare(py::handle rhs) const {
  int64_t a = toNSec().value_or(0);
  if (pyx::IsInstance<_Timeout>(rhs, pyx::raising)) return CompareTo(*rhs.cast<std::shared_ptr<_Timeout>>());
  if (PyLong_Check(rhs.ptr())) {
    int overflow = 0;
    long long b = PyLong_AsLongLongAndOverflow(rhs.ptr(), &overflow);
    if (b == -1 && PyErr_Occurred()) { PyErr_Clear(); return 0; }
    // An int too large for 64 bits lies above every possible tick count, and one too small lies
    // below, so the direction of the overflow settles the order.
    if (overflow) return overflow > 0 ? -1 : 1;
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  double d = PyFloat_AsDouble(rhs.ptr());
  if (std::isnan(d)) return 0;  // neither less nor greater
  // Exact: compare the integer with the double's whole part, then its fraction.
  if (d >= 9223372036854775808.0) return -1;
  // Together with the test above, this keeps the floor within int64_t, so the cast below is
  // defined.
  if (d < -9223372036854775808.0) return 1;
  // Turning the ticks into a double instead would round them above 2^53. With the floor, 5 against
  // 5.5 meets equal whole parts and the fraction makes it less; -5 against -5.5 meets -6 and is
  // greater.
  double f = std::floor(d);
  int64_t fi = static_cast<int64_t>(f);
  if (a < fi) return -1;
  if (a > fi) return 1;
  return d > f ? -1 : 0;
}

bool _Timeout::CompareOp(py::handle rhs, int op) const {
  bool accepted = pyx::IsInstance<_Timeout>(rhs, pyx::raising) || PyLong_Check(rhs.ptr()) || PyFloat_Check(rhs.ptr());
  // A foreign operand is simply unequal: != answers true, and equality and the orderings answer
  // false without raising.
  if (!accepted) return op == 1;
  int c = Compare(rhs);
  switch (op) {
    case 0: return c == 0;
    case 1: return c != 0;
    case 2: return c == -1;
    case 3: return c == -1 || c == 0;
    case 4: return c == 1;
    case 5: return c == 1 || c == 0;
  }
  return false;
}

// ---- changes -------------------------------------------------------------------------

void _Timeout::IncrementConsumedCycleTimes() {
  if (!cc_ || !ccc_) return;
  // A limited count stops at its maximum, so with 3 cycles a fourth call changes nothing and the
  // remaining count stays at 0. An endless time-out keeps counting.
  if (*cc_ == 0 || *ccc_ < *cc_) ++*ccc_;
}

void _Timeout::ResetConsumedCycleTimes(int64_t v) {
  if (!cc_) return;
  if (v < 0) v = 0;
  // The value is held between 0 and the cycle count, so 7 becomes 3 for a time-out of 3 cycles; an
  // endless one has no upper bound.
  if (*cc_ != 0 && v > *cc_) v = *cc_;
  ccc_ = v;
}

int64_t _Timeout::UpdateClock(std::optional<int64_t> clock, bool bUpdateTimeSpan_) {
  if (!rns_) return 0;
  int64_t now = clock ? *clock : _ClockTools::GetCurTicksNS();
  if (bUpdateTimeSpan_) {
    // The shortened span is written back to ts_ as a tick count while res_ stays as it is, so in
    // another unit Clone would read that number wrongly.
    if (res_ != Res::eTicksPerNSec) {
      report::Fatal(_EFwErrorCode::VFE_00040);
      return 0;
    }
    // An infinite time-out stays infinite; a finite one used up is spent, not infinite.
    if (!IsInfinite() && !spent_) {
      // With start 1000, span 100 and now 1030, 70 ticks are left and the reference moves to 1030,
      // so the deadline stays at 1100.
      __int128 left = static_cast<__int128>(*rns_) - (static_cast<__int128>(now) - *ns_);
      if (left <= 0) {
        rns_ = 0;
        spent_ = true;
      } else {
        double maxTicks = MaxTicks();
        // A clock before the reference makes the rest longer than the span was, so it is capped at
        // the longest wait.
        rns_ = static_cast<double>(left) > maxTicks ? static_cast<int64_t>(maxTicks) : static_cast<int64_t>(left);
      }
      ts_ = Span::Of(*rns_);
    }
  }
  // This must follow the subtraction, which needs the old reference. When the span is not updated,
  // moving the reference alone makes the full span count again from now.
  ns_ = now;
  return now;
}

bool _Timeout::Reconfigure(py::handle timeSpan_, py::handle cycleTimes_, py::handle timeoutRes_,
                           py::handle clockTicksNSec_) {
  if (!IsValid()) return false;
  if (IsInfinite()) {
    LogBadUse(_EFwErrorCode::FE_00085, _CoreWordingVault::GetText(K::eLogMsg_Timeout_TID_006));
    return false;
  }
  // None keeps the current cycle count, and likewise the resolution; a clock of None, however,
  // restarts the span from now.
  py::object cycles = cycleTimes_.is_none() ? py::object(py::int_(*cc_)) : py::reinterpret_borrow<py::object>(cycleTimes_);
  py::object res = timeoutRes_.is_none() ? ResObject(*res_) : py::reinterpret_borrow<py::object>(timeoutRes_);
  // Everything is evaluated before Store runs, so a refusal or a raised conversion error leaves
  // the old settings whole.
  auto rec = EvaluateParams(timeSpan_, cycles, res, clockTicksNSec_);
  if (!rec) return false;
  Store(*rec);
  return true;
}

void _Timeout::SetTimeSpan(py::handle timeSpan_, py::handle clockTicksNSec_) {
  if (!IsValid()) return;
  // The result is dropped, so a caller learns of a refusal only from the report or from the
  // unchanged span. Accepted spans also reset the consumed cycles.
  Reconfigure(timeSpan_, py::int_(*cc_), ResObject(*res_), clockTicksNSec_);
}

std::shared_ptr<_Timeout> _Timeout::Clone(py::handle clockTicksNSec_) {
  if (!IsValid()) return nullptr;
  // An infinite time-out stores a span of 0, which the creation step below would hold against its
  // minimum of 1.
  if (IsInfinite()) return CreateInfiniteTimeout();
  // A cyclic source is copied as a cyclic time-out.
  return CreateStep(ts_->ToPy(), py::int_(*cc_), ResObject(*res_), clockTicksNSec_, isCyclic());
}

// ---- text form -----------------------------------------------------------------------

namespace {
std::string OptText(const std::optional<int64_t>& v) {
  return v ? std::to_string(*v) : std::string(_CommonDefines::_STR_NONE);
}

std::string Layout(const std::string& resText, const std::optional<std::string>& spanText, bool bVerbose_,
                   bool infiniteCyclic, const std::optional<int64_t>& cc, const std::optional<int64_t>& rcc) {
  std::string span = spanText.value_or(_CommonDefines::_STR_NONE);
  if (!bVerbose_) return pyx::FormatPos("_Timeout: (resolution, timeSpan)=({}, {})", {resText, span});
  // An endless time-out has no meaningful remaining count, so that field is left out of the text.
  if (infiniteCyclic) {
    return pyx::FormatPos("_Timeout: (resolution, timeSpan, cycleTimes)=({}, {}, {})", {resText, span, OptText(cc)});
  }
  return pyx::FormatPos("_Timeout: (resolution, timeSpan, cycleTimes, remainingCycleTimes)=({}, {}, {}, {})",
                        {resText, span, OptText(cc), OptText(rcc)});
}
}  // namespace

std::string _Timeout::ToStringRes(std::optional<Res> tres_, bool bVerbose_) const {
  // An invalid time-out has no resolution of its own; if none is passed either, both fields show
  // the text for none.
  std::optional<Res> r = tres_ ? tres_ : res_;
  std::string resText = r ? ResText(*r) : std::string(_CommonDefines::_STR_NONE);
  return Layout(resText, SpanText(r), bVerbose_, isInfiniteCyclic(), cc_, remainingCycleTimes());
}

std::string _Timeout::ToStringPy(py::handle tres_, bool bVerbose_) const {
  if (tres_.is_none()) return ToStringRes(std::nullopt, bVerbose_);
  if (pyx::IsInstance(tres_, pyx::EnumClassIn<Res>(kModuleName))) return ToStringRes(tres_.cast<Res>(), bVerbose_);
  // The report does not stop the output: the object's own text takes the place of the resolution,
  // and the span shows as none.
  journalface::_LogImplErrorEC(_EFwErrorCode::FE_00002);
  return Layout(pyx::Str(tres_), std::nullopt, bVerbose_, isInfiniteCyclic(), cc_, remainingCycleTimes());
}

void _Timeout::_CleanUp() {
  // Clearing all the optionals together makes IsValid false and keeps the rule that they are
  // either all set or all empty.
  ts_.reset();
  res_.reset();
  cc_.reset();
  ns_.reset();
  rns_.reset();
  ccc_.reset();
  spent_ = false;
}

}  // namespace qyr

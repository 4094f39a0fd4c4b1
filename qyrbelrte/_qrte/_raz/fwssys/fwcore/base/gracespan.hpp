// Time-outs: a span in one of four units, held as nanosecond ticks, with a cycle count
// and a clock reference from which expiry is measured. Ticks are those of _ClockTools
// (monotonic), so a step of the wall clock never fires or stalls a time-out.
//
// C++ users that only wait (locks, joins) read a time-out without the GIL:
//   IsValid(), IsInfinite(), GetSpan(), GetRemaining(), GetDeadline().
// Creating, converting, reconfiguring and the Python-facing forms need the GIL.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/clocktools.hpp"
#include "qyrbelrte/_qrte/pyx/pyxenum.hpp"

namespace qyr {

#define QYR_ETIMEOUTRESOLUTION_MEMBERS(X) \
  X(eTicksPerMSec, 0)                     \
  X(eTicksPerUSec, 1)                     \
  X(eTicksPerNSec, 2)                     \
  X(eTicksPerSec, 3)
QYR_ENUM(_ETimeoutResolution, int32_t, QYR_ETIMEOUTRESOLUTION_MEMBERS);

// A span as the runtime takes it wherever an application hands one over (a join's time-out,
// a task's run-phase period, a send's wait): an int counts milliseconds, a float seconds.
// The one reading of every such place; what 0, none and a span too long to hold mean is the
// use's to say (docs/guide.md, "Time-outs"). GIL held.
struct SpanRead {
  enum class Kind : uint8_t {
    kZero,      // 0, 0.0 or -0.0
    kSpan,      // a positive span a wait holds: `ns`
    kTooLong,   // infinity, or longer than the longest wait the host supports
    kNaN,       // a float that is not a number
    kNotASpan,  // a truth value, none, a text, any other object
    kNegative,  // below 0, negative infinity included
  };
  Kind kind = Kind::kNotASpan;
  // kSpan: the span in nanosecond ticks, at least one (a positive span below a tick is one).
  int64_t ns = 0;
};
SpanRead ReadSpan(py::handle span_);

class _Timeout : public _AbsSlotsObject {
 public:
  // The span exactly as the caller gave it (a text stays a text).
  struct Span {
    enum class Kind : uint8_t { Int, Bool, Float, Text };
    Kind kind = Kind::Int;
    int64_t i = 0;
    double d = 0.0;
    std::string s;
    static Span Of(int64_t v) { Span r; r.i = v; return r; }
    py::object ToPy() const;
    std::string Text() const;
  };

  _Timeout() = default;  // invalid; time-outs come from the factories

  // ---- reads for waits (no GIL, no report) --------------------------------------------
  bool IsValid() const { return rns_.has_value(); }
  // A span of 0 that was not used up: wait without limit.
  bool IsInfinite() const { return rns_ && *rns_ == 0 && !spent_; }
  bool IsFinite() const { return rns_ && !IsInfinite(); }
  // The whole span; zero for an infinite or invalid time-out.
  std::chrono::nanoseconds GetSpan() const { return std::chrono::nanoseconds(rns_.value_or(0)); }
  // What is left of the span at `clockTicksNS` (now when none), counted from the clock
  // reference; nanoseconds::max() when infinite, zero when expired or invalid.
  std::chrono::nanoseconds GetRemaining(std::optional<int64_t> clockTicksNS = {}) const;
  // The moment of expiry on the steady clock; none when infinite or invalid.
  std::optional<std::chrono::steady_clock::time_point> GetDeadline() const;
  bool IsExpired(std::optional<int64_t> clockTicksNSec_ = {}) const;

  // ---- queries ----------------------------------------------------------------------
  std::optional<Span> timeSpan() const { return ts_; }
  std::optional<_ETimeoutResolution> resolution() const { return res_; }
  std::optional<int64_t> clockTicksNS() const { return ns_; }
  std::optional<int64_t> cycleTimes() const { return cc_; }
  std::optional<int64_t> consumedCycleTimes() const { return ccc_; }
  std::optional<int64_t> remainingCycleTimes() const;
  bool isFiniteTimeout() const { return IsFinite(); }
  bool isInfiniteTimeout() const { return IsInfinite(); }
  bool isCyclic() const { return cc_ && *cc_ != 1; }
  bool isInfiniteCyclic() const { return cc_ && *cc_ == 0; }
  std::optional<int64_t> toMSec() const;
  // The span as a wait in whole milliseconds, rounded up: at least 1 for a finite time-out
  // (a span below a millisecond is the shortest wait, never none), 0 for an infinite one.
  std::optional<int64_t> WaitMS() const;
  std::optional<int64_t> toUSec() const;
  std::optional<int64_t> toNSec() const;
  std::optional<double> toSec() const;
  // The span in one unit ("1500 ms"); none for a missing resolution.
  std::optional<std::string> SpanText(std::optional<_ETimeoutResolution> eTimeRes_) const;
  // -1, 0 or 1 of this span against another time-out's.
  int CompareTo(const _Timeout& other) const;

  // ---- changes ----------------------------------------------------------------------
  void IncrementConsumedCycleTimes();
  void ResetConsumedCycleTimes(int64_t consumedCycleTimes_ = 0);
  // Moves the clock reference; with bUpdateTimeSpan_ (nanosecond time-outs only) the
  // elapsed ticks are taken off the span first. Answers the new reference, 0 when refused.
  int64_t UpdateClock(std::optional<int64_t> clockTicksNSec_ = {}, bool bUpdateTimeSpan_ = false);

  // Text form: `tres_` none means the time-out's own resolution.
  std::string ToStringRes(std::optional<_ETimeoutResolution> tres_ = {}, bool bVerbose_ = false) const;
  std::string _ToString() override { return ToStringRes(); }
  void _CleanUp() override;

  // ---- factories (GIL held): a new time-out of the caller, or null after a report ----
  static std::shared_ptr<_Timeout> CreateTimeoutMS(int64_t timeSpanMS_, std::optional<int64_t> clockTicksNSec_ = {});
  static std::shared_ptr<_Timeout> CreateTimeoutUS(int64_t timeSpanUS_, std::optional<int64_t> clockTicksNSec_ = {});
  static std::shared_ptr<_Timeout> CreateTimeoutNS(int64_t timeSpanNS_, std::optional<int64_t> clockTicksNSec_ = {});
  static std::shared_ptr<_Timeout> CreateTimeoutSec(double timeSpanSec_, std::optional<int64_t> clockTicksNSec_ = {});
  static std::shared_ptr<_Timeout> CreateInfiniteTimeout();

  // ---- Python-facing forms (GIL held) ---------------------------------------------------
  // The constructor: evaluates and answers a valid or an invalid (cleaned-up) time-out;
  // errors of the host's arithmetic are raised.
  static std::shared_ptr<_Timeout> FromPy(py::handle timeSpan_, py::handle cycleTimes_, py::handle timeoutRes_,
                                          py::handle clockTicksNSec_);
  // The creation step of every factory: never leaves a host exception of the Exception
  // family (it is printed) and never answers an invalid time-out.
  static std::shared_ptr<_Timeout> CreateStep(py::handle timeSpan_, py::handle cycleTimes_, py::handle timeoutRes_,
                                              py::handle clockTicksNSec_, bool createCyclic_);
  static std::shared_ptr<_Timeout> CreateTimeoutPy(py::handle timeSpan_, _ETimeoutResolution res_,
                                                   py::handle clockTicksNSec_);
  static std::shared_ptr<_Timeout> CreateCyclicTimeoutPy(py::handle timeSpan_, py::handle cycleTimes_,
                                                         py::handle timeoutRes_, py::handle clockTicksNSec_);
  // int: milliseconds; float: seconds; 0: infinite; a time-out: a copy of its span. A
  // positive span below a unit is one tick; a truth value, NaN, a negative span or anything
  // else is refused with a line that says so.
  static std::shared_ptr<_Timeout> TimespanToTimeout(py::handle timeSpan_);
  // The same for the time-out of a join, where infinity and a span longer than the longest
  // wait mean no limit (an infinite time-out, no report); elsewhere they are refused.
  static std::shared_ptr<_Timeout> JoinSpanToTimeout(py::handle timeSpan_);
  // A number read by ReadSpan as a time-out: a refusal reported (none then), 0 infinite;
  // a span too long to hold goes to the creation step, which refuses it.
  static std::shared_ptr<_Timeout> FromSpanRead(py::handle timeSpan_, const SpanRead& r_);
  static bool IsTimeout(py::handle timeout_, bool bThrowx_ = true);
  static bool IsFiniteTimeout(py::handle timeout_, bool bThrowx_ = true);
  static bool IsInfiniteTimeout(py::handle timeout_, bool bThrowx_ = true);
  static _ETimeoutResolution GetBaseResolution() { return _ETimeoutResolution::eTicksPerNSec; }

  std::shared_ptr<_Timeout> Clone(py::handle clockTicksNSec_);
  bool Reconfigure(py::handle timeSpan_, py::handle cycleTimes_, py::handle timeoutRes_, py::handle clockTicksNSec_);
  void SetTimeSpan(py::handle timeSpan_, py::handle clockTicksNSec_);
  // Python text form: `tres_` may be any object; one that is no resolution is reported.
  std::string ToStringPy(py::handle tres_, bool bVerbose_) const;
  // Comparison operators: an operand other than a time-out or a number (nanoseconds).
  // op: 0 ==, 1 !=, 2 <, 3 <=, 4 >, 5 >=
  bool CompareOp(py::handle rhs_, int op) const;

  // A clock argument as the expiry test takes it: an int of 0 or more, else now.
  static int64_t ClockArg(py::handle clockTicksNSec_);
  // The largest span in ticks: the host's longest supported wait.
  static double MaxTicks();

 private:
  struct Record {
    int64_t rns = 0;
    Span ts;
    _ETimeoutResolution res;
    int64_t cc = 0;
    int64_t ns = 0;
  };
  static std::optional<Record> EvaluateParams(py::handle timeSpan_, py::handle cycleTimes_, py::handle timeoutRes_,
                                              py::handle clockTicksNSec_);
  void Store(const Record& r);
  int Compare(py::handle rhs_) const;

  std::optional<int64_t> cc_, ns_;
  std::optional<Span> ts_;
  std::optional<int64_t> ccc_;
  std::optional<_ETimeoutResolution> res_;
  std::optional<int64_t> rns_;
  bool spent_ = false;  // a finite span used up by UpdateClock: expired, not infinite
};

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_ETimeoutResolution)

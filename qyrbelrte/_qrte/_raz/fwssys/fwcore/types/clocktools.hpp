// The runtime's clock and time values: clock tools, time alert, time parts, time delta,
// stopwatch and the key-performance log book.
//
// Ticks are nanoseconds of the monotonic clock. So that a tick still reads like a moment
// since the epoch, the monotonic clock is anchored once to the wall clock when the core
// library is loaded; after that a step of the wall clock never moves a tick. Spans,
// alerts, stopwatches and time-outs all count these ticks; only time stamps shown to
// people (GetTimestamp, the time parts of "now") read the wall clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"

namespace qyr {

struct _ClockTools {
  static constexpr int64_t SEC_PER_HOUR = 3600;
  static constexpr int64_t SEC_PER_DAY = SEC_PER_HOUR * 24;
  static constexpr int64_t USEC_PER_SEC = 1000000;
  static constexpr int64_t USEC_PER_MSEC = 1000;
  static constexpr int64_t MSEC_PER_SEC = 1000;
  static constexpr int64_t TICKS_PER_SECOND = 1000000000;
  static constexpr int64_t TICKS_PER_MSECOND = 1000000;
  static constexpr int64_t TICKS_PER_USECOND = 1000;
  static constexpr int64_t TICKS_PER_NSECOND = 1;

  // Current ticks (monotonic, anchored to the epoch), in the unit named. No lock, no GIL.
  static int64_t GetCurTicksNS() noexcept;
  static int64_t GetCurTicksUS() noexcept;
  static int64_t GetCurTicksMS() noexcept;
  static double GetCurTicksSEC() noexcept;

  // The wall clock in nanoseconds since the epoch: for time stamps only, never for spans.
  static int64_t GetWallTicksNS() noexcept;

  // Conversions between ticks and the steady clock, for waits with a deadline.
  static std::chrono::steady_clock::time_point TicksToSteady(int64_t ticksNS) noexcept;
  static int64_t SteadyToTicks(std::chrono::steady_clock::time_point tp) noexcept;

  // Span conversions: 0 below 0, otherwise the span times the ticks per unit, cut to an
  // integer. Python numbers in, Python int out; raise TypeError for non-numbers.
  static py::object GetTicksMS(py::handle timespanMS_);
  static py::object GetTicksUS(py::handle timespanUS_);
  static py::object GetTicksNS(py::handle timespanNS_);
  static py::object GetTicksSEC(py::handle timespanSec_);

  // Local time of day "HH:MM:SS.mmm" (wall clock). Needs the GIL.
  static std::string GetTimestamp(bool bMS_ = true);
  // A value unique to the call (not a digest of the arguments). Needs the GIL.
  static int64_t GetHash(const py::args& args_);
};

// Answers, each time it is asked, whether a span has passed since it was armed or last
// fired. The first check arms it. Not thread-safe: one owner checks it.
class _TimeAlert {
 public:
  // A span that is not a number is reported and refused: the alert then fires on every
  // check after the arming one, so that no loop waits on it for ever.
  explicit _TimeAlert(py::handle alertTimespanNS_);
  explicit _TimeAlert(int64_t alertTimespanNS_);

  // `curTicksNS`: the reading to test, none for the current clock.
  bool _CheckAlert(std::optional<int64_t> curTicksNS = std::nullopt);

  bool isValid() const { return span_.has_value(); }

 private:
  std::optional<int64_t> ticks_;
  std::optional<int64_t> span_;
};

// Days, hours, minutes, seconds and milliseconds of a span or of a time of day.
// A value object: nothing to release, so destroying one without CleanUp() is not counted.
class _TimeParts : public _AbsSlotsObject {
 public:
  _TimeParts() = default;
  ~_TimeParts() override;

  // From the normalised fields of a span.
  static std::shared_ptr<_TimeParts> FromSpan(int64_t days, int64_t seconds, int64_t microseconds);
  // The current local time of day.
  static std::shared_ptr<_TimeParts> FromNow();
  // The constructor as Python calls it; reports and answers an invalid object on bad input.
  static std::shared_ptr<_TimeParts> FromPy(py::handle timeDelta_, py::handle dateTime_);

  bool isValid() const { return bTD_.has_value(); }
  bool isDateTime() const { return bTD_.has_value() && !*bTD_; }
  bool isTimeDelta() const { return bTD_.has_value() && *bTD_; }
  bool hasParts() const;
  std::optional<int64_t> tpDD() const { return dd_; }
  std::optional<int64_t> tpHH() const { return hh_; }
  std::optional<int64_t> tpMM() const { return mm_; }
  std::optional<int64_t> tpSS() const { return ss_; }
  std::optional<int64_t> tpMS() const { return ms_; }

  // -1, 0 or 1: whether the given parts are smaller, equal or greater, part by part.
  // A part that is not an integer of 0 or more counts as 0.
  int _Compare(std::optional<int64_t> dd_ = {}, std::optional<int64_t> hh_ = {},
               std::optional<int64_t> mm_ = {}, std::optional<int64_t> ss_ = {},
               std::optional<int64_t> ms_ = {}) const;

  std::optional<std::string> ToStringOpt() const;
  std::string _ToString() override { return ToStringOpt().value_or(std::string()); }
  void _CleanUp() override;

 private:
  void Set(bool bTD, int64_t dd, int64_t hh, int64_t mm, int64_t ss, int64_t ms);

  std::optional<int64_t> dd_, hh_, mm_, ss_, ms_;
  std::optional<bool> bTD_;
};

// A signed span of microsecond resolution, normalised as the host's time delta (days,
// seconds 0..86399, microseconds 0..999999; the sign is in the days), with its parts.
// A value object: it never changes after construction except by its clean-up.
class _TimeDelta : public _AbsSlotsObject {
 public:
  struct DSU {
    int64_t days = 0;
    int64_t seconds = 0;
    int64_t microseconds = 0;
  };
  static constexpr int64_t kMaxDays = 999999999;

  _TimeDelta() = default;
  ~_TimeDelta() override;

  // Raise std::overflow_error beyond the host's range (999,999,999 days).
  static std::shared_ptr<_TimeDelta> FromMicroseconds(int64_t us);
  static std::shared_ptr<_TimeDelta> FromTotal(__int128 us);
  // The constructor as Python calls it: reports bad parts and answers an invalid object;
  // errors of the host's time delta (overflow, not-a-number) are raised.
  static std::shared_ptr<_TimeDelta> FromPy(py::handle timeDelta_, py::handle days_, py::handle seconds_,
                                            py::handle microseconds_, py::handle milliseconds_,
                                            py::handle minutes_, py::handle hours_, py::handle weeks_);

  bool isValid() const { return td_.has_value(); }
  std::optional<DSU> dsu() const { return td_; }
  // Totals; none when invalid. totalUS saturates at the 64-bit range (about 106,751 days).
  std::optional<int64_t> totalUS() const;
  std::optional<int64_t> totalMS() const;
  std::optional<double> totalSEC() const;
  std::optional<__int128> totalMicroSec() const;
  std::shared_ptr<_TimeParts> timeParts() const { return tp_; }
  // The host's time delta; none when invalid. Needs the GIL.
  py::object pyTimeDelta() const;

  // Arithmetic: a new time delta, or null when refused (reported unless this is invalid).
  std::shared_ptr<_TimeDelta> Add(py::handle other_);
  std::shared_ptr<_TimeDelta> Sub(py::handle other_);
  std::shared_ptr<_TimeDelta> Neg();
  std::shared_ptr<_TimeDelta> Abs();

  std::optional<std::string> ToStringOpt() const;
  std::string _ToString() override { return ToStringOpt().value_or(std::string()); }
  void _CleanUp() override;

 private:
  void SetValue(const DSU& v);
  bool CheckArithOperation(py::handle other_, bool bIgnoreOther_, std::optional<__int128>* otherUS);
  std::shared_ptr<_TimeDelta> Arith(py::handle other_, int sign);

  std::optional<DSU> td_;
  std::shared_ptr<_TimeParts> tp_;
};

// Measures the span between a start tick and stop ticks, in microseconds. Each stop hands
// out a new time delta that belongs to the caller and stays valid; the stopwatch keeps
// only the number. Not thread-safe: one owner uses it.
class _StopWatch : public _AbsSlotsObject {
 public:
  _StopWatch() = default;  // invalid; use Create() or FromPy()

  // Started at `start` (now when none); stopped at `stop` when given. Invalid when the
  // stop lies before the start (reported).
  static std::shared_ptr<_StopWatch> Create(std::optional<int64_t> start = {}, std::optional<int64_t> stop = {});
  static std::shared_ptr<_StopWatch> FromPy(py::handle usTimeTicksStart_, py::handle usTimeTicksStop_);

  bool isValid() const { return st_.has_value(); }
  std::optional<int64_t> startTimeTicksUS() const { return st_; }
  std::optional<int64_t> stopTimeTicksUS() const { return sp_; }
  // The span of the last successful stop in microseconds; none when there was none.
  std::optional<int64_t> timeDeltaUS() const { return tdUS_; }
  // A new time delta of that span (the caller's), or null.
  std::shared_ptr<_TimeDelta> timeDelta() const;

  // Stops against the start (or, relative, against the previous stop); answers the span
  // in microseconds, or none when refused (reported) or invalid.
  std::optional<int64_t> StopUS(std::optional<int64_t> usTimeTicksStop_ = {}, bool bRelative_ = false);
  std::shared_ptr<_TimeDelta> Stop(std::optional<int64_t> usTimeTicksStop_ = {});
  std::shared_ptr<_TimeDelta> StopRelative(std::optional<int64_t> usTimeTicksStop_ = {});
  bool Restart(std::optional<int64_t> usTimeTicksStart_ = {}, std::optional<int64_t> usTimeTicksStop_ = {});

  // Python forms: a tick that is given but is not an integer is reported.
  py::object StopPy(py::handle usTimeTicksStop_, bool bRelative_);
  bool RestartPy(py::handle usTimeTicksStart_, py::handle usTimeTicksStop_);

  std::optional<std::string> ToStringOpt() const;
  std::string _ToString() override { return ToStringOpt().value_or(std::string()); }
  void _CleanUp() override;

 private:
  std::optional<int64_t> st_, sp_, tdUS_;
};

// Time stamps (microsecond ticks) of named milestones of a run, keyed by members of the
// runtime's enumerations, in the order in which they were first recorded. Each single
// access to the book is atomic; operations as a whole are not.
class _KpiLogBook : public _AbsSlotsObject {
 public:
  _KpiLogBook() = default;
  ~_KpiLogBook() override;

  // The constructor: records `eStartKPI_` at `usTimeTicksStart_` (now when none).
  static std::shared_ptr<_KpiLogBook> Create(py::handle eStartKPI_, py::handle usTimeTicksStart_ = py::none());

  bool isValid() const;
  py::object startKPI() const;
  bool IsAddedKPI(py::handle eKPI_) const;
  // The time stamp now held for the KPI (an int), or none.
  py::object AddKPI(py::handle eKPI_, py::handle usTimeTicksKPI_ = py::none(), bool bForceOverwrite_ = false);
  // The time between the two KPIs (the start KPI when rhs is none), never negative.
  std::shared_ptr<_TimeDelta> GetKpiTimeDelta(py::handle lhsKPI_, py::handle rhsKPI_ = py::none());

  static std::shared_ptr<_KpiLogBook> _CreateStartupKPI(py::handle eStartKPI_);
  static std::shared_ptr<_KpiLogBook> _GetStartupKPI();

  std::string _ToString() override;
  void _CleanUp() override;

  // The class whose members are accepted as KPI ids: `_FwEnum` of the common kinds when
  // that module is there, else the host's plain enumeration root.
  static py::handle KpiRootClass();
  // Whether `obj` is a KPI id (a member of an enumeration derived from KpiRootClass()).
  static bool IsKpiID(py::handle obj);

 private:
  struct Entry {
    pyx::AnyThreadRef key;  // an enumeration member
    int64_t ticks = 0;
  };
  std::optional<int64_t> Lookup(py::handle key) const;
  // A copy of the entries (new references), or none while the book is invalid.
  std::optional<std::vector<std::pair<py::object, int64_t>>> Copy() const;

  mutable std::mutex m_;  // leaf: guards lb_ and sid_, never held while calling Python
  pyx::ForkLock<std::mutex> mFork_{m_, pyx::EForkLock::eFree};
  std::optional<std::vector<Entry>> lb_;
  PyObject* sid_ = nullptr;  // borrowed from lb_
};

}  // namespace qyr

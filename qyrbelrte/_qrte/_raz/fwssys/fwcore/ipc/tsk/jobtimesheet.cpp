#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobtimesheet.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/gracespan.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/appjobcfg.hpp"

namespace qyr {

namespace {

using EC = _EFwErrorCode;
constexpr int64_t kNoPause = -1;
// The class-wide lifecycle-monitor run pause; written at the scope steps, read anywhere.
std::atomic<int64_t> gPause{kNoPause};

constexpr const char* kSharedKinds = "qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkinds";

bool IsText(py::handle v) { return v && PyUnicode_Check(v.ptr()) && PyUnicode_GET_LENGTH(v.ptr()) > 0; }

bool IsFlag(py::handle v) { return v.is_none() || PyBool_Check(v.ptr()); }

bool IsSpanKind(py::handle v) {
  return v.is_none() || PyLong_Check(v.ptr()) || PyFloat_Check(v.ptr()) || pyx::IsInstance<_Timeout>(v, pyx::raising);
}

// A span converted to whole milliseconds; none when the conversion refused it (and
// reported why). The time-out made for it is ended at once.
struct Ms {
  bool ok = false;
  int64_t ms = 0;
  bool infinite = false;
};
Ms ToMs(py::handle span_) {
  // A plain int of milliseconds (the configuration's usual form) converted as a time-out
  // converts it, without making one: 0 is infinite, a positive span below the host's longest
  // wait is itself. Any other value goes through a time-out and its reports.
  if (PyLong_CheckExact(span_.ptr())) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(span_.ptr(), &overflow);
    if (!overflow && v == 0) return {true, 0, true};
    if (!overflow && v > 0 &&
        static_cast<double>(v) * static_cast<double>(_ClockTools::TICKS_PER_MSECOND) < _Timeout::MaxTicks())
      return {true, static_cast<int64_t>(v), false};
  }
  std::shared_ptr<_Timeout> t = _Timeout::TimespanToTimeout(span_);
  if (!t) return {};
  Ms r{true, t->toMSec().value_or(0), t->isInfiniteTimeout()};
  t->CleanUp();
  return r;
}

bool IsDeInject(py::handle cmd_) {
  pyx::Import(kSharedKinds);
  return pyx::IsInstance(cmd_, pyx::EnumClass<_EDepInjCmd>()) &&
         depinj::IsDeInject(static_cast<_EDepInjCmd>(pyx::EnumValueClamped(cmd_)));
}

}  // namespace

// ---- fields -----------------------------------------------------------------------------

_JobTimeSheet::Values _JobTimeSheet::Get() const {
  std::lock_guard<pyx::BriefLock> g(m_);
  return v_;
}

py::object _JobTimeSheet::GetRef(const pyx::AnyThreadRef& r) const {
  std::lock_guard<pyx::BriefLock> g(m_);
  return r.get();
}

void _JobTimeSheet::SetRef(pyx::AnyThreadRef& r, py::object v) {
  py::object old;
  std::lock_guard<pyx::BriefLock> g(m_);
  old = r.exchange(std::move(v));
}

bool _JobTimeSheet::isValid() const { return Get().bR.has_value(); }
std::optional<bool> _JobTimeSheet::isLcFailureReportPermissionEnabled() const { return Get().bP; }
std::optional<int64_t> _JobTimeSheet::runPhaseFreqMS() const { return Get().rf; }
std::optional<int64_t> _JobTimeSheet::runPhaseMaxProcTimeMS() const { return Get().mp; }
std::optional<int64_t> _JobTimeSheet::cyclicCeaseTimespanMS() const { return Get().cf; }
std::optional<int64_t> _JobTimeSheet::_rmp() const { return Get().rmp; }
std::optional<int64_t> _JobTimeSheet::_rmp2() const { return Get().rmp2; }
std::optional<bool> _JobTimeSheet::_bR() const { return Get().bR; }
std::optional<bool> _JobTimeSheet::_bS() const { return Get().bS; }
py::object _JobTimeSheet::uniqueName() const { return GetRef(un_); }

void _JobTimeSheet::SetLcFailureReportPermission(py::handle bEnabled_) {
  if (!isValid() || !PyBool_Check(bEnabled_.ptr())) return;
  const bool on = bEnabled_.ptr() == Py_True;
  Change([&](Values& v) { v.bP = on; });
}

py::object _JobTimeSheet::args() {
  py::object a = GetRef(a_);
  if (!a.is_none()) return a;
  a = py::tuple();
  SetRef(a_, a);
  return a;
}

py::object _JobTimeSheet::kwargs() {
  py::object k = GetRef(k_);
  if (!k.is_none()) return k;
  k = py::dict();
  SetRef(k_, k);
  return k;
}

void _JobTimeSheet::_SetStartArgs(py::tuple args_, py::dict kwargs_) {
  SetRef(a_, std::move(args_));
  SetRef(k_, py::reinterpret_steal<py::object>(PyDict_Copy(kwargs_.ptr())));
}

void _JobTimeSheet::SetSpan(std::optional<int64_t> Values::*field_, py::handle timespanMS_) {
  if (!isValid()) return;
  Ms c = ToMs(timespanMS_);
  if (!c.ok) return;
  Change([&](Values& v) { v.*field_ = c.ms; });
}

void _JobTimeSheet::SetRunPhaseFreqMS(py::handle t_) { SetSpan(&Values::rf, t_); }
void _JobTimeSheet::SetRunPhaseMaxProcTimeMS(py::handle t_) { SetSpan(&Values::mp, t_); }
void _JobTimeSheet::SetCyclicCeaseTimespanMS(py::handle t_) { SetSpan(&Values::cf, t_); }

void _JobTimeSheet::_UpdateUniqueName(py::handle uniqueName_) {
  if (!isValid()) return;
  if (IsText(uniqueName_)) SetRef(un_, py::reinterpret_borrow<py::object>(uniqueName_));
  if (Get().bR.value_or(false)) _CheckForReCalculation();
}

std::optional<int64_t> _JobTimeSheet::_revisedPerLcMonCycleTotalProcTimespanMS() const {
  Values v = Get();
  if (!v.bR || !v.rmp2 || !v.rf) return std::nullopt;
  return *v.rmp2 + *v.rf;
}

// ---- class-wide pause and revision ------------------------------------------------------

std::optional<int64_t> _JobTimeSheet::_GetLcMonitorCyclicRunPauseTimespanMS() {
  int64_t p = gPause.load(std::memory_order_acquire);
  if (p == kNoPause) return std::nullopt;
  return p;
}

int64_t _JobTimeSheet::_GetLcMonCyclicRunPauseTimespanMS() {
  return _GetLcMonitorCyclicRunPauseTimespanMS().value_or(_DEFAULT_LC_MONITOR_CYCLIC_RUN_PAUSE_TIMESPAN_MS);
}

bool _JobTimeSheet::_ClsDepInjection(py::handle dinjCmd_, py::handle runPauseTimespanMS_) {
  if (IsDeInject(dinjCmd_)) {
    gPause.store(kNoPause, std::memory_order_release);
    return true;
  }
  if (_GetLcMonitorCyclicRunPauseTimespanMS()) {
    gPause.store(kNoPause, std::memory_order_release);
    return false;
  }
  // A truth value is no span.
  py::handle p = runPauseTimespanMS_;
  if (!p || !PyLong_Check(p.ptr()) || PyBool_Check(p.ptr())) return false;
  int overflow = 0;
  long long ms = PyLong_AsLongLongAndOverflow(p.ptr(), &overflow);
  if (ms == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow != 0 || ms <= 0) return false;
  gPause.store(ms, std::memory_order_release);
  return true;
}

int64_t _JobTimeSheet::_GetDeviatedTimespan(int64_t timespan_) {
  if (timespan_ <= 0) return 0;
  // floor(t * factor / 100) without the product, which could leave 64 bits.
  int64_t d = timespan_ / 100 * _PROC_TIMESPAN_DEVIATION_FACTOR + timespan_ % 100 * _PROC_TIMESPAN_DEVIATION_FACTOR / 100;
  if (d < _PROC_TIMESPAN_DEVIATION_MIN_THRESHOLD) d = _PROC_TIMESPAN_DEVIATION_MIN_THRESHOLD;
  return timespan_ > INT64_MAX - d ? INT64_MAX : timespan_ + d;
}

void _JobTimeSheet::_RecalculateRevisedAttributes() {
  const int64_t pause = _GetLcMonCyclicRunPauseTimespanMS();
  Change([&](Values& v) {
    const int64_t mp = v.mp.value_or(0);
    if (mp <= 0) {
      v.rmp2 = 0;
      return;
    }
    // As many whole cycles as fit into one monitor pause, unless one cycle alone is longer.
    const int64_t total = (mp - _PROC_TIMESPAN_DEVIATION_MIN_THRESHOLD > pause) ? mp : mp * (pause / mp);
    v.rmp2 = _GetDeviatedTimespan(total);
  });
}

void _JobTimeSheet::_CheckForReCalculation() {
  if (!Get().bR.value_or(false)) return;
  std::optional<int64_t> pause = _GetLcMonitorCyclicRunPauseTimespanMS();
  if (!pause) return;
  Change([](Values& v) { v.bR = false; });
  if (*pause != _DEFAULT_LC_MONITOR_CYCLIC_RUN_PAUSE_TIMESPAN_MS) _RecalculateRevisedAttributes();
}

// ---- construction, clone, clean-up ------------------------------------------------------

std::shared_ptr<_JobTimeSheet> _JobTimeSheet::Create(const Args& a_) {
  auto c = std::make_shared<_JobTimeSheet>();
  if (!a_.cloneBy_.is_none()) {
    if (!pyx::IsInstance<_JobTimeSheet>(a_.cloneBy_, pyx::raising)) {
      report::Fatal(EC::VFE_00187);
    } else {
      auto src = a_.cloneBy_.cast<std::shared_ptr<_JobTimeSheet>>();
      if (!src->isValid()) {
        report::Fatal(EC::VFE_00188);
      } else {
        c->CopyFrom(*src);
        return c;
      }
    }
  }
  // The default name is one text for every card (a clone takes its source's).
  static pyx::OnceObject dflt;
  py::object name = IsText(a_.uniqueName_)
                        ? a_.uniqueName_
                        : py::reinterpret_borrow<py::object>(dflt.Get([] { return py::object(py::str(kClassName)); }));
  c->Build(a_, std::move(name));
  return c;
}

void _JobTimeSheet::CopyFrom(_JobTimeSheet& src_) {
  src_._CheckForReCalculation();
  // The start arguments are shared with the source, not copied. The source read in one
  // hold, the copy filled in one (never both locks at once); what it held before is
  // dropped after its lock.
  py::object a, k, un;
  Values v;
  {
    std::lock_guard<pyx::BriefLock> g(src_.m_);
    a = src_.a_.get();
    k = src_.k_.get();
    un = src_.un_.get();
    v = src_.v_;
  }
  {
    std::lock_guard<pyx::BriefLock> g(m_);
    a = a_.exchange(std::move(a));
    k = k_.exchange(std::move(k));
    un = un_.exchange(std::move(un));
    v_ = v;
  }
  gChanges.fetch_add(1, std::memory_order_acq_rel);
}

void _JobTimeSheet::Build(const Args& a_, py::object name_) {
  py::object period = a_.runPhaseFreqMS_, maxProc = a_.runPhaseMPTMS_, cease = a_.cceaseFreqMS_;
  if (pyx::Truth(a_.bLcMonitor_)) {
    if (!_GetLcMonitorCyclicRunPauseTimespanMS()) {
      report::Fatal(EC::VFE_00189);
      return;
    }
    if (period.is_none()) period = py::int_(_GetLcMonCyclicRunPauseTimespanMS());
    if (maxProc.is_none()) maxProc = py::int_(_LC_MONITOR_CYCLIC_MAX_PROC_TIMESPAN_MS);
    if (cease.is_none()) cease = py::int_(_DEFAULT_CEASE_CYCLE_TIMESPAN_MS);
  } else if (!a_.xtPrfExt_.is_none()) {
    // The configuration's record reached once for both reads (each asked as before where a
    // class changed).
    const appjobcfg::Direct cfg(a_.xtPrfExt_);
    if (period.is_none()) period = cfg.Value(appjobcfg::V::kRunFreqMS);
    if (maxProc.is_none()) maxProc = cfg.Value(appjobcfg::V::kMaxProcMS);
  }
  if (!IsFlag(a_.bStrictTiming_) || !IsFlag(a_.bFRPermission_)) {
    report::Fatal(EC::VFE_00190);
    return;
  }
  // A maximum taken from monitor mode or the task configuration is met by its conversion.
  if (!IsSpanKind(period) || !IsSpanKind(a_.runPhaseMPTMS_) || !IsSpanKind(cease)) {
    report::Fatal(EC::VFE_00191);
    return;
  }
  SetRef(un_, std::move(name_));

  // Each span in whole ms, its default when none was given; a refusal is reported and ends
  // the construction with what was set so far.
  auto span = [](const py::object& given, int64_t dflt, EC code, bool refuseInfinite) -> std::optional<int64_t> {
    if (given.is_none()) return dflt;
    Ms c = ToMs(given);
    if (c.ok && !(refuseInfinite && c.infinite)) return c.ms;
    report::Fatal(code);
    return std::nullopt;
  };
  std::optional<int64_t> rf = span(period, _DEFAULT_CYCLIC_RUN_PAUSE_TIMESPAN_MS, EC::VFE_00192, false);
  if (!rf) return;
  Change([&](Values& v) { v.rf = rf; });
  std::optional<int64_t> mp = span(maxProc, *rf, EC::VFE_00193, true);
  if (!mp) return;
  Change([&](Values& v) { v.mp = mp; });
  std::optional<int64_t> cf = span(cease, _DEFAULT_CEASE_CYCLE_TIMESPAN_MS, EC::VFE_00194, true);
  if (!cf) return;
  const bool bS = a_.bStrictTiming_.is_none() ? _bDEFAULT_STRICT_TIMING : a_.bStrictTiming_.ptr() == Py_True;
  const bool bP =
      a_.bFRPermission_.is_none() ? _bDEFAULT_LC_FAILURE_REPORT_PERMISSION : a_.bFRPermission_.ptr() == Py_True;
  Change([&](Values& v) {
    v.cf = cf;
    v.bS = bS;
    v.bP = bP;
    v.rmp = _GetDeviatedTimespan(*mp);
  });
  _RecalculateRevisedAttributes();
  const bool pending = !_GetLcMonitorCyclicRunPauseTimespanMS().has_value();
  Change([&](Values& v) { v.bR = pending; });
}

std::shared_ptr<_JobTimeSheet> _JobTimeSheet::_Clone() {
  if (!isValid()) return nullptr;
  auto c = std::make_shared<_JobTimeSheet>();
  c->CopyFrom(*this);
  if (c->isValid()) return c;
  c->CleanUp();
  return nullptr;
}

void _JobTimeSheet::_CleanUp() {
  if (!isValid()) return;
  SetRef(a_, py::none());
  SetRef(k_, py::none());
  SetRef(un_, py::none());
  Change([](Values& v) { v = Values{}; });
}

}  // namespace qyr

/*
 * Binds the clock, time delta, stopwatch and KPI types to Python as the module `clocktools`. Most
 * entries forward straight to the C++ methods; arguments that may be None or of several types come
 * in as plain Python objects and are sorted out by the C++ side or by the helpers here. The
 * helpers turn comparison parts into optional integers and work out microsecond totals in Python
 * integers, so that large deltas do not overflow.
 */
#include <pybind11/stl.h>

#include <limits>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/clocktools.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

namespace {

using namespace qyr;

// A part of a comparison: an integer of 0 or more keeps its value, anything else is 0.
std::optional<int64_t> ComparePart(py::handle o) {
  // A bool passes this check too, as Python's bool derives from int: True counts as 1.
  if (!PyLong_Check(o.ptr())) return std::nullopt;
  int overflow = 0;
  // A result of -1 has three meanings: a real -1, a number out of range (then `overflow` is set
  // and no exception is pending), or a failure with an exception. The next lines tell them apart.
  long long v = PyLong_AsLongLongAndOverflow(o.ptr(), &overflow);
  // The exception is cleared because the function answers with an empty optional; left pending, it
  // would surface in some later, unrelated Python call.
  if (v == -1 && PyErr_Occurred()) { PyErr_Clear(); return std::nullopt; }
  // A number too large for 64 bits, such as 2**70, is held at the maximum, so it still compares as
  // very large instead of counting as absent.
  if (overflow > 0) return std::numeric_limits<int64_t>::max();
  // Negative numbers give an empty optional whether or not they fit: -1 and -2**70 end alike.
  if (overflow < 0 || v < 0) return std::nullopt;
  return v;
}

// The exact microsecond total as a Python int (beyond 64 bits as well).
py::object TotalUSPy(const _TimeDelta& td) {
  // An empty result means the delta holds no value; it becomes None, which TotalUSPer passes on
  // undivided.
  auto d = td.dsu();
  if (!d) return py::none();
  // The parts become Python integers before any multiplication. Python's largest timedelta,
  // 999999999 days, is about 8.64e19 microseconds, above the 64-bit limit of about 9.22e18. As a
  // small case, 1 day, 2 seconds and 3 microseconds give (86400 + 2) * 1000000 + 3 = 86402000003.
  py::int_ days(d->days), secs(d->seconds), us(d->microseconds);
  py::object r = (days * py::int_(_ClockTools::SEC_PER_DAY) + secs) * py::int_(_ClockTools::USEC_PER_SEC) + us;
  return r;
}

// The microsecond total divided by `unit` with the host's `div` (true or floor
// division); None when the delta has no value.
py::object TotalUSPer(const _TimeDelta& td, binaryfunc div, int64_t unit) {
  py::object us = TotalUSPy(td);
  if (us.is_none()) return us;
  // `div` is a C API number function returning a new reference, or null with an exception set. The
  // reference is taken over below without another increment; the temporary divisor lives until the
  // call is over.
  PyObject* r = div(us.ptr(), py::int_(unit).ptr());
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}

}  // namespace

// The body runs when Python first imports the module. The strings in py::arg are the keyword names
// Python callers write, so renaming one changes the interface. Classes with a shared_ptr holder
// let C++ and Python own the same object together.
PYBIND11_MODULE(clocktools, m) {
  // Must come before the classes: pybind11 refuses a class whose base is not registered yet, and
  // `_AbsSlotsObject` is used as a base below without being bound in this module.
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkindsplus"});

  // ---- _ClockTools
  py::class_<_ClockTools> ct(m, "_ClockTools");
  // The constants are copied into Python attributes at import, so assigning to one from Python
  // does not reach the C++ value. The class gets no py::init, so Python can use its static
  // functions but cannot construct it.
  ct.attr("SEC_PER_HOUR") = _ClockTools::SEC_PER_HOUR;
  ct.attr("SEC_PER_DAY") = _ClockTools::SEC_PER_DAY;
  ct.attr("USEC_PER_SEC") = _ClockTools::USEC_PER_SEC;
  ct.attr("USEC_PER_MSEC") = _ClockTools::USEC_PER_MSEC;
  ct.attr("MSEC_PER_SEC") = _ClockTools::MSEC_PER_SEC;
  ct.attr("TICKS_PER_SECOND") = _ClockTools::TICKS_PER_SECOND;
  ct.attr("TICKS_PER_MSECOND") = _ClockTools::TICKS_PER_MSECOND;
  ct.attr("TICKS_PER_USECOND") = _ClockTools::TICKS_PER_USECOND;
  ct.attr("TICKS_PER_NSECOND") = _ClockTools::TICKS_PER_NSECOND;
  // GetHash takes py::args, so any number of positional values arrives as one tuple; the other
  // functions have fixed parameters.
  ct.def_static("GetCurTicksNS", &_ClockTools::GetCurTicksNS)
      .def_static("GetCurTicksUS", &_ClockTools::GetCurTicksUS)
      .def_static("GetCurTicksMS", &_ClockTools::GetCurTicksMS)
      .def_static("GetCurTicksSEC", &_ClockTools::GetCurTicksSEC)
      .def_static("GetWallTicksNS", &_ClockTools::GetWallTicksNS)
      .def_static("GetTicksMS", &_ClockTools::GetTicksMS, py::arg("timespanMS_"))
      .def_static("GetTicksUS", &_ClockTools::GetTicksUS, py::arg("timespanUS_"))
      .def_static("GetTicksNS", &_ClockTools::GetTicksNS, py::arg("timespanNS_"))
      .def_static("GetTicksSEC", &_ClockTools::GetTicksSEC, py::arg("timespanSec_"))
      .def_static("GetTimestamp", &_ClockTools::GetTimestamp, py::arg("bMS_") = true)
      .def_static("GetHash", [](py::args args_) { return _ClockTools::GetHash(args_); });

  // ---- _TimeAlert
  py::class_<_TimeAlert, std::shared_ptr<_TimeAlert>>(m, "_TimeAlert")
      .def(py::init([](py::object alertTimespanNS_) { return std::make_shared<_TimeAlert>(py::handle(alertTimespanNS_)); }),
           py::arg("alertTimespanNS_"))
      .def("_CheckAlert", &_TimeAlert::_CheckAlert, py::kw_only(), py::arg("curTicksNS_") = py::none());

  // ---- _TimeParts
  py::class_<_TimeParts, _AbsSlotsObject, std::shared_ptr<_TimeParts>>(m, "_TimeParts")
      .def(py::init([](py::object timeDelta_, py::object dateTime_) { return _TimeParts::FromPy(timeDelta_, dateTime_); }),
           py::arg("timeDelta_") = py::none(), py::arg("dateTime_") = py::none())
      .def_property_readonly("isValid", &_TimeParts::isValid)
      .def_property_readonly("isDateTime", &_TimeParts::isDateTime)
      .def_property_readonly("isTimeDelta", &_TimeParts::isTimeDelta)
      .def_property_readonly("hasParts", &_TimeParts::hasParts)
      .def_property_readonly("tpDD", &_TimeParts::tpDD)
      .def_property_readonly("tpHH", &_TimeParts::tpHH)
      .def_property_readonly("tpMM", &_TimeParts::tpMM)
      .def_property_readonly("tpSS", &_TimeParts::tpSS)
      .def_property_readonly("tpMS", &_TimeParts::tpMS)
      .def("_Compare",
           [](const _TimeParts& self, py::object dd_, py::object hh_, py::object mm_, py::object ss_, py::object ms_) {
             // An omitted part arrives as None and becomes an empty optional, as does any value
             // that is not an integer; a wrong type therefore raises nothing here.
             return self._Compare(ComparePart(dd_), ComparePart(hh_), ComparePart(mm_), ComparePart(ss_),
                                  ComparePart(ms_));
           },
           py::arg("dd_") = py::none(), py::arg("hh_") = py::none(), py::arg("mm_") = py::none(),
           py::arg("ss_") = py::none(), py::arg("ms_") = py::none())
      .def("_ToString", &_TimeParts::ToStringOpt)
      .def("_CleanUp", &_TimeParts::_CleanUp);

  // ---- _TimeDelta
  py::class_<_TimeDelta, _AbsSlotsObject, std::shared_ptr<_TimeDelta>>(m, "_TimeDelta")
      .def(py::init([](py::object timeDelta_, py::object days_, py::object seconds_, py::object microseconds_,
                       py::object milliseconds_, py::object minutes_, py::object hours_, py::object weeks_) {
             // All parameters are py::object, so pybind11 does no number conversion of its own and
             // FromPy sees the very values the caller passed, None included. For a factory that
             // returns a null pointer, pybind11 raises a TypeError.
             return _TimeDelta::FromPy(timeDelta_, days_, seconds_, microseconds_, milliseconds_, minutes_, hours_,
                                       weeks_);
           }),
           py::arg("timeDelta_") = py::none(), py::arg("days_") = 0, py::arg("seconds_") = 0,
           py::arg("microseconds_") = 0, py::arg("milliseconds_") = 0, py::arg("minutes_") = 0,
           py::arg("hours_") = 0, py::arg("weeks_") = 0)
      .def("__add__", [](_TimeDelta& self, py::object other_) { return self.Add(other_); }, py::arg("other_"))
      .def("__sub__", [](_TimeDelta& self, py::object other_) { return self.Sub(other_); }, py::arg("other_"))
      .def("__neg__", &_TimeDelta::Neg)
      .def("__abs__", &_TimeDelta::Abs)
      .def_property_readonly("isValid", &_TimeDelta::isValid)
      .def_property_readonly("totalSEC",
                             [](const _TimeDelta& self) {
                               // True division keeps the fraction: 1500000 microseconds are 1.5
                               // seconds, as a Python float.
                               return TotalUSPer(self, PyNumber_TrueDivide, _ClockTools::USEC_PER_SEC);
                             })
      .def_property_readonly("totalMS",
                             [](const _TimeDelta& self) {
                               // Floor division yields an integer rounded towards minus infinity:
                               // 1999 microseconds give 1, and -1 microsecond gives -1, not 0.
                               return TotalUSPer(self, PyNumber_FloorDivide, _ClockTools::USEC_PER_MSEC);
                             })
      .def_property_readonly("totalUS", [](const _TimeDelta& self) { return TotalUSPy(self); })
      .def_property_readonly("timeParts", &_TimeDelta::timeParts)
      .def_property_readonly("pyTimeDelta", &_TimeDelta::pyTimeDelta)
      .def("_ToString", &_TimeDelta::ToStringOpt)
      .def("_CleanUp", &_TimeDelta::_CleanUp);

  // ---- _StopWatch
  py::class_<_StopWatch, _AbsSlotsObject, std::shared_ptr<_StopWatch>>(m, "_StopWatch")
      .def(py::init([](py::object usTimeTicksStart_, py::object usTimeTicksStop_) {
             // Omitted ticks reach FromPy as None. `Stop` and `StopRelative` below share StopPy
             // and differ only in the flag they pass.
             return _StopWatch::FromPy(usTimeTicksStart_, usTimeTicksStop_);
           }),
           py::arg("usTimeTicksStart_") = py::none(), py::arg("usTimeTicksStop_") = py::none())
      .def_property_readonly("isValid", &_StopWatch::isValid)
      .def_property_readonly("startTimeTicksUS", &_StopWatch::startTimeTicksUS)
      .def_property_readonly("stopTimeTicksUS", &_StopWatch::stopTimeTicksUS)
      .def_property_readonly("timeDelta", &_StopWatch::timeDelta)
      .def("Stop", [](_StopWatch& self, py::object usTimeTicksStop_) { return self.StopPy(usTimeTicksStop_, false); },
           py::arg("usTimeTicksStop_") = py::none())
      .def("StopRelative",
           [](_StopWatch& self, py::object usTimeTicksStop_) { return self.StopPy(usTimeTicksStop_, true); },
           py::arg("usTimeTicksStop_") = py::none())
      .def("Restart",
           [](_StopWatch& self, py::object usTimeTicksStart_, py::object usTimeTicksStop_) {
             // Works on the existing object, so Python references to this stopwatch see the
             // restarted times.
             return self.RestartPy(usTimeTicksStart_, usTimeTicksStop_);
           },
           py::arg("usTimeTicksStart_") = py::none(), py::arg("usTimeTicksStop_") = py::none())
      .def("_ToString", &_StopWatch::ToStringOpt)
      .def("_CleanUp", &_StopWatch::_CleanUp);

  // ---- _KpiLogBook
  py::class_<_KpiLogBook, _AbsSlotsObject, std::shared_ptr<_KpiLogBook>>(m, "_KpiLogBook")
      .def(py::init([](py::object eStartKPI_, py::object usTimeTicksStart_) {
             // The start KPI has no default, unlike the ticks, so leaving it out is a TypeError
             // raised by pybind11 before Create is reached.
             return _KpiLogBook::Create(eStartKPI_, usTimeTicksStart_);
           }),
           py::arg("eStartKPI_"), py::arg("usTimeTicksStart_") = py::none())
      .def_property_readonly("isValid", &_KpiLogBook::isValid)
      .def_property_readonly("startKPI", &_KpiLogBook::startKPI)
      .def("IsAddedKPI", [](const _KpiLogBook& self, py::object eKPI_) { return self.IsAddedKPI(eKPI_); },
           py::arg("eKPI_"))
      .def("AddKPI",
           [](_KpiLogBook& self, py::object eKPI_, py::object usTimeTicksKPI_, py::object bForceOverwrite_) {
             // The flag comes in as a plain object and is reduced to a bool here, so pybind11's
             // own bool conversion does not decide which values are accepted.
             return self.AddKPI(eKPI_, usTimeTicksKPI_, pyx::Truth(bForceOverwrite_));
           },
           py::arg("eKPI_"), py::arg("usTimeTicksKPI_") = py::none(), py::arg("bForceOverwrite_") = false)
      .def("GetKpiTimeDelta",
           [](_KpiLogBook& self, py::object lhsKPI_, py::object rhsKPI_) { return self.GetKpiTimeDelta(lhsKPI_, rhsKPI_); },
           py::arg("lhsKPI_"), py::arg("rhsKPI_") = py::none())
      .def_static("_CreateStartupKPI", [](py::object eStartKPI_) { return _KpiLogBook::_CreateStartupKPI(eStartKPI_); },
                  py::arg("eStartKPI_"))
      .def_static("_GetStartupKPI", &_KpiLogBook::_GetStartupKPI)
      .def("_ToString", &_KpiLogBook::_ToString)
      .def("_CleanUp", &_KpiLogBook::_CleanUp);
}

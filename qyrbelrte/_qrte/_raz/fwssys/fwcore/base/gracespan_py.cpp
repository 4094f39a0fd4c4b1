/*
 * Binds the C++ class _Timeout and its resolution enum to a Python module. At import the enum is
 * built and published first, then _Timeout::MaxTicks runs, and the class is bound last: static
 * factories and predicates, the constructor, comparisons, read-only properties and the methods
 * that act on an instance. Most lambdas take plain py::object arguments and pass them on
 * unconverted, so pybind11 does not turn a value away by its type before the C++ code sees it. An
 * instance is held by a shared_ptr, which lets Python and C++ own it together.
 */
#include <pybind11/stl.h>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/gracespan.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

// An exception that leaves this body reaches Python as an ImportError, so a step that throws keeps
// the module from loading.
PYBIND11_MODULE(gracespan, m) {
  using R = _ETimeoutResolution;
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkindsplus", "fwssys.fwcore.base.clocktools"});

  py::object res = pyx::MakeListedEnum<_ETimeoutResolution_Members>(py::module_::import("enum").attr("Enum"),
                                                                   "_ETimeoutResolution", m.attr("__name__").cast<std::string>());
  // Published under the same name the enum was built with: pickle finds a class by its module and
  // name, so the two have to agree.
  m.attr("_ETimeoutResolution") = res;
  _Timeout::MaxTicks();  // the class constant is fixed when the class is defined

  // An empty pointer becomes None; otherwise the Python object shares ownership of the instance
  // with the pointer. Clone is bound through it.
  auto opt = [](const std::shared_ptr<_Timeout>& t) -> py::object { return t ? py::cast(t) : py::none(); };

  // pybind11 looks up the base _AbsSlotsObject in this statement and throws if it is not
  // registered yet, so whatever binds the base has to be loaded earlier.
  py::class_<_Timeout, _AbsSlotsObject, std::shared_ptr<_Timeout>> cls(m, "_Timeout");
  cls.def_static("TimespanToTimeout", [](py::object timeSpan_) { return _Timeout::TimespanToTimeout(timeSpan_); },
                 py::arg("timeSpan_"))
      .def_static("CreateInfiniteTimeout", &_Timeout::CreateInfiniteTimeout)
      .def_static("CreateTimeout",
                  [](py::object timeSpan_, py::object timeoutRes_, py::object clockTicksNSec_) {
                    // The second argument is a fixed Python 1 and the last a fixed false; a Python
                    // caller of CreateTimeout can change neither.
                    return _Timeout::CreateStep(timeSpan_, py::int_(1), timeoutRes_, clockTicksNSec_, false);
                  },
                  py::arg("timeSpan_"), py::arg("timeoutRes_") = py::none(), py::arg("clockTicksNSec_") = py::none())
      .def_static("CreateTimeoutMS",
                  [](py::object s, py::object c) { return _Timeout::CreateTimeoutPy(s, R::eTicksPerMSec, c); },
                  py::arg("timeSpanMS_"), py::arg("clockTicksNSec_") = py::none())
      .def_static("CreateTimeoutUS",
                  [](py::object s, py::object c) { return _Timeout::CreateTimeoutPy(s, R::eTicksPerUSec, c); },
                  py::arg("timeSpanUS_"), py::arg("clockTicksNSec_") = py::none())
      .def_static("CreateTimeoutNS",
                  [](py::object s, py::object c) { return _Timeout::CreateTimeoutPy(s, R::eTicksPerNSec, c); },
                  py::arg("timeSpanNS_"), py::arg("clockTicksNSec_") = py::none())
      .def_static("CreateTimeoutSec",
                  [](py::object s, py::object c) { return _Timeout::CreateTimeoutPy(s, R::eTicksPerSec, c); },
                  py::arg("timeSpanSec_"), py::arg("clockTicksNSec_") = py::none())
      .def_static("CreateCyclicTimeout",
                  [](py::object s, py::object n, py::object r, py::object c) {
                    // The default count differs from the constructor's: CreateCyclicTimeout(x)
                    // passes 0 for cycleTimes_, while _Timeout(x) passes 1. Changing either
                    // default changes what callers get who leave the argument out.
                    return _Timeout::CreateCyclicTimeoutPy(s, n, r, c);
                  },
                  py::arg("timeSpan_"), py::arg("cycleTimes_") = 0, py::arg("timeoutRes_") = py::none(),
                  py::arg("clockTicksNSec_") = py::none());
  struct Unit {
    const char* factory = nullptr;
    const char* spanArg = nullptr;
    R res;
  };
  // The four factories differ in name, span keyword and resolution alone. CreateCyclicTimeoutMS(5)
  // ends up as CreateCyclicTimeoutPy(5, 0, the eTicksPerMSec member, None).
  for (const Unit& u : {Unit{"CreateCyclicTimeoutMS", "timeSpanMS_", R::eTicksPerMSec},
                        Unit{"CreateCyclicTimeoutUS", "timeSpanUS_", R::eTicksPerUSec},
                        Unit{"CreateCyclicTimeoutNS", "timeSpanNS_", R::eTicksPerNSec},
                        Unit{"CreateCyclicTimeoutSec", "timeSpanSec_", R::eTicksPerSec}}) {
    // Copied out of the row because the lambda is called long after the loop's temporary list is
    // gone; a captured reference to u would dangle.
    R r = u.res;
    cls.def_static(u.factory,
                   [r](py::object s, py::object n, py::object c) {
                     // CreateCyclicTimeoutPy is given the resolution as a Python object, as in
                     // CreateCyclicTimeout above, so the C++ value is turned into its enum member
                     // at the call. CreateTimeoutPy takes the C++ value directly.
                     return _Timeout::CreateCyclicTimeoutPy(s, n, pyx::EnumObject<R>(r), c);
                   },
                   py::arg(u.spanArg), py::arg("cycleTimes_") = 0, py::arg("clockTicksNSec_") = py::none());
  }
  // The predicates accept any Python object, so something that is not a _Timeout still reaches the
  // C++ check instead of failing in argument conversion. bThrowx_ is true unless the caller says
  // otherwise.
  cls.def_static("GetBaseResolution", &_Timeout::GetBaseResolution)
      .def_static("IsFiniteTimeout", [](py::object t, bool b) { return _Timeout::IsFiniteTimeout(t, b); },
                  py::arg("timeout_"), py::arg("bThrowx_") = true)
      .def_static("IsInfiniteTimeout", [](py::object t, bool b) { return _Timeout::IsInfiniteTimeout(t, b); },
                  py::arg("timeout_"), py::arg("bThrowx_") = true)
      .def_static("IsTimeout", [](py::object t, bool b) { return _Timeout::IsTimeout(t, b); }, py::arg("timeout_"),
                  py::arg("bThrowx_") = true);

  // The constructor is a factory: pybind11 stores what FromPy returns as the new instance, and
  // would raise a TypeError for a null pointer instead of creating an object.
  cls.def(py::init([](py::object timeSpan_, py::object cycleTimes_, py::object timeoutRes_, py::object clockTicksNSec_) {
            return _Timeout::FromPy(timeSpan_, cycleTimes_, timeoutRes_, clockTicksNSec_);
          }),
          py::arg("timeSpan_"), py::arg("cycleTimes_") = 1, py::arg("timeoutRes_") = py::none(),
          py::arg("clockTicksNSec_") = py::none());

  // The position in this list is the operator code CompareOp receives, so the order is a contract
  // with it: a < b arrives as code 2. These are not CPython's own codes, where less-than is 0 and
  // equality is 2. Since __eq__ is bound and __hash__ is not, pybind11 sets __hash__ to None and
  // instances cannot be dictionary keys.
  const char* ops[] = {"__eq__", "__ne__", "__lt__", "__le__", "__gt__", "__ge__"};
  for (int i = 0; i < 6; ++i) {
    cls.def(ops[i], [i](const _Timeout& self, py::object rhs_) { return self.CompareOp(rhs_, i); }, py::arg("rhs_"));
  }

  // A timeout that has no span answers None here. Among the text properties further down, toString
  // uses the instance's own resolution, while the others force the unit in their name.
  cls.def_property_readonly("timeSpan",
                            [](const _Timeout& t) -> py::object {
                              auto s = t.timeSpan();
                              return s ? s->ToPy() : py::none();
                            })
      .def_property_readonly("resolution", &_Timeout::resolution)
      .def_property_readonly("clockTicksNS", &_Timeout::clockTicksNS)
      .def_property_readonly("cycleTimes", &_Timeout::cycleTimes)
      .def_property_readonly("consumedCycleTimes", &_Timeout::consumedCycleTimes)
      .def_property_readonly("remainingCycleTimes", &_Timeout::remainingCycleTimes)
      .def_property_readonly("toMSec", &_Timeout::toMSec)
      .def_property_readonly("toUSec", &_Timeout::toUSec)
      .def_property_readonly("toNSec", &_Timeout::toNSec)
      .def_property_readonly("toSec", &_Timeout::toSec)
      .def_property_readonly("toString", [](const _Timeout& t) { return t.SpanText(t.resolution()); })
      .def_property_readonly("toStringMS", [](const _Timeout& t) { return t.SpanText(R::eTicksPerMSec); })
      .def_property_readonly("toStringUS", [](const _Timeout& t) { return t.SpanText(R::eTicksPerUSec); })
      .def_property_readonly("toStringNS", [](const _Timeout& t) { return t.SpanText(R::eTicksPerNSec); })
      .def_property_readonly("toStringSec", [](const _Timeout& t) { return t.SpanText(R::eTicksPerSec); })
      .def_property_readonly("isFiniteTimeout", &_Timeout::isFiniteTimeout)
      .def_property_readonly("isInfiniteTimeout", &_Timeout::isInfiniteTimeout)
      .def_property_readonly("isCyclic", &_Timeout::isCyclic)
      .def_property_readonly("isInfiniteCyclic", &_Timeout::isInfiniteCyclic);

  // ClockArg turns the optional clock argument into what the C++ methods take. IsNotExpired is the
  // plain negation of IsExpired, so for one given clock value the two always disagree. _ToString
  // and ToString share one implementation, whereas __str__ goes through ToStringRes.
  cls.def("IsExpired", [](const _Timeout& t, py::object c) { return t.IsExpired(_Timeout::ClockArg(c)); },
          py::arg("clockTicksNSec_") = py::none())
      .def("IsNotExpired", [](const _Timeout& t, py::object c) { return !t.IsExpired(_Timeout::ClockArg(c)); },
           py::arg("clockTicksNSec_") = py::none())
      .def("IncrementConsumedCycleTimes", &_Timeout::IncrementConsumedCycleTimes)
      .def("ResetConsumedCycleTimes", &_Timeout::ResetConsumedCycleTimes, py::arg("consumedCycleTimes_") = 0)
      .def("UpdateClock",
           [](_Timeout& t, py::object c, bool u) { return t.UpdateClock(_Timeout::ClockArg(c), u); },
           py::arg("clockTicksNSec_") = py::none(), py::arg("bUpdateTimeSpan_") = false)
      .def("SetTimeSpan", [](_Timeout& t, py::object s, py::object c) { t.SetTimeSpan(s, c); }, py::arg("timeSpan_"),
           py::arg("clockTicksNSec_") = py::none())
      .def("Clone", [opt](_Timeout& t, py::object c) { return opt(t.Clone(c)); }, py::arg("clockTicksNSec_") = py::none())
      .def("Reconfigure",
           [](_Timeout& t, py::object s, py::object n, py::object r, py::object c) { return t.Reconfigure(s, n, r, c); },
           py::arg("timeSpan_"), py::arg("cycleTimes_") = py::none(), py::arg("timeoutRes_") = py::none(),
           py::arg("clockTicksNSec_") = py::none())
      .def("_ToString", [](const _Timeout& t, py::object r, bool v) { return t.ToStringPy(r, v); },
           py::arg("tres_") = py::none(), py::arg("bVerbose_") = false)
      .def("ToString", [](const _Timeout& t, py::object r, bool v) { return t.ToStringPy(r, v); },
           py::arg("tres_") = py::none(), py::arg("bVerbose_") = false)
      .def("__str__", [](const _Timeout& t) { return t.ToStringRes(); })
      .def("_CleanUp", &_Timeout::_CleanUp);
}

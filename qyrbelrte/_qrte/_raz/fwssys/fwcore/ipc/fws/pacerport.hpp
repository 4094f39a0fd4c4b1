// The run loop's external message step of an application runnable (`_AppJobPacer`, whose
// class the application tasks define), called C++ to C++ where the guide's callback is the
// pacer's own bound `_ProcessExternalMsg`, and the pacer's class the task manager makes one
// by. The application tasks fill this when the core library loads; the step unfilled, or for
// any other callback, no answer: the caller calls through Python. Need the GIL.
#pragma once

#include <optional>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::pacerport {

// `fn_`: the function of the bound method the guide holds, `rbl_` the runnable it is bound to.
using ExternalMsgStep = std::optional<py::object> (*)(PyObject* fn_, PyObject* rbl_, py::handle msg_, py::handle cb_);

void Fill(ExternalMsgStep step_);

// The pacer's class as its module holds it now, which the task manager calls when it makes a
// pacer for a task with a queue; filled by the same file when the core library loads.
using ClassNow = py::object (*)();
void FillClass(ClassNow cls_);

namespace detail {
extern ExternalMsgStep gStep;
extern ClassNow gClass;
}

inline std::optional<py::object> OwnExternalMsgStep(PyObject* fn_, PyObject* rbl_, py::handle msg_, py::handle cb_) {
  ExternalMsgStep f = detail::gStep;
  return f ? f(fn_, rbl_, msg_, cb_) : std::nullopt;
}

// Raises an import error while unfilled (only while the library's static objects are made).
py::object PacerClass();

}  // namespace qyr::pacerport

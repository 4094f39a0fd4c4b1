// The start-method policy, in the form the start-method utilities need so far: the
// runtime's start-method ids (valued as the front end's public ids) and the policy's
// queries of the host's process facility, with the ids it has seen booked for its text
// form. It only observes the host; it never sets a start method.
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::spawnmoderule {

py::object _GetSystemDefaultStartMethodID();
py::list _GetDefinedStartMethdsNameList();
py::object _MapStartMethodToID(py::handle smName_);
py::object _GetCurrentStartMethodID();
bool _IsCurrentStartMethod(py::handle smID_);
py::object _ToString();

// Called once by the binding with the enumeration it made.
void SetIdClass(py::handle cls_);

}  // namespace qyr::spawnmoderule

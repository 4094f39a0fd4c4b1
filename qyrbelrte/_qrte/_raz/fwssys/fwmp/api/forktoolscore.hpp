// The start-method utilities behind the API gate's eight start-method requests: a thin,
// stateless layer that guards each question (multiprocessing enabled, framework available,
// argument type), converts between the front end's public start-method ids and the
// runtime's by value, and takes the answer from the start-method policy. The policy and
// the API entry are reached by attribute at each use.
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::forktoolscore {

bool IsFWAvailable();
// The API entry's answer in C++ (filled by the entry's file when the core library loads):
// the entry stands above the child processes. Unfilled, the entry is asked by name.
void FillFwAvailable(bool (*query_)());
bool _MPIsCurrentStartMethod(py::handle smID_);
py::object _MPGetSystemDefaultStartMethodID();
bool _MPIsValidStartMethodName(py::handle smName_);
py::object _MPGetDefinedStartMethdsNameList();
py::object _MPGetCurrentStartMethodID();
py::object _MPGetCurrentStartMethodName();
py::object _MPMapStartMethodToID(py::handle smName_);
py::object _MPCurrentStartMethodAsString();

}  // namespace qyr::forktoolscore

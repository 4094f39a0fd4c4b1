// The child-process exception `_PxsException` (a host exception class) and its child-side
// and parent-side variants: a message, a code, a reason and its class, recorded within a
// byte budget so that the serialised exception fits a result token. The fields live in
// the instance dictionary under the host's private names and travel with the host's own
// serialisation of exceptions.
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::forkfaultcarrier {

// The constructor's work on `self_`: fields none, the fill within the budget (`maxXPS_`,
// else the class-wide one), then the host exception with the class name as its argument.
// What the serialiser raises for the reason passes on.
void ExceptionInit(py::handle self_, py::handle msg_, py::handle code_, py::handle xcp_, py::handle maxXPS_);

// Fills `self_` (an instance already made) anew as the constructor does, but a reason that
// the serialiser refuses goes as one too large does: its text (with its notes, where the
// child's traceback is) fitted, and its class, or the nearest built-in class among its
// bases where the class itself cannot be serialised. What the child hands back, so that
// the failure's kind is not lost.
void RefillCrossing(py::handle self_, py::handle msg_, py::handle code_, py::handle xcp_, py::handle maxXPS_);

// The text form: class name without its first character, code ("-" for none) and message,
// then the reason's class and the reason when there is one.
py::str ToText(py::handle self_);

// The serialised exception, or none when it cannot be serialised.
py::object Serialize(py::handle self_);

}  // namespace qyr::forkfaultcarrier

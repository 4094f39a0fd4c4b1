// The host's error for a C++ exception caught where a call comes back to the host: one
// translation, each place that makes one naming its way (the classes and texts it raises).
#pragma once
#ifndef QYR_PYX_PYXCAUGHT_HPP
#define QYR_PYX_PYXCAUGHT_HPP

#include <cstdint>

namespace qyr::pyx {

// Where the exception was caught, which decides what is raised for it.
enum class CaughtWay : uint8_t {
  kModuleGetattr,  // a module's `__getattr__` (SetModuleGetattr): a standard one a SystemError
  kBoundFunction,  // what a bound function's dispatcher let out: a standard one a SystemError
  kDirectCall,     // a direct operation of the gate: the standard ones as the binding maps them;
                   // one that is no standard exception passes on
};

// What was caught.
enum class CaughtKind : uint8_t {
  kHost,             // the host's error (error_already_set), restored
  kBinding,          // one of the binding's exceptions, which names its own class
  kNoMemory,         // std::bad_alloc
  kOutOfRange,       // std::out_of_range
  kOverflow,         // std::overflow_error
  kInvalidArgument,  // std::invalid_argument
  kStandard,         // any other std::exception
  kUnknown,          // anything else
};

// In a handler: sets the host's error for the exception being handled, as `way_` has it, and
// answers its kind. A thread's forced unwind is thrown on, as is, for kDirectCall, an
// exception that is no std::exception. Needs the GIL.
CaughtKind SetCaughtError(CaughtWay way_);

}  // namespace qyr::pyx

#endif  // QYR_PYX_PYXCAUGHT_HPP

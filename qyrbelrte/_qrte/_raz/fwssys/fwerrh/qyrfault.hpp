// Exception tree (least form): the exception kinds, the abstract root, the implementation
// root, the main runtime exception and the wrapper of a caught host exception. The
// classes are real exception classes of the host, made at module load, whose operations
// are the C++ functions of this module; they keep their data as attributes of the
// exception object.
#pragma once

#include <cstdint>
#include <string_view>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr {

enum class _EQyrXcpType : int32_t {
  eVSystemExitException = 10,
  eDieException = 11,
  eJournalFault = 12,
  eInternalErrorException = 13,
  eXTaskException = 40,
  eXTaskDieException = 41,
  eBaseException = 100,
  eBaseExceptionAssertionErrorr = 101,
  eBaseExceptionAttributeError = 102,
  eBaseExceptionNameError = 103,
  eBaseExceptionOSError = 104,
  eBaseExceptionPermissionError = 105,
  eBaseExceptionSyntaxError = 106,
  eBaseExceptionSystemError = 107,
  eBaseExceptionSystemExit = 108,
  eBaseExceptionTypeError = 109,
  eBaseExceptionFileNotFoundError = 110,
  eBaseExceptionKeyboardInterrupt = 111,
  eBaseExceptionVSystemExit = 112,
};

namespace qyrfault {

// The member's name ("eDieException"), "" for a value that is no member.
const char* KindName(_EQyrXcpType k);
// The member's name without its leading "e", or without "eBaseException" for the wrapped
// host kinds above eBaseException.
std::string CompactName(_EQyrXcpType k);

// The classes, importing the module on first use (GIL held).
py::object _QyrXcpRootBase();
py::object _QyrXcpRootImpl();
py::object _QyrFault();
py::object _QyrBaseException();

// _QyrBaseException(baseXcp_, tb_=tb_, taskID_=taskID_); may raise as the class does.
py::object WrapHostException(py::handle baseXcp_, py::handle tb_, py::handle taskID_);

// The class-wide release mode of _QyrFault (true until the logging deputy sets it).
bool IsReleaseMode();
void SetReleaseMode(bool bRelMode_);

// Raises the host's SystemExit(msg_) (throws py::error_already_set) unless release mode.
void _RaiseSystemExit(std::string_view msg_);

// Attaches a C++ method to a class of the tree. pyx::DefMethod would chain the function
// onto an inherited pybind11 function of the same name (as its sibling overload), so the
// base class's version would answer; the name first gets a slot of its own.
template <class F, class... Extra>
void DefOwnMethod(py::handle cls, const char* name, F&& f, const Extra&... extra) {
  py::setattr(cls, name, py::none());
  pyx::DefMethod(cls, name, std::forward<F>(f), extra...);
}

// Attaches a C++ constructor body as `__init__`. pybind11 treats every function named
// "__init__" as the constructor of one of its own instances (and reads the object as
// one), so the function carries another name and is only stored under `__init__`.
template <class F, class... Extra>
void DefInit(py::handle cls, F&& f, const Extra&... extra) {
  py::cpp_function fn(std::forward<F>(f), py::name("_init"), py::is_method(cls), extra...);
  py::setattr(cls, "__init__", fn);
}

// For the binding: the classes it made.
void RegisterClasses(py::handle rootBase, py::handle rootImpl, py::handle fault, py::handle baseXcp);

}  // namespace qyrfault
}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_EQyrXcpType)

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

// For the binding: the classes it made.
void RegisterClasses(py::handle rootBase, py::handle rootImpl, py::handle fault, py::handle baseXcp);

}  // namespace qyrfault
}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_EQyrXcpType)

// Argument and type checks. Checks never raise on their own: with bThrowx_ set they
// report the violation through journalface, and they answer a neutral value (false,
// none, -1). Exceptions of the host (a comparison that cannot be made, a report that
// raises) pass to the caller as py::error_already_set.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr {

struct _GeneralTools {
  static std::string _TypeName(py::handle obj_);
  // class_: one class, or a list or tuple of classes.
  static bool _IsInstance(py::handle obj_, py::handle class_, bool bThrowx_ = true);
  static py::object _GetAttribute(py::handle obj_, py::handle attrname_, bool bThrowx_ = true);
  static int64_t _GetNumAttributes(py::handle obj_, py::handle attrNames_, bool bThrowx_ = true);
  static bool _CheckRange(py::handle value_, py::handle minrange_, py::handle maxrange_, bool bThrowx_ = true);
  static bool _CheckMinRange(py::handle value_, py::handle minrange_, bool bThrowx_ = true);
  static bool _CheckMaxRange(py::handle value_, py::handle maxrange_, bool bThrowx_ = true);
  // An empty path stands for the working directory.
  static bool _MkDir(py::handle dirPath_, bool ignoreExists_ = true, bool bThrowx_ = true);
  // The log file path for filePath_ (none or a directory: a default name made now).
  static py::object _GetLogFilePath(py::handle filePath_ = py::none());
  static int64_t _GetIndex(py::handle alist_, py::handle item_);
  // 0 for anything but a non-empty dict or list.
  static int64_t _GetMaxLen(py::handle sequence_);
  static bool _IsNonEmptyString(py::handle obj_, bool bStripBefore_ = true, bool bThrowx_ = false);
  static bool _IsIdentifier(py::handle str_, bool bThrowx_ = false);
  static bool _ToBool(py::handle str_, bool bThrowx_ = false);
  static py::object _DeCapialize(py::handle str_, bool bThrowx_ = false);
  static py::object _ReplaceSubstring(py::handle astr_, py::handle substrOld_, py::handle substrNew_,
                                      py::handle count_ = py::int_(1));

  // Additions for C++ callers.
  // type(obj_).__name__ as the Python object (a str for every ordinary class).
  static py::object _TypeNameObj(py::handle obj_);
  // The default log file name for a clock reading taken now:
  // "qyrbel_log__HH_MM_SS_mmm.txt", local time, milliseconds truncated.
  static py::str _DefaultLogFileName();
  // `_GetLogFilePath`, and whether its file name is the default one made now (the caller
  // named no file of its own).
  static std::pair<py::object, bool> LogFilePlan(py::handle filePath_);
  // A name beside `path_` for a default name that is taken: its stem, "_", 16 random
  // hexadecimal digits (the kernel's random source), ".txt".
  static py::object OtherLogFilePath(py::handle path_);
};

}  // namespace qyr

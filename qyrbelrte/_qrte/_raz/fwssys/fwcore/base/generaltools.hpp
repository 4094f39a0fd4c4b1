// Argument and type checks. Checks never raise on their own: with bThrowx_ set they
// report the violation, and they answer a neutral value (false, none, -1).
#pragma once

#include <cstdint>
#include <string>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr {

struct _GeneralTools {
  static std::string _TypeName(py::handle obj_);
  // class_: one class, or a list or tuple of classes.
  static bool _IsInstance(py::handle obj_, py::handle class_, bool bThrowx_ = true);
  static py::object _GetAttribute(py::handle obj_, py::handle attrname_, bool bThrowx_ = true);
  static int64_t _GetNumAttributes(py::handle obj_, py::handle attrNames_, bool bThrowx_ = true);
  static bool _CheckRange(py::handle val_, py::handle minVal_, py::handle maxVal_, bool bThrowx_ = true);
  static bool _CheckMinRange(py::handle val_, py::handle minVal_, bool bThrowx_ = true);
  static bool _CheckMaxRange(py::handle val_, py::handle maxVal_, bool bThrowx_ = true);
  static bool _MkDir(py::handle dirPath_, bool ignoreExists_ = true, bool bThrowx_ = true);
  static py::object _GetLogFilePath(py::handle filePath_ = py::none());
  static int64_t _GetIndex(py::handle alist_, py::handle item_);
  static int64_t _GetMaxLen(py::handle sequence_);
  static bool _IsNonEmptyString(py::handle obj_, bool bStripBefore_ = true, bool bThrowx_ = false);
  static bool _IsIdentifier(py::handle str_, bool bThrowx_ = false);
  static bool _ToBool(py::handle str_, bool bThrowx_ = false);
  static py::object _DeCapialize(py::handle str_, bool bThrowx_ = false);
  static py::object _ReplaceSubstring(py::handle astr_, py::handle substrOld_, py::handle substrNew_,
                                      py::handle count_ = py::int_(1));
};

}  // namespace qyr

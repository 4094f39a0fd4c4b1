/*
 * Answers checks on Python objects with plain values, without reporting a violation. Errors are
 * treated in two ways: the instance check and the directory creation turn a Python error into
 * false, while a comparison that fails in the range checks passes its exception to the caller.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/generaltools.hpp"

// Least form of the checks (no reports yet); the full checks replace it.
namespace qyr {

std::string _GeneralTools::_TypeName(py::handle obj_) {
  return py::str(py::type::handle_of(obj_).attr("__name__")).cast<std::string>();
}

bool _GeneralTools::_IsInstance(py::handle obj_, py::handle class_, bool) {
  if (py::isinstance<py::list>(class_)) class_ = py::tuple(py::reinterpret_borrow<py::list>(class_)).release();
  int r = PyObject_IsInstance(obj_.ptr(), class_.ptr());
  // The error must be cleared, or it would stay pending and surface in some later, unrelated
  // Python call.
  if (r < 0) { PyErr_Clear(); return false; }
  return r == 1;
}

py::object _GeneralTools::_GetAttribute(py::handle obj_, py::handle attrname_, bool) {
  if (obj_.is_none() || !py::isinstance<py::str>(attrname_)) return py::none();
  // An attribute that is missing, whose getter raises, or whose value is none gives the same
  // answer.
  return py::getattr(obj_, attrname_, py::none());
}

int64_t _GeneralTools::_GetNumAttributes(py::handle, py::handle, bool) { return -1; }

bool _GeneralTools::_CheckRange(py::handle v, py::handle lo, py::handle hi, bool) {
  // Both bounds belong to the range: with 5 and 10, the values 5 and 10 pass and 11 fails.
  return !(v < lo) && !(v > hi);
}
bool _GeneralTools::_CheckMinRange(py::handle v, py::handle lo, bool) { return !(v < lo); }
bool _GeneralTools::_CheckMaxRange(py::handle v, py::handle hi, bool) { return !(v > hi); }

bool _GeneralTools::_MkDir(py::handle dirPath_, bool, bool) {
  if (!py::isinstance<py::str>(dirPath_)) return false;
  // An empty path needs no directory and counts as success; `makedirs` would raise on it.
  if (py::str(dirPath_).cast<std::string>().empty()) return true;
  try {
    py::module_::import("os").attr("makedirs")(dirPath_, py::arg("exist_ok") = true);
    return true;
  } catch (const py::error_already_set&) {
    return false;
  }
}

py::object _GeneralTools::_GetLogFilePath(py::handle) { return py::none(); }
int64_t _GeneralTools::_GetIndex(py::handle, py::handle) { return -1; }
int64_t _GeneralTools::_GetMaxLen(py::handle) { return 0; }
bool _GeneralTools::_IsNonEmptyString(py::handle obj_, bool, bool) {
  return py::isinstance<py::str>(obj_) && !py::str(obj_).attr("strip")().cast<std::string>().empty();
}
bool _GeneralTools::_IsIdentifier(py::handle, bool) { return false; }
bool _GeneralTools::_ToBool(py::handle, bool) { return false; }
py::object _GeneralTools::_DeCapialize(py::handle, bool) { return py::none(); }
py::object _GeneralTools::_ReplaceSubstring(py::handle, py::handle, py::handle, py::handle) { return py::none(); }

}  // namespace qyr

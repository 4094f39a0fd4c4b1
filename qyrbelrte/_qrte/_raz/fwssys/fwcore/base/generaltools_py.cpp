/*
 * Publishes the static checks to Python as functions of a single class that is put together at
 * module start. Each function hands its arguments on to `_GeneralTools`, with switches reduced to
 * a bool first, and converts the result back. The argument names and defaults given here are the
 * ones Python callers get, since those of the C++ declarations are not visible to them; changing
 * one changes the Python interface.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/generaltools.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

namespace {
// Switches take any value; only its truth value counts.
bool T(const py::object& h) { return qyr::pyx::Truth(h); }
}  // namespace

PYBIND11_MODULE(generaltools, m) {
  const std::string modName = m.attr("__name__").cast<std::string>();
  using GT = _GeneralTools;
  pyx::ImportModules({"os", "datetime"});
  pyx::ImportRuntime({"fwssys.fwcore.logging.journalface", "fwssys.fwerrh.corefaultnumbers", "fwtdb.corewordingvault"});

  // No data at all: a plain class with empty slots and static operations only.
  py::dict ns;
  // With empty slots an instance would have no dictionary, so nothing can be stored on one.
  ns["__slots__"] = py::tuple();
  ns["__doc__"] = "Static argument and type checks and small utilities.";
  py::object cls = pyx::MakeClass("_GeneralTools", py::make_tuple(py::module_::import("builtins").attr("object")),
                                  modName, ns);

  pyx::DefStatic(cls, "_TypeName", [](O obj_) { return GT::_TypeNameObj(obj_); }, py::arg("obj_"));
  // The class argument stays an untyped object, so a single class, a list or a tuple gets through
  // to the check, which sorts them out.
  pyx::DefStatic(cls, "_IsInstance", [](O obj_, O class_, O bThrowx_) { return GT::_IsInstance(obj_, class_, T(bThrowx_)); },
                 py::arg("obj_"), py::arg("class_"), py::arg("bThrowx_") = true);
  // A default is kept as a Python object and runs through `T` like a passed value, so 0 or none
  // given for a switch works as false.
  pyx::DefStatic(cls, "_GetAttribute",
                 [](O obj_, O attrname_, O bThrowx_) { return GT::_GetAttribute(obj_, attrname_, T(bThrowx_)); },
                 py::arg("obj_"), py::arg("attrname_"), py::arg("bThrowx_") = true);
  pyx::DefStatic(cls, "_GetNumAttributes",
                 [](O obj_, O attrNames_, O bThrowx_) { return GT::_GetNumAttributes(obj_, attrNames_, T(bThrowx_)); },
                 py::arg("obj_"), py::arg("attrNames_"), py::arg("bThrowx_") = true);
  // The keywords are `value_`, `minrange_` and `maxrange_`, not the parameter names of the C++
  // declaration, so a Python call by keyword depends on this spelling. The two one-sided checks
  // below use the same words.
  pyx::DefStatic(cls, "_CheckRange",
                 [](O value_, O minrange_, O maxrange_, O bThrowx_) {
                   return GT::_CheckRange(value_, minrange_, maxrange_, T(bThrowx_));
                 },
                 py::arg("value_"), py::arg("minrange_"), py::arg("maxrange_"), py::arg("bThrowx_") = true);
  pyx::DefStatic(cls, "_CheckMinRange",
                 [](O value_, O minrange_, O bThrowx_) { return GT::_CheckMinRange(value_, minrange_, T(bThrowx_)); },
                 py::arg("value_"), py::arg("minrange_"), py::arg("bThrowx_") = true);
  pyx::DefStatic(cls, "_CheckMaxRange",
                 [](O value_, O maxrange_, O bThrowx_) { return GT::_CheckMaxRange(value_, maxrange_, T(bThrowx_)); },
                 py::arg("value_"), py::arg("maxrange_"), py::arg("bThrowx_") = true);
  pyx::DefStatic(cls, "_MkDir",
                 [](O dirPath_, O ignoreExists_, O bThrowx_) {
                   return GT::_MkDir(dirPath_, T(ignoreExists_), T(bThrowx_));
                 },
                 py::arg("dirPath_"), py::arg("ignoreExists_") = true, py::arg("bThrowx_") = true);
  pyx::DefStatic(cls, "_GetLogFilePath", [](O filePath_) { return GT::_GetLogFilePath(filePath_); },
                 py::arg("filePath_") = py::none());
  pyx::DefStatic(cls, "_GetIndex", [](O alist_, O item_) { return GT::_GetIndex(alist_, item_); }, py::arg("alist_"),
                 py::arg("item_"));
  pyx::DefStatic(cls, "_GetMaxLen", [](O sequence_) { return GT::_GetMaxLen(sequence_); }, py::arg("sequence_"));
  // From here on the report switch is false by default, while the checks above have it true: these
  // functions serve as questions whose negative answer is ordinary.
  pyx::DefStatic(cls, "_IsNonEmptyString",
                 [](O obj_, O bStripBefore_, O bThrowx_) {
                   return GT::_IsNonEmptyString(obj_, T(bStripBefore_), T(bThrowx_));
                 },
                 py::arg("obj_"), py::arg("bStripBefore_") = true, py::arg("bThrowx_") = false);
  pyx::DefStatic(cls, "_IsIdentifier", [](O str_, O bThrowx_) { return GT::_IsIdentifier(str_, T(bThrowx_)); },
                 py::arg("str_"), py::arg("bThrowx_") = false);
  pyx::DefStatic(cls, "_ToBool", [](O str_, O bThrowx_) { return GT::_ToBool(str_, T(bThrowx_)); }, py::arg("str_"),
                 py::arg("bThrowx_") = false);
  pyx::DefStatic(cls, "_DeCapialize", [](O str_, O bThrowx_) { return GT::_DeCapialize(str_, T(bThrowx_)); },
                 py::arg("str_"), py::arg("bThrowx_") = false);
  // `count_` is a number and not a switch, so it must not go through `T`, which would reduce 3 to
  // true.
  pyx::DefStatic(cls, "_ReplaceSubstring",
                 [](O astr_, O substrOld_, O substrNew_, O count_) {
                   return GT::_ReplaceSubstring(astr_, substrOld_, substrNew_, count_);
                 },
                 py::arg("astr_"), py::arg("substrOld_"), py::arg("substrNew_"), py::arg("count_") = 1);

  // The class is attached last, so the module shows it only once its functions are in place, and
  // from then on the module's reference keeps it alive.
  m.attr("_GeneralTools") = cls;
}

/*
 * Tests, sets and clears bits on Python integers and IntFlag members, and splits an integer into
 * its single bits. The _EBitMask methods pass their operands through type checks first; tests then
 * go through SharesBits and changes through Combine. An operand of the wrong type ends the call
 * with false or None. Changes build a new result and leave the caller's mask as it was, so the
 * returned object has to be used.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/generaltools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus_detail.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr {

using namespace sharedkindsplus_detail;

// ---- bit-mask helpers ------------------------------------------------------------------

namespace {

// Set under the GIL at first use and never released (no static-local guard: the look-up
// calls Python, which may switch threads).
py::handle IntFlagType() {
  static PyObject* t = nullptr;
  if (!t) t = py::object(pyx::ImportAttr("enum", "IntFlag")).release().ptr();
  return t;
}

bool IsFlagValue(py::handle o, bool report) { return _GeneralTools::_IsInstance(o, IntFlagType(), report); }
bool IsIntValue(py::handle o, bool report) { return _GeneralTools::_IsInstance(o, IntType(), report); }

// The flags as a list: only a list counts as several flags.
py::list FlagsAsList(py::handle flags) {
  // The caller's list is borrowed, not copied; anything else, a tuple included, becomes the one
  // element of a new list.
  if (_GeneralTools::_IsInstance(flags, ListType(), false)) return py::reinterpret_borrow<py::list>(flags);
  py::list one;
  one.append(flags);
  return one;
}

// (a AND b) != 0 for two integer objects.
bool SharesBits(py::handle a, py::handle b) {
  // On overflow the conversion returns -1 with no exception set, so -1 alone is no error. One
  // common bit is enough: mask 4 against flag 6 gives 4, hence true, while a zero flag shares
  // nothing and gives false.
  int oa = 0, ob = 0;
  long long x = PyLong_AsLongLongAndOverflow(a.ptr(), &oa);
  if (x == -1 && PyErr_Occurred()) throw py::error_already_set();
  long long y = PyLong_AsLongLongAndOverflow(b.ptr(), &ob);
  if (y == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (oa == 0 && ob == 0) return (x & y) != 0;
  // Wider than 64 bits: Python's own AND takes over, on plain integers so that no enumeration
  // operator runs.
  py::object r = py::reinterpret_steal<py::object>(PyNumber_And(AsInt(a).ptr(), AsInt(b).ptr()));
  if (!r) throw py::error_already_set();
  return PyObject_IsTrue(r.ptr()) == 1;
}

// Exact types are compared, so a plain integer never matches an enumeration member of equal value.
bool SameType(py::handle a, py::handle b) { return Py_TYPE(a.ptr()) == Py_TYPE(b.ptr()); }

// result OR flag, or result AND NOT flag; the left operand keeps its type.
py::object Combine(py::handle result, py::handle flag, bool add) {
  // Inverting the plain integer gives the full complement, whatever the enumeration does for its
  // own members: removing 2 from 7 computes 7 AND -3, which is 5.
  py::object f = AsInt(flag);
  PyObject* r = nullptr;
  if (add) {
    r = PyNumber_Or(result.ptr(), f.ptr());
  } else {
    py::object inv = py::reinterpret_steal<py::object>(PyNumber_Invert(f.ptr()));
    if (!inv) throw py::error_already_set();
    r = PyNumber_And(result.ptr(), inv.ptr());
  }
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}

// A flag refused midway returns None and drops the changes gathered so far. An empty list returns
// the mask object itself.
py::object ChangeEnumFlags(py::handle mask, py::handle flags, bool check, bool add) {
  if (!IsFlagValue(mask, true)) return py::none();
  py::object result = py::reinterpret_borrow<py::object>(mask);
  for (auto flag : FlagsAsList(flags)) {
    if (!IsFlagValue(flag, true)) return py::none();
    if (check && !SameType(flag, mask)) {
      report::TwinFatal(add ? _EFwErrorCode::FE_00425 : _EFwErrorCode::FE_00426);
      return py::none();
    }
    result = Combine(result, flag, add);
  }
  return result;
}

// No type match is asked for here; the mask, as left operand, decides the result's type.
py::object ChangeIntFlags(py::handle mask, py::handle flags, bool add) {
  if (!IsIntValue(mask, true)) return py::none();
  py::object result = py::reinterpret_borrow<py::object>(mask);
  for (auto flag : FlagsAsList(flags)) {
    if (!IsIntValue(flag, true)) return py::none();
    result = Combine(result, flag, add);
  }
  return result;
}

}  // namespace

bool _EBitMask::IsEnumBitFlagSet(py::handle eBitMask_, py::handle eBitFlags_, bool bCheckTypeMatch_, bool bAny_) {
  if (!IsFlagValue(eBitMask_, true)) return false;
  for (auto flag : FlagsAsList(eBitFlags_)) {
    if (bCheckTypeMatch_ && !SameType(flag, eBitMask_)) {
      report::TwinFatal(_EFwErrorCode::FE_00424);
      return false;
    }
    if (!IsFlagValue(flag, true)) return false;
    // With mask 5 and flags [1, 2], the any mode returns true at 1, leaving 2 unchecked, and the
    // all mode returns false at 2.
    bool set = SharesBits(eBitMask_, flag);
    if (bAny_ && set) return true;
    if (!bAny_ && !set) return false;
  }
  // Reached when no flag settled the answer: an empty list is true in all mode and false in any
  // mode.
  return !bAny_;
}

bool _EBitMask::IsAnyEnumBitFlagSet(py::handle eBitMask_, py::handle eBitFlags_, bool bCheckTypeMatch_) {
  return IsEnumBitFlagSet(eBitMask_, eBitFlags_, bCheckTypeMatch_, true);
}

bool _EBitMask::IsIntegerBitFlagSet(py::handle iBitMask_, py::handle iBitFlags_) {
  if (!IsIntValue(iBitMask_, true)) return false;
  for (auto flag : FlagsAsList(iBitFlags_)) {
    if (!IsIntValue(flag, true)) return false;
    if (!SharesBits(iBitMask_, flag)) return false;
  }
  // An empty flag list also ends here, as true.
  return true;
}

py::object _EBitMask::AddEnumBitFlag(py::handle eBitMask_, py::handle eBitFlags_, bool bCheckTypeMatch_) {
  return ChangeEnumFlags(eBitMask_, eBitFlags_, bCheckTypeMatch_, true);
}

py::object _EBitMask::RemoveEnumBitFlag(py::handle eBitMask_, py::handle eBitFlags_, bool bCheckTypeMatch_) {
  return ChangeEnumFlags(eBitMask_, eBitFlags_, bCheckTypeMatch_, false);
}

py::object _EBitMask::AddIntegerBitFlag(py::handle iBitMask_, py::handle iBitFlags_) {
  return ChangeIntFlags(iBitMask_, iBitFlags_, true);
}

py::object _EBitMask::RemoveIntegerBitFlag(py::handle iBitMask_, py::handle iBitFlags_) {
  return ChangeIntFlags(iBitMask_, iBitFlags_, false);
}

py::object _EBitMask::GetIntegerBitFlagsList(py::handle iBitMask_) {
  py::list kinds;
  kinds.append(IntType());
  kinds.append(IntFlagType());
  if (!_GeneralTools::_IsInstance(iBitMask_, kinds, true)) return py::none();
  // The plain integer makes the list hold plain integers, lowest bit first: 10 gives [2, 8], and 0
  // gives an empty list.
  py::object v = AsInt(iBitMask_);
  py::list out;
  int64_t bitLen = pyx::Attr(v, "bit_length"_n)().cast<int64_t>();
  int overflow = 0;
  long long small = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
  if (overflow == 0) {
    for (int64_t i = 0; i < bitLen; ++i) {
      if ((small >> i) & 1LL) out.append(py::int_(1LL << i));
    }
    return out;
  }
  // Here the value exceeds 64 bits, so each single bit is built as a Python integer, which a C++
  // shift could not hold.
  for (int64_t i = 0; i < bitLen; ++i) {
    py::object b = py::int_(1) << py::int_(i);
    if (py::bool_(b & v)) out.append(b);
  }
  return out;
}

}  // namespace qyr

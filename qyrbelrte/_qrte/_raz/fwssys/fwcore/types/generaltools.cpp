/*
 * Helpers over Python objects for type and range checks, attributes, directories, log file paths
 * and strings; they call into the interpreter, so the caller must hold the GIL. Many take
 * bThrowx_: on a failed check the wording is fetched by key, filled by Fmt and passed with an
 * error code to BadUse or Fatal, which call the journalface function found at that moment. Unless
 * that report raises, the helper then returns its neutral answer (false, none or -1). Errors
 * raised by the host operations themselves mostly pass through as py::error_already_set, whatever
 * the flag. The code keeps no state of its own between calls.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/generaltools.hpp"

#include <sys/random.h>

#include <climits>
#include <cstdio>
#include <utility>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkinds.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/corefaultnumbers.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journalfaceport.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

// String work (strip, lower, replace, identifiers, formatting) goes through the host's
// str operations so that the Unicode rules are exactly Python's.
namespace qyr {

namespace {

using namespace shortnames;

constexpr const char* kFaultNumbers = "qyrbelrte._qrte._raz.fwssys.fwerrh.corefaultnumbers";

py::handle StrType() { return reinterpret_cast<PyObject*>(&PyUnicode_Type); }
py::handle GtListType() { return reinterpret_cast<PyObject*>(&PyList_Type); }

// For C API calls that answer a new reference: null means that a Python error is set, which is
// thrown on here, so the result is never empty.
py::object Steal(PyObject* p) {
  if (!p) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(p);
}

// A new reference or null, without raising.
py::object Steal0(PyObject* p) { return py::reinterpret_steal<py::object>(p); }

using pyx::Truth;

// The C call answers -1 when the comparison itself raised; that must not be read as "false". For
// Py_EQ it takes identical objects as equal without asking __eq__.
bool Compare(py::handle a, py::handle b, int op) {
  int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// The member as the Python object; the enumeration module is imported on first use so
// that C++ callers need not have imported it.
py::object Code(EC c) {
  pyx::Import(kFaultNumbers);
  return pyx::EnumObject(c);
}

py::str Text(K k) { return py::str(_CoreWordingVault::GetText(k)); }

// The text filled by the host's positional str.format.
template <class... A>
py::object Fmt(K k, A&&... args) {
  return pyx::CallAttr(Text(k), "format"_n, std::forward<A>(args)...);
}

// journalface's functions are looked up by name at each report (a test may replace one).
py::object JournalFn(const char* name) { return journalfaceport::ModuleFunction(name); }

void BadUse(EC c, py::handle msg) { JournalFn("_LogBadUseEC")(Code(c), msg); }
void Fatal(EC c, py::handle msg) { JournalFn("_LogFatalEC")(Code(c), msg); }

// The attribute, or none when the look-up raises an AttributeError (anywhere in it).
py::object LookupAttr(py::handle obj, py::handle name) {
  PyObject* r = PyObject_GetAttr(obj.ptr(), name.ptr());
  if (r) return py::reinterpret_steal<py::object>(r);
  if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
    PyErr_Clear();
    return py::none();
  }
  // Any other error, for example a ValueError raised inside a property, is not a missing attribute
  // and goes on to the caller.
  throw py::error_already_set();
}

// A class's __name__; the text form of anything else.
py::object ClassName(py::handle cand) {
  if (PyType_Check(cand.ptr())) return pyx::Attr(cand, "__name__"_n);
  return py::str(cand);
}

}  // namespace

py::object _GeneralTools::_TypeNameObj(py::handle obj_) {
  return pyx::Attr(py::type::handle_of(obj_), "__name__"_n);
}

std::string _GeneralTools::_TypeName(py::handle obj_) { return pyx::Str(_TypeNameObj(obj_)); }

// Tries the candidates in order and stops at the first match, so a wrong entry behind the match
// goes unreported. For the object 5 and [str, int] the second round answers true. Sequences are
// not opened recursively: a tuple inside the list is no class, so it is reported and passed over.
bool _GeneralTools::_IsInstance(py::handle obj_, py::handle class_, bool bThrowx_) {
  // A list or a tuple is a sequence of candidates; anything else is the one candidate.
  const bool isList = PyList_Check(class_.ptr());
  const bool isSeq = isList || PyTuple_Check(class_.ptr());
  auto size = [&]() -> Py_ssize_t {
    if (!isSeq) return 1;
    return isList ? PyList_GET_SIZE(class_.ptr()) : PyTuple_GET_SIZE(class_.ptr());
  };
  // Answers an owned reference, which keeps the candidate alive even if an instance-check hook
  // removes it from the list meanwhile.
  auto item = [&](Py_ssize_t i) -> py::object {
    if (!isSeq) return py::reinterpret_borrow<py::object>(class_);
    return py::reinterpret_borrow<py::object>(isList ? PyList_GET_ITEM(class_.ptr(), i)
                                                     : PyTuple_GET_ITEM(class_.ptr(), i));
  };

  // Reported whatever bThrowx_ says. The loop below then makes no round, so the answer is false,
  // and with bThrowx_ set the mismatch is reported as well.
  if (isSeq && size() == 0) BadUse(EC::FE_00101, Text(K::eLogMsg_Util_TID_001));

  // The size is read again each round: an instance-check hook may touch the list.
  for (Py_ssize_t i = 0; i < size(); ++i) {
    py::object cand = item(i);
    if (!PyType_Check(cand.ptr())) {
      // Refused whatever bThrowx_; the candidate is passed over.
      BadUse(EC::FE_00102, Fmt(K::eLogMsg_Util_TID_002, py::str(cand)));
      continue;
    }
    if (pyx::IsInstance(obj_, cand)) return true;
  }
  if (!bThrowx_) return false;

  py::object classText;
  if (!isSeq) {
    classText = ClassName(class_);
  } else {
    py::list names;
    // Entries passed over above as no classes still appear here by their text form, so the report
    // shows the sequence as it was given.
    for (Py_ssize_t i = 0; i < size(); ++i) names.append(ClassName(item(i)));
    py::object joined = pyx::CallAttr(pyx::CallAttr(Text(K::eMisc_Shared_FmtStr_015), "join"_n, names), "strip"_n);
    classText = py::str(_CommonDefines::_CHAR_SIGN_LEFT_SQUARED_BRACKET) + joined +
                py::str(_CommonDefines::_CHAR_SIGN_RIGHT_SQUARED_BRACKET);
  }
  BadUse(EC::FE_00103, Fmt(K::eLogMsg_Util_TID_003, _TypeNameObj(obj_), classText));
  return false;
}

// An attribute that holds None is treated like a missing one: both answer none and, with bThrowx_,
// both are reported. A caller that must tell them apart cannot use this method.
py::object _GeneralTools::_GetAttribute(py::handle obj_, py::handle attrname_, bool bThrowx_) {
  if (obj_.is_none() || !PyUnicode_Check(attrname_.ptr())) {
    if (bThrowx_) BadUse(EC::FE_00104, Fmt(K::eLogMsg_Util_TID_004, obj_, attrname_));
    return py::none();
  }
  py::object v = LookupAttr(obj_, attrname_);
  if (!v.is_none()) return v;
  if (bThrowx_) BadUse(EC::FE_00105, Fmt(K::eLogMsg_Util_TID_005, _TypeNameObj(obj_), attrname_));
  return py::none();
}

// Counts the names whose attribute exists and is not None; entries that are no strings are skipped
// without a report. For ["a", 3, "b"] and an object with a = 1 and b = None the answer is 1.
// Unusable arguments give -1, which keeps them apart from 0, "nothing found".
int64_t _GeneralTools::_GetNumAttributes(py::handle obj_, py::handle attrNames_, bool bThrowx_) {
  if (obj_.is_none() || !PyList_Check(attrNames_.ptr())) {
    if (bThrowx_)
      BadUse(EC::FE_00106, Fmt(K::eLogMsg_Util_TID_006, _TypeNameObj(obj_), _TypeNameObj(attrNames_)));
    return -1;
  }
  int64_t count = 0;
  // The length is read again each round and the name is held by a reference, because an attribute
  // look-up can run Python code that changes the list.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(attrNames_.ptr()); ++i) {
    py::object name = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(attrNames_.ptr(), i));
    if (!PyUnicode_Check(name.ptr())) continue;
    if (!LookupAttr(obj_, name).is_none()) ++count;
  }
  return count;
}

// Both bounds belong to the range: with 1 and 10 the values 1 and 10 pass and 11 is refused. The
// operands may be of any types that Python can order; a pair it cannot order raises its TypeError
// even without bThrowx_.
bool _GeneralTools::_CheckRange(py::handle value_, py::handle minrange_, py::handle maxrange_, bool bThrowx_) {
  if (value_.is_none() || minrange_.is_none() || maxrange_.is_none()) {
    if (bThrowx_) BadUse(EC::FE_00108, Fmt(K::eLogMsg_Util_TID_008, value_, minrange_, maxrange_));
    return false;
  }
  // Both comparisons are made, in this order.
  const bool below = Compare(value_, minrange_, Py_LT);
  const bool above = Compare(value_, maxrange_, Py_GT);
  if (!below && !above) return true;
  if (bThrowx_) BadUse(EC::FE_00109, Fmt(K::eLogMsg_Util_TID_009, value_, minrange_, maxrange_));
  return false;
}

// Only a strictly smaller value is refused, so the minimum itself passes.
bool _GeneralTools::_CheckMinRange(py::handle value_, py::handle minrange_, bool bThrowx_) {
  if (value_.is_none() || minrange_.is_none()) {
    if (bThrowx_) BadUse(EC::FE_00110, Fmt(K::eLogMsg_Util_TID_010, value_, minrange_));
    return false;
  }
  if (!Compare(value_, minrange_, Py_LT)) return true;
  if (bThrowx_) BadUse(EC::FE_00111, Fmt(K::eLogMsg_Util_TID_011, value_, minrange_));
  return false;
}

// Only a strictly greater value is refused, so the maximum itself passes.
bool _GeneralTools::_CheckMaxRange(py::handle value_, py::handle maxrange_, bool bThrowx_) {
  if (value_.is_none() || maxrange_.is_none()) {
    if (bThrowx_) BadUse(EC::FE_00112, Fmt(K::eLogMsg_Util_TID_012, value_, maxrange_));
    return false;
  }
  if (!Compare(value_, maxrange_, Py_GT)) return true;
  if (bThrowx_) BadUse(EC::FE_00113, Fmt(K::eLogMsg_Util_TID_013, value_, maxrange_));
  return false;
}

// True when the directory was made here, missing parents included, or was already there and
// ignoreExists_ is set. A path that names a plain file fails the isdir test, makedirs then raises
// FileExistsError, and the second isdir test keeps that case out of existing(), so it is reported
// as a system error.
bool _GeneralTools::_MkDir(py::handle dirPath_, bool ignoreExists_, bool bThrowx_) {
  if (!_IsInstance(dirPath_, StrType(), bThrowx_)) return false;

  py::handle os = pyx::Import("os");
  py::object isdir = pyx::Attr(pyx::Attr(os, "path"_n), "isdir"_n);
  // The empty path names the working directory, as it does for a bare file name.
  py::object path = PyUnicode_GET_LENGTH(dirPath_.ptr()) == 0 ? pyx::Attr(os, "curdir"_n)
                                                               : py::reinterpret_borrow<py::object>(dirPath_);

  // Shared by the first test and by the lost race below, so that both treat an existing directory
  // alike.
  auto existing = [&]() {
    if (ignoreExists_) return true;
    if (bThrowx_) BadUse(EC::FE_00078, Fmt(K::eLogMsg_FSUtil_TID_001, path));
    return false;
  };

  if (Truth(isdir(path))) return existing();
  try {
    pyx::Attr(os, "makedirs"_n)(path);
    return true;
  } catch (py::error_already_set& e) {
    // Errors outside Exception, such as KeyboardInterrupt, are no failure to make the directory
    // and must reach the caller.
    if (!e.matches(PyExc_Exception)) throw;
    // Another thread or process made the directory since the test above.
    if (e.matches(PyExc_FileExistsError) && Truth(isdir(path))) return existing();
    if (bThrowx_) {
      py::object xcp = e.value();
      // The traceback helpers read it from the exception itself.
      if (e.trace() && !Steal0(PyException_GetTraceback(xcp.ptr()))) PyException_SetTraceback(xcp.ptr(), e.trace().ptr());
      py::object msg = Fmt(K::eLogMsg_FSUtil_TID_002, path, py::str(xcp));
      // The formatter is passed no exception, so `handled` is set up before the call and lives
      // until the end of the block.
      pyx::HandledException handled(xcp);
      py::object tb = JournalFn("_GetFormattedTraceback")();
      JournalFn("_LogSysExceptionEC")(Code(EC::FE_00011), msg, xcp, tb);
    }
    return false;
  }
}

py::str _GeneralTools::_DefaultLogFileName() {
  // The local time of day to the millisecond (the microseconds cut, not rounded), no date:
  // 28 characters, "qyrbel_log__HH_MM_SS_mmm.txt".
  py::object now = pyx::CallAttr(pyx::Attr(pyx::Import("datetime"), "datetime"_n), "now"_n);
  char buf[96];
  std::snprintf(buf, sizeof buf, "qyrbel_log__%02d_%02d_%02d_%03d.txt", pyx::Attr(now, "hour"_n).cast<int>(),
                pyx::Attr(now, "minute"_n).cast<int>(), pyx::Attr(now, "second"_n).cast<int>(),
                pyx::Attr(now, "microsecond"_n).cast<int>() / 1000);
  return py::str(buf);
}

// Drops the flag that tells whether the default file name was added.
py::object _GeneralTools::_GetLogFilePath(py::handle filePath_) { return LogFilePlan(filePath_).first; }

// Puts 64 random bits as 16 hex digits before the extension: "a.txt" becomes, say,
// "a_00c1d2e3f4a5b697.txt" in the same folder. Whether such a file exists is not tested; that the
// name is new rests on the random bits alone.
py::object _GeneralTools::OtherLogFilePath(py::handle path_) {
  py::object ospath = pyx::Attr(pyx::Import("os"), "path"_n);
  // splitext cuts off the last suffix only, so for "a.tar.gz" the tail lands before ".gz"; without
  // an extension it ends the name.
  py::tuple split(pyx::Attr(ospath, "splitext"_n)(path_));
  uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) {
    PyErr_SetFromErrno(PyExc_OSError);
    throw py::error_already_set();
  }
  char tail[40];
  std::snprintf(tail, sizeof tail, "_%016llx", static_cast<unsigned long long>(bits));
  return py::str(split[0]) + py::str(tail) + py::str(split[1]);
}

// Makes the path absolute and tells whether the default file name was added to it. With the
// working directory /w, none gives /w/qyrbel_log__HH_MM_SS_mmm.txt and true, while "x/../a.txt"
// gives /w/a.txt and false. A folder that does not exist yet fails the isdir test and is therefore
// taken as the path of a file.
std::pair<py::object, bool> _GeneralTools::LogFilePlan(py::handle filePath_) {
  py::handle os = pyx::Import("os");
  py::object ospath = pyx::Attr(os, "path"_n);
  py::object path;
  if (filePath_.is_none()) {
    path = pyx::Attr(os, "getcwd"_n)();
  } else {
    // normpath turns an empty path into ".", which ends up as the working directory; the second
    // normpath in the directory branch removes that "." again.
    path = pyx::Attr(ospath, "normpath"_n)(filePath_);
    if (!Truth(pyx::Attr(ospath, "isabs"_n)(path))) path = pyx::Attr(ospath, "join"_n)(pyx::Attr(os, "getcwd"_n)(), path);
  }
  if (Truth(pyx::Attr(ospath, "isdir"_n)(path)))
    return {pyx::Attr(ospath, "normpath"_n)(pyx::Attr(ospath, "join"_n)(path, _DefaultLogFileName())), true};
  return {path, false};
}

int64_t _GeneralTools::_GetIndex(py::handle alist_, py::handle item_) {
  if (!PyList_Check(alist_.ptr())) return -1;
  try {
    // list.index itself, also for subclasses: identity first, then equality.
    return pyx::Attr(GtListType(), "index"_n)(alist_, item_).cast<int64_t>();
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_ValueError)) return -1;
    throw;
  }
}

// The greatest length among the items of a list or the keys of a dict: {"ab": 1, "abcd": 2} gives
// 4. An empty container or any other type gives 0. Each element must have a length; an int among
// them raises TypeError.
int64_t _GeneralTools::_GetMaxLen(py::handle sequence_) {
  py::object items;
  if (PyDict_Check(sequence_.ptr())) {
    // A copy of the keys or items is walked, because taking a size can run a Python __len__ that
    // changes the container.
    items = Steal(PyDict_Keys(sequence_.ptr()));
  } else if (PyList_Check(sequence_.ptr())) {
    items = Steal(PyList_GetSlice(sequence_.ptr(), 0, PY_SSIZE_T_MAX));
  } else {
    return 0;
  }
  int64_t maxLen = 0;
  for (py::handle it : items) {
    Py_ssize_t n = PyObject_Size(it.ptr());
    if (n < 0) throw py::error_already_set();
    if (n > maxLen) maxLen = n;
  }
  return maxLen;
}

// Failures go to Fatal here, not to BadUse as in the other checks. A string of blanks counts as
// non-empty unless bStripBefore_ is set.
bool _GeneralTools::_IsNonEmptyString(py::handle obj_, bool bStripBefore_, bool bThrowx_) {
  if (!PyUnicode_Check(obj_.ptr())) {
    if (bThrowx_) Fatal(EC::FE_00032, Fmt(K::eLogMsg_StrUtil_TID_001, _TypeNameObj(obj_)));
    return false;
  }
  // Calling strip on the str type itself bypasses an override in a subclass of str.
  py::object s = bStripBefore_ ? pyx::Attr(StrType(), "strip"_n)(obj_) : py::reinterpret_borrow<py::object>(obj_);
  if (PyUnicode_GET_LENGTH(s.ptr()) > 0) return true;
  if (bThrowx_) Fatal(EC::FE_00034, Text(K::eLogMsg_StrUtil_TID_003));
  return false;
}

// Follows str.isidentifier, so reserved words such as "class" pass too.
bool _GeneralTools::_IsIdentifier(py::handle str_, bool bThrowx_) {
  bool ok = false;
  if (PyUnicode_Check(str_.ptr())) {
    int r = PyUnicode_IsIdentifier(str_.ptr());
    if (r < 0) throw py::error_already_set();
    ok = r == 1;
  }
  if (!ok && bThrowx_) BadUse(EC::FE_00089, Fmt(K::eLogMsg_StrUtil_TID_004, str_));
  return ok;
}

// False stands both for the word "false" and for anything not recognised, such as "True" or the
// bool True; only the report under bThrowx_ tells the two apart.
bool _GeneralTools::_ToBool(py::handle str_, bool bThrowx_) {
  // Exact, case-sensitive words; nothing is stripped and only strings count.
  if (PyUnicode_Check(str_.ptr())) {
    if (Compare(py::str("true"), str_, Py_EQ)) return true;
    if (Compare(py::str("false"), str_, Py_EQ)) return false;
  }
  if (bThrowx_) BadUse(EC::FE_00090, Fmt(K::eLogMsg_StrUtil_TID_006, str_));
  return false;
}

// Lowers the first character and keeps the rest: "HelloWorld" gives "helloWorld". The lower form
// can be longer than one character (U+0130 gives two), so the result may be longer than the input.
py::object _GeneralTools::_DeCapialize(py::handle str_, bool bThrowx_) {
  if (!_IsInstance(str_, StrType(), bThrowx_)) return py::none();
  py::object self = py::reinterpret_borrow<py::object>(str_);
  const Py_ssize_t n = PyUnicode_GET_LENGTH(str_.ptr());
  if (n == 0) return self;
  py::object first = Steal(PyUnicode_Substring(str_.ptr(), 0, 1));
  if (Truth(pyx::Attr(first, "islower"_n)())) return self;
  py::object lowered = pyx::Attr(first, "lower"_n)();
  // An uncased first character maps to itself: the caller's string is the answer.
  if (Compare(lowered, first, Py_EQ)) return self;
  return lowered + Steal(PyUnicode_Substring(str_.ptr(), 1, n));
}

// Replaces at most count_ occurrences from the left: "a-b-c" with "-", "+" and 1 gives "a+b-c".
// There is no bThrowx_ here: unusable arguments, an empty text or an empty search string among
// them, are reported each time and answer none.
py::object _GeneralTools::_ReplaceSubstring(py::handle astr_, py::handle substrOld_, py::handle substrNew_,
                                            py::handle count_) {
  // The checks and the replacement, given the replacement text.
  auto helper = [&](py::handle sstrNew_) -> py::object {
    if (!PyUnicode_Check(astr_.ptr()) || !PyUnicode_Check(substrOld_.ptr())) return py::object();
    if (!sstrNew_.is_none() && !PyUnicode_Check(sstrNew_.ptr())) return py::object();
    // A bool passes this test as well, since it is a subclass of int; True counts as 1.
    if (!PyLong_Check(count_.ptr())) return py::object();
    if (PyUnicode_GET_LENGTH(astr_.ptr()) == 0 || PyUnicode_GET_LENGTH(substrOld_.ptr()) == 0)
      return py::object();

    int overflow = 0;
    // The call answers -1 for a real -1, for an overflow and for an error; `overflow` carries the
    // sign of a count outside 64 bits, and the error indicator settles the rest.
    long long cnt = PyLong_AsLongLongAndOverflow(count_.ptr(), &overflow);
    if (cnt == -1 && PyErr_Occurred()) throw py::error_already_set();
    // A count below 1 means no replacement. It must be caught here, because PyUnicode_Replace
    // takes -1 as "replace all".
    if (overflow < 0 || (overflow == 0 && cnt < 1)) return py::reinterpret_borrow<py::object>(astr_);
    // A count beyond any string's length replaces every occurrence.
    static_assert(sizeof(long long) == sizeof(Py_ssize_t));
    Py_ssize_t maxCount = overflow > 0 ? PY_SSIZE_T_MAX : static_cast<Py_ssize_t>(cnt);
    py::object repl = sstrNew_.is_none() ? py::str(_CommonDefines::_STR_EMPTY)
                                         : py::reinterpret_borrow<py::object>(sstrNew_);
    return Steal(PyUnicode_Replace(astr_.ptr(), substrOld_.ptr(), repl.ptr(), maxCount));
  };
  py::object res = helper(substrNew_);
  // Tests for a null pointer, not for Python truth: the helper answers an empty object only for
  // unusable arguments, so a result that is an empty string is still returned.
  if (res) return res;
  BadUse(EC::FE_00091, Fmt(K::eLogMsg_StrUtil_TID_005, py::str(astr_), py::str(substrOld_),
                           py::str(substrNew_), py::str(count_)));
  return py::none();
}

}  // namespace qyr

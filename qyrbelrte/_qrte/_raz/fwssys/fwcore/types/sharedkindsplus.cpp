/*
 * Implements the base behaviour of the runtime's objects: a clean-up protocol, profiles checked by
 * registered handlers, a locked counter, bit-mask helpers and a pickle-based serialiser. A
 * clean-up request passes through _AOCommon, which moves the object's flag from Live to CleanedUp
 * before it runs the hook, so a second request does nothing. Delete walks lists and dictionaries
 * and ends in that same protocol for the objects it finds. Handler lists must be registered under
 * a class name before a profile of that class is validated. Expected failures are logged with an
 * error code and answered with None, false or an empty string, while unexpected Python exceptions
 * pass on to the caller.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/generaltools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_rfwpia/twinjournalface.hpp"

namespace qyr {

namespace {

// Counters for the whole process. Relaxed increments are enough because no other data is published
// through them.
std::atomic<int64_t> gMissingCleanup{0};
std::atomic<int64_t> gUninitialisedDestroyed{0};

// The two helpers write to different journals: VFE codes go through the plain one and FE codes
// through the twin one.
void ReportVFE(_EFwErrorCode c) { plainjournalface::_LogOEC(true, c); }
void ReportFE(_EFwErrorCode c) { twinjournalface::_LogOEC(true, c); }

py::handle IntType() { return reinterpret_cast<PyObject*>(&PyLong_Type); }
py::handle ListType() { return reinterpret_cast<PyObject*>(&PyList_Type); }
// Set under the GIL at first use and never released (no static-local guard: the look-up
// calls Python, which may switch threads).
py::handle IntFlagType() {
  static PyObject* t = nullptr;
  if (!t) t = py::object(pyx::ImportAttr("enum", "IntFlag")).release().ptr();
  return t;
}

// A plain Python int for an integer object (members of integer enumerations included).
py::object AsInt(py::handle o) {
  // Objects without `__index__`, floats among them, raise TypeError here and are not rounded.
  PyObject* r = PyNumber_Index(o.ptr());
  if (!r) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}

}  // namespace

// ---- roots ---------------------------------------------------------------------------

_AORoot::_AORoot() { flag_.store(CleanupFlag::Live, std::memory_order_release); }

_AORoot::~_AORoot() {
  // The destruction check only counts: a destructor never logs, raises or blocks.
  switch (_cleanupFlag()) {
    // Live at this point means that no clean-up was ever started for the object.
    case CleanupFlag::Live: gMissingCleanup.fetch_add(1, std::memory_order_relaxed); break;
    case CleanupFlag::Unset: gUninitialisedDestroyed.fetch_add(1, std::memory_order_relaxed); break;
    case CleanupFlag::CleanedUp: break;
  }
}

// Succeeds for the single caller that moves the flag from Live to CleanedUp. It returns false when
// the object was cleaned up before and also when the flag was never set.
bool _AORoot::_MarkCleanedUp() {
  CleanupFlag expected = CleanupFlag::Live;
  return flag_.compare_exchange_strong(expected, CleanupFlag::CleanedUp, std::memory_order_acq_rel);
}

void _AORoot::CleanUp() { _AOCommon::CleanUp(*this); }

std::string _AORoot::ToString() { return _AOCommon::ToString(*this); }

void _AORoot::ResetCleanupFlag() { _AOCommon::ResetCleanupFlag(*this); }

// The fallback for classes that bring no text of their own: the lack is reported and the caller
// gets an empty string.
std::string _AORoot::_ToString() {
  ReportVFE(_EFwErrorCode::VFE_00471);
  return std::string();
}

int64_t _AORoot::_TotalNumMissingManagedCleanup() { return gMissingCleanup.load(); }
int64_t _AORoot::_TotalNumUninitialisedDestroyed() { return gUninitialisedDestroyed.load(); }

_AbsSlotsObject::_AbsSlotsObject() = default;
_AbsSlotsObject::~_AbsSlotsObject() = default;
_AbsObject::_AbsObject() = default;
_AbsObject::~_AbsObject() = default;

// ---- _AOCommon -----------------------------------------------------------------------

void _AOCommon::CleanUp(_AORoot& self_, const char* cleanupMethodName_) {
  switch (self_._cleanupFlag()) {
    // An unset flag is reported because the root constructor sets it to Live, whereas a repeated
    // clean-up is normal and stays silent.
    case CleanupFlag::Unset: ReportVFE(_EFwErrorCode::VFE_00472); return;
    case CleanupFlag::CleanedUp: return;
    case CleanupFlag::Live: break;
  }
  // The flag is set before any hook runs, so a hook that cleans up its own object again
  // returns at once; of two racing callers only one gets past this point.
  if (!self_._MarkCleanedUp()) return;
  // The text is compared by content, not by address. A null name or another name leads to the
  // ordinary hook.
  if (cleanupMethodName_ && std::string_view(cleanupMethodName_) == _CLEANUP_METHOD_PROTECTED) {
    self_._CleanUpByOwnerRequest();
  } else {
    self_._CleanUp();
  }
}

void _AOCommon::ResetCleanupFlag(_AORoot& self_) {
  // Lets an object that was cleaned up go through the protocol once more. An unset flag is left
  // alone, since making it Live would hide that the object was never constructed.
  if (self_._cleanupFlag() != CleanupFlag::Unset) self_._SetCleanupFlag(CleanupFlag::Live);
}

std::string _AOCommon::ToString(_AORoot& self_) { return self_._ToString(); }

_AORoot* _AOCommon::AsRoot(py::handle obj_) {
  // Gives the C++ root behind a Python object, or null for None, for a foreign object and for an
  // instance that is not constructed yet. Callers must therefore handle null.
  if (!obj_ || obj_.is_none()) return nullptr;
  bool slots = py::isinstance<_AbsSlotsObject>(obj_);
  if (!slots && !py::isinstance<_AbsObject>(obj_)) return nullptr;
  // An instance made without its constructor has no C++ part yet: it is uninitialised.
  auto* inst = reinterpret_cast<py::detail::instance*>(obj_.ptr());
  if (!inst->get_value_and_holder().holder_constructed()) return nullptr;
  // The object is fetched as the registered class that matched and then converted upwards, so the
  // compiler applies whatever pointer adjustment the common root needs.
  if (slots) return static_cast<_AORoot*>(obj_.cast<_AbsSlotsObject*>());
  return static_cast<_AORoot*>(obj_.cast<_AbsObject*>());
}

bool _AOCommon::IsRuntimeObject(py::handle obj_) {
  // A pure type test: unlike AsRoot it also says true for an instance whose C++ part was never
  // built. Delete thus still calls CleanUp on such an object, where the missing flag can be
  // reported.
  return obj_ && (py::isinstance<_AbsSlotsObject>(obj_) || py::isinstance<_AbsObject>(obj_));
}

void _AOCommon::CleanUp(py::handle self_, py::handle cleanupMethodName_) {
  _AORoot* root = AsRoot(self_);
  if (!root) {
    ReportVFE(_EFwErrorCode::VFE_00472);  // no flag: the root constructor never ran
    return;
  }
  if (!cleanupMethodName_ || cleanupMethodName_.is_none()) {
    CleanUp(*root);
    return;
  }
  // Tested before the name is turned into text, so a clean-up that has nothing to do ends without
  // looking at the name.
  switch (root->_cleanupFlag()) {
    case CleanupFlag::Unset: ReportVFE(_EFwErrorCode::VFE_00472); return;
    case CleanupFlag::CleanedUp: return;
    case CleanupFlag::Live: break;
  }
  std::string name = pyx::Str(cleanupMethodName_);
  if (name == _CLEANUP_METHOD_PROTECTED) {
    CleanUp(*root, _CLEANUP_METHOD_PROTECTED);
    return;
  }
  if (!root->_MarkCleanedUp()) return;
  if (py::getattr(self_, cleanupMethodName_, py::none()).is_none()) return;
  ReportVFE(_EFwErrorCode::VFE_00473);
}

std::string _AOCommon::ToString(py::handle self_, py::args args_, py::kwargs kwargs_) {
  // Without arguments the C++ object answers directly. With arguments, or without a C++ part, the
  // hook is looked up on the Python object and called with them.
  if (_AORoot* root = AsRoot(self_); root && args_.empty() && kwargs_.empty()) return ToString(*root);
  py::object hook = py::getattr(self_, kToStringMethodName, py::none());
  if (hook.is_none()) {
    ReportVFE(_EFwErrorCode::VFE_00471);
    return std::string();
  }
  py::object r = hook(*args_, **kwargs_);
  // A hook may return anything; what is not text becomes an empty string, so the declared result
  // type holds.
  return PyUnicode_Check(r.ptr()) ? r.cast<std::string>() : std::string();
}

std::string _AOCommon::BuiltinStr(py::handle self_) {
  // Called through Python and not directly in C++, so that a ToString overridden in a Python
  // subclass is honoured.
  py::object r = self_.attr("ToString")();
  return PyUnicode_Check(r.ptr()) ? r.cast<std::string>() : std::string();
}

void _AOCommon::BuiltinDel(py::handle self_) {
  // The destruction check counts and never reports.
  _AORoot* root = AsRoot(self_);
  // Null includes an instance whose constructor never ran, which is why it is counted as
  // uninitialised.
  if (!root) {
    gUninitialisedDestroyed.fetch_add(1, std::memory_order_relaxed);
  } else if (root->_cleanupFlag() == CleanupFlag::Live) {
    gMissingCleanup.fetch_add(1, std::memory_order_relaxed);
  }
}

void _AOCommon::ResetCleanupFlag(py::handle self_) {
  if (_AORoot* root = AsRoot(self_)) ResetCleanupFlag(*root);
}

// ---- Delete --------------------------------------------------------------------------

namespace {

// Ties Python's recursion counter to a scope, so that very deep nesting ends in a RecursionError
// and not in an overflow of the C stack. When the constructor throws, the destructor does not run,
// which is right because the failed entry was not counted.
class RecursionGuard {
 public:
  RecursionGuard() {
    if (Py_EnterRecursiveCall(" while emptying a container")) throw py::error_already_set();
  }
  ~RecursionGuard() { Py_LeaveRecursiveCall(); }
  RecursionGuard(const RecursionGuard&) = delete;
  RecursionGuard& operator=(const RecursionGuard&) = delete;
};

void DeleteWhole(py::handle anobject_);

// A list position: the integer's value clamped to the int64 range (a Python integer may
// be wider).
int64_t PositionOf(py::handle o) {
  // An input of 10**30 becomes the largest int64, which the range check then reports, and -10**30
  // becomes the smallest, which is treated like any other negative position.
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(o.ptr(), &overflow);
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow > 0) return std::numeric_limits<int64_t>::max();
  if (overflow < 0) return std::numeric_limits<int64_t>::min();
  return v;
}

bool IsEmptyText(py::handle o) { return PyUnicode_Check(o.ptr()) && PyUnicode_GET_LENGTH(o.ptr()) == 0; }

// Removes one dictionary entry or a range of list items and disposes of what was removed. The
// checks come before the first removal, so input refused with a report leaves the container
// unchanged.
void DeleteSelective(py::handle anobject_, py::handle posFromOrKey_, py::handle posTo_) {
  PyObject* obj = anobject_.ptr();
  bool isDict = PyDict_Check(obj);
  bool isList = !isDict && PyList_Check(obj);
  if (!isDict && !isList) {
    ReportVFE(_EFwErrorCode::VFE_00474);
    return;
  }
  Py_ssize_t len = isDict ? PyDict_Size(obj) : PyList_GET_SIZE(obj);
  if (len == 0) {
    ReportVFE(_EFwErrorCode::VFE_00476);
    return;
  }
  if (isDict) {
    // A key that cannot be hashed raises here, which is different from a key that is absent: the
    // latter is reported.
    int has = PyDict_Contains(obj, posFromOrKey_.ptr());
    if (has < 0) throw py::error_already_set();
    if (has == 0) {
      ReportVFE(_EFwErrorCode::VFE_00477);
      return;
    }
    if (posTo_ && !posTo_.is_none()) {
      ReportVFE(_EFwErrorCode::VFE_00478);
      return;
    }
    // The value leaves the dictionary before its clean-up starts, so a hook that looks into the
    // dictionary no longer finds it. The local object keeps it alive meanwhile.
    py::object value = py::reinterpret_borrow<py::dict>(anobject_).attr("pop")(posFromOrKey_);
    DeleteWhole(value);
    return;
  }

  int64_t n = len;
  int64_t from = 0;
  if (PyLong_Check(posFromOrKey_.ptr())) {
    from = PositionOf(posFromOrKey_);
  } else if (IsEmptyText(posFromOrKey_)) {
    // An empty string is the second way to say "the last position".
    from = n - 1;
  } else {
    ReportVFE(_EFwErrorCode::VFE_00479);
    return;
  }
  // Negative starts do not count back as in Python: with 5 items, -1 and -3 both mean position 4.
  if (from < 0) from = n - 1;  // a negative start stands for the last position
  if (from >= n) {
    ReportVFE(_EFwErrorCode::VFE_00481);
    return;
  }
  // The range is half open, from `from` up to but not including `to`. Without an end position
  // exactly one item is removed.
  int64_t to = from + 1;
  if (posTo_ && !posTo_.is_none()) {
    if (PyLong_Check(posTo_.ptr())) {
      to = PositionOf(posTo_);
      // Since the end is exclusive, a negative end keeps the last item: with 5 items, start 1 and
      // end -1 remove positions 1, 2 and 3.
      if (to < 0) to = n - 1;
    } else if (IsEmptyText(posTo_)) {
      to = n - 1;
    } else {
      ReportVFE(_EFwErrorCode::VFE_00482);
      return;
    }
    if (to > n) {
      ReportVFE(_EFwErrorCode::VFE_00484);
      return;
    }
    // Swapped bounds are put in order: start 3 with end 1 removes positions 1 and 2. Equal bounds
    // remove nothing.
    if (to < from) std::swap(from, to);
  }
  py::list lst = py::reinterpret_borrow<py::list>(anobject_);
  for (int64_t k = from; k < to; ++k) {
    // Each item leaves the list before it is disposed of; a hook that shrank the list
    // ends the run early instead of removing the wrong items.
    if (static_cast<int64_t>(PyList_GET_SIZE(lst.ptr())) <= from) break;
    // The index stays at `from` because the remaining items move down after each pop. For the
    // range 1 to 4 of five items, position 1 is popped three times and the items first at 0 and 4
    // remain.
    py::object item = lst.attr("pop")(from);
    DeleteWhole(item);
  }
}

// Containers being emptied on this thread: a container reached again through itself is
// left to the call that is already emptying it.
thread_local std::vector<PyObject*> tInProgress;

// Marks a container for the length of a scope. Marks are dropped in the reverse order of their
// making, so removing the last entry removes the right one. The entries are bare pointers and own
// nothing; the calls in progress keep the containers alive.
class InProgress {
 public:
  explicit InProgress(PyObject* o) { tInProgress.push_back(o); }
  ~InProgress() { tInProgress.pop_back(); }
  InProgress(const InProgress&) = delete;
  InProgress& operator=(const InProgress&) = delete;
  // Compares addresses, so two different lists with equal content are not mistaken for each other.
  static bool Has(PyObject* o) { return std::find(tInProgress.begin(), tInProgress.end(), o) != tInProgress.end(); }
};

// Disposes of a value by depth: items of a list, keys and values of a dictionary, and at the end
// the object's own CleanUp. For [a, {"k": b}] this cleans up a, then b, empties the dictionary and
// finally the list.
void DeleteWhole(py::handle anobject_) {
  if (!anobject_ || anobject_.is_none()) return;
  RecursionGuard guard;
  PyObject* obj = anobject_.ptr();
  bool nonEmptyContainer = (PyList_Check(obj) && PyList_GET_SIZE(obj) > 0) || (PyDict_Check(obj) && PyDict_Size(obj) > 0);
  // Example: a list that contains itself. The outer call marks it and reaches it again as an item;
  // this test returns, and the outer call finishes the emptying.
  if (nonEmptyContainer && InProgress::Has(obj)) return;
  // Held in an optional so that the mark can be dropped before the function calls itself on the
  // same container.
  std::optional<InProgress> mark;
  if (nonEmptyContainer) mark.emplace(obj);
  if (PyList_Check(obj) && PyList_GET_SIZE(obj) > 0) {
    Py_ssize_t n = PyList_GET_SIZE(obj);
    // The current size is read again in each round because a hook may shorten the list while it is
    // being walked.
    for (Py_ssize_t i = 0; i < n && i < PyList_GET_SIZE(obj); ++i) {
      // An own reference is needed: storing None in the next step drops the list's reference to
      // the item.
      py::object item = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(obj, i));
      Py_INCREF(Py_None);
      PyList_SetItem(obj, i, Py_None);  // steals the new reference to None
      DeleteWhole(item);
    }
    // Empties the list in place, so other holders of the same list object see it empty as well.
    if (PyList_SetSlice(obj, 0, PyList_GET_SIZE(obj), nullptr) != 0) throw py::error_already_set();
    // The mark has to go before the repeated call, which would otherwise skip a container that got
    // new content meanwhile. When the container is empty, that call falls through to the last
    // test, so a list subclass that is also a runtime object still gets its CleanUp.
    mark.reset();
    DeleteWhole(anobject_);
    return;
  }
  if (PyDict_Check(obj) && PyDict_Size(obj) > 0) {
    // Keys and values are taken first, so hooks that change the dictionary cannot break
    // the walk.
    py::list keys = py::reinterpret_steal<py::list>(PyDict_Keys(obj));
    py::list values = py::reinterpret_steal<py::list>(PyDict_Values(obj));
    if (!keys || !values) throw py::error_already_set();
    // Keys are disposed of too, since a runtime object can serve as a key. The two lists own
    // references, so entries stay alive during the walk even if a hook removes them from the
    // dictionary.
    for (auto k : keys) DeleteWhole(k);
    for (auto v : values) DeleteWhole(v);
    PyDict_Clear(obj);
    mark.reset();
    DeleteWhole(anobject_);
    return;
  }
  // The call goes through Python, so an override in a Python subclass runs. Plain values such as
  // numbers and texts are left to normal reference counting.
  if (_AOCommon::IsRuntimeObject(anobject_)) anobject_.attr("CleanUp")();
}

}  // namespace

void _AOCommon::Delete(py::handle anobject_, py::handle posFromOrKey_, py::handle posTo_) {
  if (!anobject_ || anobject_.is_none()) return;
  // None as position or key means "the whole object". A dictionary entry whose key is None
  // therefore cannot be addressed alone: such a call empties the entire dictionary.
  if (posFromOrKey_ && !posFromOrKey_.is_none()) {
    DeleteSelective(anobject_, posFromOrKey_, posTo_);
    return;
  }
  DeleteWhole(anobject_);
}

// ---- owner-protected objects ---------------------------------------------------------

std::optional<int64_t> _OwnerPass::FromPy(py::handle ppass_) {
  // No pass results from null, from an object that is not an integer and from an integer wider
  // than 64 bits. The constructors treat that as a refused construction, and a clean-up request
  // with it is ignored.
  if (!ppass_ || !PyLong_Check(ppass_.ptr())) return std::nullopt;
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(ppass_.ptr(), &overflow);
  // -1 is a valid pass as well as the error result, so the error indicator decides.
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow != 0) return std::nullopt;
  return v;
}

std::optional<int64_t> _OwnerPass::Pass() const {
  if (!hasPass_.load(std::memory_order_acquire)) return std::nullopt;
  return pass_.load(std::memory_order_acquire);
}

std::optional<bool> _OwnerPass::Ban() const {
  // The ban has three states in one atomic byte: -1 for not given, 0 for no and 1 for yes.
  int8_t b = ban_.load(std::memory_order_acquire);
  if (b < 0) return std::nullopt;
  return b == 1;
}

// hasPass_ is stored last with release order, and Pass() reads it first with acquire order. A
// reader that sees it set therefore also sees the pass and the ban written before it.
void _OwnerPass::Set(int64_t pass, std::optional<bool> ban) {
  pass_.store(pass, std::memory_order_release);
  ban_.store(ban ? (*ban ? 1 : 0) : -1, std::memory_order_release);
  hasPass_.store(true, std::memory_order_release);
}

void _OwnerPass::Clear() {
  hasPass_.store(false, std::memory_order_release);
  ban_.store(-1, std::memory_order_release);
}

namespace {

template <class P>
void ProtectedCleanUp(P& self, const _OwnerPass& op) {
  // A ban that was not given counts as no ban. With a ban the ordinary clean-up does nothing, and
  // the way left is the owner's request with the matching pass.
  if (op.Ban().value_or(false)) return;
  // Calls the shared protocol and not the object's own CleanUp, which would lead straight back
  // here.
  _AOCommon::CleanUp(self);
}

template <class P>
void ProtectedCleanUpByOwner(P& self, _OwnerPass& op, std::optional<int64_t> ppass_) {
  std::optional<int64_t> mine = op.Pass();
  // A missing or different pass is ignored without a report.
  if (!mine || !ppass_ || *mine != *ppass_) return;
  // The protected name makes the protocol run the owner hook in place of the ordinary one. The
  // pass is cleared afterwards, so a second request with the same pass ends at the check above.
  _AOCommon::CleanUp(self, _AOCommon::_CLEANUP_METHOD_PROTECTED);
  op.Clear();
}

}  // namespace

// A refused construction leaves the object cleaned up without running any hook: the
// subclass's part is not built yet.
_ProtAbsSlotsObject::_ProtAbsSlotsObject(std::optional<int64_t> ppass_, std::optional<bool> bBanCleanup_) {
  if (ppass_) {
    op_.Set(*ppass_, bBanCleanup_);
    return;
  }
  // The root constructor has already set the flag to Live. Moving it to CleanedUp keeps the
  // destructor from counting a missing clean-up and makes later requests return at once.
  _SetCleanupFlag(CleanupFlag::CleanedUp);
  ReportVFE(_EFwErrorCode::VFE_00486);
}

void _ProtAbsSlotsObject::CleanUp() { ProtectedCleanUp(*this, op_); }

void _ProtAbsSlotsObject::CleanUpByOwnerRequest(std::optional<int64_t> ppass_) {
  ProtectedCleanUpByOwner(*this, op_, ppass_);
}

_ProtAbsObject::_ProtAbsObject(std::optional<int64_t> ppass_, std::optional<bool> bBanCleanup_) {
  if (ppass_) {
    op_.Set(*ppass_, bBanCleanup_);
    return;
  }
  // The same refusal as in the slots variant, reported under a code of its own.
  _SetCleanupFlag(CleanupFlag::CleanedUp);
  ReportVFE(_EFwErrorCode::VFE_00485);
}

void _ProtAbsObject::CleanUp() { ProtectedCleanUp(*this, op_); }

void _ProtAbsObject::CleanUpByOwnerRequest(std::optional<int64_t> ppass_) {
  ProtectedCleanUpByOwner(*this, op_, ppass_);
}

// ---- profile base ------------------------------------------------------------------------

namespace {

// Class name -> handler list, for all profile classes; never released.
py::dict HandlerTable() {
  static PyObject* table = PyDict_New();
  return py::reinterpret_borrow<py::dict>(table);
}

bool IsEmptyOrNone(py::handle o) {
  if (!o || o.is_none()) return true;
  // An object without a length, such as a number, raises here. The error is cleared and the object
  // counts as not empty.
  Py_ssize_t n = PyObject_Length(o.ptr());
  if (n < 0) {
    PyErr_Clear();
    return false;
  }
  return n == 0;
}

// Works for the keys of a dictionary and for the items of a sequence; a missing container holds
// nothing. Failures such as an unhashable key are raised and not taken for "absent".
bool ContainsKey(py::handle container, py::handle key) {
  if (!container || container.is_none()) return false;
  int r = PySequence_Contains(container.ptr(), key.ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// Reduces a C++ type to its bare class name. For example ns::Box<ns::Item> is cut at the first
// angle bracket to ns::Box and then after the last double colon to Box. Cutting the template
// arguments first matters, since they may contain colons too.
std::string Demangled(const std::type_info& ti) {
  int status = 0;
  char* d = abi::__cxa_demangle(ti.name(), nullptr, nullptr, &status);
  std::string name = (status == 0 && d) ? d : ti.name();
  // The demangler allocates with malloc, so free is the matching release; free also accepts the
  // null left by a failure.
  std::free(d);
  size_t lt = name.find('<');
  std::string head = lt == std::string::npos ? name : name.substr(0, lt);
  size_t colon = head.rfind("::");
  return colon == std::string::npos ? head : head.substr(colon + 2);
}

}  // namespace

namespace {
std::optional<_AbsFwProfile::_EProfileType> KindOf(py::handle ptype_) {
  if (!ptype_ || ptype_.is_none()) return std::nullopt;
  py::object cls = pyx::EnumClass<_AbsFwProfile::_EProfileType>();
  int r = PyObject_IsInstance(ptype_.ptr(), cls.ptr());
  if (r < 0) throw py::error_already_set();
  if (r == 0) return std::nullopt;  // a plain integer is no kind
  return static_cast<_AbsFwProfile::_EProfileType>(ptype_.attr("value").cast<int32_t>());
}
}  // namespace

// Converts the Python kind and delegates, so a missing or foreign kind is reported in one place
// for both constructors.
_AbsFwProfile::_AbsFwProfile(py::handle ptype_) : _AbsFwProfile(KindOf(ptype_)) {}

// The status starts as eNone, "not validated yet", which _Validate insists on. Without a kind pt_
// stays empty, and _ValidateNewProfile then does nothing.
_AbsFwProfile::_AbsFwProfile(std::optional<_EProfileType> ptype_) : ps_(_EValidationStatus::eNone) {
  aa_.exchange(py::dict());
  if (ptype_) {
    pt_ = ptype_;
  } else {
    ReportFE(_EFwErrorCode::FE_00416);
  }
}

bool _AbsFwProfile::isValid() const {
  // Relies on the numeric order of the statuses: values from eValid upwards count as valid. After
  // the clean-up the status is empty and the profile is not valid.
  return ps_ && static_cast<int32_t>(*ps_) >= static_cast<int32_t>(_EValidationStatus::eValid);
}

bool _AbsFwProfile::isFrozen() const { return ps_ == _EValidationStatus::eFrozen; }

bool _AbsFwProfile::Freeze() {
  // Freezing needs a valid profile. Repeating it on a frozen one changes nothing and returns true.
  if (!isValid()) {
    ReportFE(_EFwErrorCode::FE_00417);
    return false;
  }
  if (!isFrozen()) ps_ = _EValidationStatus::eFrozen;
  return true;
}

void _AbsFwProfile::_ValidateNewProfile(py::handle profileAttrs_, py::handle pySelf_) {
  if (!pt_) return;
  // The Python object is kept as a borrowed pointer while the validation runs, so the caller must
  // keep it alive. The former value is put back on both ways out, which makes nested validations
  // work and leaves no stale pointer after an exception.
  PyObject* prev = validatingSelf_;
  validatingSelf_ = pySelf_ ? pySelf_.ptr() : nullptr;
  try {
    _Validate(profileAttrs_);
  } catch (...) {
    validatingSelf_ = prev;
    throw;
  }
  validatingSelf_ = prev;
}

void _AbsFwProfile::_Validate(py::handle dictAttrs_) {
  py::object handlers = _GetProfileHandlersList();
  if (handlers.is_none()) {
    ps_ = _EValidationStatus::eInvalid;
    ReportFE(_EFwErrorCode::FE_00419);
    return;
  }
  // A profile is validated once. A further attempt while the status is no longer eNone makes the
  // profile invalid, even if it was valid before.
  if (ps_ != _EValidationStatus::eNone) {
    ps_ = _EValidationStatus::eInvalid;
    ReportFE(_EFwErrorCode::FE_00827);
    return;
  }
  // Without attributes the status stays eNone, so the profile does not count as valid.
  if (IsEmptyOrNone(dictAttrs_)) return;
  py::object self = validatingSelf_ ? py::reinterpret_borrow<py::object>(validatingSelf_) : _PySelf();
  // The handler list, not the dictionary, sets the order of the calls. Attributes that no record
  // names are passed over in silence, and so are records whose attribute is absent. This method
  // does not mark the profile valid itself.
  for (auto rec : handlers) {
    py::object name = rec.attr("attrName");
    if (!ContainsKey(dictAttrs_, name)) continue;
    py::object value = dictAttrs_[name];
    py::object opt = rec.attr("optAttrsNames");
    py::object handler = rec.attr("handler");
    if (IsEmptyOrNone(opt)) {
      handler(self, value);
      continue;
    }
    py::list args;
    args.append(self);
    args.append(value);
    // Missing optional attributes are passed as None so that the positions stay fixed. With the
    // optional names (x, y) and only y given, the handler receives self, the value, None and the
    // value of y.
    for (auto key : opt) args.append(ContainsKey(dictAttrs_, key) ? py::object(dictAttrs_[key]) : py::none());
    handler(*py::tuple(args));
  }
}

py::object _AbsFwProfile::_GetProfileAttr(py::handle attrName_, bool bIgnoreStatus_) const {
  // Attributes of a profile that is not valid are hidden unless the caller asks to ignore the
  // status. None also stands for an attribute that is absent.
  if (!(isValid() || bIgnoreStatus_)) return py::none();
  py::object attrs = aa_.get();
  if (!ContainsKey(attrs, attrName_)) return py::none();
  return attrs[attrName_];
}

py::object _AbsFwProfile::_GetProfileAttr(const char* attrName_, bool bIgnoreStatus_) const {
  return _GetProfileAttr(py::str(attrName_), bIgnoreStatus_);
}

// The lookup uses the exact class name, so a subclass does not pick up the list of its base and
// needs a registration of its own.
py::object _AbsFwProfile::_GetProfileHandlersList() const { return GetProfileHandlersListOf(py::str(_ProfileClassName())); }

py::object _AbsFwProfile::GetProfileHandlersListOf(py::handle className_) {
  py::dict table = HandlerTable();
  PyObject* r = PyDict_GetItemWithError(table.ptr(), className_.ptr());
  if (!r) {
    // A null result can mean "not there" or "the lookup failed"; the error indicator tells the two
    // apart.
    if (PyErr_Occurred()) throw py::error_already_set();
    return py::none();
  }
  return py::reinterpret_borrow<py::object>(r);
}

bool _AbsFwProfile::_SetProfileHandlersList(py::handle className_, py::handle profileHandlersList_) {
  if (!_GeneralTools::_IsInstance(profileHandlersList_, ListType(), true)) return false;
  py::dict table = HandlerTable();
  int has = PyDict_Contains(table.ptr(), className_.ptr());
  if (has < 0) throw py::error_already_set();
  // The first registration for a class name stays in force, and a second one is reported and
  // refused.
  if (has == 1) {
    ReportFE(_EFwErrorCode::FE_00826);
    return false;
  }
  // The table holds the list itself and not a copy, so later changes to that list affect later
  // validations.
  table[className_] = profileHandlersList_;
  return true;
}

bool _AbsFwProfile::_CheckMutuallyExclusiveAttrs(py::handle dictAttrs_, py::handle mutuallyExclusiveAttrs_) {
  if (IsEmptyOrNone(dictAttrs_) || IsEmptyOrNone(mutuallyExclusiveAttrs_)) return true;
  int count = 0;
  for (auto key : mutuallyExclusiveAttrs_) {
    if (ContainsKey(dictAttrs_, key)) ++count;
  }
  // One of the exclusive attributes, or none, is fine. If a and b exclude each other and the
  // dictionary has both, the count is 2 and the conflict is reported.
  if (count < 2) return true;
  ReportFE(_EFwErrorCode::FE_00418);
  return false;
}

void _AbsFwProfile::_CleanUp() {
  // After the first run the slot holds None, so a further call ends here.
  if (aa_.empty() || aa_.get().is_none()) return;
  py::object attrs = aa_.get();
  // Holders of the dictionary see it emptied.
  if (PyDict_Check(attrs.ptr())) {
    PyDict_Clear(attrs.ptr());
  } else if (py::hasattr(attrs, "clear")) {
    attrs.attr("clear")();
  }
  aa_.exchange(py::none());
  ps_.reset();
  pt_.reset();
}

std::string _AbsFwProfile::_ToString() { return _ProfileClassName(); }

py::object _AbsFwProfile::_PySelf() const {
  // Gives the address of the complete object, whichever base this pointer refers to, because
  // pybind11 finds an instance by its address together with its type.
  const void* most = dynamic_cast<const void*>(this);
  if (const auto* ti = py::detail::get_type_info(typeid(*this))) {
    py::handle h = py::detail::get_object_handle(most, ti);
    if (h) return py::reinterpret_borrow<py::object>(h);
  }
  // Second attempt: when the object is held by a shared_ptr, that pointer is cast to Python. An
  // object that is neither registered nor shared has no Python side, and None is returned.
  std::shared_ptr<const _AbsSlotsObject> sp = weak_from_this().lock();
  if (sp) return py::cast(std::const_pointer_cast<_AbsSlotsObject>(sp));
  return py::none();
}

std::string _AbsFwProfile::_ProfileClassName() const {
  py::object self = validatingSelf_ ? py::reinterpret_borrow<py::object>(validatingSelf_) : _PySelf();
  // The Python type comes first, so a subclass written in Python is found under its own name. The
  // C++ type name is used when there is no Python object.
  if (!self.is_none()) return pyx::Str(py::type::handle_of(self).attr("__name__"));
  return Demangled(typeid(*this));
}

// ---- atomic integer ------------------------------------------------------------------

void _RecursiveLockNoGil::lock() {
  pyx::LockNoGil(m_);
  // The depth is changed while the mutex is held, so it needs no atomic of its own. The owner is
  // recorded at the first level and stays the same for nested locks.
  if (depth_++ == 0) owner_.store(std::this_thread::get_id(), std::memory_order_release);
}

bool _RecursiveLockNoGil::try_lock() {
  // Does not wait: a mutex held by another thread gives false, with depth and owner untouched.
  if (!m_.try_lock()) return false;
  if (depth_++ == 0) owner_.store(std::this_thread::get_id(), std::memory_order_release);
  return true;
}

void _RecursiveLockNoGil::unlock() {
  // The owner is erased before the mutex is released. In the other order the next thread could
  // enter its id and have it wiped out by this store.
  if (--depth_ == 0) owner_.store(std::thread::id(), std::memory_order_release);
  m_.unlock();
}

bool _RecursiveLockNoGil::ReleaseIfOwner() {
  // Unlocking a mutex that another thread holds is undefined, so ownership is tested first. One
  // level is released per call.
  if (!IsOwnedByCaller()) return false;
  unlock();
  return true;
}

namespace {

constexpr const char* kValueAttr = "value";
constexpr const char* kNameAttr = "name";

// The attribute of a value source, or None when it lacks it.
py::object SourceAttr(py::handle src, const char* name) {
  if (!src || src.is_none()) return py::none();
  return py::getattr(src, name, py::none());
}

std::string TextOfValue(py::handle v) {
  // A member of an integer enumeration is printed as its number and not by its name, because it is
  // converted to a plain int first.
  if (PyLong_Check(v.ptr())) return pyx::Str(AsInt(v));
  return pyx::Str(v);
}

}  // namespace

_AtomicInteger::_AtomicInteger(py::handle value_) {
  // Three kinds of start value are accepted: nothing gives 0, an integer is stored as it is, and
  // an object with a `value` attribute is stored as a source whose value is read on demand.
  // Anything else is reported and the slot stays empty.
  if (!value_ || value_.is_none()) {
    v_.exchange(py::int_(0));
  } else if (PyLong_Check(value_.ptr())) {
    v_.exchange(py::reinterpret_borrow<py::object>(value_));
  } else if (py::object sv = SourceAttr(value_, kValueAttr); !sv.is_none()) {
    _GeneralTools::_IsInstance(sv, IntType(), true);  // reported when it is no integer
    // Switches to source mode: from here on reads go through the stored object's `value`, and
    // stepping is refused.
    bA_ = true;
    v_.exchange(py::reinterpret_borrow<py::object>(value_));
  } else {
    ReportFE(_EFwErrorCode::FE_00420);
  }
}

py::object _AtomicInteger::Stored() {
  std::lock_guard<_RecursiveLockNoGil> g(lock_);
  // Asked again under the lock, because a clean-up may have come between the caller's test and the
  // moment the lock was obtained.
  if (_isCleanedUp()) return py::none();
  return v_.get();
}

py::object _AtomicInteger::value() {
  if (_isCleanedUp()) return py::none();
  py::object v = Stored();
  // A source's value is read after the own lock is released.
  if (bA_ && !_isCleanedUp()) return SourceAttr(v, kValueAttr);
  return v;
}

py::object _AtomicInteger::name() {
  if (_isCleanedUp()) return py::none();
  py::object v = Stored();
  if (_isCleanedUp()) return py::none();
  if (bA_) {
    py::object n = SourceAttr(v, kNameAttr);
    // A source's own name wins; a plain number, or a source without a name, is shown as the text
    // of what is stored.
    if (!n.is_none()) return n;
  }
  return py::str(TextOfValue(v));
}

py::object _AtomicInteger::Step(int delta) {
  if (_isCleanedUp()) return py::none();
  if (bA_) {
    ReportFE(delta > 0 ? _EFwErrorCode::FE_00421 : _EFwErrorCode::FE_00422);
    return py::none();  // a value source is never stepped
  }
  // Declared outside the locked scope on purpose: the replaced object is released after the lock,
  // so a destructor running Python code cannot run while it is held.
  py::object old;
  py::object res;
  {
    std::lock_guard<_RecursiveLockNoGil> g(lock_);
    if (_isCleanedUp()) return py::none();
    // Python arithmetic has no upper limit, so the counter cannot overflow. An empty slot is
    // replaced by None, and the operation then raises a TypeError.
    PyObject* r = delta > 0 ? PyNumber_Add(v_.ptr() ? v_.ptr() : Py_None, py::int_(1).ptr())
                            : PyNumber_Subtract(v_.ptr() ? v_.ptr() : Py_None, py::int_(1).ptr());
    if (!r) throw py::error_already_set();
    res = py::reinterpret_steal<py::object>(r);
    old = v_.exchange(res);
  }
  return res;
}

py::object _AtomicInteger::Increment() { return Step(1); }
py::object _AtomicInteger::Decrement() { return Step(-1); }

py::object _AtomicInteger::SetValue(py::handle value_) {
  if (_isCleanedUp()) return py::none();
  py::object nv = value_ ? py::reinterpret_borrow<py::object>(value_) : py::none();
  if (bA_) {
    // Called for its report when the attribute is missing; the value itself is fetched in the next
    // step.
    _GeneralTools::_GetAttribute(value_, py::str(kValueAttr), true);
    py::object sv = SourceAttr(value_, kValueAttr);
    if (sv.is_none()) return py::none();  // an object without a value is not stored
  }
  py::object old;
  {
    std::lock_guard<_RecursiveLockNoGil> g(lock_);
    if (_isCleanedUp()) return py::none();
    old = v_.exchange(nv);
  }
  // In source mode the answer is the new source's value and not the source object.
  return bA_ ? SourceAttr(nv, kValueAttr) : nv;
}

std::string _AtomicInteger::ToString() {
  if (_isCleanedUp()) return std::string();
  py::object v = Stored();
  if (_isCleanedUp()) return std::string();
  py::object cur = bA_ ? SourceAttr(v, kValueAttr) : v;
  // A source with a name is shown with both name and value, everything else with the value alone.
  if (bA_) {
    py::object n = SourceAttr(v, kNameAttr);
    if (!n.is_none())
      return _CoreWordingVault::FormatText(_ECoreWordingKey::eMisc_Shared_FmtStr_011, {pyx::Str(n), pyx::Str(cur)});
  }
  return _CoreWordingVault::FormatText(_ECoreWordingKey::eMisc_Shared_FmtStr_006, {pyx::Str(cur)});
}

// Returns -1, 0 or 1 for less, equal or greater, and a special code when no comparison is
// possible. The operators below test for those three numbers, so the special codes must differ
// from them.
int _AtomicInteger::Compare(py::handle other_) {
  if (_isCleanedUp()) return kCleanedUp;
  // The operand is read before the own lock is taken: two counters compared with each
  // other from two threads never wait for each other.
  if (!other_ || other_.is_none()) {
    ReportFE(_EFwErrorCode::FE_00423);
    return kNone;
  }
  // An operand with a `value`, such as another counter or an enumeration member, is compared by
  // that value. Otherwise it must itself be an integer.
  py::object operand = SourceAttr(other_, kValueAttr);
  if (operand.is_none()) {
    if (!_GeneralTools::_IsInstance(other_, IntType(), true)) return kNoNumber;
    operand = py::reinterpret_borrow<py::object>(other_);
  }
  py::object own = value();
  if (_isCleanedUp()) return kCleanedUp;
  auto cmp = [&](int op) -> int {
    int r = PyObject_RichCompareBool(own.ptr(), operand.ptr(), op);
    if (r < 0) {
      // Types that cannot be ordered against each other count as "no number". Other exceptions
      // raised during the comparison pass on.
      if (PyErr_ExceptionMatches(PyExc_TypeError)) {
        PyErr_Clear();
        return -1;
      }
      throw py::error_already_set();
    }
    return r;
  };
  // Two questions are enough: 3 against 5 is settled by "less", 5 against 3 by "greater", and when
  // both are denied the values count as equal.
  int lt = cmp(Py_LT);
  if (lt < 0) return kNoNumber;
  if (lt == 1) return -1;
  int gt = cmp(Py_GT);
  if (gt < 0) return kNoNumber;
  return gt == 1 ? 1 : 0;
}

bool _AtomicInteger::Eq(py::handle o) { return Compare(o) == 0; }
// True as well when no comparison was possible, for instance with None, whereas the other
// operators give false in that case.
bool _AtomicInteger::Ne(py::handle o) { return Compare(o) != 0; }
bool _AtomicInteger::Lt(py::handle o) { return Compare(o) == -1; }
bool _AtomicInteger::Le(py::handle o) {
  // One comparison is made and its result kept. Asking twice could report an error twice or see
  // two different values if another thread steps the counter in between.
  int c = Compare(o);
  return c == -1 || c == 0;
}
bool _AtomicInteger::Gt(py::handle o) { return Compare(o) == 1; }
bool _AtomicInteger::Ge(py::handle o) {
  int c = Compare(o);
  return c == 1 || c == 0;
}

// Only sets the flag, which the other methods test first; the stored object stays in its slot.
void _AtomicInteger::CleanUp() { cleanedUp_.store(true, std::memory_order_release); }

// ---- bit-mask helpers ------------------------------------------------------------------

namespace {

bool IsFlagValue(py::handle o, bool report) { return _GeneralTools::_IsInstance(o, IntFlagType(), report); }
bool IsIntValue(py::handle o, bool report) { return _GeneralTools::_IsInstance(o, IntType(), report); }

// The flags as a list: only a list counts as several flags.
py::list FlagsAsList(py::handle flags) {
  // A tuple is therefore one single "flag", which the type tests then refuse. An empty list means
  // that the callers' loops do not run at all.
  if (_GeneralTools::_IsInstance(flags, ListType(), false)) return py::reinterpret_borrow<py::list>(flags);
  py::list one;
  one.append(flags);
  return one;
}

// (a AND b) != 0 for two integer objects.
bool SharesBits(py::handle a, py::handle b) {
  int oa = 0, ob = 0;
  long long x = PyLong_AsLongLongAndOverflow(a.ptr(), &oa);
  if (x == -1 && PyErr_Occurred()) throw py::error_already_set();
  long long y = PyLong_AsLongLongAndOverflow(b.ptr(), &ob);
  if (y == -1 && PyErr_Occurred()) throw py::error_already_set();
  // Both values fit in 64 bits, where the machine's AND agrees with Python's, negative numbers
  // included. Wider values go through Python objects.
  if (oa == 0 && ob == 0) return (x & y) != 0;
  py::object r = py::reinterpret_steal<py::object>(PyNumber_And(AsInt(a).ptr(), AsInt(b).ptr()));
  if (!r) throw py::error_already_set();
  return PyObject_IsTrue(r.ptr()) == 1;
}

bool SameType(py::handle a, py::handle b) { return Py_TYPE(a.ptr()) == Py_TYPE(b.ptr()); }

// result OR flag, or result AND NOT flag; the left operand keeps its type.
py::object Combine(py::handle result, py::handle flag, bool add) {
  // With the flag as a plain int, the mask alone decides the type of the result. It also makes the
  // inversion a plain integer one: removing 2 from 7 computes ~2 = -3, and 7 AND -3 gives 5.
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

py::object ChangeEnumFlags(py::handle mask, py::handle flags, bool check, bool add) {
  // Neither the mask nor a partial result is handed out on failure: one refused flag makes the
  // whole answer None. On success a new value is returned and the mask object stays as it was.
  if (!IsFlagValue(mask, true)) return py::none();
  py::object result = py::reinterpret_borrow<py::object>(mask);
  for (auto flag : FlagsAsList(flags)) {
    if (!IsFlagValue(flag, true)) return py::none();
    if (check && !SameType(flag, mask)) {
      ReportFE(add ? _EFwErrorCode::FE_00425 : _EFwErrorCode::FE_00426);
      return py::none();
    }
    result = Combine(result, flag, add);
  }
  return result;
}

py::object ChangeIntFlags(py::handle mask, py::handle flags, bool add) {
  // Integer masks need no type match, so members of integer enumerations and plain integers may be
  // mixed.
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
      ReportFE(_EFwErrorCode::FE_00424);
      return false;
    }
    if (!IsFlagValue(flag, true)) return false;
    // One shared bit is enough: a flag of 6 counts as set in a mask of 2. A flag of 0 shares no
    // bit and never counts as set.
    bool set = SharesBits(eBitMask_, flag);
    if (bAny_ && set) return true;
    if (!bAny_ && !set) return false;
  }
  // Reached when no flag settled the answer: "all" then holds and "any" does not. For a mask of 5,
  // the flags [1, 2] give false for "all" and true for "any", and an empty list gives the opposite
  // pair.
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
  py::object v = AsInt(iBitMask_);
  py::list out;
  // The bits are listed from the lowest upwards: 13 gives [1, 4, 8], and 0 gives an empty list
  // because its bit length is 0.
  int64_t bitLen = v.attr("bit_length")().cast<int64_t>();
  int overflow = 0;
  long long small = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
  if (overflow == 0) {
    for (int64_t i = 0; i < bitLen; ++i) {
      if ((small >> i) & 1LL) out.append(py::int_(1LL << i));
    }
    return out;
  }
  for (int64_t i = 0; i < bitLen; ++i) {
    py::object b = py::int_(1) << py::int_(i);
    if (py::bool_(b & v)) out.append(b);
  }
  return out;
}

// ---- serialiser ----------------------------------------------------------------------

namespace {

py::handle Pickle() { return pyx::Import("pickle"); }

// A failure of the host serialisation: an exception derived from Exception. Keyboard
// interrupts and exit requests pass on.
bool IsSerFailure(const py::error_already_set& e) { return e.matches(PyExc_Exception); }

// The formatted traceback of a caught exception, taken while it is the exception being
// handled.
std::string TracebackOf(const py::error_already_set& e) {
  py::object val = e.value();
  // The traceback is attached to the exception value first, so that a formatter working from the
  // value finds it.
  if (e.trace() && val) PyException_SetTraceback(val.ptr(), e.trace().ptr());
  // The exception is installed as the one being handled, since the formatter gets no argument and
  // has to find it in the interpreter's state. The previous one is put back afterwards, and the
  // reference obtained here is released.
  PyObject* prev = PyErr_GetHandledException();
  PyErr_SetHandledException(val.ptr());
  std::string tb = journalface::_GetFormattedTraceback();
  PyErr_SetHandledException(prev);
  Py_XDECREF(prev);
  return tb;
}

std::string Text(_ECoreWordingKey k) { return _CoreWordingVault::GetText(k); }
std::string Fmt(_ECoreWordingKey k, std::vector<std::string> args) { return _CoreWordingVault::FormatText(k, args); }

bool IsBytes(py::handle o) { return o && PyBytes_Check(o.ptr()); }

// The dumps of None in every protocol the host knows; never released.
py::tuple NoneDumps() {
  static PyObject* dumps = nullptr;
  if (!dumps) {
    int highest = Pickle().attr("HIGHEST_PROTOCOL").cast<int>();
    py::tuple t(static_cast<size_t>(highest + 1));
    for (int p = 0; p <= highest; ++p) t[static_cast<size_t>(p)] = Pickle().attr("dumps")(py::none(), p);
    // Tested again because pickling calls Python, which may switch threads. If another thread has
    // stored its tuple meanwhile, the one built here is simply dropped.
    if (!dumps) dumps = t.release().ptr();
  }
  return py::reinterpret_borrow<py::tuple>(dumps);
}

// Where the file ends after the dumps written so far (they are flushed first), or an
// empty object when the file cannot tell (a pipe, for instance).
py::object EndOfWholeDumps(py::handle fh) {
  try {
    fh.attr("flush")();
    return fh.attr("tell")();
  } catch (py::error_already_set& e) {
    if (!IsSerFailure(e)) throw;
    return py::object();
  }
}

// Cuts the file back to `end` after a write that failed half-way; a file that cannot be
// cut stays as it is.
void CutBack(py::handle fh, py::handle end) {
  try {
    // truncate() without an argument cuts at the current position, so the seek has to come first.
    fh.attr("seek")(end);
    fh.attr("truncate")();
  } catch (py::error_already_set& e) {
    if (!IsSerFailure(e)) throw;
  }
}

py::object Dumps(py::handle obj) { return Pickle().attr("dumps")(obj, _SerDes::ProtocolVersion()); }
py::object Loads(py::handle data) { return Pickle().attr("loads")(data); }

}  // namespace

int _SerDes::ProtocolVersion() {
  static int v = -1;
  // The answer is kept after the first successful look-up. If the look-up raises, v stays -1 and
  // the next call tries again.
  if (v < 0) {
    int highest = Pickle().attr("HIGHEST_PROTOCOL").cast<int>();
    // The protocol must be a member of _EPPVersion (a look-up that fails keeps the module
    // from loading).
    v = pyx::EnumClass<_EPPVersion>()(highest).attr("value").cast<int>();
  }
  return v;
}

_SerDes::_SerDes(py::object filePath_, py::object) : path_(std::move(filePath_)) {}

bool _SerDes::IsNoneDump(py::handle data_) {
  // Works on the bytes alone, without unpickling them. This lets a caller tell a stored None from
  // a failed load, since both come back as None.
  if (!IsBytes(data_)) return false;
  for (auto d : NoneDumps()) {
    int eq = PyObject_RichCompareBool(data_.ptr(), d.ptr(), Py_EQ);
    if (eq < 0) {
      PyErr_Clear();
      return false;
    }
    if (eq == 1) return true;
  }
  return false;
}

py::object _SerDes::SerializeObject(py::handle obj_, bool bTreatAsUserError_, bool bAllowNone_) {
  // None is refused by default. With bAllowNone_ it is pickled like any other object, and a null
  // handle is treated as None.
  if ((!obj_ || obj_.is_none()) && !bAllowNone_) {
    ReportFE(_EFwErrorCode::FE_00932);
    return py::none();
  }
  try {
    return Dumps(obj_ ? obj_ : py::none());
  } catch (py::error_already_set& e) {
    if (!IsSerFailure(e)) throw;
    std::string msg = Fmt(_ECoreWordingKey::eLogMsg_SerDes_TID_003,
                          {Text(_ECoreWordingKey::eLogMsg_SerDes_TID_002), pyx::Str(e.value())});
    // The switch changes how the failure is logged, as a user error or as a fatal one. The result
    // is None either way.
    if (bTreatAsUserError_) {
      journalface::_LogErrorEC(_EFwErrorCode::UE_00111, msg);
    } else {
      journalface::_LogFatalEC(_EFwErrorCode::FE_00045, msg);
    }
    return py::none();
  }
}

// None is the answer for a failure and also for a dump that really holds None; IsNoneDump on the
// same data tells them apart.
py::object _SerDes::DeserializeData(py::handle data_, bool bTreatAsUserError_) {
  if (!IsBytes(data_)) {
    ReportFE(_EFwErrorCode::FE_00434);
    return py::none();
  }
  try {
    return Loads(data_);
  } catch (py::error_already_set& e) {
    if (!IsSerFailure(e)) throw;
    std::string msg = Fmt(_ECoreWordingKey::eLogMsg_SerDes_TID_004,
                          {Text(_ECoreWordingKey::eLogMsg_SerDes_TID_002), pyx::Str(e.value())});
    if (bTreatAsUserError_) {
      journalface::_LogErrorEC(_EFwErrorCode::UE_00112, msg);
    } else {
      journalface::_LogFatalEC(_EFwErrorCode::FE_00046, msg);
    }
    return py::none();
  }
}

py::object _SerDes::Serialize(py::handle obj_) {
  // This variant has no switch to allow None. Its failures are logged as system exceptions
  // together with the traceback.
  if (!obj_ || obj_.is_none()) {
    ReportFE(_EFwErrorCode::FE_00435);
    return py::none();
  }
  try {
    return Dumps(obj_);
  } catch (py::error_already_set& e) {
    if (!IsSerFailure(e)) throw;
    std::string msg = Fmt(_ECoreWordingKey::eLogMsg_SerDes_TID_005, {Text(_ECoreWordingKey::eLogMsg_SerDes_TID_002), ToString()});
    journalface::_LogSysExceptionEC(_EFwErrorCode::FE_00006, msg, e.value(), TracebackOf(e));
    return py::none();
  }
}

py::object _SerDes::Deserialize(py::handle data_) {
  // Only missing data is refused up front. Data of a wrong type reaches pickle, and the exception
  // it raises is logged below.
  if (!data_ || data_.is_none()) {
    ReportFE(_EFwErrorCode::FE_00436);
    return py::none();
  }
  try {
    return Loads(data_);
  } catch (py::error_already_set& e) {
    if (!IsSerFailure(e)) throw;
    std::string msg = Fmt(_ECoreWordingKey::eLogMsg_SerDes_TID_006, {Text(_ECoreWordingKey::eLogMsg_SerDes_TID_002), ToString()});
    journalface::_LogSysExceptionEC(_EFwErrorCode::FE_00007, msg, e.value(), TracebackOf(e));
    return py::none();
  }
}

bool _SerDes::OpenFile(bool writeMode_) {
  if (path_.empty() || path_.get().is_none()) {
    ReportFE(_EFwErrorCode::FE_00438);
    return false;
  }
  // One handle serves either reading or writing, so asking for the other direction while the file
  // is open is refused. The file must be closed before the direction changes.
  if (IsFileOpen(!writeMode_)) {
    if (writeOpened_) {
      journalface::_LogImplErrorEC(_EFwErrorCode::FE_00828, Fmt(_ECoreWordingKey::eLogMsg_SerDes_TID_009, {ToString()}));
    } else {
      journalface::_LogImplErrorEC(_EFwErrorCode::FE_00829, Fmt(_ECoreWordingKey::eLogMsg_SerDes_TID_010, {ToString()}));
    }
    return false;
  }
  // Already open in the wanted direction: the handle and its position are kept, so further dumps
  // follow the earlier ones.
  if (IsFileOpen(writeMode_)) return true;
  // The first opening for writing starts the file afresh, and later ones append. This keeps the
  // earlier dumps when the file is closed after each write.
  std::string mode = writeMode_ ? (wroteBefore_ ? _CommonDefines::_CHAR_SIGN_FILE_MODE_APPEND
                                                : _CommonDefines::_CHAR_SIGN_FILE_MODE_WRITE)
                                : _CommonDefines::_CHAR_SIGN_FILE_MODE_READ;
  mode += isBinaryFormat() ? _CommonDefines::_CHAR_SIGN_FILE_MODE_BINARY : _CommonDefines::_STR_EMPTY;
  try {
    py::object fh = pyx::ImportAttr("builtins", "open")(path_.get(), mode);
    fh_.exchange(std::move(fh));
  } catch (py::error_already_set& e) {
    if (!IsSerFailure(e)) throw;
    std::string msg = Fmt(_ECoreWordingKey::eLogMsg_SerDes_TID_011, {Text(_ECoreWordingKey::eLogMsg_SerDes_TID_002), ToString()});
    journalface::_LogSysExceptionEC(_EFwErrorCode::FE_00010, msg, e.value(), TracebackOf(e));
    return false;
  }
  // The marks are set after the file was really opened, so a failed opening leaves the object
  // closed and a first write still counts as the first.
  if (writeMode_) {
    writeOpened_ = true;
    wroteBefore_ = true;
  } else {
    readOpened_ = true;
  }
  return true;
}

bool _SerDes::SerializeToFile(py::handle obj_, bool autoCloseFile_) {
  if (!obj_ || obj_.is_none()) {
    ReportFE(_EFwErrorCode::FE_00437);
    return false;
  }
  if (!path_.empty() && !path_.get().is_none()) {
    // For "data/out.bin" the directory is "data"; for "out.bin" it is an empty string, which is
    // false in Python.
    py::object dir = pyx::ImportAttr("os.path", "dirname")(path_.get());
    // A bare file name lives in the working directory: nothing to create.
    if (PyObject_IsTrue(dir.ptr()) == 1) _GeneralTools::_MkDir(dir);
  }
  if (!IsFileOpen(true) && !OpenFile(true)) return false;
  py::object fh = fh_.get();
  // Stays empty while the dump is being made, so an object that cannot be pickled does not lead to
  // a cut in the file.
  py::object end;
  try {
    // The dump is made before anything is written, so a failing object leaves no partial
    // dump in the file.
    py::object data = Dumps(obj_);
    // The position is taken right before the write and after the flush, so it marks the end of the
    // last whole dump.
    end = EndOfWholeDumps(fh);
    fh.attr("write")(data);
  } catch (py::error_already_set& e) {
    if (!IsSerFailure(e)) throw;
    // A write that failed half-way is cut off, so that later dumps follow the whole ones.
    if (end) CutBack(fh, end);
    std::string msg = Fmt(_ECoreWordingKey::eLogMsg_SerDes_TID_007, {Text(_ECoreWordingKey::eLogMsg_SerDes_TID_002), ToString()});
    journalface::_LogSysExceptionEC(_EFwErrorCode::FE_00008, msg, e.value(), TracebackOf(e));
    // After a failure the file is closed whatever autoCloseFile_ says; the next call opens it
    // again in append mode.
    CloseFile();
    return false;
  }
  // A dump still buffered is written when the file closes; if that fails it was not written.
  if (autoCloseFile_ && !CloseFh()) return false;
  return true;
}

py::object _SerDes::DeserializeFromFile(bool autoCloseFile_) {
  // Each call reads the next dump from the open file. SerializeToFile refuses None, so for files
  // written by it None means the end of the dumps or a failure.
  if (!IsFileOpen(false) && !OpenFile(false)) return py::none();
  py::object res = py::none();
  try {
    res = Pickle().attr("load")(fh_.get());
  } catch (py::error_already_set& e) {
    if (!IsSerFailure(e)) throw;
    // Running out of data is the normal end of a file with several dumps and is not logged.
    if (!e.matches(PyExc_EOFError)) {
      std::string msg =
          Fmt(_ECoreWordingKey::eLogMsg_SerDes_TID_008, {Text(_ECoreWordingKey::eLogMsg_SerDes_TID_002), ToString()});
      journalface::_LogSysExceptionEC(_EFwErrorCode::FE_00009, msg, e.value(), TracebackOf(e));
    }
    res = py::none();
  }
  // None closes the file even without autoCloseFile_. A later call then opens it anew and starts
  // again at the first dump.
  if (autoCloseFile_ || res.is_none()) CloseFile();
  return res;
}

void _SerDes::CloseFile() { CloseFh(); }

bool _SerDes::CloseFh() {
  if (!writeOpened_ && !readOpened_) return true;
  // Remembered here because the marks are reset before the close is tried.
  bool wasWriting = writeOpened_;
  // The handle is taken out and the marks are cleared first, so the object counts as closed even
  // if close() raises, and a second call finds nothing to do.
  py::object fh = fh_.exchange(py::object());
  writeOpened_ = false;
  readOpened_ = false;
  if (!fh || fh.is_none()) return true;
  try {
    fh.attr("close")();
  } catch (py::error_already_set& e) {
    // A failure while closing a file opened for reading loses no data, so it is passed over and
    // the result stays true.
    if (!IsSerFailure(e)) throw;
    // Buffered dumps that cannot be written are lost: say so.
    if (wasWriting) {
      std::string msg =
          Fmt(_ECoreWordingKey::eLogMsg_SerDes_TID_007, {Text(_ECoreWordingKey::eLogMsg_SerDes_TID_002), ToString()});
      journalface::_LogSysExceptionEC(_EFwErrorCode::FE_00008, msg, e.value(), TracebackOf(e));
      return false;
    }
  }
  return true;
}

std::string _SerDes::_ToString(bool bPropsOnly_) {
  std::string bf = binaryFormat_ ? "True" : "False";
  py::object path = path_.get();
  // Without a path a shorter wording with the format alone is used.
  std::string text = path.is_none() ? Fmt(_ECoreWordingKey::eSerDes_ToString_03, {bf})
                                    : Fmt(_ECoreWordingKey::eSerDes_ToString_04, {bf, pyx::Str(path)});
  if (!bPropsOnly_) text = Fmt(_ECoreWordingKey::eSerDes_ToString_02, {text});
  return text;
}

void _SerDes::_CleanUp() {
  // The file is closed before the path is dropped, because the report of a failed close prints the
  // path.
  CloseFile();
  path_.exchange(py::none());
}

}  // namespace qyr

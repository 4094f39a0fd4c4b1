// Object base protocol: the roots of runtime objects (single clean-up, text form,
// checked destruction, class-level dependency injection, emptying of containers),
// owner-protected objects, the profile base, the atomic integer, bit-mask helpers and the
// serialiser.
//
// Python sees `_AbsSlotsObject` and `_AbsObject` as two unrelated root classes; in C++
// both derive from `_AORoot`, which carries the cleaned-up flag and the hooks once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/lockkitrank.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkinds.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/corefaultnumbers.hpp"
#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr {

// The cleaned-up flag: unset until the root constructor ran, then live or cleaned up.
enum class CleanupFlag : int8_t { Unset = -1, Live = 0, CleanedUp = 1 };

// ----------------------------------------------------------------------------------------
// Roots
// ----------------------------------------------------------------------------------------

// The C++ part shared by both roots (not a Python class). Subclasses override the hooks
// _CleanUp() (drop references; run at most once through CleanUp()), _ToString() (the
// text form) and, for owner-protected objects, _CleanUpByOwnerRequest(). Destroying a
// live object never cleans it up; it is only counted.
class _AORoot {
 public:
  virtual ~_AORoot();
  _AORoot(const _AORoot&) = delete;
  _AORoot& operator=(const _AORoot&) = delete;

  // Runs _CleanUp() once in the object's life (until ResetCleanupFlag()).
  virtual void CleanUp();
  // The text form: what _ToString() answers.
  virtual std::string ToString();
  // Allows the clean-up hook to run once more; an uninitialised object stays so.
  void ResetCleanupFlag();

  CleanupFlag _cleanupFlag() const { return flag_.load(std::memory_order_acquire); }
  bool _isCleanedUp() const { return _cleanupFlag() == CleanupFlag::CleanedUp; }

  // Hooks. The defaults stand for "not provided": no clean-up runs, and the text form is
  // the empty text, reported as VFE_00471.
  virtual void _CleanUp() {}
  virtual std::string _ToString();
  virtual void _CleanUpByOwnerRequest() {}

  // Number of objects of either root destroyed while live.
  static int64_t _TotalNumMissingManagedCleanup();
  // Number of objects destroyed whose root constructor never ran.
  static int64_t _TotalNumUninitialisedDestroyed();

 protected:
  friend struct _AOCommon;
  _AORoot();
  // Test-and-set of the flag: true when this call moved it from live to cleaned up.
  bool _MarkCleanedUp();
  void _SetCleanupFlag(CleanupFlag f) { flag_.store(f, std::memory_order_release); }

 private:
  std::atomic<CleanupFlag> flag_{CleanupFlag::Unset};
};

// Root of nearly every runtime class (fixed set of fields).
class _AbsSlotsObject : public _AORoot, public std::enable_shared_from_this<_AbsSlotsObject> {
 public:
  _AbsSlotsObject();
  ~_AbsSlotsObject() override;
};

// Root of runtime objects with an open set of fields (the serialiser, `_ProtAbsObject`).
class _AbsObject : public _AORoot, public std::enable_shared_from_this<_AbsObject> {
 public:
  _AbsObject();
  ~_AbsObject() override;
};

// The protocol's behaviour, shared by both roots. The Python forms take any object; an
// object that is not a runtime object has no flag (it counts as uninitialised).
struct _AOCommon {
  // Names of the flag and the hooks. The text database holds the same texts
  // (ePreDefinedMethod_*); the module checks them when it is loaded.
  static constexpr const char* kCleanedUpFlagName = "_bCleanedUp";
  static constexpr const char* _CLEANUP_METHOD_STD = "_CleanUp";
  static constexpr const char* _CLEANUP_METHOD_PROTECTED = "_CleanUpByOwnerRequest";
  static constexpr const char* kToStringMethodName = "_ToString";

  // Standard clean-up (cleanupMethodName_ empty) or the owner's (the protected name).
  static void CleanUp(_AORoot& self_, const char* cleanupMethodName_ = nullptr);
  static void ResetCleanupFlag(_AORoot& self_);
  static std::string ToString(_AORoot& self_);

  // Python forms.
  static void CleanUp(py::handle self_, py::handle cleanupMethodName_);
  static std::string ToString(py::handle self_, py::args args_, py::kwargs kwargs_);
  static std::string BuiltinStr(py::handle self_);
  static void BuiltinDel(py::handle self_);
  static void ResetCleanupFlag(py::handle self_);

  // Empties lists and dictionaries (nested to any depth) and cleans up every runtime
  // object found in them; with a key or start position, removes one dictionary entry or
  // a run of list items and disposes of what it removed. Refusals are reported through
  // the plain logging front. Answers nothing.
  static void Delete(py::handle anobject_, py::handle posFromOrKey_ = py::none(), py::handle posTo_ = py::none());

  // The root behind a Python object, or null when it is none (or was never constructed).
  static _AORoot* AsRoot(py::handle obj_);
  static bool IsRuntimeObject(py::handle obj_);
};

// The object whose next `_CleanUp` hook its caller found bound in C++ (its class resolves
// the hook to the bound member under the class's version tag, and the instance holds none of
// its own): the trampoline then skips its own look-up once. Set only around that one
// clean-up, on the caller's thread, with the GIL held.
extern thread_local const _AORoot* gHookFreeCleanUp;

// Trampoline: lets Python subclasses override the hooks of any runtime class T. A hook
// set to a non-callable (such as None) counts as not provided.
template <class T = _AbsSlotsObject>
class PyAbsSlotsObjectT : public T {
 public:
  using T::T;
  void _CleanUp() override {
    if (gHookFreeCleanUp && gHookFreeCleanUp == static_cast<const _AORoot*>(static_cast<const T*>(this))) {
      gHookFreeCleanUp = nullptr;  // once: the caller asked for this very clean-up
      return T::_CleanUp();
    }
    if (CallHook(_AOCommon::_CLEANUP_METHOD_STD)) return;
    T::_CleanUp();
  }
  void _CleanUpByOwnerRequest() override {
    if (CallHook(_AOCommon::_CLEANUP_METHOD_PROTECTED)) return;
    T::_CleanUpByOwnerRequest();
  }
  std::string _ToString() override {
    {
      pyx::GilAcquire gil;
      py::function ov;
      try {
        ov = pyx::Override(static_cast<const T*>(this), _AOCommon::kToStringMethodName);
      } catch (const py::type_error&) {
        return _AORoot::_ToString();  // not provided
      }
      if (ov) {
        py::object r = ov();
        return PyUnicode_Check(r.ptr()) ? r.template cast<std::string>() : std::string();
      }
    }
    return T::_ToString();
  }

 protected:
  // Runs the Python override of a hook without result; true when one was found (or the
  // hook was set to something that cannot be called, which stands for "not provided").
  bool CallHook(const char* name) {
    pyx::GilAcquire gil;
    py::function ov;
    try {
      ov = pyx::Override(static_cast<const T*>(this), name);
    } catch (const py::type_error&) {
      return true;
    }
    if (!ov) return false;
    ov();
    return true;
  }
};

// The Python object of a runtime object (a Python subclass's own object included), or
// None while it has none. Needs the GIL.
py::object PySelfOf(const _AbsSlotsObject& obj_);
// The name of the object's class: its Python class's while it has a Python object, else
// the C++ class's (without namespaces and template arguments). Needs the GIL.
std::string ClassNameOf(const _AbsSlotsObject& obj_);

// A shared_ptr to the C++ part of a runtime object that also keeps its Python part (a
// Python subclass's fields and overrides) alive for as long as C++ holds it. Use it
// wherever C++ keeps an object that Python may have subclassed. Needs the GIL.
template <class T>
std::shared_ptr<T> HoldWithPython(py::handle obj_) {
  std::shared_ptr<T> sp = obj_.cast<std::shared_ptr<T>>();
  if (!sp) return sp;
  auto keep = std::make_shared<pyx::AnyThreadRef>(py::reinterpret_borrow<py::object>(obj_));
  T* raw = sp.get();
  return std::shared_ptr<T>(raw, [sp = std::move(sp), keep = std::move(keep)](T*) mutable {
    sp.reset();
    keep.reset();
  });
}

// ----------------------------------------------------------------------------------------
// Owner-protected objects
// ----------------------------------------------------------------------------------------

// The owner's pass and the clean-up ban of an owner-protected object.
class _OwnerPass {
 public:
  // The pass a Python value stands for: an integer within 64 bits, else none.
  static std::optional<int64_t> FromPy(py::handle ppass_);
  std::optional<int64_t> Pass() const;
  std::optional<bool> Ban() const;
  void Set(int64_t pass, std::optional<bool> ban);
  void Clear();

 private:
  std::atomic<bool> hasPass_{false};
  std::atomic<int64_t> pass_{0};
  std::atomic<int8_t> ban_{-1};  // -1 none, 0 false, 1 true
};

// Owner-protected variant of a runtime object base (`_AbsSlotsObject`, `_AbsObject`):
// constructed with the owner's pass (an integer) and a clean-up ban (on by default). While
// the ban holds a plain CleanUp() does nothing; CleanUpByOwnerRequest(pass) with an equal
// pass runs _CleanUpByOwnerRequest() once and then clears pass and ban. A construction
// without a pass is refused (`kRefused`): the object is marked cleaned up without running
// any hook.
template <class Base, _EFwErrorCode kRefused>
class _ProtOwned : public Base {
 public:
  explicit _ProtOwned(std::optional<int64_t> ppass_, std::optional<bool> bBanCleanup_ = true);
  void CleanUp() override;
  void CleanUpByOwnerRequest(std::optional<int64_t> ppass_);
  std::optional<bool> _isCUB() const { return op_.Ban(); }
  std::optional<int64_t> _myPPass() const { return op_.Pass(); }

 private:
  _OwnerPass op_;
};

class _ProtAbsSlotsObject : public _ProtOwned<_AbsSlotsObject, _EFwErrorCode::VFE_00486> {
 public:
  using _ProtOwned::_ProtOwned;
};

class _ProtAbsObject : public _ProtOwned<_AbsObject, _EFwErrorCode::VFE_00485> {
 public:
  using _ProtOwned::_ProtOwned;
};

// ----------------------------------------------------------------------------------------
// Profile base
// ----------------------------------------------------------------------------------------

// Base of the task and thread profiles: a kind, a validation status and a dictionary of
// attributes validated through a handler list registered once per profile class (under
// its plain class name). Failures are reported through twinjournalface.
//
// Construction: the base constructor takes the kind; the validation of the requested
// attributes (`_Validate` of the most derived class) is the last step. Python subclasses
// get it from `_AbsFwProfile.__init__`; a C++ profile class ends its constructor with
// `_ValidateNewProfile(attrs)`, handing its Python object when it has one.
class _AbsFwProfile : public _AbsSlotsObject {
 public:
  enum class _EProfileType : int32_t { eTimer = 0, eTask = 1, eThread = 2 };
  enum class _EValidationStatus : int32_t { eNone = 0, eInvalid = 1, eValid = 2, eFrozen = 3 };

  // The attribute keys shared by the task and thread profiles (the texts of the
  // eAbsFwP_AN_ATTR_KEY_* identifiers).
  static constexpr const char* _ATTR_KEY_ARGS = "args";
  static constexpr const char* _ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD = "autoStartEnclosedPyThread";
  static constexpr const char* _ATTR_KEY_ENCLOSED_PYTHREAD = "enclosedPyThread";
  static constexpr const char* _ATTR_KEY_KWARGS = "kwargs";
  static constexpr const char* _ATTR_KEY_TASK_NAME = "taskName";
  static constexpr const char* _ATTR_KEY_TASK_RIGHTS = "taskRights";
  static constexpr const char* _ATTR_KEY_TASK_ID = "taskID";

  // The kind must be a member of _EProfileType; anything else (a plain integer too) is
  // refused with FE_00416 and leaves the profile without kind.
  explicit _AbsFwProfile(py::handle ptype_);
  explicit _AbsFwProfile(std::optional<_EProfileType> ptype_);

  bool isValid() const;
  bool isFrozen() const;
  bool isTimerProfile() const { return pt_ == _EProfileType::eTimer; }
  bool isTaskProfile() const { return pt_ == _EProfileType::eTask; }
  bool isThreadProfile() const { return pt_ == _EProfileType::eThread; }
  bool isDrivingXTaskTaskProfile() const { return _isDrivingXTaskTaskProfile(); }
  virtual bool _isDrivingXTaskTaskProfile() const { return false; }
  virtual py::object internalQueue() const { return py::none(); }
  virtual py::object externalQueue() const { return py::none(); }

  std::optional<_EProfileType> profileType() const { return pt_; }
  std::optional<_EValidationStatus> profileStatus() const { return ps_; }
  void SetProfileStatus(std::optional<_EValidationStatus> s) { ps_ = s; }
  // The attribute dictionary itself (not a copy), or None after clean-up.
  py::object profileAttributes() const { return aa_.get(); }
  void SetProfileAttributes(py::object attrs_) { aa_.exchange(std::move(attrs_)); }

  // True when the profile is frozen on return; false (FE_00417) when it is not valid.
  virtual bool Freeze();
  // The default walk over the class's handler list.
  virtual void _Validate(py::handle dictAttrs_);
  py::object _GetProfileAttr(py::handle attrName_, bool bIgnoreStatus_ = false) const;
  py::object _GetProfileAttr(const char* attrName_, bool bIgnoreStatus_ = false) const;
  py::object _GetProfileHandlersList() const;

  void _CleanUp() override;
  std::string _ToString() override;

  static bool _IsAutoGeneratedTaskNameEnabled() { return true; }
  static bool _SetProfileHandlersList(py::handle className_, py::handle profileHandlersList_);
  static bool _CheckMutuallyExclusiveAttrs(py::handle dictAttrs_, py::handle mutuallyExclusiveAttrs_);
  // The handler list registered under a class name, or None.
  static py::object GetProfileHandlersListOf(py::handle className_);

  // The name under which this profile's handler list is registered: the name of its
  // Python class, or of its C++ class while it has no Python object.
  virtual std::string _ProfileClassName() const;
  // The Python object of this profile, or None while it has none.
  py::object _PySelf() const;

  // The last step of constructing a profile: runs _Validate unless the kind was refused.
  void _ValidateNewProfile(py::handle profileAttrs_, py::handle pySelf_ = py::handle());

  // A key of the profiles' own (one of the key constants) as the attributes are stored
  // under: its interned text.
  static py::object _KeyObject(const char* key_);

 protected:
  // Steps the profile classes share. Refusals are reported through twinjournalface.

  // One record of a handler list: the key, the handler taken from the class, the keys of
  // the optional values (none when there are none).
  static py::object _AttrHandlerRecord(py::handle cls_, const char* key_, const char* handler_,
                                       std::initializer_list<const char*> optKeys_);
  // Registers the class's handler list once per process (`build_` makes it); two first
  // constructions on two threads both find the one list. False when the registration
  // was refused (reported).
  bool _EnsureHandlersList(const std::function<py::list()>& build_) const;
  // Copies the values of `tpAttrs_` (a dictionary, else refused by the type check) that
  // are not none into `work_`; a key that `work_` holds already is refused with
  // `collision_`. False at the first refusal.
  static bool _GatherAttrs(py::handle work_, py::handle tpAttrs_, _EFwErrorCode collision_);
  // The walk of the handler list over `dictAttrs_`: refused without a list (`noList_`) or
  // when the status is not eNone (`notFresh_`); nothing for no attributes; `precheck_`
  // may refuse the walk; the entry of `skipKey_` is skipped while `ifKey_` is given (its
  // value then reaches the profile through another handler). Handler answers are ignored.
  void _WalkHandlers(py::handle dictAttrs_, _EFwErrorCode noList_, _EFwErrorCode notFresh_, const char* skipKey_,
                     const char* ifKey_, const std::function<bool()>& precheck_ = {});
  // The same walk over attributes the caller knows without a dictionary: the key texts
  // `keys_` (constants, told apart by address) and their values as the dictionary holds them, for
  // a fresh profile whose list is registered. The walk's decisions are kept per list and key
  // set; a list or record changed since is planned again. False where it does not apply
  // (nothing done): the caller walks as usual.
  bool _WalkKnownKeys(py::handle pySelf_, const char* const* keys_, PyObject* const* values_, size_t n_,
                      const char* skipKey_, const char* ifKey_);
  void _StoreAttr(const char* key_, py::handle value_);
  // The walk's call of a handler that is the binding's own function of a member of the
  // class (as the handler list holds it): the member called in C++ with the walk's
  // positional arguments (`argv_[0]` the profile). False where the walk calls it.
  virtual bool _CallOwnHandler(py::handle handler_, PyObject* const* argv_, size_t argc_) {
    (void)handler_, (void)argv_, (void)argc_;
    return false;
  }
  // Stores a copy of a list (args) or dictionary (kwargs) of a valid profile, once.
  bool _SetStartArgs(py::handle value_, const char* key_, PyTypeObject* type_, _EFwErrorCode frozen_,
                     _EFwErrorCode notValid_, _EFwErrorCode alreadySet_);
  // The first test of freezing: a frozen profile (`frozen_`) or one that is not valid
  // (`notValid_`) is refused, reported and left as it is.
  bool _MayFreeze(_EFwErrorCode frozen_, _EFwErrorCode notValid_);
  // The last steps of freezing: the task id, the name (when given), empty start
  // arguments where none are set, then the base's freeze (`refused_` when it refuses).
  bool _CompleteAndFreeze(py::handle taskID_, py::handle taskName_, _EFwErrorCode refused_);
  // Empties the start arguments in place and drops them from the attributes.
  void _DropStartArgs();

 private:
  std::optional<_EProfileType> pt_;
  std::optional<_EValidationStatus> ps_;
  pyx::AnyThreadRef aa_;
  PyObject* validatingSelf_ = nullptr;  // borrowed, only while _ValidateNewProfile runs

  // The walk's loop over the records of `table_` from index `from_`.
  void _WalkRecords(py::handle self_, py::handle dictAttrs_, py::handle table_, const char* skipKey_,
                    const char* ifKey_, Py_ssize_t from_);
};

// One entry of a profile class's handler list.
class _ProfileAttributeHandler {
 public:
  _ProfileAttributeHandler(py::object attrName_, py::object handler_, py::object optionaAttrsNames_)
      : n_(std::move(attrName_)), h_(std::move(handler_)), an_(std::move(optionaAttrsNames_)) {}
  py::object attrName() const { return n_.get(); }
  py::object handler() const { return h_.get(); }
  py::object optAttrsNames() const { return an_.get(); }

 private:
  pyx::AnyThreadRef n_, h_, an_;
};

// Trampoline of the profile hooks.
template <class T = _AbsFwProfile>
class PyAbsFwProfileT : public PyAbsSlotsObjectT<T> {
 public:
  using PyAbsSlotsObjectT<T>::PyAbsSlotsObjectT;
  bool Freeze() override { PYX_OVERRIDE(bool, T, Freeze, ); }
  void _Validate(py::handle dictAttrs_) override { PYX_OVERRIDE(void, T, _Validate, dictAttrs_); }
};

// ----------------------------------------------------------------------------------------
// Atomic integer
// ----------------------------------------------------------------------------------------

// A recursive lock that is taken GIL-aware and knows its owner (so that a release by
// another thread is refused rather than undefined). A wait releases the GIL; on the main
// thread it looks for signals now and then, and the exception of a signal handler (Ctrl+C)
// ends it and is raised, as with the host's locks.
// Owner and depth live outside the leaf mutex, as in the lock kit's recursive lock: a take
// of a free lock is one compare-and-swap, a re-take and a give by the holder plain stores;
// only waiters, and a give that finds one, take the leaf mutex. A waiter counts itself in
// waiters_ before it looks at the owner and a give frees the owner before it reads
// waiters_ (both in the single total order), so no wake-up is lost.
class _RecursiveLockNoGil {
 public:
  // rank_: its place in the lock order (lockkitrank.hpp); unranked by default.
  explicit _RecursiveLockNoGil(const _LockRank& rank_ = _LockRank()) : rank_(rank_) {}
  ~_RecursiveLockNoGil() { lockrank::NoteGiven(this, rank_, true); }
  _RecursiveLockNoGil(const _RecursiveLockNoGil&) = delete;
  _RecursiveLockNoGil& operator=(const _RecursiveLockNoGil&) = delete;
  void lock() {
    lockrank::CheckTake(this, rank_);
    const std::thread::id me = std::this_thread::get_id();
    if (!_Claim(me)) Wait(me);
    lockrank::NoteTaken(this, rank_);
  }
  bool try_lock() {
    if (!_Claim(std::this_thread::get_id())) return false;
    lockrank::NoteTaken(this, rank_);
    return true;
  }
  // A give by a thread that does not hold the lock is ignored.
  void unlock() {
    if (!IsOwnedByCaller()) return;
    lockrank::NoteGiven(this, rank_);
    if (--depth_ > 0) return;
    owner_.store(std::thread::id(), std::memory_order_seq_cst);
    if (waiters_.load(std::memory_order_seq_cst) > 0) _WakeAll();
  }
  // Releases one level if the calling thread holds the lock; false otherwise.
  bool ReleaseIfOwner();
  bool IsOwnedByCaller() const { return owner_.load(std::memory_order_acquire) == std::this_thread::get_id(); }
  // Threads waiting to take it (for tests that need a waiter in place).
  int NumWaiters() const { return waiters_.load(std::memory_order_acquire); }

 private:
  // One more level for the holder, or a free lock claimed; false when another holds it.
  bool _Claim(std::thread::id me) {
    std::thread::id o = owner_.load(std::memory_order_seq_cst);
    if (o == me) {  // only the holder stores its own id, so it holds the lock
      ++depth_;
      return true;
    }
    if (o != std::thread::id() || !owner_.compare_exchange_strong(o, me, std::memory_order_seq_cst)) return false;
    depth_ = 1;
    return true;
  }
  // Waits until the lock is free and takes it (with the GIL held, when the caller holds it).
  void Wait(std::thread::id me);
  void _WakeAll();

  // The fork registry's hooks. Its holders may call Python, so it is only renewed in a
  // forked child: a lock that the forking thread holds stays its own, one that a thread
  // gone with the fork held is free.
  friend class pyx::ForkHook<_RecursiveLockNoGil>;
  void _BeforeFork() {}
  void _AfterForkParent() {}
  void _AfterForkChild();

  std::atomic<int> waiters_{0};
  std::mutex m_;  // leaf: only parks and wakes waiters
  pyx::WaitSpot spot_;
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;  // changed only by the owner
  const _LockRank rank_;
  pyx::ForkHook<_RecursiveLockNoGil> forkHook_{this};  // the last member
};

// An integer (or the value of a value source) under a recursive lock. The value is kept
// as the Python object it was given, so a member of an integer enumeration comes back as
// that member. The counter's own lock is never held while another counter's lock is taken.
// After CleanUp() every operation answers a neutral value (None, "" or false).
class _AtomicInteger : public std::enable_shared_from_this<_AtomicInteger> {
 public:
  explicit _AtomicInteger(py::handle value_ = py::handle());

  py::object value();
  py::object name();
  py::object Increment();
  py::object Decrement();
  py::object SetValue(py::handle value_);
  std::string ToString();
  bool Eq(py::handle other_);
  bool Ne(py::handle other_);
  bool Lt(py::handle other_);
  bool Le(py::handle other_);
  bool Gt(py::handle other_);
  bool Ge(py::handle other_);
  void CleanUp();
  bool _isCleanedUp() const { return cleanedUp_.load(std::memory_order_acquire); }
  bool _isValueSource() const { return bA_; }
  _RecursiveLockNoGil& Lock() { return lock_; }

  // Comparison codes: -1 less, 0 equal, 1 greater; kNoNumber for an operand (or own value)
  // that is not comparable, kNone for none, kCleanedUp after clean-up.
  static constexpr int kNoNumber = -3;
  static constexpr int kNone = -2;
  static constexpr int kCleanedUp = -4;
  int Compare(py::handle other_);

 private:
  // The stored value, read under the lock; None after clean-up.
  py::object Stored();
  py::object Step(int delta);

  _RecursiveLockNoGil lock_;
  std::atomic<bool> cleanedUp_{false};
  bool bA_ = false;
  pyx::AnyThreadRef v_;
};

// ----------------------------------------------------------------------------------------
// Bit-mask helpers
// ----------------------------------------------------------------------------------------

// Tests, additions and removals of bit flags in flag-enumeration values and integers
// (the static operations of the Python enumeration `_EBitMask`). A flags argument is one
// flag or a list of flags.
struct _EBitMask {
  static bool IsEnumBitFlagSet(py::handle eBitMask_, py::handle eBitFlags_, bool bCheckTypeMatch_ = true,
                               bool bAny_ = false);
  static bool IsAnyEnumBitFlagSet(py::handle eBitMask_, py::handle eBitFlags_, bool bCheckTypeMatch_ = true);
  static bool IsIntegerBitFlagSet(py::handle iBitMask_, py::handle iBitFlags_);
  static py::object AddEnumBitFlag(py::handle eBitMask_, py::handle eBitFlags_, bool bCheckTypeMatch_ = true);
  static py::object RemoveEnumBitFlag(py::handle eBitMask_, py::handle eBitFlags_, bool bCheckTypeMatch_ = true);
  static py::object AddIntegerBitFlag(py::handle iBitMask_, py::handle iBitFlags_);
  static py::object RemoveIntegerBitFlag(py::handle iBitMask_, py::handle iBitFlags_);
  static py::object GetIntegerBitFlagsList(py::handle iBitMask_);
};

// ----------------------------------------------------------------------------------------
// Serialiser
// ----------------------------------------------------------------------------------------

// Dumps objects to byte strings and back through the host's object serialisation at its
// highest protocol, and writes dumps to a file and reads them back one after the other.
// Failures are reported and answered with None or false. The file operations of several
// threads run one after the other (the serialiser's lock).
class _SerDes : public _AbsObject {
 public:
  explicit _SerDes(py::object filePath_ = py::none(), py::object binaryFormat_ = py::bool_(true));

  // True exactly for a byte string that is the dump of None.
  static bool IsNoneDump(py::handle data_);
  static py::object SerializeObject(py::handle obj_, bool bTreatAsUserError_ = false, bool bAllowNone_ = false);
  static py::object DeserializeData(py::handle data_, bool bTreatAsUserError_ = false);
  // The protocol number of every dump.
  static int ProtocolVersion();

  py::object Serialize(py::handle obj_);
  py::object Deserialize(py::handle data_);
  // Dumps written by one serialiser follow each other in its file: its first write
  // starts the file afresh, later ones (also after the file was closed) append.
  bool SerializeToFile(py::handle obj_, bool autoCloseFile_ = true);
  py::object DeserializeFromFile(bool autoCloseFile_ = true);
  void CloseFile();

  bool isBinaryFormat() const { return binaryFormat_; }
  py::object filePath() const { return path_.get(); }

  std::string _ToString(bool bPropsOnly_);
  std::string _ToString() override { return _ToString(false); }
  void _CleanUp() override;

 private:
  bool OpenFile(bool writeMode_);
  // CloseFile(); false when dumps still buffered could not be written (reported).
  bool CloseFh();
  bool IsFileOpen(bool writeMode_) const { return writeMode_ ? writeOpened_ : readOpened_; }

  _RecursiveLockNoGil lock_;  // opening, writing, reading and closing the file
  pyx::AnyThreadRef fh_;
  pyx::AnyThreadRef path_;
  bool writeOpened_ = false;
  bool readOpened_ = false;
  bool binaryFormat_ = true;
  bool wroteBefore_ = false;
};

}  // namespace qyr

QYR_PY_ENUM_CASTER(qyr::_AbsFwProfile::_EProfileType)
QYR_PY_ENUM_CASTER(qyr::_AbsFwProfile::_EValidationStatus)

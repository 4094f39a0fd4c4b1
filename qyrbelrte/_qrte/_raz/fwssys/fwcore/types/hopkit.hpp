// One member of another runtime object read through a typed reference (`pyx::Hop<T>`): the
// C++ answer where the object is a T whose class keeps the member, the Python surface
// otherwise (a stand-in, a test double, a Python override); and the clean-up of any runtime
// object on the same terms. Need the GIL.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"
#include "qyrbelrte/_qrte/pyx/pyxmemo.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr::hopkit {

// obj.<member>: `get_(T&)` on the runtime's own object; none for a none object.
template <class T, class G>
py::object Value(const pyx::Hop<T>& hop_, py::handle obj_, G&& get_) {
  if (pyx::IsNone(obj_)) return py::none();
  if (T* p = hop_.Native(obj_)) return py::object(get_(*p));
  return pyx::Attr(obj_, hop_.name());
}

// The truth of obj.<member>; false for a none object.
template <class T, class G>
bool Truth(const pyx::Hop<T>& hop_, py::handle obj_, G&& get_) {
  if (pyx::IsNone(obj_)) return false;
  if (T* p = hop_.Native(obj_)) return static_cast<bool>(get_(*p));
  return pyx::Attr(obj_, hop_.name(), pyx::truth);
}

// The same, false also where the look-up by name fails (its error dropped, as getattr with
// a default does).
template <class T, class G>
bool TruthIfAny(const pyx::Hop<T>& hop_, py::handle obj_, G&& get_) {
  if (pyx::IsNone(obj_)) return false;
  if (T* p = hop_.Native(obj_)) return static_cast<bool>(get_(*p));
  return pyx::Attr(obj_, hop_.name().c_str(), pyx::truthIfAny);
}

// The truth of a predicate property (`name_`) of a member of the runtime's own enumeration
// E: `pred_` in C++ while the member's class keeps the property as bound (`keeps_`, made
// with the same name), the attribute otherwise. No none check (a none member reaches the
// look-up).
template <class E>
bool EnumTruth(py::handle member_, pyx::KeepsCpp<1>& keeps_, const char* name_, bool (*pred_)(E)) {
  if (keeps_(Py_TYPE(member_.ptr())))
    if (std::optional<E> v = pyx::EnumMemberOf<E>(member_)) return pred_(*v);
  return pyx::Attr(member_, name_, pyx::truth);
}

// The C++ object behind `obj_` for a call of the hop's method: `Native`, which is null also
// where the method is replaced on the instance itself (what a call by name reaches first).
template <class T>
T* ForCall(const pyx::Hop<T>& hop_, py::handle obj_) {
  return hop_.Native(obj_);
}

// One row of a table of a class's flags: the member's interned name and the C++ member
// that answers it (const or not: some classes' flag readers take their own lock and are not
// const). `Flag(row, obj)` is the truth of obj.<member>: in C++ where the object is a T
// whose class keeps the member, by name otherwise. No none check: a none object reaches
// the look-up, which raises (the callers' answer for a missing record).
template <class T>
struct FlagRow {
  constexpr FlagRow(const char* name_, bool (T::*get_)() const) : hop(name_), get(get_) {}
  constexpr FlagRow(const char* name_, bool (T::*get_)()) : hop(name_), getMutable(get_) {}
  pyx::Hop<T> hop;
  bool (T::*get)() const = nullptr;
  bool (T::*getMutable)() = nullptr;
};

template <class T>
bool Flag(const FlagRow<T>& row_, py::handle obj_) {
  if (T* p = row_.hop.Native(obj_)) return row_.get ? (p->*row_.get)() : (p->*row_.getMutable)();
  return pyx::Attr(obj_, row_.hop.name(), pyx::truth);
}

namespace detail {
// What a clean-up asks of a class, kept per class while the class stays unchanged (its
// version tag): whether it keeps the `CleanUp` that one of the roots binds (a Python override
// or a replacement on the class does not), whether its `_CleanUp` hook is the bound member,
// and, once an instance of the simple layout met it, where the root lies from that
// instance's C++ object (fixed per class: no virtual bases), so the next instances skip the
// root's own search. Clean-ups reach objects of many classes (a task's parts, journal
// entries, stores): a map by class, each entry erased as its class goes.
struct CleanUpFacts {
  PyTypeObject* type = nullptr;
  bool keeps = false;
  bool hookInCpp = false;  // its `_CleanUp` hook is the bound member (no Python override)
  bool rootKnown = false;
  std::ptrdiff_t rootAt = 0;
  // The class's answers (the root's place is checked against an instance where it is used).
  bool operator==(const CleanUpFacts& o_) const {
    return type == o_.type && keeps == o_.keeps && hookInCpp == o_.hookInCpp;
  }
};

// The set of a small set-associative table of classes (2^`bits_` sets) that `t_` falls in.
inline size_t SetOfClass(const PyTypeObject* t_, unsigned bits_) {
  return static_cast<size_t>(((reinterpret_cast<uintptr_t>(t_) >> 4) * 0x9E3779B97F4A7C15ull) >> (64 - bits_));
}

// The way of such a set that a class not found there takes: the first free one, else the
// set's next in turn (`next_`, the set's own counter).
template <class Way, size_t N>
size_t WayToFill(const Way (&ways_)[N], unsigned char& next_) {
  for (size_t i = 0; i < N; ++i)
    if (!ways_[i].type) return i;
  const size_t at = next_;
  next_ = static_cast<unsigned char>((at + 1) % N);
  return at;
}

// The kept facts, for the process (a class that goes at exit still erases its entry).
inline pyx::ClassMemo<CleanUpFacts>& KeptCleanUpFacts() {
  static auto* kept =
      new pyx::ClassMemo<CleanUpFacts>("a class's own clean-up hook and root (KeptCleanUpFacts)", "cleanup-hook-tag");
  return *kept;
}

// The name of the clean-up the facts are about (every caller's).
inline PyObject* CleanUpName() {
  static const pyx::Name kCleanUp{"CleanUp"};
  return kCleanUp.get();
}

// The name of the clean-up's hook, which a Python class may override.
inline PyObject* CleanUpHookName() {
  static const pyx::Name kHook{_AOCommon::_CLEANUP_METHOD_STD};
  return kHook.get();
}

// Whether `t_` resolves the hook to a member made in C++, as the trampoline's own look-up
// decides it for an instance that holds no hook of its own.
inline bool HookInCpp(PyTypeObject* t_) {
  return t_->tp_getattro == PyObject_GenericGetAttr && pyx::IsCppMember(_PyType_Lookup(t_, CleanUpHookName()));
}

// The facts of `t_` asked afresh (the look-up also gives the class its tag).
inline CleanUpFacts FreshCleanUpFacts(PyTypeObject* t_, PyObject* name_) {
  PyObject* mine = _PyType_Lookup(t_, name_);
  bool keeps = false;
  if (mine && pyx::IsCppMember(mine)) {
    for (PyTypeObject* root : {pyx::BoundType<_AbsSlotsObject>(), pyx::BoundType<_AbsObject>()}) {
      if (root && PyType_IsSubtype(t_, root) && mine == _PyType_Lookup(root, name_)) {
        keeps = true;
        break;
      }
    }
  }
  return CleanUpFacts{t_, keeps, keeps && HookInCpp(t_)};
}

// The facts of `t_` as kept (looked up afresh when the class changed or was not kept).
inline CleanUpFacts ClassCleanUpFacts(PyTypeObject* t_, PyObject* name_) {
  PYX_ASSERT_GIL();
  pyx::ClassMemo<CleanUpFacts>& kept = KeptCleanUpFacts();
  if (const CleanUpFacts* f = kept.Find(t_, nullptr, [&] { return FreshCleanUpFacts(t_, name_); })) return *f;
  const CleanUpFacts made = FreshCleanUpFacts(t_, name_);
  kept.Keep(t_, nullptr, made);  // under the tag the look-ups gave (none kept without one)
  return made;
}

inline bool KeepsRootCleanUp(PyTypeObject* t_, PyObject* name_) { return ClassCleanUpFacts(t_, name_).keeps; }

// The C++ object of a bound instance of the simple layout (null otherwise, or while unbuilt).
inline char* SimpleCppObject(PyObject* o_) {
  auto* inst = reinterpret_cast<py::detail::instance*>(o_);
  if (!inst->simple_layout || !inst->simple_holder_constructed) return nullptr;
  return static_cast<char*>(inst->simple_value_holder[0]);
}

// The root of `obj_`, an instance of a class that keeps the roots' clean-up (`facts_`).
inline _AORoot* RootForCleanUp(py::handle obj_, const CleanUpFacts& facts_) {
  char* cpp = SimpleCppObject(obj_.ptr());
  if (facts_.rootKnown && cpp) {
    auto* root = reinterpret_cast<_AORoot*>(cpp + facts_.rootAt);
    pyx::memo::Check("a class's own clean-up hook and root (KeptCleanUpFacts)", root,
                     [&] { return _AOCommon::AsRoot(obj_); });
    return root;
  }
  _AORoot* root = _AOCommon::AsRoot(obj_);
  if (root && cpp) {
    // Added to the entry only while it still stands as the facts were read.
    pyx::ClassMemo<CleanUpFacts>& kept = KeptCleanUpFacts();
    PyTypeObject* t = facts_.type;
    const CleanUpFacts* cur = kept.Find(t, nullptr, [&] { return FreshCleanUpFacts(t, CleanUpName()); });
    if (cur && *cur == facts_) {
      CleanUpFacts known = *cur;
      known.rootKnown = true;
      known.rootAt = reinterpret_cast<char*>(root) - cpp;
      kept.Keep(t, nullptr, known);
    }
  }
  return root;
}
}  // namespace detail

// obj.CleanUp() of a runtime object: in C++ while its class keeps the roots' own clean-up
// (a Python `_CleanUp` is still reached through the virtual, as the binding does), by name
// otherwise (a Python override, a method replaced on the class or on the instance, a
// stand-in, an object whose C++ part was never built). None included (its attribute error
// as before).
inline void CleanUp(py::handle obj_) {
  static const pyx::Name kName{"CleanUp"};
  PyObject* o = obj_.ptr();
  if (o && o != Py_None) {
    PyObject* name = kName.get();
    PyTypeObject* t = Py_TYPE(o);
    // A method put on the instance itself is what a call by name would reach; a class
    // without instance dictionaries (the bound classes) has none to look in.
    const bool mayHoldDict = t->tp_dictoffset != 0 || (t->tp_flags & Py_TPFLAGS_MANAGED_DICT);
    const detail::CleanUpFacts facts = detail::ClassCleanUpFacts(t, name);
    if (facts.keeps && !(mayHoldDict && pyx::OnInstance(obj_, name))) {
      // As the bound member does; an object whose C++ part was never built is left to it.
      if (_AORoot* root = detail::RootForCleanUp(obj_, facts)) {
        // The trampoline's own look-up of a Python hook skipped where the class keeps the
        // bound one and the instance holds none (checked here, on the object at hand).
        if (facts.hookInCpp && !(mayHoldDict && pyx::OnInstance(obj_, detail::CleanUpHookName()))) {
          pyx::memo::Check("a class's own clean-up hook", true, [t] { return detail::HookInCpp(t); });
          const _AORoot* outer = gHookFreeCleanUp;
          gHookFreeCleanUp = root;
          try {
            root->CleanUp();
          } catch (...) {
            gHookFreeCleanUp = outer;
            throw;
          }
          gHookFreeCleanUp = outer;
          return;
        }
        root->CleanUp();
        return;
      }
    }
  }
  obj_.attr(py::handle(kName))();
}

// The clean-up of a part that may be missing (null or none).
inline void CleanUpIfAny(py::handle obj_) {
  if (!pyx::IsNone(obj_)) CleanUp(obj_);
}

// The clean-up of a part held in C++ whose Python object may not exist: in C++ while its
// class keeps the roots' own clean-up (its instances hold no members of their own), by
// name otherwise (a replacement on the class).
template <class T>
void CleanUpHeld(const std::shared_ptr<T>& p_) {
  static const pyx::Name kCleanUp{"CleanUp"};
  if (!p_) return;
  // T's class is one class: its answer is kept here under its tag (a task's clean-up asks a
  // dozen of these in turn), the shared table asked when the class changed.
  static pyx::Memo<bool, pyx::TagKey<1>> kept("a held part's class keeps the roots' clean-up (CleanUpHeld)",
                                               "kept-cleanup-held");
  PYX_ASSERT_GIL();
  PyTypeObject* t = pyx::BoundType<T>();
  if (kept.GetOfClass(t, [t] { return detail::KeepsRootCleanUp(t, kCleanUp.get()); }))
    p_->CleanUp();
  else
    CleanUp(pyx::CastNew(p_));
}

// Whether T's bound class keeps its C++ member `name_` (a replacement on the class does
// not), asked again only when the class changed (its version tag).
template <class T>
class ClassKeeps {
 public:
  explicit ClassKeeps(const char* name_) : name_(name_) {}
  bool operator()() {
    PYX_ASSERT_GIL();
    PyTypeObject* t = pyx::BoundType<T>();
    if (!t) return false;
    return keeps_.GetOfClass(t, [&] { return pyx::IsCppMember(_PyType_Lookup(t, name_.get())); });
  }

 private:
  pyx::Name name_;
  pyx::Memo<bool, pyx::TagKey<1>> keeps_{"a bound class keeps its C++ member (ClassKeeps)", "kept-class-keeps"};
};

}  // namespace qyr::hopkit

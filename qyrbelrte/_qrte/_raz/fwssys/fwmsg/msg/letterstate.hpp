// What the message package's classes share: fields held as Python references with the
// state that a pickle carries (the fields and the cleaned-up mark), the binding of that
// state and of the private fields, the three fields of a message, and objects that a
// binding makes at load for C++ to read.
#pragma once

#include <array>
#include <atomic>
#include <string>
#include <utility>

#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/coreletterface.hpp"

namespace qyr {

namespace letterstate {

// The C++ object of class T behind a Python object (also of a Python subclass), or null.
template <class T>
T* As(py::handle obj_) {
  return dynamic_cast<T*>(_AOCommon::AsRoot(obj_));
}

// The name of the object's class, as reports show it.
inline std::string TypeName(py::handle obj_) { return pyx::Str(py::type::handle_of(obj_).attr("__name__")); }

// The state of a pickle: the fields in order, then the cleaned-up mark.
template <size_t N, size_t... I>
py::tuple SaveFieldsOf(const pyx::RefFields<N>& f_, bool cleanedUp_, std::index_sequence<I...>) {
  std::array<py::object, N> v = f_.GetSome(I...);  // one hold for the fields
  py::tuple t(N + 1);
  for (size_t i = 0; i < N; ++i) PyTuple_SET_ITEM(t.ptr(), i, v[i].release().ptr());
  PyTuple_SET_ITEM(t.ptr(), N, py::bool_(cleanedUp_).release().ptr());
  return t;
}
template <size_t N>
py::tuple SaveFields(const pyx::RefFields<N>& f_, bool cleanedUp_) {
  return SaveFieldsOf(f_, cleanedUp_, std::make_index_sequence<N>{});
}

// Restores the fields and answers the cleaned-up mark; ValueError for another shape.
template <size_t N>
bool RestoreFields(pyx::RefFields<N>& f_, py::tuple state_, const char* what_) {
  if (py::len(state_) != N + 1) throw py::value_error(std::string("invalid state of ") + what_);
  std::array<py::object, N> v;
  for (size_t i = 0; i < N; ++i) v[i] = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(state_.ptr(), i));
  f_.SetFirst(std::move(v));  // one hold for the fields
  return pyx::Truth(state_[N]);
}

// The binding of that state (BindState) and the members both message classes bind alike
// (BindLetter): letterstate_bind.hpp.

// A Python object that a module's binding makes once at load (a token, a sentinel) and
// C++ code reads afterwards; the first read imports that module. Held for the process.
class LoadTimeObject {
 public:
  explicit constexpr LoadTimeObject(const char* module_) : module_(module_) {}
  py::object Get() const {
    if (!p_.load(std::memory_order_acquire)) pyx::Import(module_);
    PyObject* p = p_.load(std::memory_order_acquire);
    return py::reinterpret_borrow<py::object>(p ? p : Py_None);
  }
  void Set(py::handle obj_) {
    PyObject* expected = nullptr;
    if (p_.compare_exchange_strong(expected, obj_.ptr())) obj_.inc_ref();
  }

 private:
  const char* module_ = nullptr;
  std::atomic<PyObject*> p_{nullptr};
};

}  // namespace letterstate

// The fields of a message, header, number and payload, with their state: the base of the
// framework message and of the application-level message.
class _LetterParts : public _ICoreLetter {
 public:
  enum Field : size_t { kHeader, kUid, kPayload, kFieldCount };
  static constexpr const char* kFieldNames[kFieldCount] = {"__h", "__u", "__p"};
  struct RestoreTag {};

  py::object FieldValue(Field i_) const { return f_.Get(i_); }
  // The three fields read in one hold, in field order.
  std::array<py::object, kFieldCount> Fields() const { return f_.GetSome(kHeader, kUid, kPayload); }
  // For a holder that hands the payload on apart from the message (the dispatcher): lets go
  // of the payload without cleaning it up and answers it, and puts it back as it was, with
  // no check and no report. Not reachable from Python.
  py::object TakePayload() { return f_.Take(kPayload); }
  void PutPayload(py::handle payld_) { f_.Set(kPayload, py::reinterpret_borrow<py::object>(payld_)); }
  py::tuple SaveState() const { return letterstate::SaveFields(f_, _isCleanedUp()); }
  void RestoreState(py::tuple state_) {
    if (letterstate::RestoreFields(f_, state_, "a message")) _MarkCleanedUp();
  }

 protected:
  pyx::RefFields<kFieldCount> f_;
};

}  // namespace qyr

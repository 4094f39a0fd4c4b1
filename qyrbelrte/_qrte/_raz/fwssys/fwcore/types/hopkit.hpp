// One member of another runtime object read through a typed reference (`pyx::Hop<T>`): the
// C++ answer where the object is a T whose class keeps the member, the Python surface
// otherwise (a stand-in, a test double, a Python override). Need the GIL.
#pragma once

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"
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
  return pyx::FlagAttr(obj_, hop_.name());
}

// The same, false also where the look-up by name fails (its error dropped, as getattr with
// a default does).
template <class T, class G>
bool TruthIfAny(const pyx::Hop<T>& hop_, py::handle obj_, G&& get_) {
  if (pyx::IsNone(obj_)) return false;
  if (T* p = hop_.Native(obj_)) return static_cast<bool>(get_(*p));
  return pyx::AttrTruthIfAny(obj_, hop_.name().c_str());
}

// obj.CleanUp() of a runtime object: in C++ while its class keeps T's own clean-up (a
// Python `_CleanUp` is still reached through the virtual, as the binding does), by name
// otherwise. Nothing for none.
template <class T>
void CleanUp(py::handle obj_) {
  static const pyx::Hop<T> hop{"CleanUp"};
  if (pyx::IsNone(obj_)) return;
  if (T* p = hop.Native(obj_)) {
    static_cast<_AORoot&>(*p).CleanUp();
    return;
  }
  pyx::Attr(obj_, hop.name())();
}

}  // namespace qyr::hopkit

// The binding of the message classes' state and shared members (binding files only).
#pragma once

#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterstate.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

namespace qyr::letterstate {

// Binds the pickling of T from its state (a restore runs none of T's constructors but the
// one of `T::RestoreTag`, so nothing is checked or drawn) and its private fields, read-only
// under the host's private names of class `className_`.
template <class T, class Alias, class Cls>
void BindState(Cls& cls_, const char* className_) {
  cls_.def(py::pickle([](const T& t) { return t.SaveState(); },
                      [](py::tuple state) {
                        T* t = new Alias(typename T::RestoreTag{});
                        t->RestoreState(state);
                        return t;
                      }));
  for (size_t i = 0; i < T::kFieldCount; ++i) {
    cls_.def_property_readonly((std::string(className_) + T::kFieldNames[i]).c_str(),
                               [i](const T& t) { return t.FieldValue(static_cast<typename T::Field>(i)); });
  }
}

// The members that both message classes bind alike (L: the class, with `isValid`,
// `AttachPayload`, `_ToString` and `_CleanUp` of its own).
template <class L, class Alias, class Cls>
void BindLetter(Cls& cls_, const char* className_) {
  cls_.def_property_readonly("isValid", &L::isValid)
      .def_property_readonly("uniqueID", [](const L& l) { return l.FieldValue(L::kUid); })
      .def_property_readonly("header", [](const L& l) { return l.FieldValue(L::kHeader); })
      .def_property_readonly("payload", [](const L& l) { return l.FieldValue(L::kPayload); })
      .def("AttachPayload", [](L& l, py::object p) { return l.AttachPayload(p); }, py::arg("payld_"))
      .def("_ToString", [](L& l) { return l.L::_ToString(); })
      .def("_CleanUp", [](L& l) { l.L::_CleanUp(); });
  BindState<L, Alias>(cls_, className_);
}

}  // namespace qyr::letterstate

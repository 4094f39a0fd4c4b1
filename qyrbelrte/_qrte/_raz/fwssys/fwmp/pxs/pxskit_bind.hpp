// The binding of a child-process record's state (binding files only).
#pragma once

#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/pxskit.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

namespace qyr::pxs {

// Binds the pickling of T by its type and state: a restore runs no constructor of T but
// the one of `T::RestoreTag`, then `RestoreState`.
template <class T, class Cls>
void BindState(Cls& cls_) {
  cls_.def(py::pickle([](const T& t) { return t.SaveState(); },
                      [](py::tuple state) {
                        auto t = std::make_shared<T>(typename T::RestoreTag{});
                        t->RestoreState(state);
                        return t;
                      }));
}

}  // namespace qyr::pxs

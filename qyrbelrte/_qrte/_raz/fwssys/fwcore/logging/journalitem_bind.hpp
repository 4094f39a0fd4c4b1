// Binding helpers of the journal entries (binding files only).
#pragma once

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journalitem.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace qyr {

// The entry's constructor for a binding: `toArgs_` turns the nine Python arguments into
// the class's own arguments; a Python subclass gets the trampoline `Alias`.
template <class T, class Alias, class ToArgs>
auto EntryInit(ToArgs toArgs_) {
  using namespace shortnames;
  return py::init([toArgs_](O a, O b, O c, O d, O e, O f, O g, O h, O i) { return new T(toArgs_(a, b, c, d, e, f, g, h, i)); },
                  [toArgs_](O a, O b, O c, O d, O e, O f, O g, O h, O i) {
                    return new Alias(toArgs_(a, b, c, d, e, f, g, h, i));
                  });
}

}  // namespace qyr

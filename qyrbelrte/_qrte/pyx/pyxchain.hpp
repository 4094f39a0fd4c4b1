// Host-derived objects made C++ to C++: the interfaces' chained constructors
// (`DefChainedInit`) and the creation of an object whose class keeps the host's own.
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::pyx {

// `cls_.__init__(self_)`: where the class's own constructor is the chained one made for that
// host-derived class (and the class's type looks attributes up the host's generic way), the
// chain runs in C++, each following chained constructor too; any other constructor (one put
// in its place, an application's own) is looked up and called as the expression would.
void CallInit(py::handle cls_, py::handle self_);

// A new, not yet initialised object of the host-derived class `cls_`, made as the class's call
// makes it before its constructor runs, where the class is of the host's plain type, keeps
// the host's object creation and resolves `__init__` to `ownInit_` (the caller then runs that
// constructor's body itself); an empty object (nothing made) otherwise, for the class's call.
py::object NewForOwnInit(py::handle cls_, PyObject* ownInit_);

}  // namespace qyr::pyx

// The interfaces' chained constructors (`DefChainedInit`) run C++ to C++.
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::pyx {

// `cls_.__init__(self_)`: where the class's own constructor is the chained one made for that
// host-derived class (and the class's type looks attributes up the host's generic way), the
// chain runs in C++, each following chained constructor too; any other constructor (one put
// in its place, an application's own) is looked up and called as the expression would.
void CallInit(py::handle cls_, py::handle self_);

}  // namespace qyr::pyx

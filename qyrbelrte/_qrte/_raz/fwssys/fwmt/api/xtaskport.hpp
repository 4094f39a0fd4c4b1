// What the callback tasks' agents ask of the task facade (`_XTask`, `_XMainTask`), whose
// class the gate makes one floor up: its own members run in C++ where the facade's class
// keeps them. The gate fills this table when the core library loads; unfilled, each answers
// false (nothing done) and the caller asks by name, as for a facade of another class. Need
// the GIL.
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::xtaskport {

struct Members {
  bool (*ownIsDetached)(py::handle xt_, py::object& out_) = nullptr;
  bool (*ownStart)(py::handle xt_, const py::args& args_, const py::kwargs& kwargs_, py::object& out_) = nullptr;
  bool (*ownJoin)(py::handle xt_, py::handle timeout_, py::object& out_) = nullptr;
  bool (*ownQuery)(py::handle xt_, PyObject* name_, py::object& out_) = nullptr;
  bool (*ownInit)(py::handle facade_, py::handle self_, py::handle cfg_) = nullptr;
};

void Fill(const Members& members_);

namespace detail {
extern Members gMembers;
}

inline bool OwnIsDetached(py::handle xt_, py::object& out_) {
  auto* f = detail::gMembers.ownIsDetached;
  return f && f(xt_, out_);
}
inline bool OwnStart(py::handle xt_, const py::args& args_, const py::kwargs& kwargs_, py::object& out_) {
  auto* f = detail::gMembers.ownStart;
  return f && f(xt_, args_, kwargs_, out_);
}
inline bool OwnJoin(py::handle xt_, py::handle timeout_, py::object& out_) {
  auto* f = detail::gMembers.ownJoin;
  return f && f(xt_, timeout_, out_);
}
inline bool OwnQuery(py::handle xt_, PyObject* name_, py::object& out_) {
  auto* f = detail::gMembers.ownQuery;
  return f && f(xt_, name_, out_);
}
inline bool OwnInit(py::handle facade_, py::handle self_, py::handle cfg_) {
  auto* f = detail::gMembers.ownInit;
  return f && f(facade_, self_, cfg_);
}

}  // namespace qyr::xtaskport

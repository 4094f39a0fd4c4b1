// Docstrings of bound members, given in one table after the bindings of a class or module
// (so that the lines binding a member stay as they are).
#pragma once
#ifndef QYR_PYX_PYXDOC_HPP
#define QYR_PYX_PYXDOC_HPP

#include <initializer_list>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::pyx {

// A member of a class or module and its text: one or two lines on what it does and what it
// answers. A null text keeps the one the binding gave.
struct MemberDoc {
  const char* name = nullptr;
  const char* text = nullptr;
};

// Gives the members of `scope` (a class or a module) their texts, as help() shows them. A
// pybind11 function also gets the signature that inspect.signature reads, made from its
// parameters' names and defaults (not where a parameter has no name or a default has no
// literal form: help() then shows pybind11's own line). A property or a host function gets
// the text alone. For a class, a non-null `summary` becomes the class's text, followed by one
// line per member given: help() of a class leaves out members whose names start with an
// underscore. Throws for a name that `scope` does not hold.
void Document(py::handle scope, const char* summary, std::initializer_list<MemberDoc> members);

}  // namespace qyr::pyx

#endif  // QYR_PYX_PYXDOC_HPP

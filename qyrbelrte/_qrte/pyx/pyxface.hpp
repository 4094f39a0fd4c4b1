// Interface classes: the default members of the runtime's interfaces (task, message,
// task-manager, connector and child-process interfaces), made the same way for a bound
// class and for a host-derived one.
//
// An interface fixes names, parameters and defaults; implementations override its members
// by name (a C++ class binds its own member of that name, a Python subclass defines one),
// and callers reach them by attribute. A default operation bound here works as a
// trampoline: called through the interface on an object whose class overrides it in
// Python (`_IXUnit._Stop(obj)`), it calls that override with every parameter by keyword,
// the interface's defaults filled in; otherwise it answers its default. A call that comes
// from that very override through super() gets the default, as pybind11's trampolines do.
// Arguments are bound as the host binds a function's parameters (TypeError for a missing,
// surplus, unknown or repeated argument).
#pragma once
// A classic guard as well: the precompiled header made from this file can come from
// the compiler cache of a tree at another path, where `#pragma once` would not match.
#ifndef QYR_PYX_PYXFACE_HPP
#define QYR_PYX_PYXFACE_HPP

#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::pyx {

// One parameter of an interface operation: its name and its default (empty: required).
struct FaceParam {
  const char* name = nullptr;
  py::object dflt;
};
inline FaceParam Req(const char* name) { return {name, py::object()}; }
inline FaceParam Opt(const char* name, py::object dflt = py::none()) { return {name, std::move(dflt)}; }

// The default body of an operation: `self` and its arguments, bound by name in parameter
// order (defaults filled in).
using FaceBody = std::function<py::object(py::handle self, py::dict args)>;

// The Python override of the member `name` of `self`: the attribute when its class defines
// it as a function written in Python (a C++ binding is none), unless that override is the
// function running now for `self`. Empty otherwise.
py::object PyOverride(py::handle self, const char* name);

// An operation with fixed parameters; without `body` it answers none.
void DefFaceOp(py::handle cls, const char* name, std::vector<FaceParam> params, FaceBody body = nullptr);
// An open-ended operation: it accepts any arguments and answers none; an override receives
// the arguments as they were given.
void DefFaceAnyOp(py::handle cls, const char* name);
// Read-only properties that answer `value`.
void DefFaceProps(py::handle cls, std::initializer_list<const char*> names, py::object value = py::none());
// Read-write properties that answer none and ignore a written value (the setter's
// parameter is `vv_`).
void DefFaceRWProps(py::handle cls, std::initializer_list<const char*> names);

// DefFaceGetter and DefMarkedMethod (members made with the binding layer): pyxbind.hpp.

// The constructor of an interface that runs the constructor of the next class in the
// object's order of classes, with no arguments (a cooperative chain). A bound class first
// makes its own C++ part with the constructor it has; the bound classes whose part that made
// (its own bound bases and pybind11's root) are passed over, since their constructors would
// refuse a part that exists already. A host-derived class chains exactly as super() does.
void DefChainedInit(py::handle cls);

// The names a module binds from other modules (its "imports at run time"), read on first
// access through the module's __getattr__: an interface module that binds a module which,
// at load, imports the interface module again makes no import cycle.
using LazyNames = std::vector<std::pair<const char*, std::vector<const char*>>>;
void DefLazyNames(py::module_& m, LazyNames names);

}  // namespace qyr::pyx

#endif  // QYR_PYX_PYXFACE_HPP

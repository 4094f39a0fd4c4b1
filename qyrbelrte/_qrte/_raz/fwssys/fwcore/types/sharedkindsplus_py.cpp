/*
 * Exposes the C++ object roots, owner-protected objects, profile base, atomic integer, bit-mask
 * helpers and serialiser to Python as one extension module. Calls on the roots arrive as plain
 * Python handles, are resolved to the C++ part through _AOCommon, and take a fallback path when
 * there is none. Two templates bind the operations that sibling classes have in common, and
 * derived classes get the root operations by Python inheritance. Loading compares the fixed names
 * with the text database, then registers base classes ahead of the classes built on them. A
 * profile is constructed in two steps: the C++ object first, its validation after.
 */
#include <pybind11/stl.h>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace {

using namespace qyr;

// Turns the three-state flag into the answer to "is it cleaned up?", so a live object gives False
// and one whose flag is unset gives None.
py::object CleanupFlagObject(const _AORoot& r) {
  switch (r._cleanupFlag()) {
    case CleanupFlag::Unset: return py::none();
    case CleanupFlag::Live: return py::bool_(false);
    case CleanupFlag::CleanedUp: return py::bool_(true);
  }
  // Reached only if the flag holds a value outside the three cases; without it the function would
  // run off its end, which is undefined behaviour.
  return py::none();
}

// The operations both roots offer. They take the object as a Python object, so that an
// instance made without its constructor (no C++ part) is answered as uninitialised.
template <class Root, class Cls>
void BindRootOps(Cls& cls) {
  using C = _AOCommon;
  // Returning from inside the if keeps the two paths apart: the static CleanUp runs only for an
  // object without a root.
  cls.def("CleanUp", [](py::handle self) {
       if (_AORoot* r = C::AsRoot(self)) return r->CleanUp();
       C::CleanUp(self, py::none());  // reports the missing root
     })
      .def("ToString",
           [](py::handle self, py::args args_, py::kwargs kwargs_) -> std::string {
             // The direct call serves only a call without arguments. For example, obj.ToString()
             // goes to the root, while obj.ToString(1) goes to the static function, which receives
             // the argument along with the object.
             _AORoot* r = C::AsRoot(self);
             if (r && args_.empty() && kwargs_.empty()) return r->ToString();
             return C::ToString(self, args_, kwargs_);
           })
      .def("ResetCleanupFlag", [](py::handle self) { C::ResetCleanupFlag(self); })
      .def("_CleanUp", [](py::handle self) {
        // Does nothing when the root is missing, unlike CleanUp above, which reports it.
        if (_AORoot* r = C::AsRoot(self)) r->_CleanUp();
      })
      .def("_ToString", [](py::handle self, py::args, py::kwargs) -> std::string {
        // Positional and keyword arguments are accepted but not passed on, so they cannot change
        // the text. _SerDes binds its own _ToString, which does take an argument.
        if (_AORoot* r = C::AsRoot(self)) return r->_ToString();
        report::Fatal(_EFwErrorCode::VFE_00471);
        return std::string();
      })
      .def("__str__", [](py::handle self) { return C::BuiltinStr(self); })
      .def_property_readonly(C::kCleanedUpFlagName, [](py::handle self) -> py::object {
        // None has two meanings here: the object has no C++ part, or its flag is still unset.
        // Python code cannot tell them apart by this property.
        _AORoot* r = C::AsRoot(self);
        return r ? CleanupFlagObject(*r) : py::none();
      })
      .def_static("Delete",
                  [](py::object anobject_, py::object posFromOrKey_, py::object posTo_) {
                    C::Delete(anobject_, posFromOrKey_, posTo_);
                  },
                  py::arg("anobject_"), py::arg("posFromOrKey_") = py::none(), py::arg("posTo_") = py::none());
  // The target is looked up on the class that is passed in, so a Python subclass defining its own
  // _ClsDepInjection has that one called with the arguments unchanged.
  pyx::DefClassMethod(cls, "_DepInjection", [](py::object cls_, py::args args_, py::kwargs kwargs_) {
    return cls_.attr("_ClsDepInjection"_n)(*args_, **kwargs_);
  });
}

// Reads a pass from a Python object. Anything that is not an integer gives an empty result instead
// of an exception; a Python bool is an integer subclass, so True is read as 1.
std::optional<int64_t> PassOf(py::handle p) {
  if (!p || !PyLong_Check(p.ptr())) return std::nullopt;
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(p.ptr(), &overflow);
  // -1 is both a valid value and the error mark of this call, so only a pending Python exception
  // makes it a failure. An overflow also returns -1 but sets no exception, which is why it has its
  // own test next. For example, 2**63 - 1 is accepted and 2**63 gives an empty result.
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow != 0) return std::nullopt;  // wider than any pass the runtime hands out
  return v;
}

// None stays a third state, an empty result, so the constructors can tell "not given" from an
// explicit true or false.
std::optional<bool> BanOf(py::handle b) {
  if (!b || b.is_none()) return std::nullopt;
  return pyx::Truth(b);
}

// The test is for presence, not for the value: a stored 0 becomes the integer 0, not None. Both
// branches are wrapped in py::object because the conditional operator needs one common type.
py::object OptionalObject(std::optional<int64_t> v) { return v ? py::object(py::int_(*v)) : py::object(py::none()); }
// In the same way a stored false becomes False, and only an empty optional becomes None.
py::object OptionalObject(std::optional<bool> v) { return v ? py::object(py::bool_(*v)) : py::object(py::none()); }

// Binds the operations of owner-protected objects. P must be the protected class that Cls binds,
// since each function casts the root to P before using it.
template <class P, class Cls>
void BindProtected(Cls& cls) {
  // Gives null both for an object without a root and for a root that is not a P, because
  // dynamic_cast passes a null pointer through. The functions below therefore need only one test.
  auto part = [](py::handle self) { return dynamic_cast<P*>(_AOCommon::AsRoot(self)); };
  cls.def("CleanUpByOwnerRequest",
          [part](py::handle self, py::object ppass_) {
            P* p = part(self);
            std::optional<int64_t> mine = p ? p->_myPPass() : std::nullopt;
            // A missing C++ part, an object without a pass and a request with None all end quietly
            // here. The test on mine is for presence, so a pass of 0 still counts as a pass.
            if (!mine || ppass_.is_none()) return;
            // Compared by value, as the host compares: any integer equal to the pass will do.
            int eq = PyObject_RichCompareBool(py::int_(*mine).ptr(), ppass_.ptr(), Py_EQ);
            // A negative result means that the comparison itself raised, for instance in the
            // __eq__ of the object handed in; that exception goes on to the caller.
            if (eq < 0) throw py::error_already_set();
            // The stored pass is handed on, not the caller's object, so the C++ side receives a
            // plain integer. With a pass of 7, a request with 7 goes through and one with 8
            // returns without any effect.
            if (eq == 1) p->CleanUpByOwnerRequest(*mine);
          },
          py::arg("ppass_"))
      .def("_CleanUpByOwnerRequest", [part](py::handle self) {
        if (P* p = part(self)) p->_CleanUpByOwnerRequest();
      })
      .def_property_readonly("_isCUB", [part](py::handle self) {
        // None stands for a missing C++ part as well as for an empty value; _myPPass below follows
        // the same rule.
        P* p = part(self);
        return p ? OptionalObject(p->_isCUB()) : py::object(py::none());
      })
      .def_property_readonly("_myPPass", [part](py::handle self) {
        P* p = part(self);
        return p ? OptionalObject(p->_myPPass()) : py::object(py::none());
      });
}

// A view of a counter's lock, as the counter's `_lock` hands it out.
struct AtomicIntegerLock {
  // Shared ownership keeps the counter, and with it the lock it holds, alive for as long as Python
  // keeps the view, even after the last direct reference to the counter is gone.
  std::shared_ptr<_AtomicInteger> owner;
};

}  // namespace

// The order of the sections matters: pybind11 refuses a class whose C++ base is not registered
// yet, so _AbsSlotsObject and _AbsObject must stay ahead of the protected classes, the profile and
// the serialiser. An exception thrown anywhere in this body makes the import fail.
PYBIND11_MODULE(sharedkindsplus, m) {
  // Read from the module itself, so the enums made below are given the name under which the
  // extension is really loaded.
  const std::string modName = m.attr("__name__"_n).cast<std::string>();
  // Supplies _FwIntEnum, the Python base class of both profile enums.
  py::module_ sk = pyx::RuntimeModule("fwssys.fwcore.types.sharedkinds");
  py::module_ en = py::module_::import("enum");

  // The names the protocol uses are fixed in the code; a text database that holds another
  // text is reported when the module loads and never switches the protocol off.
  using namespace shortnames;
  // Each row pairs a text key with the constant the code uses; a constant that changes is compared
  // with the database through its row here.
  const std::pair<K, const char*> fixedNames[] = {
      {K::ePreDefinedMethod_CleanedUp, _AOCommon::kCleanedUpFlagName},
      {K::ePreDefinedMethod_CleanUp, _AOCommon::_CLEANUP_METHOD_STD},
      {K::ePreDefinedMethod_CleanUpByOwnerRequest, _AOCommon::_CLEANUP_METHOD_PROTECTED},
      {K::ePreDefinedMethod_ToString, _AOCommon::kToStringMethodName},
      {K::eMisc_Value, "value"},
      {K::eMisc_Name, "name"},
  };
  for (const auto& [key, fixed] : fixedNames) _CoreWordingVault::CheckFixedText(key, fixed);

  // ---- roots ---------------------------------------------------------------------------
  py::class_<_AbsSlotsObject, PyAbsSlotsObjectT<>, std::shared_ptr<_AbsSlotsObject>> aso(m, "_AbsSlotsObject");
  aso.def(py::init<>());
  // Runs once for each root because the two are separate Python classes. Classes derived from them
  // inherit these functions and need no call of their own.
  BindRootOps<_AbsSlotsObject>(aso);
  // _AOCommon binds the same C++ function below, so both names report one total.
  aso.def_static("_TotalNumMissingManagedCleanup", &_AORoot::_TotalNumMissingManagedCleanup);

  // dynamic_attr gives instances a __dict__, so Python code can set new attributes on them. The
  // slots root is bound without it, and its direct instances refuse unknown attributes.
  py::class_<_AbsObject, PyAbsSlotsObjectT<_AbsObject>, std::shared_ptr<_AbsObject>> ao(m, "_AbsObject",
                                                                                        py::dynamic_attr());
  ao.def(py::init<>());
  BindRootOps<_AbsObject>(ao);
  // The attribute's spelling is the name Python code sees, so changing it would break look-ups by
  // that name.
  ao.attr("_AO_INIT_MEMBEER_VAR"_n) = _AOCommon::kCleanedUpFlagName;

  // ---- _AOCommon -----------------------------------------------------------------------
  py::class_<_AOCommon> aoc(m, "_AOCommon");
  aoc.attr("_CLEANUP_METHOD_PROTECTED"_n) = _AOCommon::_CLEANUP_METHOD_PROTECTED;
  aoc.attr("_CLEANUP_METHOD_STD"_n) = _AOCommon::_CLEANUP_METHOD_STD;
  // Python rewrites __TOSTRING_METHOD_STD inside a class _AOCommon to this longer name. Attributes
  // set from C++ are not rewritten, so the full form is spelled out.
  aoc.attr("_AOCommon__TOSTRING_METHOD_STD"_n) = _AOCommon::kToStringMethodName;
  // No constructor is bound for this class, so Python cannot create instances; it serves as a
  // holder of static functions that receive the object as self_.
  aoc.def_static("BuiltinStr", [](py::object self_) { return _AOCommon::BuiltinStr(self_); }, py::arg("self_"))
      .def_static("BuiltinDel", [](py::object self_) { _AOCommon::BuiltinDel(self_); }, py::arg("self_"))
      .def_static("Delete",
                  [](py::object anobject_, py::object posFromOrKey_, py::object posTo_) {
                    _AOCommon::Delete(anobject_, posFromOrKey_, posTo_);
                  },
                  py::arg("anobject_"), py::arg("posFromOrKey_") = py::none(), py::arg("posTo_") = py::none())
      .def_static("ResetCleanupFlag", [](py::object self_) { _AOCommon::ResetCleanupFlag(self_); }, py::arg("self_"))
      .def_static("ToString",
                  [](py::object self_, py::args args_, py::kwargs kwargs_) {
                    return _AOCommon::ToString(self_, args_, kwargs_);
                  },
                  py::arg("self_"))
      .def_static("CleanUp", [](py::object self_, py::object name_) { _AOCommon::CleanUp(self_, name_); },
                  py::arg("self_"), py::arg("cleanupMethodName_") = py::none())
      .def_static("_TotalNumMissingManagedCleanup", &_AORoot::_TotalNumMissingManagedCleanup)
      .def_static("_TotalNumUninitialisedDestroyed", &_AORoot::_TotalNumUninitialisedDestroyed);

  // ---- owner-protected objects ---------------------------------------------------------
  using PS = _ProtAbsSlotsObject;
  // The shared_ptr holder repeats that of the base class: pybind11 rejects a hierarchy that mixes
  // default and custom holders.
  py::class_<PS, _AbsSlotsObject, PyAbsSlotsObjectT<PS>, std::shared_ptr<PS>> pso(m, "_ProtAbsSlotsObject");
  // pybind11 calls the first factory for the exact class and the second for a Python subclass,
  // whose overrides are reachable only through the PyAbsSlotsObjectT layer. Both must convert
  // their arguments alike, or a subclass would behave differently from its base. pybind11 takes
  // ownership of the returned pointer.
  pso.def(py::init([](py::object p, py::object b) { return new PS(PassOf(p), BanOf(b)); },
                   [](py::object p, py::object b) { return new PyAbsSlotsObjectT<PS>(PassOf(p), BanOf(b)); }),
          py::arg("ppass_"), py::arg("bBanCleanup_") = true);
  BindProtected<PS>(pso);

  using PO = _ProtAbsObject;
  // The counterpart of the class above on the root with a __dict__; the arguments and the two
  // factories follow the same rules.
  py::class_<PO, _AbsObject, PyAbsSlotsObjectT<PO>, std::shared_ptr<PO>> po(m, "_ProtAbsObject", py::dynamic_attr());
  po.def(py::init([](py::object p, py::object b) { return new PO(PassOf(p), BanOf(b)); },
                  [](py::object p, py::object b) { return new PyAbsSlotsObjectT<PO>(PassOf(p), BanOf(b)); }),
         py::arg("ppass_"), py::arg("bBanCleanup_") = true);
  BindProtected<PO>(po);

  // ---- profile base --------------------------------------------------------------------
  {
    // The same seven constants appear again in keys further down. This table compares them with
    // the text database, the other publishes them to Python, so a new key needs a row in both.
    const std::pair<K, const char*> attrKeys[] = {
        {K::eAbsFwP_AN_ATTR_KEY_ARGS, _AbsFwProfile::_ATTR_KEY_ARGS},
        {K::eAbsFwP_AN_ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD, _AbsFwProfile::_ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD},
        {K::eAbsFwP_AN_ATTR_KEY_ENCLOSED_PYTHREAD, _AbsFwProfile::_ATTR_KEY_ENCLOSED_PYTHREAD},
        {K::eAbsFwP_AN_ATTR_KEY_KWARGS, _AbsFwProfile::_ATTR_KEY_KWARGS},
        {K::eAbsFwP_AN_ATTR_KEY_TASK_NAME, _AbsFwProfile::_ATTR_KEY_TASK_NAME},
        {K::eAbsFwP_AN_ATTR_KEY_TASK_RIGHTS, _AbsFwProfile::_ATTR_KEY_TASK_RIGHTS},
        {K::eAbsFwP_AN_ATTR_KEY_TASK_ID, _AbsFwProfile::_ATTR_KEY_TASK_ID},
    };
    for (const auto& [key, fixed] : attrKeys) _CoreWordingVault::CheckFixedText(key, fixed);

    using P = _AbsFwProfile;
    py::class_<P, _AbsSlotsObject, PyAbsFwProfileT<>, std::shared_ptr<P>> prof(m, "_AbsFwProfile");

    py::object fwIntEnum = sk.attr("_FwIntEnum"_n);
    // The dotted text is the nested name of the enum and must agree with the attribute it is
    // stored under on the profile class below.
    py::object ptype = pyx::MakeEnum(fwIntEnum, "_EProfileType", modName,
                                     {{"eTimer", py::int_(0)}, {"eTask", py::int_(1)}, {"eThread", py::int_(2)}},
                                     true, "_AbsFwProfile._EProfileType");
    // Links the Python enum with its C++ type. The object registered here is the same one that is
    // stored on the class, so there is a single set of members.
    pyx::RegisterEnum<P::_EProfileType>(ptype);
    prof.attr("_EProfileType"_n) = ptype;
    py::object vstatus = pyx::MakeEnum(
        fwIntEnum, "_EValidationStatus", modName,
        {{"eNone", py::int_(0)}, {"eInvalid", py::int_(1)}, {"eValid", py::int_(2)}, {"eFrozen", py::int_(3)}}, true,
        "_AbsFwProfile._EValidationStatus");
    pyx::RegisterEnum<P::_EValidationStatus>(vstatus);
    prof.attr("_EValidationStatus"_n) = vstatus;

    // Scoped to prof, so Python reaches it as _AbsFwProfile._ProfileAttributeHandler. The
    // constructor's keyword is optionaAttrsNames_ while the property is optAttrsNames; callers
    // that use keywords depend on that exact spelling.
    py::class_<_ProfileAttributeHandler>(prof, "_ProfileAttributeHandler")
        .def(py::init<py::object, py::object, py::object>(), py::arg("attrName_"), py::arg("handler_"),
             py::arg("optionaAttrsNames_") = py::none())
        .def_property_readonly("attrName", &_ProfileAttributeHandler::attrName)
        .def_property_readonly("handler", &_ProfileAttributeHandler::handler)
        .def_property_readonly("optAttrsNames", &_ProfileAttributeHandler::optAttrsNames);

    const std::pair<const char*, const char*> keys[] = {
        {"_ATTR_KEY_ARGS", P::_ATTR_KEY_ARGS},
        {"_ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD", P::_ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD},
        {"_ATTR_KEY_ENCLOSED_PYTHREAD", P::_ATTR_KEY_ENCLOSED_PYTHREAD},
        {"_ATTR_KEY_KWARGS", P::_ATTR_KEY_KWARGS},
        {"_ATTR_KEY_TASK_NAME", P::_ATTR_KEY_TASK_NAME},
        {"_ATTR_KEY_TASK_RIGHTS", P::_ATTR_KEY_TASK_RIGHTS},
        {"_ATTR_KEY_TASK_ID", P::_ATTR_KEY_TASK_ID},
    };
    for (const auto& [name, value] : keys) prof.attr(name) = py::str(value);

    // The factories leave the attributes aside and use only the type. The attributes are still
    // part of the signature because the initialisation step at the end of this block receives the
    // same arguments and passes them to _Validate.
    prof.def(py::init([](py::object ptype_, py::object) { return new P(ptype_); },
                      [](py::object ptype_, py::object) { return new PyAbsFwProfileT<>(ptype_); }),
             py::arg("ptype_"), py::arg("profileAttrs_") = py::none())
        .def_property_readonly("isValid", &P::isValid)
        .def_property_readonly("isFrozen", &P::isFrozen)
        .def_property_readonly("isTimerProfile", &P::isTimerProfile)
        .def_property_readonly("isTaskProfile", &P::isTaskProfile)
        .def_property_readonly("isThreadProfile", &P::isThreadProfile)
        .def_property_readonly("_isDrivingXTaskTaskProfile", &P::_isDrivingXTaskTaskProfile)
        .def_property_readonly("internalQueue", &P::internalQueue)
        .def_property_readonly("externalQueue", &P::externalQueue)
        .def_property(
            "profileStatus", &P::profileStatus,
            [](P& self, py::object v) {
              // None from Python becomes an empty optional, which is not the same as the member
              // eNone with its value 0. Any other object must convert to the enum; if it does not,
              // the cast throws before the status is touched.
              self.SetProfileStatus(v.is_none() ? std::nullopt
                                                : std::optional<P::_EValidationStatus>(v.cast<P::_EValidationStatus>()));
            })
        .def_property("profileAttributes", &P::profileAttributes,
                      [](P& self, py::object v) { self.SetProfileAttributes(v); })
        .def("Freeze", [](P& self, py::args) { return self.Freeze(); })
        .def("_Validate", [](P& self, py::object d) { self._Validate(d); }, py::arg("dictAttrs_"))
        .def("_GetProfileAttr", [](const P& self, py::object n, bool b) { return self._GetProfileAttr(n, b); },
             py::arg("attrName_"), py::arg("bIgnoreStatus_") = false)
        .def("_GetProfileHandlersList", &P::_GetProfileHandlersList)
        .def_static("_IsAutoGeneratedTaskNameEnabled", &P::_IsAutoGeneratedTaskNameEnabled)
        .def_static("_SetProfileHandlersList",
                    [](py::object c, py::object l) { return P::_SetProfileHandlersList(c, l); },
                    py::arg("className_"), py::arg("profileHandlersList_"))
        .def_static("_CheckMutuallyExclusiveAttrs",
                    [](py::object d, py::object k) { return P::_CheckMutuallyExclusiveAttrs(d, k); },
                    py::arg("dictAttrs_"), py::arg("mutuallyExclusiveAttrs_"))
        .def_static("_AbsFwProfile__GetProfileHandlersList", [](py::object c) { return P::GetProfileHandlersListOf(c); },
                    py::arg("className_"));
    // Read through Python, so that a Python profile class's own property counts.
    pyx::DefProperty(prof, "isDrivingXTaskTaskProfile",
                     [](py::handle self) { return py::object(self.attr("_isDrivingXTaskTaskProfile"_n)); });

    // Construction ends with the validation of the most derived class, run once the
    // object is complete (so a Python subclass's own `_Validate` is the one that runs).
    pyx::DefInit<pyx::EInitArgs::eAll>(
        prof,
        [](py::object self, py::object, py::object profileAttrs_) {
          // An instance whose profileType() tests false skips validation altogether. The call goes
          // through the Python attribute and not straight to C++, which is what lets an override
          // be found.
          if (self.cast<P&>().profileType()) self.attr("_Validate"_n)(profileAttrs_);
        },
        py::arg("ptype_"), py::arg("profileAttrs_") = py::none());
  }

  // ---- atomic integer ------------------------------------------------------------------
  {
    // The shared_ptr holder is required by the _lock property, which takes the counter as a
    // shared_ptr and stores it in the view.
    py::class_<_AtomicInteger, std::shared_ptr<_AtomicInteger>> ai(m, "_AtomicInteger");
    // Has no constructor for Python; a view is obtained only by reading _lock on a counter.
    py::class_<AtomicIntegerLock>(ai, "_Lock")
        .def("acquire",
             [](AtomicIntegerLock& l, bool blocking) {
               // A blocking call waits and can then only answer True. A non-blocking one returns
               // at once, and False means that the lock was not taken, so the caller must not
               // release it.
               if (blocking) {
                 l.owner->Lock().lock();
                 return true;
               }
               return l.owner->Lock().try_lock();
             },
             py::arg("blocking") = true)
        .def("release",
             [](AtomicIntegerLock& l) {
               // A caller that does not hold the lock gets a RuntimeError, as with Python's own
               // re-entrant lock. __exit__ below ignores this result, so a with block that has
               // already released the lock still ends without an error. __enter__ returns True and
               // not the view, so "with c._lock as x" binds x to True.
               if (!l.owner->Lock().ReleaseIfOwner()) {
                 PyErr_SetString(PyExc_RuntimeError, "cannot release un-acquired lock");
                 throw py::error_already_set();
               }
             })
        .def("_is_owned", [](AtomicIntegerLock& l) { return l.owner->Lock().IsOwnedByCaller(); })
        .def("__enter__", [](AtomicIntegerLock& l) { l.owner->Lock().lock(); return true; })
        .def("__exit__", [](AtomicIntegerLock& l, py::args) { l.owner->Lock().ReleaseIfOwner(); });

    // The value arrives as a Python object and is converted by the counter's constructor; without
    // an argument it is 0.
    ai.def(py::init([](py::object v) { return std::make_shared<_AtomicInteger>(v); }), py::arg("value_") = 0)
        .def_property_readonly("value", &_AtomicInteger::value)
        .def_property_readonly("name", &_AtomicInteger::name)
        .def("Increment", &_AtomicInteger::Increment)
        .def("Decrement", &_AtomicInteger::Decrement)
        .def("SetValue", [](_AtomicInteger& a, py::object v) { return a.SetValue(v); }, py::arg("value_"))
        .def("ToString", &_AtomicInteger::ToString)
        .def("__str__", &_AtomicInteger::ToString)
        .def("__eq__", [](_AtomicInteger& a, py::object o) { return a.Eq(o); })
        .def("__ne__", [](_AtomicInteger& a, py::object o) { return a.Ne(o); })
        .def("__lt__", [](_AtomicInteger& a, py::object o) { return a.Lt(o); })
        .def("__le__", [](_AtomicInteger& a, py::object o) { return a.Le(o); })
        .def("__gt__", [](_AtomicInteger& a, py::object o) { return a.Gt(o); })
        .def("__ge__", [](_AtomicInteger& a, py::object o) { return a.Ge(o); })
        .def("CleanUp", &_AtomicInteger::CleanUp)
        .def_property_readonly("_lock", [](std::shared_ptr<_AtomicInteger> a) -> py::object {
          // After clean-up there is no lock to hand out, so code that may run that late must check
          // for None before using it in a with statement.
          if (a->_isCleanedUp()) return py::none();
          // Each read makes a new view, but all views of one counter work on the same lock.
          return py::cast(AtomicIntegerLock{a});
        });
  }

  // ---- bit-mask helpers ----------------------------------------------------------------
  {
    // Functions to be placed in the enum class. The staticmethod wrapper matters: enum keeps
    // descriptors in a class body as ordinary attributes, while a bare built-in function has no
    // __get__ and would be taken for a member.
    py::dict extra;
    // A call with just a mask and flags passes true for bCheckTypeMatch_ and false for bAny_.
    extra["IsEnumBitFlagSet"] = py::staticmethod(py::cpp_function(
        [](py::object m_, py::object f_, bool c_, bool a_) { return _EBitMask::IsEnumBitFlagSet(m_, f_, c_, a_); },
        py::arg("eBitMask_"), py::arg("eBitFlags_"), py::arg("bCheckTypeMatch_") = true, py::arg("bAny_") = false));
    extra["IsAnyEnumBitFlagSet"] = py::staticmethod(py::cpp_function(
        [](py::object m_, py::object f_, bool c_) { return _EBitMask::IsAnyEnumBitFlagSet(m_, f_, c_); },
        py::arg("eBitMask_"), py::arg("eBitFlags_"), py::arg("bCheckTypeMatch_") = true));
    // The integer helpers have no bCheckTypeMatch_ argument; only the enum helpers offer that
    // switch.
    extra["IsIntegerBitFlagSet"] = py::staticmethod(
        py::cpp_function([](py::object m_, py::object f_) { return _EBitMask::IsIntegerBitFlagSet(m_, f_); },
                         py::arg("iBitMask_"), py::arg("iBitFlags_")));
    extra["AddEnumBitFlag"] = py::staticmethod(py::cpp_function(
        [](py::object m_, py::object f_, bool c_) { return _EBitMask::AddEnumBitFlag(m_, f_, c_); },
        py::arg("eBitMask_"), py::arg("eBitFlags_"), py::arg("bCheckTypeMatch_") = true));
    extra["RemoveEnumBitFlag"] = py::staticmethod(py::cpp_function(
        [](py::object m_, py::object f_, bool c_) { return _EBitMask::RemoveEnumBitFlag(m_, f_, c_); },
        py::arg("eBitMask_"), py::arg("eBitFlags_"), py::arg("bCheckTypeMatch_") = true));
    extra["AddIntegerBitFlag"] = py::staticmethod(
        py::cpp_function([](py::object m_, py::object f_) { return _EBitMask::AddIntegerBitFlag(m_, f_); },
                         py::arg("iBitMask_"), py::arg("iBitFlags_")));
    extra["RemoveIntegerBitFlag"] = py::staticmethod(
        py::cpp_function([](py::object m_, py::object f_) { return _EBitMask::RemoveIntegerBitFlag(m_, f_); },
                         py::arg("iBitMask_"), py::arg("iBitFlags_")));
    extra["GetIntegerBitFlagsList"] = py::staticmethod(py::cpp_function(
        [](py::object m_) { return _EBitMask::GetIntegerBitFlagsList(m_); }, py::arg("iBitMask_")));
    // Python does not allow an enum that has members to be subclassed, and eNone is a member. The
    // helpers are therefore called on this class itself, with the mask passed as an argument.
    m.attr("_EBitMask"_n) =
        pyx::MakeEnum(en.attr("IntFlag"_n), "_EBitMask", modName, {{"eNone", py::int_(0)}}, true, "", extra);
  }

  // ---- serialiser ----------------------------------------------------------------------
  {
    // Derives from _AbsObject and so inherits the root operations; the _ToString bound below hides
    // the root's version in order to accept bPropsOnly_.
    py::class_<_SerDes, _AbsObject, PyAbsSlotsObjectT<_SerDes>, std::shared_ptr<_SerDes>> sd(m, "_SerDes",
                                                                                            py::dynamic_attr());
    // The name is the rewritten form of __ppVersion inside _SerDes. ProtocolVersion() runs here
    // for the load-time check: it looks up 5 in the Python class of _EPPVersion and caches the
    // value, so that enum must be registered by now and contain 5, or the import fails.
    sd.attr("_SerDes__ppVersion"_n) = pyx::EnumObject<_EPPVersion>(static_cast<_EPPVersion>(_SerDes::ProtocolVersion()));
    // Without a file path, Serialize and Deserialize still work in memory, while the file
    // functions report FE_00438 and give False or None. The first write opens the file afresh and
    // later openings append. With autoCloseFile_ false the file stays open for further dumps, and
    // CloseFile must come before a change between writing and reading, since opening in the other
    // direction is refused.
    sd.def(py::init<py::object, py::object>(), py::arg("filePath_") = py::none(), py::arg("binaryFormat_") = true)
        .def_static("IsNoneDump", [](py::object d) { return _SerDes::IsNoneDump(d); }, py::arg("data_"))
        .def_static("SerializeObject",
                    [](py::object o, bool u, bool n) { return _SerDes::SerializeObject(o, u, n); }, py::arg("obj_"),
                    py::arg("bTreatAsUserError_") = false, py::arg("bAllowNone_") = false)
        .def_static("DeserializeData", [](py::object d, bool u) { return _SerDes::DeserializeData(d, u); },
                    py::arg("data_"), py::arg("bTreatAsUserError_") = false)
        .def("Serialize", [](_SerDes& s, py::object o) { return s.Serialize(o); }, py::arg("obj_"))
        .def("Deserialize", [](_SerDes& s, py::object d) { return s.Deserialize(d); }, py::arg("data_"))
        .def("SerializeToFile", [](_SerDes& s, py::object o, bool a) { return s.SerializeToFile(o, a); },
             py::arg("obj_"), py::arg("autoCloseFile_") = true)
        .def("DeserializeFromFile", &_SerDes::DeserializeFromFile, py::arg("autoCloseFile_") = true)
        .def("CloseFile", &_SerDes::CloseFile)
        .def_property_readonly("isBinaryFormat", &_SerDes::isBinaryFormat)
        .def_property_readonly("filePath", &_SerDes::filePath)
        .def("_ToString", [](_SerDes& s, bool b) { return s._ToString(b); }, py::arg("bPropsOnly_") = false);
  }
}

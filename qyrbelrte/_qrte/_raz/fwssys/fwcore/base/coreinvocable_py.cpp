/*
 * Publishes the callable wrapper and its classification to Python. Module start brings in the
 * runtime modules first, then builds and registers the kind enum, then makes the tuple class for
 * classification results, and last binds the wrapper, whose getters and static methods rely on
 * those two types. Classification, comparison and calls are forwarded to `_CoreInvocable`; the
 * work left here is conversion, such as switches taken by truth value and an empty kind shown as
 * none. One predicate table feeds both the enum's properties and the wrapper's, so the two answer
 * under the same names.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/coreinvocable.hpp"

#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxkit.hpp"

namespace {

using namespace qyr;
using CI = _CoreInvocable;
using SpecK = _ECIFSpecType;


// An invalid wrapper holds no kind, so Python sees none here and not the member `eInvalid`, which
// turns up in classification results instead.
py::object SpecType(std::optional<SpecK> k) { return k ? pyx::EnumObject(*k) : py::object(py::none()); }

// The predicates a kind answers, in the order its class declares them.
const std::pair<const char*, SpecK> kKindPredicates[] = {
    {"isSpecifiedByStaticMethod", SpecK::eByStaticMethod},
    {"isSpecifiedByInstanceMethod", SpecK::eByInstanceMethod},
    {"isSpecifiedByFunction", SpecK::eByFunction},
    {"isSpecifiedByModuleFunction", SpecK::eByModuleFunction},
    {"isSpecifiedByCallableIF", SpecK::eByCallableIF},
    {"isSpecifiedByCallableInstance", SpecK::eByCallableInstance},
    {"isSpecifiedByCallableClass", SpecK::eByCallableClass},
};

// The numbers are written out a second time here and must stay equal to those of
// `QYR_ECIFSPECTYPE_MEMBERS`: a kind added there needs its member here, and a row in
// `kKindPredicates` if it is to have a predicate.
py::object MakeSpecType(py::handle fwIntEnum, const std::string& modName) {
  py::dict extra;
  extra["isValidSpec"] = qyr::pyx::PropertyOf(py::cpp_function([](SpecK self) { return self != SpecK::eInvalid; }));
  // The init capture copies the kind into the lambda: C++17 does not let a lambda capture a
  // structured binding directly, and the property outlives the loop.
  for (const auto& [name, kind] : kKindPredicates)
    extra[name] = qyr::pyx::PropertyOf(py::cpp_function([kind = kind](SpecK self) { return self == kind; }));
  return pyx::MakeEnum(fwIntEnum, "_ECIFSpecType", modName,
                       {{"eInvalid", py::int_(0)},
                        {"eByFunction", py::int_(1)},
                        {"eByModuleFunction", py::int_(2)},
                        {"eByStaticMethod", py::int_(3)},
                        {"eByInstanceMethod", py::int_(4)},
                        {"eByCallableIF", py::int_(5)},
                        {"eByCallableInstance", py::int_(6)},
                        {"eByCallableClass", py::int_(7)}},
                       true, "", extra);
}

// The record of a classification: a tuple of its four fields that also names them.
py::object MakeSpecEvalRecord(const std::string& modName) {
  // Empty slots keep a record free of a per-instance dictionary, so it stays as compact and as
  // fixed as a plain tuple.
  py::dict ns;
  ns["__slots__"] = py::tuple();
  py::object cls = pyx::MakeClass("_CIFSpecEval", py::make_tuple(py::module_::import("builtins").attr("tuple")),
                                  modName, ns);
  // The position of a name is its index in the tuple, so this order must match the `make_tuple`
  // call in the `_EvaluateSpec` binding: index 2 is read as `_callFunc` because the target is
  // packed third.
  const char* names[] = {"_ifSpecType", "_ifsoruce", "_callFunc", "_callFuncName"};
  for (py::ssize_t i = 0; i < 4; ++i) {
    // `PyTuple_GET_ITEM` checks neither type nor length and lends its reference. The getter
    // therefore relies on a record of four items and takes a reference of its own before
    // answering.
    pyx::DefProperty(cls, names[i], [i](py::handle self) {
      return py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(self.ptr(), i));
    });
  }
  return cls;
}

}  // namespace

PYBIND11_MODULE(coreinvocable, m) {
  // Taken from the module itself, so the types made below carry the name under which it was really
  // imported.
  const std::string modName = m.attr("__name__").cast<std::string>();
  py::module_ sk = pyx::RuntimeModule("fwssys.fwcore.types.sharedkinds");
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkindsplus", "fwssys.fwerrh.corefaultnumbers",
                      "fwtdb.corewordingvault"});

  _CoreWordingVault::CheckFixedText(_ECoreWordingKey::eMisc_Shared_Builtin_FuncName_Call, host::kCallOperatorName);

  // The host's predicates, read from `inspect` at their use: a start loads no `inspect`.
  m.def("__getattr__", [modName](const std::string& name_) -> py::object {
    // Python asks a module's `__getattr__` only after the normal lookup has failed. The result is
    // not stored in the module here, so each later access by attribute comes through this loop
    // again.
    for (const auto& [own, host] : {std::pair{"_PyIsFunction", "isfunction"}, std::pair{"_PyIsMethod", "ismethod"},
                                    std::pair{"_PyIsModule", "ismodule"}, std::pair{"_PyIsClass", "isclass"}})
      if (name_ == own) return pyx::ImportAttr("inspect", host);
    // It has to be an attribute error: `hasattr` and `getattr` with a default understand only that
    // one as a missing name.
    throw py::attribute_error("module '" + modName + "' has no attribute '" + name_ + "'");
  });

  py::object specType = MakeSpecType(sk.attr("_FwIntEnum"), modName);
  // Links the C++ kind to the Python class just built; kinds handed out later, by `SpecType` or in
  // a classification record, are to appear as members of this enum.
  pyx::RegisterEnum<SpecK>(specType);
  m.attr("_ECIFSpecType") = specType;

  py::object evalRecord = MakeSpecEvalRecord(modName);
  // pybind11 refuses a class whose base it does not know, so `_AbsSlotsObject` must be bound
  // before this line runs. The shared holder fits what `CreateInstance` and `Clone` return; their
  // null pointer reaches Python as none.
  py::class_<CI, _AbsSlotsObject, std::shared_ptr<CI>> cls(m, "_CoreInvocable");
  cls.def(py::init([](py::object ifsource_, py::object methodName_, py::object bThrowx_, py::object bWarn_,
                      py::object cloneBy_) {
            return std::make_shared<CI>(ifsource_, methodName_, pyx::Truth(bThrowx_), pyx::Truth(bWarn_), cloneBy_);
          }),
          py::arg("ifsource_"), py::arg("methodName_") = py::none(), py::arg("bThrowx_") = true,
          py::arg("bWarn_") = true, py::arg("cloneBy_") = py::none())
      // Compared with an object that is no wrapper: unequal, never an exception.
      .def("__eq__",
           [](const CI& self, py::object other_) {
             // The answer is a plain bool and not `NotImplemented`, so Python does not go on to
             // try the other operand's comparison.
             const CI* o = CI::FromPy(other_);
             return o != nullptr && self.Eq(*o);
           },
           py::arg("other_"))
      .def("__ne__",
           [](const CI& self, py::object other_) {
             // A null pointer must give true here, the opposite of `__eq__`, or a foreign object
             // would be neither equal nor unequal.
             const CI* o = CI::FromPy(other_);
             return o == nullptr || self.Ne(*o);
           },
           py::arg("other_"))
      .def("__hash__",
           [](const CI& self) -> py::object {
             // Python's `hash()` accepts only an integer, so the none of an invalid wrapper ends
             // in a `TypeError`: such a wrapper can be neither a dictionary key nor a member of a
             // set.
             auto h = self.Hash();
             return h ? py::object(py::int_(*h)) : py::object(py::none());
           })
      .def("__call__", [](CI& self, py::args args_, py::kwargs kwargs_) { return self.Call(args_, kwargs_); })
      .def_static("IsValidCallableSpec",
                  [](py::object s, py::object n, py::object t, py::object w) {
                    // This query and the next default both switches to false, unlike the
                    // constructor, so that probing a specification is quiet unless the caller asks
                    // for reports.
                    return CI::IsValidCallableSpec(s, n, pyx::Truth(t), pyx::Truth(w));
                  },
                  py::arg("ifsource_"), py::arg("methodName_") = py::none(), py::arg("bThrowx_") = false,
                  py::arg("bWarn_") = false)
      .def_static("GetCallableSpecType",
                  [](py::object s, py::object n, py::object t, py::object w) {
                    return CI::GetCallableSpecType(s, n, pyx::Truth(t), pyx::Truth(w));
                  },
                  py::arg("ifsource_"), py::arg("methodName_") = py::none(), py::arg("bThrowx_") = false,
                  py::arg("bWarn_") = false)
      .def_static("CreateInstance",
                  [](py::object s, py::object n, py::object w) { return CI::CreateInstance(s, n, pyx::Truth(w)); },
                  py::arg("ifsource_"), py::arg("methodName_") = py::none(), py::arg("bWarn_") = true)
      .def_property_readonly("isValid", &CI::isValid)
      .def_property_readonly("ifSpecType", [](const CI& self) { return SpecType(self.ifSpecType()); });
  for (const auto& [name, kind] : kKindPredicates) {
    if (kind == SpecK::eByCallableIF) continue;  // a wrapper never holds that kind
    // The stored kind is optional, and an empty one equals no kind: on an invalid wrapper these
    // six properties are all false.
    cls.def_property_readonly(name, [kind = kind](const CI& self) { return self.isSpecifiedBy(kind); });
  }
  cls.def_property_readonly("ifsoruce", &CI::ifsoruce)
      .def_property_readonly("callbackName", &CI::callbackName)
      .def("Clone", &CI::Clone)
      .def_property_readonly("_callbackFunction", &CI::_callbackFunction);
  // The private fields, as the class's own code names them.
  pyx::DefReadOnly(cls,
                   "__f", &CI::_callbackFunction,
                   "__s", &CI::ifsoruce,
                   "__st", [](const CI& self) { return SpecType(self.ifSpecType()); },
                   "__fn", &CI::callbackName);
  // Inside a class body Python rewrites `__EvaluateSpec` to this longer name. pybind11 does no
  // such rewriting, so the full form is spelled out for code that uses the private name.
  cls.def_static("_CoreInvocable__EvaluateSpec",
                  [evalRecord](py::object s, py::object n, py::object t, py::object w) {
                    _CIFSpecEval ev = CI::_EvaluateSpec(s, n, pyx::Truth(t), pyx::Truth(w));
                    // The record class is called with one tuple, since `tuple` takes a single
                    // iterable and not four arguments. The lambda's copy of `evalRecord` keeps
                    // that class alive, as the module has no attribute for it.
                    return evalRecord(py::make_tuple(ev._ifSpecType, ev._ifsoruce, ev._callFunc, ev._callFuncName));
                  },
                  py::arg("ifsource_"), py::arg("methodName_") = py::none(), py::arg("bThrowx_") = true,
                  py::arg("bWarn_") = true);
}

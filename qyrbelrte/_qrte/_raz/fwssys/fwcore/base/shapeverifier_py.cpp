/*
 * Offers the signature checks to Python as a module with the callback kind enum and the class
 * _CallableSignature, whose methods forward to the C++ functions of the same struct. Loading
 * builds and registers the enum, records the module name and hands over a class maker, but does
 * not make the class. The first lookup of the class name falls through to the module's
 * __getattr__, which asks Sig::Class and so runs the maker. The maker stores the class as a module
 * attribute, and later lookups find it there without passing through __getattr__.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/shapeverifier.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/coreinvocable.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/pyx/pyxkit.hpp"

namespace {

using namespace qyr;
using Sig = _CallableSignature;
using ID = _EPredefinedCallableID;


// The predicates of the kinds, in declaration order.
const std::pair<const char*, ID> kKinds[] = {
    {"isDontCare", ID::eDontCare},
    {"isSetupExecutable", ID::eSetupXtbl},
    {"isTearDownExecutable", ID::eTearDownXtbl},
    {"isRunExecutable", ID::eRunXtbl},
    {"isProcessExternalMessage", ID::eProcExtMsg},
    {"isProcessInternalMessage", ID::eProcIntMsg},
    {"isXProcessTarget", ID::eXProcessTgt},
};

// The entry point of each kind, in the order the class declares them.
const std::pair<const char*, ID> kEntryPoints[] = {
    {"IsSignatureMatchingRunExecutableCallback", ID::eRunXtbl},
    {"IsSignatureMatchingSetupExecutableCallback", ID::eSetupXtbl},
    {"IsSignatureMatchingTearDownExecutableCallback", ID::eTearDownXtbl},
    {"IsSignatureMatchingProcessExternalMessageCallback", ID::eProcExtMsg},
    {"IsSignatureMatchingProcessInternalMessageCallback", ID::eProcIntMsg},
    {"IsSignatureMatchingXProcessTargetCallback", ID::eXProcessTgt},
};

// The numbers are written out a second time here and have to match the member list in the header,
// because the class is registered as the Python side of that C++ enum.
py::object MakeCallableID(py::handle intEnum, const std::string& modName) {
  py::dict extra;
  extra["compactName"] = qyr::pyx::PropertyOf(py::cpp_function([](py::handle self) -> py::object {
    // Drops the first letter of the member name, so eRunXtbl reads as RunXtbl; the huge end index
    // is simply clipped to the length. ToStr puts this text into its result.
    return py::object(self.attr("_name_"_n))[py::slice(1, PY_SSIZE_T_MAX, 1)];
  }));
  // The init capture copies the kind into the getter, which outlives the loop; C++17 does not let
  // a lambda capture a structured binding by its bare name.
  for (const auto& [name, kind] : kKinds)
    extra[name] = qyr::pyx::PropertyOf(py::cpp_function([kind = kind](ID self) { return self == kind; }));
  return pyx::MakeEnum(intEnum, "_EPredefinedCallableID", modName,
                       {{"eDontCare", py::int_(0)},
                        {"eSetupXtbl", py::int_(1)},
                        {"eTearDownXtbl", py::int_(2)},
                        {"eRunXtbl", py::int_(3)},
                        {"eProcExtMsg", py::int_(4)},
                        {"eProcIntMsg", py::int_(5)},
                        {"eXProcessTgt", py::int_(6)}},
                       true, "", extra);
}

}  // namespace

namespace {

// The maker is a plain function pointer and can capture nothing, so the name reaches it through
// this global.
std::string gSigModName;  // the module's name, set at its load

// The signature class, made at its first use: a start checks no callable, and the host's
// `inspect` (with `ast`, `dis` and `tokenize`) would cost a tenth of a start. Two threads may
// both make one; the first kept is the module's class.
py::object MakeSignatureClass() {
  const std::string& modName = gSigModName;
  py::module_ inspect = py::module_::import("inspect");
  // A real subclass of the host's signature class: its `from_callable` builds instances of
  // the class it is called on, through the constructor below.
  py::object hostSig = inspect.attr("Signature"_n);
  py::dict ns;
  // Declared as the class body names it; the host mangles it into kKindSlot.
  ns["__slots__"] = py::make_tuple("__cid");
  // Mangling builds the slot name from the class name, here _CallableSignature__cid. Renaming the
  // class would therefore leave kKindSlot pointing at an attribute that does not exist.
  py::object cls = pyx::MakeClass("_CallableSignature", py::make_tuple(hostSig), modName, ns);

  // Taken from the host class itself, so the constructor below can run the base initialisation
  // without calling itself. The lambda's copy keeps it alive.
  py::object hostInit = hostSig.attr("__init__"_n);
  // The parameter names and the keyword-only mark mirror the host's constructor, since inspect
  // passes return_annotation and __validate_parameters__ by keyword when it builds a signature.
  // Without them from_callable would fail on this class.
  pyx::DefMethod(
      cls, "__init__",
      [hostInit](py::handle self, py::object parameters, py::object return_annotation, py::object validate) {
        // Gives the slot a value from the start, so callableID reads None until _CreateInstance
        // stores a kind. A copy made with the host's replace runs this constructor too and begins
        // without a kind.
        py::setattr(self, Sig::kKindSlot, py::none());
        py::dict kw;
        kw["return_annotation"] = return_annotation;
        kw["__validate_parameters__"] = validate;
        hostInit(self, parameters, **kw);
      },
      py::arg("parameters") = py::none(), py::kw_only(), py::arg("return_annotation") = hostSig.attr("empty"_n),
      py::arg("__validate_parameters__") = true);
  pyx::DefMethod(cls, "__str__", [](py::handle self) { return Sig::ToStr(self); });

  // Switches come in as plain objects and go through pyx::Truth, here and in the functions below,
  // in place of pybind11's own bool conversion.
  pyx::DefStatic(cls, "IsCallback", [](py::object c, py::object b) { return Sig::IsCallback(c, pyx::Truth(b)); },
                 py::arg("callable_"), py::arg("bCheckOnMethodOrFunc_") = true);
  pyx::DefStatic(cls, "IsFunction", [](py::object c) { return Sig::IsFunction(c); }, py::arg("callable_"));
  pyx::DefStatic(cls, "IsInstanceMethod", [](py::object c) { return Sig::IsInstanceMethod(c); },
                 py::arg("callable_"));
  // Each entry point is CheckSignature with its kind fixed:
  // IsSignatureMatchingRunExecutableCallback(f) equals CheckSignature(eRunXtbl, f, True). The kind
  // is copied because the function outlives the loop.
  for (const auto& [name, kind] : kEntryPoints) {
    pyx::DefStatic(
        cls, name, [kind = kind](py::object c, py::object log) { return Sig::CheckSignature(kind, c, pyx::Truth(log)); },
        py::arg("callable_"), py::arg("bDoLogOnError_") = true);
  }
  pyx::DefStatic(
      cls, "CheckSignature", [](ID k, py::object c, py::object log) { return Sig::CheckSignature(k, c, pyx::Truth(log)); },
      py::arg("callableID_"), py::arg("callable_"), py::arg("bDoLogOnError_") = true);
  pyx::DefStatic(
      cls, "CheckSignatureParamsCount",
      [](py::object c, py::object minCount, py::object ignoreTail, py::object log) {
        return Sig::CheckSignatureParamsCount(c, minCount, pyx::Truth(ignoreTail), pyx::Truth(log));
      },
      py::arg("callable_"), py::arg("minPosParamsCount_"), py::arg("bIgnoreTail_"), py::arg("bDoLogOnError_") = false);
  pyx::DefProperty(cls, "callableID", [](py::handle self) { return Sig::callableID(self); });

  // The private names are spelled in their mangled form. Python mangles names while compiling a
  // class body, not when an attribute is set on a finished class, so code in such a body that says
  // __CreateInstance would otherwise not find it.
  pyx::DefStatic(
      cls, "_CallableSignature__CreateInstance",
      [](ID k, py::object c, py::object b) { return Sig::_CreateInstance(k, c, pyx::Truth(b)); }, py::arg("callableID_"),
      py::arg("callable_"), py::arg("bCheckOnMethodOrFunc_") = true);
  pyx::DefMethod(cls, "_CallableSignature__CheckSignature", [](py::handle self) { return Sig::_CheckSignature(self); });
  pyx::DefMethod(
      cls, "_CallableSignature__CheckSignatureParamsCount",
      [](py::handle self, py::object minCount, py::object ignoreTail) {
        return Sig::_CheckSignatureParamsCount(self, minCount, pyx::Truth(ignoreTail));
      },
      py::arg("minPosParamsCount_"), py::arg("bIgnoreTail_"));
  pyx::DefMethod(
      cls, "_CallableSignature__GetParameter", [](py::handle self, py::object idx) { return Sig::_GetParameter(self, idx); },
      py::arg("idx_"));
  pyx::DefStatic(cls, "_CallableSignature__IsParamOptional", [](py::object p) { return Sig::_IsParamOptional(p); },
                 py::arg("param_"));
  pyx::DefStatic(
      cls, "_CallableSignature__DoLogError",
      [](ID k, py::object c, py::object b) { Sig::_DoLogError(k, c, pyx::Truth(b)); }, py::arg("callableID_"),
      py::arg("callable_"), py::arg("bCheckOnMethodOrFunc_") = true);
  // Has to come before Class: while no class is set, Class would call this maker again and never
  // finish.
  Sig::_SetClass(cls);
  // Read back and not taken from cls, because another thread may have set its class first. In that
  // case cls is dropped and both threads publish the same class.
  py::object kept = py::reinterpret_borrow<py::object>(Sig::Class());
  pyx::Import(modName.c_str()).attr("_CallableSignature"_n) = kept;
  return kept;
}

// The host's names the module answers, looked up in `inspect` at their use.
const char* InspectName(const std::string& name_) {
  // Maps the module's private aliases to names in inspect; a null result tells the caller that the
  // name is unknown.
  if (name_ == "_PyIsFunction") return "isfunction";
  if (name_ == "_PyIsMethod") return "ismethod";
  if (name_ == "_PyParameter") return "Parameter";
  if (name_ == "_PySignature") return "Signature";
  return nullptr;
}

}  // namespace

PYBIND11_MODULE(shapeverifier, m) {
  const std::string modName = m.attr("__name__"_n).cast<std::string>();
  py::module_ sk = pyx::RuntimeModule("fwssys.fwcore.types.sharedkinds");
  py::module_ ec = pyx::RuntimeModule("fwssys.fwerrh.corefaultnumbers");
  py::module_ vault = pyx::RuntimeModule("fwtdb.corewordingvault");
  py::module_ jf = pyx::RuntimeModule("fwssys.fwcore.logging.journalface");
  py::module_ en = py::module_::import("enum");

  // What the module takes from elsewhere, under the names it uses.
  for (const char* n : {"IntEnum", "unique", "auto"}) m.attr(n) = en.attr(n);
  m.attr("journalface"_n) = jf;
  m.attr("_CommonDefines"_n) = sk.attr("_CommonDefines"_n);
  pyx::ShareAttr(m, ec, "_EFwErrorCode");
  pyx::ShareAttr(m, vault, "_ECoreWordingKey");
  m.attr("_CoreWordingVault"_n) = vault.attr("_CoreWordingVault"_n);

  py::object cid = MakeCallableID(en.attr("IntEnum"_n), modName);
  // Ties the Python enum to the C++ one. It has to happen before any check runs, because
  // _CreateInstance turns the kind into its Python member and _CheckSignature converts it back.
  pyx::RegisterEnum<ID>(cid);
  m.attr("_EPredefinedCallableID"_n) = cid;

  // Set before the maker is registered, since the maker reads the name as soon as it runs.
  gSigModName = modName;
  Sig::_SetMaker(&MakeSignatureClass);
  // Python calls a module's __getattr__ after the normal lookup has failed, so the attributes set
  // above never come here. The aliases of inspect are resolved at each such access, which keeps
  // that import out of the module's load.
  m.def("__getattr__", [modName](const std::string& name_) -> py::object {
    if (name_ == "_CallableSignature") return py::reinterpret_borrow<py::object>(Sig::Class());
    if (const char* host = InspectName(name_)) return pyx::ImportAttr("inspect", host);
    // It has to be an AttributeError: hasattr, getattr with a default and the import system rely
    // on that type when they probe a module for optional names.
    throw py::attribute_error("module '" + modName + "' has no attribute '" + name_ + "'");
  });
}

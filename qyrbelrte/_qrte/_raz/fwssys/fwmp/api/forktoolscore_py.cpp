/*
 * Publishes the start-method functions to Python as static methods of one class built at import.
 * The class holds no state; each method forwards directly to its C++ function, where the guards
 * and conversions take place.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/api/forktoolscore.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

PYBIND11_MODULE(forktoolscore, m) {
  namespace ft = forktoolscore;
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkinds", "fwssys.fwerrh.corefaultnumbers", "fwtdb.corewordingvault",
                      "fwssys.assys.corecommons", "fwssys.fwctrl.coregateroot", "fwssys.fwmp.api.spawnmoderule"});
  // Empty slots on a class derived from `object` mean that its instances get no attribute
  // dictionary.
  py::dict ns;
  ns["__slots__"] = py::tuple();
  O cls = pyx::MakeClass("_ForkToolsCore", py::make_tuple(py::module_::import("builtins").attr("object"_n)),
                         m.attr("__name__"_n).cast<std::string>(), ns);
  // The lambda takes an owning object and passes it on as a handle, so the argument stays alive
  // for the whole call.
  pyx::DefStatic(cls, "_MPIsCurrentStartMethod", [](O id) { return ft::_MPIsCurrentStartMethod(id); },
                 py::arg("smID_"));
  pyx::DefStatic(cls, "_MPGetSystemDefaultStartMethodID", &ft::_MPGetSystemDefaultStartMethodID);
  pyx::DefStatic(cls, "_MPIsValidStartMethodName", [](O n) { return ft::_MPIsValidStartMethodName(n); },
                 py::arg("smName_"));
  pyx::DefStatic(cls, "_MPGetDefinedStartMethdsNameList", &ft::_MPGetDefinedStartMethdsNameList);
  pyx::DefStatic(cls, "_MPGetCurrentStartMethodID", &ft::_MPGetCurrentStartMethodID);
  pyx::DefStatic(cls, "_MPGetCurrentStartMethodName", &ft::_MPGetCurrentStartMethodName);
  pyx::DefStatic(cls, "_MPMapStartMethodToID", [](O n) { return ft::_MPMapStartMethodToID(n); }, py::arg("smName_"));
  pyx::DefStatic(cls, "_MPCurrentStartMethodAsString", &ft::_MPCurrentStartMethodAsString);
  // Registered under the mangled form of `__IsFWAvailable`, the name that Python code inside the
  // class would look up.
  pyx::DefStatic(cls, "_ForkToolsCore__IsFWAvailable", &ft::IsFWAvailable);
  m.attr("_ForkToolsCore"_n) = cls;
}

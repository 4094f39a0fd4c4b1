#include "qyrbelrte/_qrteg/_rfwg/gatecore.hpp"

namespace {

using namespace qyr;
using O = py::object;
namespace gc = gatecore;

[[noreturn]] void RaiseImportError(py::handle self_) {
  std::string what = pyx::Str(self_.attr("_what"));
  PyErr_SetString(PyExc_ImportError, (what + " is not available").c_str());
  throw py::error_already_set();
}

// The stand-in of a class reference whose module or class does not exist: any call or
// attribute of it raises ImportError naming the target.
O MakeMissingTarget(const std::string& mod_) {
  py::dict ns;
  ns["__slots__"] = py::make_tuple("_what");
  O cls = pyx::MakeClass("_GateTargetMissing", py::make_tuple(py::module_::import("builtins").attr("object")), mod_, ns);
  pyx::DefMethod(cls, "__init__", [](py::handle self, O what_) { py::setattr(self, "_what", what_); }, py::arg("what_"));
  pyx::DefMethod(cls, "__call__", [](py::handle self, py::args, py::kwargs) -> O { RaiseImportError(self); });
  pyx::DefMethod(cls, "__getattr__", [](py::handle self, const std::string& name_) -> O {
    if (name_.rfind("__", 0) == 0) {
      PyErr_SetString(PyExc_AttributeError, name_.c_str());
      throw py::error_already_set();
    }
    RaiseImportError(self);
  });
  pyx::DefMethod(cls, "__repr__", [](py::handle self) { return "<missing " + pyx::Str(self.attr("_what")) + ">"; });
  return cls;
}

// The key enumeration: the fast-path flag and the name of each key.
O MakeKeys(const std::string& mod_) {
  pyx::EnumMembers members;
  for (size_t i = 0; i < gc::detail::kNumKeys; ++i) {
    members.emplace_back(gc::detail::kKeys[i].name, py::int_(i + 1));
  }
  py::module_ sk = py::module_::import("qyrbelrte._qrte._raz.fwssys.fwcore.types.sharedkinds");
  O cls = pyx::MakeEnum(sk.attr("_FwIntEnum"), "_EApiRequestKey", mod_, members, /*unique=*/true);
  pyx::DefProperty(cls, "_hpP", [](py::handle self) {
    const int64_t v = pyx::EnumValueClamped(self);
    return v >= 1 && static_cast<size_t>(v) <= gc::detail::kNumKeys && gc::detail::kKeys[v - 1].fast;
  });
  pyx::DefProperty(cls, "_hpKN", [](py::handle self) { return py::str(self.attr("_name_")); });
  return cls;
}

// A request record as the front end may build it.
O MakeRequest(const std::string& mod_) {
  py::dict ns;
  ns["__slots__"] = py::make_tuple("_hpK", "_hpA", "_hpA2", "_hpA3");
  O cls = pyx::MakeClass("_ApiRequest", py::make_tuple(py::module_::import("builtins").attr("object")), mod_, ns);
  pyx::DefMethod(
      cls, "__init__",
      [](py::handle self, O key_, O args_, O kwargs_, O outList_) {
        py::setattr(self, "_hpK", key_);
        py::setattr(self, "_hpA", args_);
        py::setattr(self, "_hpA2", kwargs_.is_none() ? O(py::dict()) : kwargs_);
        py::setattr(self, "_hpA3", outList_);
      },
      py::arg("key_"), py::arg("args_") = py::tuple(), py::arg("kwargs_") = py::none(), py::arg("outList_") = py::none());
  return cls;
}

}  // namespace

PYBIND11_MODULE(gatecore, m) {
  const std::string mod = m.attr("__name__").cast<std::string>();
  py::module_ api = py::module_::import("qyrbelrte.api");
  for (const char* n : {"IMessage", "ITaskError", "ITaskException", "IPTException", "IPTWrappedException", "IXPayload"})
    m.attr(n) = api.attr(n);
  m.attr("_EFwErrorCode") = py::module_::import("qyrbelrte._qrte._raz.fwssys.fwerrh.corefaultnumbers").attr("_EFwErrorCode");
  py::module_ vault = py::module_::import("qyrbelrte._qrte._raz.fwtdb.corewordingvault");
  m.attr("_ECoreWordingKey") = vault.attr("_ECoreWordingKey");
  m.attr("_CoreWordingVault") = vault.attr("_CoreWordingVault");

  m.attr("_EApiRequestKey") = MakeKeys(mod);
  m.attr("_ApiRequest") = MakeRequest(mod);
  m.attr("_GateTargetMissing") = MakeMissingTarget(mod);
  // The class references not set in the module are read from their classes' modules.
  m.def("__getattr__", [](const std::string& name_) { return gc::BindReference(name_); });

  m.def("_HMAIF", [](O apir_) { return gc::_HMAIF(apir_); }, py::arg("apir_"));
  m.def("_HMCM", [](O msg_) { return gc::_HMCM(msg_); }, py::arg("msg_"));
  m.def("_HMCTE", [](O terr_) { return gc::_HMCTE(terr_); }, py::arg("terr_"));
  m.def("_HMCTX", [](O txcp_) { return gc::_HMCTX(txcp_); }, py::arg("txcp_"));
  m.def("_HMCPTX", [](O xcp_) { return gc::_HMCPTX(xcp_); }, py::arg("xcp_"));
  m.def("_HMCP", [](O cont_, O bSkipSerDes_) { return gc::_HMCP(cont_, bSkipSerDes_); }, py::arg("cont_") = py::none(),
        py::arg("bSkipSerDes_") = false);
}

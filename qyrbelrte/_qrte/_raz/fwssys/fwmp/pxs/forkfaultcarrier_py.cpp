#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forkfaultcarrier.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace {

using namespace qyr;
using namespace shortnames;
namespace ff = forkfaultcarrier;

O Field(py::handle self, const char* name) { return pyx::Attr(self, name, pyx::orValue(Py_None)); }

}  // namespace

PYBIND11_MODULE(forkfaultcarrier, m) {
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkinds", "fwtdb.corewordingvault"});
  const std::string mod = m.attr("__name__"_n).cast<std::string>();

  py::dict ns;
  ns["_PxsException__MAX_XPS"] = py::none();
  O base = pyx::MakeClass("_PxsException", py::make_tuple(py::handle(PyExc_Exception)), mod, ns);
  pyx::DefMethod(base, "__init__", &ff::ExceptionInit, py::arg("msg_") = py::none(), py::arg("code_") = py::none(),
                 py::arg("xcp_") = py::none(), py::arg("maxXPS_") = py::none());
  pyx::DefMethod(base, "__str__", &ff::ToText);
  pyx::DefProperty(base, "isCausedByException", [](py::handle s) { return !Field(s, "_PxsException__rsnt").is_none(); });
  pyx::DefProperty(base, "message", [](py::handle s) { return Field(s, "_PxsException__msg"); });
  pyx::DefProperty(base, "code", [](py::handle s) { return Field(s, "_PxsException__code"); },
                   [](py::handle s, O v) { py::setattr(s, "_PxsException__code", v); });
  pyx::DefProperty(base, "reason", [](py::handle s) { return Field(s, "_PxsException__rsn"); });
  pyx::DefProperty(base, "reasonType", [](py::handle s) { return Field(s, "_PxsException__rsnt"); });
  O baseRef = base;
  pyx::DefStatic(base, "_DepInjection", [baseRef](O maxXPS_) { pyx::SetAttr(baseRef, "_PxsException__MAX_XPS", maxXPS_); },
                 py::arg("maxXPS_"));
  pyx::DefMethod(base, "_Serialize", &ff::Serialize);
  m.attr("_PxsException"_n) = base;

  O ps = pyx::MakeClass("_PxsPSException", py::make_tuple(base), mod);
  pyx::DefMethod(ps, "__init__", [](py::handle self, O msg_, O code_, O xcp_) {
    ff::ExceptionInit(self, msg_, code_, xcp_, py::none());
  }, py::arg("msg_") = py::none(), py::arg("code_") = py::none(), py::arg("xcp_") = py::none());
  m.attr("_PxsPSException"_n) = ps;

  O ts = pyx::MakeClass("_PxsTSException", py::make_tuple(base), mod);
  pyx::DefMethod(ts, "__init__", &ff::ExceptionInit, py::arg("msg_") = py::none(), py::arg("code_") = py::none(),
                 py::arg("xcp_") = py::none(), py::arg("maxXPS_") = py::none());
  m.attr("_PxsTSException"_n) = ts;
}

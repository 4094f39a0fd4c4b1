#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forkjobroster.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forkjobroster_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/pxskit.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/pxskit_bind.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace {

using namespace qyr;
using namespace shortnames;
namespace fj = forkjobroster;

void BindHeader(py::module_& m) {
  using H = _PxsTokenHeader;
  py::class_<H, std::shared_ptr<H>> cls(m, "_PxsTokenHeader");
  cls.def(py::init([](O sz_) { return std::make_shared<H>(sz_); }), py::arg("sz_"))
      .def_property("_sz", &H::sz, [](H& h, O v) { h.SetSz(v); });
  pxs::BindState<H>(cls);
}

void BindGuide(py::module_& m) {
  using G = _PxsTokenGuide;
  py::class_<G, std::shared_ptr<G>> cls(m, "_PxsTokenGuide");
  cls.attr("_mstr"_n) = py::none();
  cls.attr("_PxsTokenGuide__DPSDS"_n) = py::int_(G::kDefaultProcessSDataSize);
  cls.def(py::init([](O disabled, O force) { return std::make_shared<G>(pyx::Truth(disabled), pyx::Truth(force)); }));
  // The switches are taken by their truth value once; a guide built without force installs
  // itself as the class-wide guide once it exists.
  pyx::DefInit(
      cls,
      [](pyx::BoundInit init, O self, O bXcpTrackingDisabled_, O bForce_) {
        const bool force = pyx::Truth(bForce_);
        const bool disabled = pyx::Truth(bXcpTrackingDisabled_);
        init(self, py::bool_(disabled), py::bool_(force));
        if (!force) G::Install(self);
      },
      py::arg("bXcpTrackingDisabled_") = false, py::arg("bForce_") = false);
  auto bytes = [](const std::string& s) { return py::bytes(s); };
  cls.def_property_readonly("_headerOffset", &G::headerOffset)
      .def_property_readonly("_headerSize", &G::headerSize)
      .def_property_readonly("_initialPayload", [bytes](const G& g) { return bytes(g.initialPayload()); })
      .def_property_readonly("_processFailurePayload", [bytes](const G& g) { return bytes(g.failurePayload()); })
      .def_property_readonly("_minProcessSDataSize", &G::minProcessSDataSize)
      .def_property_readonly("_maxProcessSDataSize", &G::maxProcessSDataSize)
      .def_property_readonly("_defaultProcessSDataSize", &G::defaultProcessSDataSize)
      .def_property_readonly("_maxXcpPayloadSize", &G::maxXcpPayloadSize)
      .def_property_readonly("_isTrackingProcessXcp", &G::isTrackingProcessXcp)
      .def_property_readonly("_minTokenPldSize", &G::minTokenPldSize)
      .def_property_readonly("_maxTokenPldSize", &G::maxTokenPldSize)
      .def("_GetProcessPayloadSize", [](const G& g, O maxSDSize_) { return g._GetProcessPayloadSize(maxSDSize_); },
           py::arg("maxSDSize_") = py::none());
  pyx::DefReadOnly(cls,
                   "__ip", [bytes](const G& g) { return bytes(g.initialPayload()); },
                   "__fp", [bytes](const G& g) { return bytes(g.failurePayload()); },
                   "__ho", &G::headerOffset,
                   "__xdps", &G::extraPayloadRoom,
                   "__d", &G::defaultProcessSDataSize,
                   "__mpsds", &G::maxProcessSDataSize,
                   "__mxps", &G::maxXcpPayloadSize);
}

// The host's resource tracker's lock, as the module holds it now (none before the host
// loads it): a segment's creation, opening and removal register with the tracker under it,
// in a child too, before the child's target runs.
O TrackerLock() {
  PyObject* rt = PyDict_GetItemString(PyImport_GetModuleDict(), "multiprocessing.resource_tracker");  // borrowed
  if (!rt) return py::none();
  O tracker = py::getattr(rt, "_resource_tracker", py::none());
  return tracker.is_none() ? tracker : py::getattr(tracker, "_lock", py::none());
}

// A Python subclass of the host's segment class; the plain close and unlink do nothing.
void BindToken(py::module_& m, const std::string& mod) {
  O segment = py::module_::import("multiprocessing.shared_memory").attr("SharedMemory"_n);
  pyx::HoldHostLockAcrossFork(&TrackerLock);
  O override = pyx::RuntimeModule("fwssys.fwcore.types.sharedkinds").attr("override"_n);
  O cls = pyx::MakeClass("_FwPxsToken", py::make_tuple(segment), mod);
  pyx::DefMethod(cls, "__init__", [](py::handle self, O name, O create, O size) { fj::TokenInit(self, name, create, size); },
                 py::arg("name") = py::none(), py::arg("create") = false, py::arg("size") = 0);
  for (const char* name : {"close", "unlink"}) {
    pyx::DefMethod(cls, name, [](py::handle) {});
    py::setattr(cls, name, override(cls.attr("__dict__"_n)[name]));
  }
  pyx::DefStatic(cls, "_GetTokenGuide", &fj::_GetTokenGuide);
  // The host segment's own name.
  pyx::DefProperty(cls, "_tokenName", [](py::handle self) -> py::object { return self.attr("name"_n); });
  pyx::DefMethod(cls, "_Close", [](py::handle self) { fj::_Close(self); });
  pyx::DefMethod(cls, "_IsReadyToLoad", [](py::handle self) { return fj::_IsReadyToLoad(self); });
  pyx::DefMethod(cls, "_ReadUnlink", [](py::handle self) { return fj::_ReadUnlink(self); });
  pyx::DefMethod(cls, "_CloseUnlink", [](py::handle self) { fj::_CloseUnlink(self); });
  pyx::DefMethod(cls, "_WriteClose", [](py::handle self, O tknPld_, O tkng_, O maxSDSize_) {
    return fj::_WriteClose(self, tknPld_, tkng_, maxSDSize_);
  }, py::arg("tknPld_"), py::arg("tkng_"), py::arg("maxSDSize_"));
  m.attr("_FwPxsToken"_n) = cls;
}

void BindManager(py::module_& m, const std::string& mod) {
  py::dict ns;
  ns["__slots__"] = py::tuple();
  O cls = pyx::MakeClass("_FwPxsTokenMgr", py::make_tuple(py::module_::import("builtins").attr("object"_n)), mod, ns);
  pyx::DefStatic(cls, "IsXcpTrackingDisabled", &fj::IsXcpTrackingDisabled);
  pyx::DefStatic(cls, "CheckSuppliedDataSize", [](O v) { return fj::CheckSuppliedDataSize(v); },
                 py::arg("maxSDSize_") = py::none());
  pyx::DefStatic(cls, "CreateToken", [](O puid_, O maxSDSize_) { return fj::CreateToken(puid_, maxSDSize_); },
                 py::arg("puid_"), py::arg("maxSDSize_") = py::none());
  pyx::DefStatic(cls, "OpenToken", [](O name) { return fj::OpenToken(name); }, py::arg("tokeName_"));
  pyx::DefStatic(cls, "_DepInjection", [](O cmd, O disabled) { return fj::_DepInjection(cmd, disabled); },
                 py::arg("dinjCmd_"), py::arg("bXcpTrackingDisabled_") = false);
  m.attr("_FwPxsTokenMgr"_n) = cls;
}

}  // namespace

PYBIND11_MODULE(forkjobroster, m) {
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkinds", "fwtdb.corewordingvault", "fwssys.fwmp.pxs.forkfaultcarrier",
                      "fwssys.fwmp.pxs.forkterms", "fwssys.fwmp.pxs.forkinfoswap"});
  const std::string mod = m.attr("__name__"_n).cast<std::string>();
  BindHeader(m);
  BindGuide(m);
  BindManager(m, mod);
  // The token class derives from the host's shared-memory segment, whose module loads
  // slowly: it is made at its first use (a child's creation), not with the framework's start.
  py::handle self = m;
  m.def("__getattr__", [self, mod](const std::string& name_) -> O {
    if (name_ != "_FwPxsToken") {
      PyErr_Format(PyExc_AttributeError, "module '%s' has no attribute '%s'", mod.c_str(), name_.c_str());
      throw py::error_already_set();
    }
    py::module_ m2 = py::reinterpret_borrow<py::module_>(self);
    PyObject* d = PyModule_GetDict(m2.ptr());  // borrowed; the module's own names, not this hook
    if (!PyDict_GetItemString(d, "_FwPxsToken")) BindToken(m2, mod);
    return py::reinterpret_borrow<O>(PyDict_GetItemString(d, "_FwPxsToken"));
  });
  // The random part of a token name, read at each creation (a test may stand in for it).
  m.def("_TokenNonce", [] { return forkjobroster::detail::RandomNonce(); });
  // The guide a started framework's deputy held back for this module's load.
  forkjobroster::OnModuleLoaded(m);
}

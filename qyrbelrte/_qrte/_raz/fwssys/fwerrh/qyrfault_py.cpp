#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/qyrfault.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkinds.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace {
using namespace qyr;
namespace qf = qyr::qyrfault;
namespace qd = qyr::qyrfault::detail;


void MakeKindEnum(py::module_& m) {
  const pyx::EnumMembers members = pyx::ListedMembers<_EQyrXcpType_Members>();
  py::object prop = py::module_::import("builtins").attr("property");
  auto K = [](py::handle s) { return static_cast<_EQyrXcpType>(s.attr("value").cast<int32_t>()); };
  auto is = [&](const char* name, _EQyrXcpType k) {
    return std::make_pair(name, prop(py::cpp_function([K, k](py::handle s) { return K(s) == k; })));
  };
  py::dict extra;
  extra["compactName"] = prop(py::cpp_function([K](py::handle s) { return qf::CompactName(K(s)); }));
  for (auto [n, p] : {is("_isXTaskException", _EQyrXcpType::eXTaskException),
                      is("_isXTaskDieException", _EQyrXcpType::eXTaskDieException),
                      is("_isLogXcp", _EQyrXcpType::eJournalFault), is("_isDieXcp", _EQyrXcpType::eDieException),
                      is("_isInternalErrorXcp", _EQyrXcpType::eInternalErrorException),
                      is("_isVSystemExitXcp", _EQyrXcpType::eVSystemExitException)})
    extra[n] = p;
  extra["_isBaseException"] = prop(py::cpp_function([K](py::handle s) {
    return static_cast<int32_t>(K(s)) >= static_cast<int32_t>(_EQyrXcpType::eBaseException);
  }));
  extra["_isBaseExceptionAtrributeError"] =
      prop(py::cpp_function([K](py::handle s) { return K(s) == _EQyrXcpType::eBaseExceptionAttributeError; }));
  py::object cls = pyx::MakeEnum(py::module_::import("enum").attr("Enum"), "_EQyrXcpType", m.attr("__name__").cast<std::string>(),
                                 members, /*unique=*/true, "", extra);
  pyx::RegisterEnum<_EQyrXcpType>(cls);
  m.attr("_EQyrXcpType") = cls;
}

// Properties that only forward to a hook by name.
void Forward(py::handle cls, std::initializer_list<std::pair<const char*, const char*>> pairs) {
  for (const auto& [name, hook] : pairs)
    pyx::DefProperty(cls, name, [hook = hook](py::handle self) { return pyx::Attr(self, hook); });
}

// Read-only views of a class's private fields, under their private (mangled) names.
void OwnFields(py::handle cls, const std::string& clsName, std::initializer_list<std::pair<const char*, size_t>> fields) {
  for (const auto& [name, slot] : fields)
    pyx::DefProperty(cls, (clsName + name).c_str(), [slot = slot](py::handle self) { return qf::State(self)->own[slot].get(); });
}

void Placeholders(py::handle cls, std::initializer_list<const char*> names) {
  for (const char* p : names) pyx::DefProperty(cls, p, [](py::handle) { return py::none(); });
}

py::object MakeRootBase(const std::string& mod) {
  py::object exc = py::reinterpret_borrow<py::object>(PyExc_Exception);
  py::object cls = pyx::MakeClass("_QyrXcpRootBase", py::make_tuple(exc), mod, py::dict(), "", /*withImpl=*/true);
  pyx::DefMethod(cls, "__init__", [](py::handle self, py::object xcpMsg_) { qf::RootBaseInit(self, xcpMsg_); },
                 py::arg("xcpMsg_") = py::none());
  py::delattr(cls, "__setstate__");
  pyx::DefMethod(cls, "__setstate__", &qd::SetStateFrom, py::arg("state"));
  Placeholders(cls, {"_isDieXcp", "uniqueID", "message", "errorCode", "callstack", "traceback"});
  return cls;
}

py::object MakeRootImpl(py::handle base, const std::string& mod) {
  py::object cls = pyx::MakeClass("_QyrXcpRootImpl", py::make_tuple(base), mod);
  pyx::DefMethod(cls, "__init__", [](py::handle self, py::object eXcpType_, py::object xcpMsg_, py::object tb_,
                                     py::object cst_) { qf::RootImplInit(self, eXcpType_, xcpMsg_, tb_, cst_); },
                 py::arg("eXcpType_") = py::none(), py::arg("xcpMsg_") = py::none(), py::arg("tb_") = py::none(),
                 py::arg("cst_") = py::none());
  int i = 0;
  for (const char* f : {"_tb", "_cst", "_xcpMsg", "_eXcpType"})
    pyx::DefProperty(cls, f, [w = i++](py::handle self) { return qd::Field(self, w); });
  pyx::DefProperty(cls, "_isXTaskException", &qd::RootImplIsXTask);
  pyx::DefProperty(cls, "_isXTaskDieException", &qd::RootImplIsXTaskDie);
  Forward(cls, {{"_message", "_xcpMsg"}, {"_callstack", "_cst"}, {"_traceback", "_tb"}});
  pyx::DefProperty(cls, "_exceptionTypeName", &qd::RootImplTypeName);
  Forward(cls, {{"_eExceptionType", "_eXcpType"}});
  return cls;
}

template <_EQyrXcpType K>
bool KindIs(py::handle self) {
  return qd::FaultKindIs(self, K);
}

py::object MakeFault(py::handle impl, const std::string& mod) {
  py::object cls = pyx::MakeClass("_QyrFault", py::make_tuple(impl), mod);
  pyx::DefMethod(cls, "__init__", [](py::handle self, py::object eXcpType_, py::object xcpMsg_, py::object tb_,
                                     py::object enclXcp_) { qf::FaultInit(self, eXcpType_, xcpMsg_, tb_, enclXcp_); },
                 py::arg("eXcpType_") = py::none(), py::arg("xcpMsg_") = py::none(), py::arg("tb_") = py::none(),
                 py::arg("enclXcp_") = py::none());
  pyx::DefMethod(cls, "__str__", &qf::SafeStr);
  pyx::DefMethod(cls, "__eq__", &qd::FaultEq, py::arg("rhs_"));
  // An equality of its own keeps the identity hash: exceptions go into sets and maps.
  cls.attr("__hash__") = py::module_::import("builtins").attr("object").attr("__hash__");
  pyx::DefProperty(cls, "isQyrBaseXcp", &qd::FaultIsQyrBaseXcp);
  Forward(cls, {{"isClone", "_isClone"}, {"uniqueID", "_uniqueID"}, {"dtaskUID", "_taskID"},
                {"dtaskName", "_taskName"}, {"xcpTypeName", "_exceptionTypeName"}, {"xcpType", "_eExceptionType"},
                {"message", "_message"}, {"shortMessage", "_xcpMsg"}, {"traceback", "_traceback"},
                {"callstack", "_callstack"}});
  pyx::DefProperty(cls, "errorCode", &qd::FaultErrorCode);
  pyx::DefMethod(cls, "Clone", [](py::handle self) { return pyx::Attr(self, "_Clone")(); });
  pyx::DefMethod(cls, "ToString", [](py::handle self) { return pyx::Attr(self, "_ToString")(); });
  pyx::DefMethod(cls, "CleanUp", [](py::handle self) { pyx::Attr(self, "_CleanUp")(); });
  pyx::DefStatic(cls, "_RaiseSystemExit", [](py::object msg_) { qf::_RaiseSystemExit(msg_); }, py::arg("msg_"));
  pyx::DefStatic(cls, "_DepInjection", [](py::object /*dinjCmd_*/, py::object bRelMode_) {
    qf::SetReleaseMode(pyx::Truth(bRelMode_));
  }, py::arg("dinjCmd_"), py::arg("bRelMode_"));
  pyx::DefProperty(cls, "_isLogXcp", &KindIs<_EQyrXcpType::eJournalFault>);
  pyx::DefProperty(cls, "_isDieXcp", &KindIs<_EQyrXcpType::eDieException>);
  pyx::DefProperty(cls, "_isInternalErrorXcp", &KindIs<_EQyrXcpType::eInternalErrorException>);
  pyx::DefProperty(cls, "_isVSystemExitXcp", &KindIs<_EQyrXcpType::eVSystemExitException>);
  pyx::DefProperty(cls, "_isClone", [](py::handle) { return false; });
  Placeholders(cls, {"_uniqueID", "_taskID", "_taskName"});
  pyx::DefProperty(cls, "_enclosedFatalEntry", &qd::FaultEnclosedFatalEntry);
  pyx::DefProperty(cls, "_enclosedXcp", &qd::FaultEnclosedXcp);
  pyx::DefProperty(cls, "_enclosedLogXcp", &qd::FaultEnclosedLogXcp);
  Placeholders(cls, {"_nestedLogXcp"});
  pyx::DefMethod(cls, "_ToString", [](py::handle self) { return pyx::Attr(self, "message"); });
  pyx::DefMethod(cls, "_CleanUp", &qd::FaultCleanUp);
  pyx::DefMethod(cls, "_Clone", [](py::handle) { return py::none(); });
  pyx::DefMethod(cls, "_SetEnclosedLogXcp", &qd::FaultSetEnclosedLogXcp, py::arg("enclXcp_"));
  // The private field as it is held (no stale exception is dropped by reading it).
  pyx::DefProperty(cls, "_QyrFault__enclXcp", [](py::handle self) { return qf::State(self)->encl.get(); });
  return cls;
}

py::object MakeBaseXcp(py::handle fault, const std::string& mod) {
  py::object cls = pyx::MakeClass("_QyrBaseException", py::make_tuple(fault), mod);
  pyx::DefMethod(cls, "__init__", [](py::handle self, py::object baseXcp_, py::object tb_, py::object taskID_) {
    qd::WrapInit(self, baseXcp_, tb_, taskID_);
  }, py::arg("baseXcp_"), py::arg("tb_") = py::none(), py::arg("taskID_") = py::none());
  pyx::DefProperty(cls, "_uniqueID", [](py::handle self) { return qf::State(self)->own[qf::kWrapUniqueID].get(); });
  pyx::DefProperty(cls, "_taskID", [](py::handle self) { return qf::State(self)->own[qf::kWrapTaskID].get(); });
  pyx::DefMethod(cls, "_IsEqual", &qd::WrapIsEqual, py::arg("rhs_"));
  pyx::DefMethod(cls, "_SetTaskID", &qd::WrapSetTaskID, py::arg("taskID_"));
  pyx::DefMethod(cls, "_Clone", &qd::WrapClone);
  pyx::DefMethod(cls, "_ToString", &qd::WrapToString);
  pyx::DefMethod(cls, "_CleanUp", &qd::WrapCleanUp);
  OwnFields(cls, "_QyrBaseException", {{"__taskID", qf::kWrapTaskID}, {"__uniqueID", qf::kWrapUniqueID}});
  return cls;
}

py::object MakeXTaskImpl(py::handle impl, const std::string& mod) {
  py::object cls = pyx::MakeClass("_XTaskXcpImpl", py::make_tuple(impl), mod);
  pyx::DefMethod(cls, "__init__", [](py::handle self, py::object uid_, py::object xm_, py::object ec_, py::object tb_,
                                     py::object cst_, py::object bDieXcp_, py::object clone_) {
    qd::XTaskImplInit(self, uid_, xm_, ec_, tb_, cst_, bDieXcp_, clone_);
  }, py::kw_only(), py::arg("uid_") = py::none(), py::arg("xm_") = py::none(), py::arg("ec_") = py::none(),
     py::arg("tb_") = py::none(), py::arg("cst_") = py::none(), py::arg("bDieXcp_") = false,
     py::arg("clone_") = py::none());
  pyx::DefMethod(cls, "__str__", [](py::handle self) -> py::str {
    try {
      return qd::XTaskImplStr(self);
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_Exception)) throw;
    } catch (const py::builtin_exception&) {
    }
    return py::str("-");
  });
  Forward(cls, {{"_isDieXcp", "_isXTaskDieException"}});
  pyx::DefProperty(cls, "_uniqueID", [](py::handle self) { return qf::State(self)->own[qf::kXTaskUID].get(); });
  pyx::DefProperty(cls, "_errorCode", [](py::handle self) { return qf::State(self)->own[qf::kXTaskEC].get(); });
  OwnFields(cls, "_XTaskXcpImpl", {{"__ec", qf::kXTaskEC}, {"__uid", qf::kXTaskUID}});
  return cls;
}

py::object MakeXTaskBase(py::handle base, const std::string& mod) {
  py::object cls = pyx::MakeClass("_XTaskXcpBase", py::make_tuple(base), mod);
  pyx::DefMethod(cls, "__init__", &qd::XTaskBaseInit, py::arg("xcp_"));
  pyx::DefMethod(cls, "__str__", [](py::handle self) -> py::str {
    try {
      return qf::TextForm(qd::XTaskBaseImpl(self));
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_Exception)) throw;
    } catch (const py::builtin_exception&) {
    }
    return py::str("-");
  });
  for (auto [name, hook] : std::initializer_list<std::pair<const char*, const char*>>{
           {"_isDieXcp", "_isDieXcp"}, {"uniqueID", "_uniqueID"}, {"errorCode", "_errorCode"},
           {"callstack", "_callstack"}, {"traceback", "_traceback"}})
    pyx::DefProperty(cls, name, [hook = hook](py::handle self) { return pyx::Attr(qd::XTaskBaseImpl(self), hook); });
  pyx::DefProperty(cls, "message", [](py::handle self) -> py::object {
    py::object m = pyx::Attr(qd::XTaskBaseImpl(self), "_message");
    return m.is_none() ? py::object(py::str(_CommonDefines::_STR_NONE)) : m;
  });
  pyx::DefStatic(cls, "_XTaskXcpBase__Validate", &qd::XTaskBaseValidate, py::arg("xcp_"));
  OwnFields(cls, "_XTaskXcpBase", {{"__xcp", qf::kXTaskView}});
  return cls;
}
}  // namespace

PYBIND11_MODULE(qyrfault, m) {
  pyx::ImportRuntime({"fwtdb.corewordingvault", "fwssys.fwcore.types.sharedkinds"});
  const std::string mod = m.attr("__name__").cast<std::string>();
  _CoreWordingVault::CheckFixedText(_ECoreWordingKey::ePreDefinedMethod_IsEqual, qf::kIsEqualHook);
  _CoreWordingVault::CheckFixedText(_ECoreWordingKey::eLogMsg_QyrFault_TID_010, qf::kFrontEndTaskXcpClass);
  MakeKindEnum(m);
  py::class_<_QyrXcpState, std::shared_ptr<_QyrXcpState>>(m, "_QyrXcpState")
      .def(py::pickle([](const _QyrXcpState& s) { return s.Save(); },
                      [](py::tuple t) {
                        auto s = std::make_shared<_QyrXcpState>();
                        s->Restore(t);
                        return s;
                      }));

  py::object rootBase = MakeRootBase(mod);
  py::object rootImpl = MakeRootImpl(rootBase, mod);
  py::object fault = MakeFault(rootImpl, mod);
  py::object baseXcp = MakeBaseXcp(fault, mod);
  py::object xtImpl = MakeXTaskImpl(rootImpl, mod);
  py::object xtBase = MakeXTaskBase(rootBase, mod);
  const std::pair<int, py::object*> classes[] = {{qd::kRootBase, &rootBase}, {qd::kRootImpl, &rootImpl},
                                                 {qd::kFault, &fault},       {qd::kBaseXcp, &baseXcp},
                                                 {qd::kXTaskImpl, &xtImpl},  {qd::kXTaskBase, &xtBase}};
  for (const auto& [which, cls] : classes) {
    qd::RegisterClass(which, *cls);
    m.attr(cls->attr("__name__")) = *cls;
  }
  qf::SetReleaseMode(qf::IsReleaseMode());  // shows the mode on the class

  m.def("_IsLogXcp", [](py::object xx_) -> py::object {
    return qf::IsFault(xx_) ? pyx::Attr(xx_, "_isLogXcp") : py::bool_(false);
  }, py::arg("xx_"));
  m.def("_HMETA", &qf::_HMETA, py::arg("xcp_"));
  m.def("_IsXTXcp", &qf::_IsXTXcp, py::arg("xx_"));
  m.def("_IsXTDieXcp", &qf::_IsXTDieXcp, py::arg("xx_"));
}

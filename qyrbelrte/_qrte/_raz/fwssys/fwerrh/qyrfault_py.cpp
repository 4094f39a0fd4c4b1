#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/qyrfault.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalterms.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"

namespace {
using namespace qyr;
namespace qf = qyr::qyrfault;
constexpr const char* kModule = "qyrbelrte._qrte._raz.fwssys.fwerrh.qyrfault";

py::object None() { return py::none(); }

// The kind of a member, or none when `o` is no member of _EQyrXcpType.
std::optional<_EQyrXcpType> KindOf(py::handle o) {
  py::object cls = pyx::EnumClass<_EQyrXcpType>();
  if (!o || PyObject_IsInstance(o.ptr(), cls.ptr()) != 1) { PyErr_Clear(); return std::nullopt; }
  return static_cast<_EQyrXcpType>(o.attr("value").cast<int32_t>());
}

bool Truth(py::handle o) { return o && PyObject_IsTrue(o.ptr()) == 1; }
bool IsFault(py::handle o) { return pyx::IsInstance(o, qf::_QyrFault()); }

// The report of a misuse: text fetched, then raised as SystemExit outside release mode.
void Misuse(_ECoreWordingKey id, std::vector<std::string> args) {
  qf::_RaiseSystemExit(_CoreWordingVault::FormatText(id, args));
}

// A kind predicate of the exception: false while the kind is none.
template <_EQyrXcpType K>
py::object KindIs(py::handle self) {
  auto k = KindOf(self.attr("xcpType"));
  return py::bool_(k && *k == K);
}

void MakeKindEnum(py::module_& m) {
  pyx::EnumMembers members;
  for (int v : {10, 11, 12, 13, 40, 41, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112})
    members.emplace_back(qf::KindName(static_cast<_EQyrXcpType>(v)), py::int_(v));
  py::object prop = py::module_::import("builtins").attr("property");
  auto K = [](py::handle s) { return static_cast<_EQyrXcpType>(s.attr("value").cast<int32_t>()); };
  py::dict extra;
  extra["compactName"] = prop(py::cpp_function([K](py::handle s) { return qf::CompactName(K(s)); }));
  extra["_isXTaskException"] = prop(py::cpp_function([K](py::handle s) { return K(s) == _EQyrXcpType::eXTaskException; }));
  extra["_isXTaskDieException"] = prop(py::cpp_function([K](py::handle s) { return K(s) == _EQyrXcpType::eXTaskDieException; }));
  extra["_isLogXcp"] = prop(py::cpp_function([K](py::handle s) { return K(s) == _EQyrXcpType::eJournalFault; }));
  extra["_isDieXcp"] = prop(py::cpp_function([K](py::handle s) { return K(s) == _EQyrXcpType::eDieException; }));
  extra["_isInternalErrorXcp"] = prop(py::cpp_function([K](py::handle s) { return K(s) == _EQyrXcpType::eInternalErrorException; }));
  extra["_isVSystemExitXcp"] = prop(py::cpp_function([K](py::handle s) { return K(s) == _EQyrXcpType::eVSystemExitException; }));
  extra["_isBaseException"] = prop(py::cpp_function([K](py::handle s) {
    return static_cast<int32_t>(K(s)) >= static_cast<int32_t>(_EQyrXcpType::eBaseException);
  }));
  extra["_isBaseExceptionAtrributeError"] = prop(py::cpp_function([K](py::handle s) {
    return K(s) == _EQyrXcpType::eBaseExceptionAttributeError;
  }));
  py::object cls = pyx::MakeEnum(py::module_::import("enum").attr("Enum"), "_EQyrXcpType", kModule, members,
                                 /*unique=*/true, "", extra);
  pyx::RegisterEnum<_EQyrXcpType>(cls);
  m.attr("_EQyrXcpType") = cls;
}

py::object MakeRootBase() {
  py::object exc = py::reinterpret_borrow<py::object>(PyExc_Exception);
  py::object cls = pyx::MakeClass("_QyrXcpRootBase", py::make_tuple(exc), kModule);
  pyx::DefMethod(cls, "__init__", [exc](py::handle self, py::object xcpMsg_) {
    exc.attr("__init__")(self, xcpMsg_);
  }, py::arg("xcpMsg_") = py::none());
  // Copies and pickles are rebuilt from `args` and the attributes without running a
  // constructor: the constructors take other arguments than `args` holds, and their
  // checks would report (raise the system exit) instead of copying.
  pyx::DefMethod(cls, "__reduce__", [](py::handle self) {
    py::object newobj = py::module_::import("copyreg").attr("__newobj__");
    py::tuple args = py::tuple(self.attr("args"));
    py::tuple newArgs(args.size() + 1);
    newArgs[0] = self.get_type();
    for (size_t i = 0; i < args.size(); ++i) newArgs[i + 1] = args[i];
    py::object state = py::getattr(self, "__dict__", py::none());
    return py::make_tuple(newobj, newArgs, state);
  });
  for (const char* p : {"_isDieXcp", "uniqueID", "message", "errorCode", "callstack", "traceback"})
    pyx::DefProperty(cls, p, [](py::handle) { return None(); });
  return cls;
}

py::object MakeRootImpl(py::handle base) {
  py::object cls = pyx::MakeClass("_QyrXcpRootImpl", py::make_tuple(base), kModule);
  py::object b = py::reinterpret_borrow<py::object>(base);
  pyx::DefMethod(cls, "__init__", [b](py::handle self, py::object eXcpType_, py::object xcpMsg_, py::object tb_,
                                      py::object cst_) {
    py::setattr(self, "_tb", tb_);
    py::setattr(self, "_cst", cst_);
    py::setattr(self, "_xcpMsg", xcpMsg_);
    py::object kind = KindOf(eXcpType_) ? eXcpType_ : pyx::EnumObject(_EQyrXcpType::eBaseException);
    py::setattr(self, "_eXcpType", kind);
    b.attr("__init__")(self, xcpMsg_);
  }, py::arg("eXcpType_") = py::none(), py::arg("xcpMsg_") = py::none(), py::arg("tb_") = py::none(),
     py::arg("cst_") = py::none());
  auto kindOf = [](py::handle self) { return KindOf(py::getattr(self, "_eXcpType", py::none())); };
  pyx::DefProperty(cls, "_isXTaskException", [kindOf](py::handle self) {
    auto k = kindOf(self);
    return k && (*k == _EQyrXcpType::eXTaskException || *k == _EQyrXcpType::eXTaskDieException);
  });
  pyx::DefProperty(cls, "_isXTaskDieException", [kindOf](py::handle self) {
    auto k = kindOf(self);
    return k && *k == _EQyrXcpType::eXTaskDieException;
  });
  pyx::DefProperty(cls, "_message", [](py::handle self) { return py::getattr(self, "_xcpMsg", py::none()); });
  pyx::DefProperty(cls, "_callstack", [](py::handle self) { return py::getattr(self, "_cst", py::none()); });
  pyx::DefProperty(cls, "_traceback", [](py::handle self) { return py::getattr(self, "_tb", py::none()); });
  pyx::DefProperty(cls, "_exceptionTypeName", [kindOf](py::handle self) -> py::object {
    auto k = kindOf(self);
    if (!k) return None();
    return py::str(qf::CompactName(*k));
  });
  pyx::DefProperty(cls, "_eExceptionType", [](py::handle self) { return py::getattr(self, "_eXcpType", py::none()); });
  return cls;
}

constexpr const char* kEncl = "_QyrFault__enclXcp";

py::object MakeFault(py::handle impl) {
  py::object cls = pyx::MakeClass("_QyrFault", py::make_tuple(impl), kModule);
  py::object rootImpl = py::reinterpret_borrow<py::object>(impl);

  pyx::DefMethod(cls, "__init__", [rootImpl](py::handle self, py::object eXcpType_, py::object xcpMsg_,
                                             py::object tb_, py::object enclXcp_) {
    py::setattr(self, kEncl, py::none());
    auto kind = KindOf(eXcpType_);
    auto fail = [&](_ECoreWordingKey id, std::vector<std::string> args) {
      rootImpl.attr("__init__")(self);
      Misuse(id, std::move(args));
    };
    std::string kname = kind ? qf::KindName(*kind) : "";
    if (!kind) return fail(_ECoreWordingKey::eLogMsg_QyrFault_TID_001, {pyx::Str(eXcpType_)});
    if (!xcpMsg_.is_none() && !PyUnicode_Check(xcpMsg_.ptr()))
      return fail(_ECoreWordingKey::eLogMsg_QyrFault_TID_002, {kname, pyx::Str(xcpMsg_)});
    if (!tb_.is_none() && !PyUnicode_Check(tb_.ptr()))
      return fail(_ECoreWordingKey::eLogMsg_QyrFault_TID_003, {kname, pyx::Str(tb_)});
    if (!enclXcp_.is_none() && PyObject_IsInstance(enclXcp_.ptr(), PyExc_BaseException) != 1)
      return fail(_ECoreWordingKey::eLogMsg_QyrFault_TID_004, {kname, pyx::Str(enclXcp_)});
    if (!enclXcp_.is_none() && IsFault(enclXcp_) && !Truth(enclXcp_.attr("_isLogXcp")) &&
        !Truth(enclXcp_.attr("_isVSystemExitXcp")))
      return fail(_ECoreWordingKey::eLogMsg_QyrFault_TID_005, {kname, pyx::Str(enclXcp_)});

    py::object msg;
    if (!xcpMsg_.is_none()) msg = xcpMsg_;
    else if (IsFault(enclXcp_)) msg = py::str(enclXcp_.attr("shortMessage"));
    else msg = py::str(enclXcp_);
    if (py::len(msg) == 0) msg = py::str("-");
    py::setattr(self, kEncl, enclXcp_);
    rootImpl.attr("__init__")(self, eXcpType_, msg, tb_);
  }, py::arg("eXcpType_") = py::none(), py::arg("xcpMsg_") = py::none(), py::arg("tb_") = py::none(),
     py::arg("enclXcp_") = py::none());

  pyx::DefMethod(cls, "__str__", [](py::handle self) {
    py::object r = self.attr("ToString")();
    return PyUnicode_Check(r.ptr()) ? py::str(r) : py::str(pyx::Str(r));
  });
  pyx::DefProperty(cls, "isQyrBaseXcp", [](py::handle self) {
    auto k = KindOf(self.attr("xcpType"));
    return k && static_cast<int32_t>(*k) >= static_cast<int32_t>(_EQyrXcpType::eBaseException);
  });
  pyx::DefProperty(cls, "isClone", [](py::handle self) { return self.attr("_isClone"); });
  pyx::DefProperty(cls, "uniqueID", [](py::handle self) { return self.attr("_uniqueID"); });
  pyx::DefProperty(cls, "dtaskUID", [](py::handle self) { return self.attr("_taskID"); });
  pyx::DefProperty(cls, "dtaskName", [](py::handle self) { return self.attr("_taskName"); });
  pyx::DefProperty(cls, "xcpTypeName", [](py::handle self) { return self.attr("_exceptionTypeName"); });
  pyx::DefProperty(cls, "xcpType", [](py::handle self) { return self.attr("_eExceptionType"); });
  pyx::DefProperty(cls, "message", [](py::handle self) { return self.attr("_message"); });
  pyx::DefProperty(cls, "shortMessage", [](py::handle self) { return py::getattr(self, "_xcpMsg", py::none()); });
  pyx::DefProperty(cls, "traceback", [](py::handle self) { return self.attr("_traceback"); });
  pyx::DefProperty(cls, "callstack", [](py::handle self) { return self.attr("_callstack"); });
  pyx::DefProperty(cls, "errorCode", [](py::handle self) -> py::object {
    if (self.attr("uniqueID").is_none()) return None();
    if (Truth(self.attr("_isLogXcp"))) {
      py::object fe = self.attr("_enclosedFatalEntry");
      return fe.is_none() ? None() : py::object(fe.attr("errorCode"));
    }
    if (Truth(self.attr("_isDieXcp"))) {
      py::object lx = self.attr("_enclosedLogXcp");
      return lx.is_none() ? None() : py::object(lx.attr("errorCode"));
    }
    return None();
  });
  pyx::DefMethod(cls, "Clone", [](py::handle self) { return self.attr("_Clone")(); });
  pyx::DefMethod(cls, "ToString", [](py::handle self) { return self.attr("_ToString")(); });
  pyx::DefMethod(cls, "CleanUp", [](py::handle self) { self.attr("_CleanUp")(); });
  pyx::DefStatic(cls, "_RaiseSystemExit", [](py::object msg_) {
    if (qf::IsReleaseMode()) return;
    PyErr_SetObject(PyExc_SystemExit, msg_.ptr());
    throw py::error_already_set();
  }, py::arg("msg_"));
  pyx::DefStatic(cls, "_DepInjection", [](py::object /*dinjCmd_*/, bool bRelMode_) {
    qf::SetReleaseMode(bRelMode_);
  }, py::arg("dinjCmd_"), py::arg("bRelMode_"));
  pyx::DefProperty(cls, "_isLogXcp", &KindIs<_EQyrXcpType::eJournalFault>);
  pyx::DefProperty(cls, "_isDieXcp", &KindIs<_EQyrXcpType::eDieException>);
  pyx::DefProperty(cls, "_isInternalErrorXcp", &KindIs<_EQyrXcpType::eInternalErrorException>);
  pyx::DefProperty(cls, "_isVSystemExitXcp", &KindIs<_EQyrXcpType::eVSystemExitException>);
  pyx::DefProperty(cls, "_isClone", [](py::handle) { return false; });
  for (const char* p : {"_uniqueID", "_taskID", "_taskName", "_nestedLogXcp"})
    pyx::DefProperty(cls, p, [](py::handle) { return None(); });
  pyx::DefProperty(cls, "_enclosedFatalEntry", [](py::handle self) -> py::object {
    py::object lx = self.attr("_enclosedLogXcp");
    return lx.is_none() ? None() : py::object(lx.attr("_enclosedFatalEntry"));
  });
  pyx::DefProperty(cls, "_enclosedXcp", [](py::handle self) {
    py::object e = py::getattr(self, kEncl, py::none());
    if (!e.is_none() && IsFault(e) && e.attr("uniqueID").is_none()) {
      py::setattr(self, kEncl, py::none());  // a stale enclosed runtime exception is forgotten
      e = py::none();
    }
    return e;
  });
  pyx::DefProperty(cls, "_enclosedLogXcp", [](py::handle self) -> py::object {
    py::object e = self.attr("_enclosedXcp");
    return (!e.is_none() && IsFault(e)) ? e : None();
  });
  pyx::DefMethod(cls, "_ToString", [](py::handle self) { return self.attr("message"); });
  pyx::DefMethod(cls, "_Clone", [](py::handle) { return None(); });
  pyx::DefMethod(cls, "_CleanUp", [](py::handle self) {
    if (py::getattr(self, "_eXcpType", py::none()).is_none()) return;
    py::object e = py::getattr(self, kEncl, py::none());
    if (!e.is_none() && IsFault(e)) e.attr("CleanUp")();
    for (const char* f : {"_tb", "_xcpMsg", "_eXcpType", kEncl}) py::setattr(self, f, py::none());
  });
  pyx::DefMethod(cls, "_SetEnclosedLogXcp", [](py::handle self, py::object enclXcp_) {
    if (!py::getattr(self, kEncl, py::none()).is_none()) {
      Misuse(_ECoreWordingKey::eLogMsg_QyrFault_TID_006, {pyx::Str(self.attr("ToString")())});
      return;
    }
    if (enclXcp_.is_none() || !IsFault(enclXcp_) || !Truth(enclXcp_.attr("_isLogXcp"))) {
      auto k = KindOf(self.attr("xcpType"));
      Misuse(_ECoreWordingKey::eLogMsg_QyrFault_TID_007, {k ? qf::CompactName(*k) : "None", pyx::Str(enclXcp_)});
      return;
    }
    py::setattr(self, kEncl, enclXcp_);
  }, py::arg("enclXcp_"));
  return cls;
}

constexpr const char* kTid = "_QyrBaseException__taskID";
constexpr const char* kUid = "_QyrBaseException__uniqueID";

// The wrapped-host kind of a host exception (instance tests in the fixed order).
_EQyrXcpType HostKind(py::handle x) {
  const std::pair<PyObject*, _EQyrXcpType> order[] = {
      {PyExc_AssertionError, _EQyrXcpType::eBaseExceptionAssertionErrorr},
      {PyExc_AttributeError, _EQyrXcpType::eBaseExceptionAttributeError},
      {PyExc_PermissionError, _EQyrXcpType::eBaseExceptionPermissionError},
      {PyExc_NameError, _EQyrXcpType::eBaseExceptionNameError},
      {PyExc_FileNotFoundError, _EQyrXcpType::eBaseExceptionFileNotFoundError},
      {PyExc_OSError, _EQyrXcpType::eBaseExceptionOSError},
      {PyExc_SyntaxError, _EQyrXcpType::eBaseExceptionSyntaxError},
      {PyExc_SystemError, _EQyrXcpType::eBaseExceptionSystemError},
      {PyExc_SystemExit, _EQyrXcpType::eBaseExceptionSystemExit},
      {PyExc_TypeError, _EQyrXcpType::eBaseExceptionTypeError},
      {PyExc_KeyboardInterrupt, _EQyrXcpType::eBaseExceptionKeyboardInterrupt},
  };
  for (const auto& [c, k] : order)
    if (PyObject_IsInstance(x.ptr(), c) == 1) return k;
  return _EQyrXcpType::eBaseException;
}

py::object MakeBaseXcp(py::handle fault) {
  py::object cls = pyx::MakeClass("_QyrBaseException", py::make_tuple(fault), kModule);
  py::object f = py::reinterpret_borrow<py::object>(fault);
  pyx::DefMethod(cls, "__init__", [f](py::handle self, py::object baseXcp_, py::object tb_, py::object taskID_) {
    py::setattr(self, kTid, py::none());
    py::setattr(self, kUid, py::none());
    if (IsFault(baseXcp_) && !Truth(baseXcp_.attr("_isVSystemExitXcp"))) {
      Misuse(_ECoreWordingKey::eLogMsg_QyrFault_TID_008, {pyx::Str(baseXcp_)});
      return;
    }
    if (PyObject_IsInstance(baseXcp_.ptr(), PyExc_BaseException) != 1) {
      Misuse(_ECoreWordingKey::eLogMsg_QyrFault_TID_009, {pyx::Str(baseXcp_)});
      return;
    }
    py::setattr(self, kTid, taskID_);
    py::setattr(self, kUid, py::int_(_LogUniqueID::_GetNextUniqueID()));
    _EQyrXcpType kind = IsFault(baseXcp_) ? _EQyrXcpType::eBaseExceptionVSystemExit : HostKind(baseXcp_);
    f.attr("__init__")(self, pyx::EnumObject(kind), py::arg("tb_") = tb_, py::arg("enclXcp_") = baseXcp_);
  }, py::arg("baseXcp_"), py::arg("tb_") = py::none(), py::arg("taskID_") = py::none());
  pyx::DefProperty(cls, "_uniqueID", [](py::handle self) { return py::getattr(self, kUid, py::none()); });
  pyx::DefProperty(cls, "_taskID", [](py::handle self) { return py::getattr(self, kTid, py::none()); });
  pyx::DefMethod(cls, "_IsEqual", [](py::handle self, py::object rhs_) {
    if (rhs_.is_none()) return false;
    if (py::getattr(rhs_, "xcpType", py::none()).is_none()) return true;
    bool res = true;
    for (const char* a : {"xcpType", "message", "traceback", "_enclosedXcp"})
      res = self.attr(a).equal(rhs_.attr(a)) && res;
    return res;
  }, py::arg("rhs_"));
  pyx::DefMethod(cls, "_SetTaskID", [](py::handle self, py::object taskID_) {
    if (py::getattr(self, kTid, py::none()).is_none()) py::setattr(self, kTid, taskID_);
  }, py::arg("taskID_"));
  pyx::DefMethod(cls, "_Clone", [](py::handle self) -> py::object {
    if (self.attr("xcpType").is_none()) return None();
    py::object c = self.attr("__class__")(self.attr("_enclosedXcp"), py::arg("tb_") = self.attr("traceback"),
                                          py::arg("taskID_") = self.attr("dtaskUID"));
    if (c.attr("xcpType").is_none()) {
      c.attr("CleanUp")();
      return None();
    }
    py::setattr(c, kTid, self.attr("dtaskUID"));
    py::setattr(c, kUid, self.attr("uniqueID"));
    return c;
  });
  pyx::DefMethod(cls, "_ToString", [](py::handle self) {
    std::string s = _CoreWordingVault::FormatText(_ECoreWordingKey::eMisc_Shared_FmtStr_010, {pyx::Str(self.attr("uniqueID"))});
    py::object tid = self.attr("dtaskUID");
    if (!tid.is_none()) s += _CoreWordingVault::FormatText(_ECoreWordingKey::eMisc_Shared_FmtStr_010, {pyx::Str(tid)});
    py::object encl = self.attr("_enclosedXcp");
    std::string name;
    if (!encl.is_none()) {
      name = py::str(encl.get_type().attr("__name__"));
    } else {
      auto k = KindOf(self.attr("xcpType"));
      name = k ? qf::CompactName(*k) : "None";
    }
    py::object tb = self.attr("traceback");
    std::string trace = tb.is_none() ? "-" : pyx::Str(tb);
    s += _CoreWordingVault::FormatText(_ECoreWordingKey::eQyrFault_QyrBaseException_ToString_01,
                                       {name, pyx::Str(self.attr("message")), trace});
    return s;
  });
  pyx::DefMethod(cls, "_CleanUp", [f](py::handle self) {
    if (py::getattr(self, kUid, py::none()).is_none()) return;
    py::setattr(self, kTid, py::none());
    py::setattr(self, kUid, py::none());
    f.attr("_CleanUp")(self);
  });
  return cls;
}
}  // namespace

PYBIND11_MODULE(qyrfault, m) {
  py::module_::import("qyrbelrte._qrte._raz.fwtdb.corewordingvault");
  MakeKindEnum(m);
  py::object rootBase = MakeRootBase();
  py::object rootImpl = MakeRootImpl(rootBase);
  py::object fault = MakeFault(rootImpl);
  py::object baseXcp = MakeBaseXcp(fault);
  m.attr("_QyrXcpRootBase") = rootBase;
  m.attr("_QyrXcpRootImpl") = rootImpl;
  m.attr("_QyrFault") = fault;
  m.attr("_QyrBaseException") = baseXcp;
  qf::RegisterClasses(rootBase, rootImpl, fault, baseXcp);
  m.def("_IsLogXcp", [](py::object xx_) -> py::object {
    if (!IsFault(xx_)) return py::bool_(false);
    return xx_.attr("_isLogXcp");
  }, py::arg("xx_"));
}

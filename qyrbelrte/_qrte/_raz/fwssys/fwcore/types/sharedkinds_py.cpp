/*
 * Builds the Python extension module `sharedkinds`, which gives Python code the enumerations,
 * constants and static helper classes kept in C++. The module body runs from top to bottom at
 * import, and the order matters: the enumeration roots come first because later classes derive
 * from them. An enumeration is made from a member list and a dictionary of extra attributes, then
 * registered for its C++ type and put on the module. Its properties receive the Python member,
 * read its integer, turn that into the C++ enumerator and ask a C++ predicate. The two root
 * pointers are set by MakeRoot and read later by GetEnumsNum.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkinds.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/pyx/pyxkit.hpp"

namespace qyr {
namespace {
// The module's own override marker: a callable that forwards to the marked operation and
// binds to an instance like a function does. A runtime class: its casters refuse a marker
// whose C++ part was never built.
struct FwDecoFunc {
  // An owning reference, so the marked operation lives at least as long as the marker that
  // forwards to it.
  py::object method;
};
}  // namespace
}  // namespace qyr

namespace {

using namespace qyr;


// The name-to-member table of the roots, for GetEnumsNum (set when they are made).
PyObject* gFwEnumRoot = nullptr;
// Null until MakeRoot has built the class. From then on the pointer owns a reference that is not
// given back, so the class cannot disappear while GetEnumsNum may still read it.
PyObject* gFwIntEnumRoot = nullptr;

// A member's name without its first character; flag values without a name give "".
py::object CompactNameObj(py::handle self) {
  // Python's enum leaves `_name_` as None for a flag value it has no name for, which is why the
  // type is tested before slicing. A member called eStop gives "Stop", and a name of one character
  // gives "" because Python slices clamp to the length.
  py::object name = self.attr("_name_"_n);
  if (!PyUnicode_Check(name.ptr())) return py::str("");
  return name[py::slice(1, PY_SSIZE_T_MAX, 1)];
}

// The truth value of a switch; what taking it raises passes to the caller.
using qyr::pyx::Truth;

// Reads the stored `_value_`, not the `value` property. A value that does not fit in 32 bits makes
// the cast throw, so the enumerations served by this helper must stay within int32_t.
int32_t IntValue(py::handle self) { return self.attr("_value_"_n).cast<int32_t>(); }

// Zero-based index of the highest (or lowest) set bit among the lowest L bits, L being the
// bit length of the value's magnitude; -1 for 0.
int64_t GetBitPosition(py::handle intFlag_, bool bRightMostBitPos_) {
  // The conversion to a plain int matters for the slow path below: shifting and masking a flag
  // member directly could give flag objects again. Something that is no integer raises TypeError
  // here.
  py::object v = py::reinterpret_steal<py::object>(PyNumber_Index(intFlag_.ptr()));
  if (!v) throw py::error_already_set();
  // Worked values: 12 is binary 1100 with bit length 4, so the highest position is 3 and the
  // lowest is 2. For negative input the bits tested are those of the two's complement form: -4 has
  // bit length 3 and ends in 100, so both answers are 2.
  int64_t bitLen = v.attr("bit_length"_n)().cast<int64_t>();
  int64_t res = -1;
  int overflow = 0;
  long long small = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
  // Without overflow the value fits in 64 bits, so the bit length is at most 64 and the shift
  // count at most 63, which keeps the shift defined.
  if (overflow == 0) {
    for (int64_t i = 0; i < bitLen; ++i) {
      if ((small >> i) & 1LL) {
        res = i;
        // The search runs upwards, so the first hit is the lowest set bit. Without the break the
        // loop goes on and the last hit, the highest set bit, remains in res.
        if (bRightMostBitPos_) break;
      }
    }
    return res;
  }
  // Integers wider than 64 bits take the same walk with Python objects, which is slower but has no
  // width limit.
  for (int64_t i = 0; i < bitLen; ++i) {
    py::object bit = (v >> py::int_(i)) & py::int_(1);
    if (py::bool_(bit)) {
      res = i;
      if (bRightMostBitPos_) break;
    }
  }
  return res;
}

// A marker's call: the marked operation called with the arguments as they came, where the
// marker was built (its class's `__call__` does the same through pybind11's dispatcher, and
// answers a half-made one). The slot is the class's own: a `__call__` put on the class or a
// subclass takes the host's slot for it, as for any special method.
PyObject* CallMarked(PyObject* self, PyObject* args, PyObject* kwargs) {
  // The load is asked for without implicit conversion, so nothing but a real marker, or an
  // instance of a subclass, is accepted. The value is tested as well because the C++ part may not
  // exist yet.
  py::detail::make_caster<FwDecoFunc> caster;
  bool loaded = false;
  try {
    loaded = caster.load(self, false) && caster.value;
  } catch (...) {
    // This function is called from C, so no C++ exception may leave it. A failed load just means
    // that the path through the class's `__call__` is taken.
    loaded = false;
  }
  // A load that failed may have left a Python error behind. Calling into the interpreter with an
  // error still set would mix it up with the outcome of the new call.
  if (PyErr_Occurred()) PyErr_Clear();
  if (loaded) {
    PyObject* method = static_cast<FwDecoFunc*>(caster.value)->method.ptr();
    // The additional reference keeps the operation alive for the length of the call, even if the
    // call drops the last reference to the marker or replaces what it holds.
    Py_INCREF(method);
    PyObject* r = PyObject_Call(method, args, kwargs);
    Py_DECREF(method);
    return r;
  }
  static const pyx::Name kCall{"__call__"};
  // The lookup returns a borrowed reference and sets no error when it finds nothing. That is why
  // the TypeError is raised by hand below and why a reference is taken before the call.
  PyObject* call = _PyType_Lookup(Py_TYPE(self), kCall.get());
  if (!call) {
    PyErr_Format(PyExc_TypeError, "'%.200s' object is not callable", Py_TYPE(self)->tp_name);
    return nullptr;
  }
  const Py_ssize_t n = PyTuple_GET_SIZE(args);
  // The function found on the class is not bound, so the marker has to go in front of the
  // arguments: a call with (1, 2) becomes (self, 1, 2). PyTuple_SET_ITEM steals a reference, hence
  // the increment before each store.
  PyObject* full = PyTuple_New(n + 1);
  if (!full) return nullptr;
  Py_INCREF(self);
  PyTuple_SET_ITEM(full, 0, self);
  for (Py_ssize_t i = 0; i < n; ++i) {
    Py_INCREF(PyTuple_GET_ITEM(args, i));
    PyTuple_SET_ITEM(full, i + 1, PyTuple_GET_ITEM(args, i));
  }
  Py_INCREF(call);
  PyObject* r = PyObject_Call(call, full, kwargs);
  Py_DECREF(call);
  Py_DECREF(full);
  return r;
}

// Makes an enumeration class without members. `keep` must not be null when GetEnumsNum is wanted,
// and the variable it points to must outlive the class, because the static method holds its
// address.
py::object MakeRoot(py::handle base, const std::string& modName, const char* name, bool withEnumsNum,
                    PyObject** keep) {
  py::dict extra;
  extra["compactName"] = qyr::pyx::PropertyOf(py::cpp_function(&CompactNameObj));
  if (withEnumsNum) {
    // The method has to be in the dictionary before the class exists, so it captures the address
    // of the pointer and reads it at call time. It answers 0 while the pointer is null, and
    // afterwards the size of the stored root's own member table, whichever subclass it is called
    // through.
    extra["GetEnumsNum"] = py::staticmethod(py::cpp_function([keep]() -> size_t {
      if (!*keep) return 0;
      return py::len(py::handle(*keep).attr("_member_map_"_n));
    }));
  }
  py::object cls = pyx::MakeEnum(base, name, modName, {}, false, "", extra);
  // release() hands the reference over to the global pointer, while `cls` keeps its own for the
  // caller.
  if (keep) *keep = py::object(cls).release().ptr();
  return cls;
}

}  // namespace

PYBIND11_MODULE(sharedkinds, m) {
  const std::string modName = m.attr("__name__"_n).cast<std::string>();
  py::module_ en = py::module_::import("enum");
  py::object sys = py::module_::import("sys");

  // ---- enumeration roots ---------------------------------------------------------------
  py::object fwEnum = MakeRoot(en.attr("Enum"_n), modName, "_FwEnum", true, &gFwEnumRoot);
  py::object fwIntEnum = MakeRoot(en.attr("IntEnum"_n), modName, "_FwIntEnum", true, &gFwIntEnumRoot);

  // Declared outside the block because the policy base below derives from it.
  py::object fwIntFlag;
  {
    py::dict extra;
    extra["compactName"] = qyr::pyx::PropertyOf(py::cpp_function(&CompactNameObj));
    extra["leftMostBitPosition"] =
        qyr::pyx::PropertyOf(py::cpp_function([](py::handle self) { return GetBitPosition(self, false); }));
    extra["rightMostBitPosition"] =
        qyr::pyx::PropertyOf(py::cpp_function([](py::handle self) { return GetBitPosition(self, true); }));
    // Python rewrites a name such as `__GetBitPosition` inside the class `_FwIntFlag` to
    // `_FwIntFlag__GetBitPosition`. Registering the rewritten name lets code in a class of that
    // name find the method under its private spelling.
    extra["_FwIntFlag__GetBitPosition"] = py::staticmethod(py::cpp_function(
        [](py::handle intFlag_, bool bRightMostBitPos_) { return GetBitPosition(intFlag_, bRightMostBitPos_); },
        py::arg("intFlag_"), py::arg("bRightMostBitPos_")));
    fwIntFlag = pyx::MakeEnum(en.attr("IntFlag"_n), "_FwIntFlag", modName, {}, false, "", extra);
  }
  // Deriving works because `_FwIntFlag` was made without members; Python's enum refuses to extend
  // an enumeration that already has some. This class is left without members too, so that it can
  // serve as a base itself.
  py::object rtePolicyBase = pyx::MakeEnum(fwIntFlag, "_ERtePolicyBase", modName, {});
  m.attr("_FwEnum"_n) = fwEnum;
  m.attr("_FwIntEnum"_n) = fwIntEnum;
  m.attr("_FwIntFlag"_n) = fwIntFlag;
  m.attr("_ERtePolicyBase"_n) = rtePolicyBase;

  // ---- the override marker and the GIL query -------------------------------------------
  py::class_<FwDecoFunc> decoFunc(m, "_FwDecoFunc", py::dynamic_attr());
  decoFunc.def("__call__", [](FwDecoFunc& f, py::args args_, py::kwargs kwargs_) { return f.method(*args_, **kwargs_); });
  // Must follow the definition of `__call__`: putting that name on the class makes Python refill
  // the call slot, which would replace CallMarked again.
  reinterpret_cast<PyTypeObject*>(decoFunc.ptr())->tp_call = &CallMarked;
  pyx::DefFast(decoFunc, "__get__",
           // Taken at load: a binding during interpreter exit (a finaliser) may import nothing.
           [methodType = py::module_::import("types").attr("MethodType"_n)](py::object self, py::object obj,
                                                                           py::object) -> py::object {
             // Looking the marker up through the class passes None as the object and yields the
             // marker itself. Through an instance it yields a bound method, which puts the
             // instance in front of the arguments and then calls the marker.
             if (obj.is_none()) return self;
             return methodType(self, obj);
           },
           py::arg("obj"), py::arg("objtype") = py::none());

  // The host's own marker is preferred. An empty object means that there is none, and the module
  // then offers its own function of the same name.
  py::object hostMarker = _HostOverrideMarker();
  if (hostMarker) {
    m.attr("override"_n) = hostMarker;
  } else {
    m.def("override", [](py::object method_) {
      py::object nm = py::getattr(method_, "__name__"_n, py::none());
      // rfind with start 0 can match at the very beginning and nowhere else, so this is a prefix
      // test. `_Run` is reported as "_FwDecoFunc" and `Run` as "FwDecoFunc"; a callable without a
      // text `__name__` counts as not private.
      bool priv = PyUnicode_Check(nm.ptr()) && pyx::Str(nm).rfind("_", 0) == 0;
      const char* name = priv ? "_FwDecoFunc" : "FwDecoFunc";
      // The three attributes set on this instance need the dynamic_attr option given when the
      // class was bound; without it the assignments would raise AttributeError.
      py::object f = py::cast(FwDecoFunc{method_});
      // The reported name is that of the forwarding function.
      f.attr("__name__"_n) = name;
      f.attr("__qualname__"_n) = name;
      f.attr("__wrapped__"_n) = method_;
      return f;
    }, py::arg("method_"));
  }
  if (py::object q = _HostGilQuery()) {
    m.attr("_PyIsGilEnabled"_n) = q;
  } else {
    m.def("_PyIsGilEnabled", &_PyIsGilEnabled);
  }
  m.def("_PyCpuCount", &_PyCpuCount);

  // ---- execution commands --------------------------------------------------------------
  {
    const pyx::EnumMembers members = pyx::ListedMembers<_EExecutionCmdID_Members>();
    // Shared by the predicates below: turns the Python member into the C++ enumerator by its
    // integer. It is captured by value because the properties outlive this block.
    auto c = [](py::handle self) { return static_cast<_EExecutionCmdID>(IntValue(self)); };
    py::dict extra;
    // Added by hand because this class derives from the standard IntEnum and not from
    // `_FwIntEnum`, which would bring it along. For the same reason there is no GetEnumsNum here.
    extra["compactName"] = qyr::pyx::PropertyOf(py::cpp_function(&CompactNameObj));
    extra["isContinue"] = qyr::pyx::PropertyOf(py::cpp_function([c](py::handle s) { return xcmd::IsContinue(c(s)); }));
    extra["isStop"] = qyr::pyx::PropertyOf(py::cpp_function([c](py::handle s) { return xcmd::IsStop(c(s)); }));
    extra["isCancel"] = qyr::pyx::PropertyOf(py::cpp_function([c](py::handle s) { return xcmd::IsCancel(c(s)); }));
    extra["isAbort"] = qyr::pyx::PropertyOf(py::cpp_function([c](py::handle s) { return xcmd::IsAbort(c(s)); }));
    extra["isOK"] = qyr::pyx::PropertyOf(py::cpp_function([c](py::handle s) { return xcmd::IsOK(c(s)); }));
    extra["isNOK"] = qyr::pyx::PropertyOf(py::cpp_function([c](py::handle s) { return xcmd::IsNOK(c(s)); }));
    // The results of these factories are converted to Python when they are called, not when they
    // are defined, so they can be placed in the dictionary before the class itself exists.
    extra["Continue"] = py::staticmethod(py::cpp_function([] { return xcmd::Continue(); }));
    extra["Stop"] = py::staticmethod(py::cpp_function([] { return xcmd::Stop(); }));
    extra["Cancel"] = py::staticmethod(py::cpp_function([] { return xcmd::Cancel(); }));
    extra["Abort"] = py::staticmethod(py::cpp_function([] { return xcmd::Abort(); }));
    extra["OK"] = py::staticmethod(py::cpp_function([] { return xcmd::OK(); }));
    extra["NOK"] = py::staticmethod(py::cpp_function([] { return xcmd::NOK(); }));
    extra["ConvertFrom"] =
        py::staticmethod(py::cpp_function([](py::object x) { return xcmd::ConvertFrom(x); }, py::arg("xcmd_")));
    extra["MapExecState2ExecCmdID"] = py::staticmethod(
        py::cpp_function([](py::object x) { return xcmd::MapExecState2ExecCmdID(x); }, py::arg("xinst_")));
    py::object cls = pyx::MakeEnum(en.attr("IntEnum"_n), "_EExecutionCmdID", modName, members, true, "", extra);
    pyx::RegisterEnum<_EExecutionCmdID>(cls);
    m.attr("_EExecutionCmdID"_n) = cls;
  }

  // ---- dependency-injection commands ---------------------------------------------------
  {
    const pyx::EnumMembers members = pyx::ListedMembers<_EDepInjCmd_Members>();
    auto c = [](py::handle self) { return static_cast<_EDepInjCmd>(IntValue(self)); };
    py::dict extra;
    extra["isInject"] = qyr::pyx::PropertyOf(py::cpp_function([c](py::handle s) { return depinj::IsInject(c(s)); }));
    extra["isReInject"] = qyr::pyx::PropertyOf(py::cpp_function([c](py::handle s) { return depinj::IsReInject(c(s)); }));
    extra["isDeInject"] = qyr::pyx::PropertyOf(py::cpp_function([c](py::handle s) { return depinj::IsDeInject(c(s)); }));
    extra["isFinalize"] = qyr::pyx::PropertyOf(py::cpp_function([c](py::handle s) { return depinj::IsFinalize(c(s)); }));
    // With `_FwIntEnum` as the base, compactName and GetEnumsNum are inherited and need no entry
    // in `extra`.
    py::object cls = pyx::MakeEnum(fwIntEnum, "_EDepInjCmd", modName, members, true, "", extra);
    pyx::RegisterEnum<_EDepInjCmd>(cls);
    m.attr("_EDepInjCmd"_n) = cls;
  }

  // ---- subsystem ids -------------------------------------------------------------------
  {
    const pyx::EnumMembers members = pyx::ListedMembers<_ESubSysID_Members>();
    auto c = [](py::handle self) { return static_cast<_ESubSysID>(IntValue(self)); };
    py::dict extra;
    // `extra` is captured by reference because it is filled during this block alone. The inner
    // function outlives the block and therefore copies both the converter and the predicate
    // pointer.
    auto prop = [&](const char* name, bool (*f)(_ESubSysID)) {
      extra[name] = qyr::pyx::PropertyOf(py::cpp_function([c, f](py::handle s) { return f(c(s)); }));
    };
    prop("_isTLSubsystem", [](_ESubSysID s) { return subsys::IsTLSubsystem(s); });
    prop("_isPublicSubsystem", [](_ESubSysID s) { return subsys::IsPublicSubsystem(s); });
    prop("_isCoreMember", [](_ESubSysID s) { return subsys::IsCoreMember(s); });
    prop("_isSupervisor", [](_ESubSysID s) { return subsys::IsSupervisor(s); });
    prop("_isIPC", [](_ESubSysID s) { return subsys::IsIPC(s); });
    prop("_isLogging", [](_ESubSysID s) { return subsys::IsLogging(s); });
    prop("_isTmr", [](_ESubSysID s) { return subsys::IsTmr(s); });
    prop("_isMsg", [](_ESubSysID s) { return subsys::IsMsg(s); });
    prop("_isMP", [](_ESubSysID s) { return subsys::IsMP(s); });
    extra["_GetCoreMembersCount"] = py::staticmethod(py::cpp_function([] { return subsys::GetCoreMembersCount(); }));
    py::object cls = pyx::MakeEnum(fwIntEnum, "_ESubSysID", modName, members, true, "", extra);
    pyx::RegisterEnum<_ESubSysID>(cls);
    m.attr("_ESubSysID"_n) = cls;
  }

  // ---- shared constants ----------------------------------------------------------------
  {
    py::class_<_CommonDefines> cd(m, "_CommonDefines");
    using CD = _CommonDefines;
    const std::pair<const char*, const char*> texts[] = {
        {"_CHAR_SIGN_LF", CD::_CHAR_SIGN_LF},
        {"_CHAR_SIGN_CR", CD::_CHAR_SIGN_CR},
        {"_CHAR_SIGN_BAR", CD::_CHAR_SIGN_BAR},
        {"_CHAR_SIGN_DOT", CD::_CHAR_SIGN_DOT},
        {"_CHAR_SIGN_TAB", CD::_CHAR_SIGN_TAB},
        {"_CHAR_SIGN_DASH", CD::_CHAR_SIGN_DASH},
        {"_CHAR_SIGN_HASH", CD::_CHAR_SIGN_HASH},
        {"_CHAR_SIGN_COLON", CD::_CHAR_SIGN_COLON},
        {"_CHAR_SIGN_COMMA", CD::_CHAR_SIGN_COMMA},
        {"_CHAR_SIGN_SLASH", CD::_CHAR_SIGN_SLASH},
        {"_CHAR_SIGN_SPACE", CD::_CHAR_SIGN_SPACE},
        {"_CHAR_SIGN_ESCAP", CD::_CHAR_SIGN_ESCAP},
        {"_CHAR_SIGN_UNDERSCORE", CD::_CHAR_SIGN_UNDERSCORE},
        {"_CHAR_SIGN_APOSTROPHE", CD::_CHAR_SIGN_APOSTROPHE},
        {"_CHAR_SIGN_LEFT_BRACE", CD::_CHAR_SIGN_LEFT_BRACE},
        {"_CHAR_SIGN_RIGHT_BRACE", CD::_CHAR_SIGN_RIGHT_BRACE},
        {"_CHAR_SIGN_LESS_THAN", CD::_CHAR_SIGN_LESS_THAN},
        {"_CHAR_SIGN_LARGER_THAN", CD::_CHAR_SIGN_LARGER_THAN},
        {"_CHAR_SIGN_LEFT_PARANTHESIS", CD::_CHAR_SIGN_LEFT_PARANTHESIS},
        {"_CHAR_SIGN_RIGHT_PARANTHESIS", CD::_CHAR_SIGN_RIGHT_PARANTHESIS},
        {"_CHAR_SIGN_LEFT_SQUARED_BRACKET", CD::_CHAR_SIGN_LEFT_SQUARED_BRACKET},
        {"_CHAR_SIGN_RIGHT_SQUARED_BRACKET", CD::_CHAR_SIGN_RIGHT_SQUARED_BRACKET},
        {"_CHAR_SIGN_FILE_MODE_READ", CD::_CHAR_SIGN_FILE_MODE_READ},
        {"_CHAR_SIGN_FILE_MODE_WRITE", CD::_CHAR_SIGN_FILE_MODE_WRITE},
        {"_CHAR_SIGN_FILE_MODE_APPEND", CD::_CHAR_SIGN_FILE_MODE_APPEND},
        {"_CHAR_SIGN_FILE_MODE_BINARY", CD::_CHAR_SIGN_FILE_MODE_BINARY},
        {"_STR_NONE", CD::_STR_NONE},
        {"_STR_EMPTY", CD::_STR_EMPTY},
        {"_STR_TIME_UNIT_MS", CD::_STR_TIME_UNIT_MS},
        {"_STR_ENCODING_UTF8", CD::_STR_ENCODING_UTF8},
        {"_DASH_LINE_LONG", CD::_DASH_LINE_LONG},
        {"_DASH_LINE_SHORT", CD::_DASH_LINE_SHORT},
    };
    // Each text becomes a Python string of its own, so the class attributes do not refer to the
    // C++ storage afterwards.
    for (const auto& [name, value] : texts) cd.attr(name) = py::str(value);
    // These are again the spellings that Python gives to private names with two leading
    // underscores in a class called `_CommonDefines`.
    cd.attr("_CommonDefines__SIZE__DASH_LINE_LONG"_n) = CD::kSizeDashLineLong;
    cd.attr("_CommonDefines__SIZE__DASH_LINE_SHORT"_n) = CD::kSizeDashLineShort;
    cd.attr("_CommonDefines__VALID_BOOLEAN_TRUE_AS_STR"_n) = py::make_tuple(CD::kValidBooleanTrueAsStr);
    cd.attr("_CommonDefines__VALID_BOOLEAN_FALSE_AS_STR"_n) = py::make_tuple(CD::kValidBooleanFalseAsStr);
    cd.def_static("_StrToBool",
                  [](py::object str_, py::object bOneWayMatch_) {
                    // The switch arrives as a plain object and goes through Truth, so that a value
                    // such as a list is accepted by its truth value. A bool parameter of pybind11
                    // would refuse it.
                    return CD::_StrToBool(str_, Truth(bOneWayMatch_));
                  },
                  py::arg("str_"), py::arg("bOneWayMatch_") = false);
  }

  // ---- limits --------------------------------------------------------------------------
  {
    py::object maxSize = sys.attr("maxsize"_n);
    m.attr("_PY_MAX_SIZE"_n) = maxSize;
    py::class_<_Limits> lim(m, "_Limits");
    lim.attr("MAX_INT"_n) = maxSize;
    // Computed with Python integers, so nothing can overflow. Where sys.maxsize is 2**63 - 1 the
    // result is -2**63.
    lim.attr("MIN_INT"_n) = -maxSize - py::int_(1);
  }

  // ---- serialisation protocol versions -------------------------------------------------
  {
    const pyx::EnumMembers members = pyx::ListedMembers<_EPPVersion_Members>();
    // The base is the plain Enum, so members do not compare equal to integers. The serialiser
    // looks up pickle's highest protocol in this class by value, so a host with a newer protocol
    // needs a matching member.
    py::object cls = pyx::MakeEnum(en.attr("Enum"_n), "_EPPVersion", modName, members, true);
    pyx::RegisterEnum<_EPPVersion>(cls);
    m.attr("_EPPVersion"_n) = cls;
  }

  // ---- version record ------------------------------------------------------------------
  {
    auto truth = [](py::handle o) { return Truth(o); };
    py::class_<_FwVersion> fv(m, "_FwVersion");
    fv.attr("_FwVersion__VER_RAW_INFO_RTE"_n) = _FwVersion::_RteRawRecord();
    fv.def_static("_GetRteVersionInfo",
                  [truth](py::object s, py::object p) { return _FwVersion::_GetRteVersionInfo(truth(s), truth(p)); },
                  py::arg("bShort_") = false, py::arg("bSkipPrefix_") = false)
        .def_static("_GetFeVersionInfo",
                    [truth](py::object s, py::object p) { return _FwVersion::_GetFeVersionInfo(truth(s), truth(p)); },
                    py::arg("bShort_") = false, py::arg("bSkipPrefix_") = false)
        .def_static("_GetVersionInfo",
                    [truth](py::object r, py::object s, py::object p) {
                      return _FwVersion::_GetVersionInfo(r, truth(s), truth(p));
                    },
                    py::arg("rawInfo_"), py::arg("bShort_") = false, py::arg("bSkipPrefix_") = false)
        .def_static("_FwVersion__GetVInfo",
                    [truth](py::object r, py::object s, py::object p) {
                      // The same work as `_GetVersionInfo`, offered under the private spelling.
                      // Here the two switches have no defaults and must be passed.
                      return _FwVersion::_GetVersionInfo(r, truth(s), truth(p));
                    },
                    py::arg("rawInfo_"), py::arg("bShort_"), py::arg("bSkipPrefix_"))
        .def_static("_GetRteVersionRawInfo", &_FwVersion::_GetRteVersionRawInfo)
        .def_static("_SetFeVersionRawInfo", [](py::object v) { _FwVersion::_SetFeVersionRawInfo(v); },
                    py::arg("feVersion_"));
  }

  // ---- system information --------------------------------------------------------------
  {
    py::class_<_SystemInfo> si(m, "_SystemInfo");
    // The constructor makes `_SystemInfo()` possible from Python although the methods bound here
    // are static. Classes bound in this module without an init, such as `_Limits`, raise TypeError
    // when called.
    si.def(py::init<>())
        .def_static("_IsBigEndian", &_SystemInfo::_IsBigEndian)
        .def_static("_IsLittleEndian", &_SystemInfo::_IsLittleEndian)
        .def_static("_IsGilDisabled", &_SystemInfo::_IsGilDisabled)
        .def_static("_IsPythonVersionCompatible",
                    [](py::object maj, py::object min, py::object exact) {
                      return _SystemInfo::_IsPythonVersionCompatible(maj, min, Truth(exact));
                    },
                    py::arg("verMajor_"), py::arg("verMinor_") = py::none(), py::arg("bExactMatch_") = false)
        .def_static("_IsPyVersionSupported", &_SystemInfo::_IsPyVersionSupported)
        .def_static("_IsPyVersionSupportedFTPython", &_SystemInfo::_IsPyVersionSupportedFTPython)
        .def_static("_IsPyVersionSupportedOfficialFTPython", &_SystemInfo::_IsPyVersionSupportedOfficialFTPython)
        .def_static("_GetPythonVer", &_SystemInfo::_GetPythonVer)
        .def_static("_GetPythonVerInfo", &_SystemInfo::_GetPythonVerInfo)
        .def_static("_GetPlatform", &_SystemInfo::_GetPlatform)
        .def_static("_IsPlatformLinux", &_SystemInfo::_IsPlatformLinux)
        .def_static("_IsPlatformMacOS", &_SystemInfo::_IsPlatformMacOS)
        .def_static("_IsPlatformWindows", &_SystemInfo::_IsPlatformWindows)
        .def_static("_GetCpuCoresCount", &_SystemInfo::_GetCpuCoresCount)
        .def_static("_SystemInfo__IsPlatform", &_SystemInfo::IsPlatformNamed, py::arg("platformName_"));
  }
}

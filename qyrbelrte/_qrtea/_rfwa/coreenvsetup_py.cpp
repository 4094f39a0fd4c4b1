#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <pybind11/stl.h>

#include "qyrbelrte/_qrte/_raz/fwssys/assys/coreenvsetup.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

namespace {

using namespace qyr;

// The flag members after the default one, with the public id each follows.
const std::pair<const char*, const char*> kPublicFlags[] = {
    {"bfEnableAutoStop", "eEnableAutoStop"},
    {"bfEnableForcedAutoStop", "eEnableForcedAutoStop"},
    {"bfEnableTerminalMode", "eEnableTerminalMode"},
    {"bfDisableSubSysXMsg", "eDisableSubSystemMessaging"},
    {"bfDisableSubSysXMP", "eDisableSubSystemMultiProcessing"},
    {"bfDisableSubSysXMPXcpTracking", "eDisableExceptionTrackingOfChildProcesses"},
    {"bfDisableLogRDConsoleSink", "eDisableLogRDConsoleSink"},
    {"bfEnableLogRDFileSink", "eEnableLogRDFileSink"},
    {"bfEnableLogRDTcpSink", "eEnableLogRDTcpSink"},
};

// The ten queries the interface declares (the first nine policy queries with validity).
const char* const kInterfaceQueries[] = {
    "_isValid",
    "_isAutoStopEnabled",
    "_isForcedAutoStopEnabled",
    "_isTerminalModeEnabled",
    "_isSubSystemMessagingDisabled",
    "_isSubSystemMultiProcessingDisabled",
    "_isExceptionTrackingOfChildProcessesDisabled",
    "_isLogRDConsoleSinkDisabled",
    "_isLogRDFileSinkEnabled",
    "_isLogRDTcpSinkEnabled",
};

py::object MakeFlagEnum(py::handle base, py::handle publicIds, const std::string& modName) {
  pyx::EnumMembers members = {{"bfEnableAutoStopByDefault", py::int_(_EFwRtePolicyID::bfEnableAutoStopByDefault)}};
  for (size_t i = 0; i < std::size(kPublicFlags); ++i) {
    py::object id = publicIds.attr(kPublicFlags[i].second);
    long long pos = id.attr("value").cast<long long>();
    // Bit 31 is the default flag's; the module cannot load with an id on it or beyond.
    if (pos < 0 || pos > 30)
      throw py::value_error(std::string("runtime policy id out of range 0..30: ") + kPublicFlags[i].second);
    _EFwRtePolicyID::_SetPublicBit(static_cast<_ERtePolicy>(i + 1), static_cast<int>(pos));
    members.emplace_back(kPublicFlags[i].first, py::int_(uint64_t{1} << pos));
  }
  py::dict extra;
  extra["_FromFwRtePolicyID"] = py::staticmethod(py::cpp_function(
      [](py::object policyID_) { return _EFwRtePolicyID::_FromFwRtePolicyID(policyID_); }, py::arg("policyID_")));
  return pyx::MakeEnum(base, "_EFwRtePolicyID", modName, members, /*unique=*/true, "", extra);
}

py::object MakeFileHandler(py::handle overrideMarker, const std::string& modName) {
  py::object fileHandler = py::module_::import("logging").attr("FileHandler");
  py::object cls = pyx::MakeClass("_RDFileHandler", py::make_tuple(fileHandler), modName);
  pyx::DefMethod(cls, "__init__",
                 [fileHandler](py::handle self, py::object filename_, py::object mode_, py::object encoding_,
                               py::object bNewFile_) {
                   // Read by the open below, which the base's construction makes.
                   py::setattr(self, "_bNewFile", pyx::Truth(bNewFile_) ? py::object(py::bool_(true)) : py::none());
                   // Opened at once: a file that cannot be opened fails the construction.
                   fileHandler.attr("__init__")(self, filename_, py::arg("mode") = mode_,
                                                py::arg("encoding") = encoding_, py::arg("delay") = false);
                 },
                 py::arg("filename_"), py::arg("mode_") = _CommonDefines::_CHAR_SIGN_FILE_MODE_APPEND,
                 py::arg("encoding_") = py::none(), py::kw_only(), py::arg("bNewFile_") = false);
  // A file of the runtime's own name is created by this open, never one that exists (a link
  // planted at that name included: whoever may write into the directory could point it
  // anywhere); an open after a close appends to that same file, following no link. A path
  // that the application named is opened as given, links followed. Either is a regular file
  // or refused: the open never waits (a FIFO without a reader would hold it for ever) and a
  // FIFO, a device or a directory is named in the refusal.
  pyx::DefMethod(cls, "_open", [fileHandler](py::handle self) -> py::object {
    py::object newFile = py::getattr(self, "_bNewFile", py::none());
    const std::string mode = py::str(self.attr("mode")).cast<std::string>();
    const bool named = newFile.is_none();
    const bool append = mode.find('a') != std::string::npos, truncate = mode.find('w') != std::string::npos;
    // Another mode of the base's (none that the sink sets) goes the base's way.
    if (named && append == truncate) return fileHandler.attr("_open")(self);
    int flags = O_WRONLY | O_CLOEXEC | O_NONBLOCK;
    if (!named) flags |= O_NOFOLLOW | (pyx::Truth(newFile) ? (O_CREAT | O_EXCL) : O_APPEND);
    else flags |= O_CREAT | (append ? O_APPEND : 0);
    py::module_ os = py::module_::import("os");
    py::object path = self.attr("baseFilename");
    // Refused for a file of `statMode_`'s kind, when it is no regular file.
    auto refuseKind = [&path](py::handle statMode_) {
      const int kind = statMode_.cast<int>() & S_IFMT;
      if (kind == S_IFREG) return;
      const char* what = kind == S_IFIFO                     ? "a FIFO"
                         : kind == S_IFCHR || kind == S_IFBLK ? "a device"
                         : kind == S_IFDIR                    ? "a directory"
                         : kind == S_IFSOCK                   ? "a socket"
                                                              : "of another kind";
      PyErr_Format(PyExc_OSError, "'%U' is %s, not a regular file: the file sink writes to regular files only",
                   py::str(path).ptr(), what);
      throw py::error_already_set();
    };
    py::object fd;
    try {
      fd = os.attr("open")(path, flags, 0666);
    } catch (py::error_already_set& e) {
      // What a FIFO without a reader answers to a write open that does not wait.
      if (!e.matches(PyExc_OSError) || !py::int_(e.value().attr("errno")).equal(py::int_(ENXIO))) throw;
      py::object st;
      try {
        st = os.attr("stat")(path);
      } catch (py::error_already_set&) {
        throw e;
      }
      refuseKind(st.attr("st_mode"));
      throw;
    }
    try {
      refuseKind(os.attr("fstat")(fd).attr("st_mode"));
      if (named && truncate) os.attr("ftruncate")(fd, 0);
      os.attr("set_blocking")(fd, true);
      py::object stream = py::module_::import("builtins").attr("open")(
          fd, self.attr("mode"), py::arg("encoding") = self.attr("encoding"), py::arg("errors") = self.attr("errors"));
      if (!named) py::setattr(self, "_bNewFile", py::bool_(false));
      return stream;
    } catch (py::error_already_set&) {
      pyx::Quietly([&] { os.attr("close")(fd); });
      throw;
    }
  });
  py::cpp_function emit(
      [fileHandler](py::handle self, py::handle record_) {
        // The base writes its own line end: one LF ending the text would double it.
        py::object msg = py::getattr(record_, "msg", py::none());
        if (PyUnicode_Check(msg.ptr()) &&
            msg.attr("endswith")(_CommonDefines::_CHAR_SIGN_LF).cast<bool>())
          py::setattr(record_, "msg", msg[py::slice(0, py::len(msg) - 1, 1)]);
        fileHandler.attr("emit")(self, record_);
      },
      py::name("emit"), py::is_method(cls), py::arg("record_"));
  py::setattr(cls, "emit", overrideMarker(emit));
  return cls;
}

// The file sink's handler class derives from the host's logging handler: it is made at its
// first use, so a start without a file sink never loads the host's logging package.
struct FileHandlerMaker {
  PyObject* marker = nullptr;  // sharedkinds' `override` (a strong reference, never released)
  std::string modName;
};
FileHandlerMaker* gFileHandlerMaker = nullptr;
pyx::OnceObject gFileHandlerCls;

py::object FileHandlerClass() {
  return py::reinterpret_borrow<py::object>(
      gFileHandlerCls.Get([] { return MakeFileHandler(gFileHandlerMaker->marker, gFileHandlerMaker->modName); }));
}

// Binds one of the two configuration operations: a policy and the six sink arguments.
template <class Cls>
void DefConfigure(Cls& cls, const char* name,
                  std::shared_ptr<_CoreEnvSetup> (*op)(py::handle, const _RDSinkArgs&), py::object noLineEnding) {
  cls.def_static(
      name,
      [op](py::object fwrtePolicy_, py::object path, py::object enc, py::object append, py::object ip, py::object port,
           py::object le) {
        return op(fwrtePolicy_, _RDSinkArgs{std::move(path), std::move(enc), std::move(append), std::move(ip),
                                            std::move(port), std::move(le)});
      },
      py::arg("fwrtePolicy_"), py::arg("fwrdFileSinkPath_") = py::none(),
      py::arg("fwrdFileSinkEncoding_") = _CommonDefines::_STR_ENCODING_UTF8, py::arg("fwrdFileSinkAppend_") = false,
      py::arg("fwrdTcpSinkIpAddr_") = py::none(), py::arg("fwrdTcpSinkPort_") = py::none(),
      py::arg("fwrdTcpSinkLineEnding_") = noLineEnding);
}

}  // namespace

PYBIND11_MODULE(coreenvsetup, m) {
  using C = _CoreEnvSetup;
  const std::string modName = m.attr("__name__").cast<std::string>();
  py::module_ sk = pyx::RuntimeModule("fwssys.fwcore.types.sharedkinds");
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkindsplus", "fwssys.fwerrh.corefaultnumbers", "fwtdb.corewordingvault",
                      "fwssys.fwcore.base.generaltools", "fwssys.fwcore.logging.journalface"});
  py::module_ api = py::module_::import("qyrbelrte.api");
  py::object publicIds = api.attr("ERtePolicyID");
  py::object lineEndings = api.attr("ELineEnding");

  py::object flagCls = MakeFlagEnum(sk.attr("_ERtePolicyBase"), publicIds, modName);
  m.attr("_EFwRtePolicyID") = flagCls;
  if (!gFileHandlerMaker) gFileHandlerMaker = new FileHandlerMaker{py::object(sk.attr("override")).release().ptr(), modName};
  m.def("__getattr__", [modName](const std::string& name_) -> py::object {
    if (name_ == "_RDFileHandler") return FileHandlerClass();
    throw py::attribute_error("module '" + modName + "' has no attribute '" + name_ + "'");
  });
  coreenvsetup::_SetPyClasses({flagCls, publicIds, lineEndings, &FileHandlerClass});

  py::class_<_RDSinkConfig, std::shared_ptr<_RDSinkConfig>>(m, "_RDSinkConfig")
      .def(py::init<py::object, py::object, py::object, py::object, py::object, py::object, py::object>(),
           py::arg("bFileSink_"), py::arg("filePath_") = py::none(), py::arg("fileMode_") = py::none(),
           py::arg("pyLogger_") = py::none(), py::arg("ip_") = py::none(), py::arg("port_") = py::none(),
           py::arg("lineEnding_") = py::none())
      .def_property_readonly("isFileSinkConfig", &_RDSinkConfig::isFileSinkConfig)
      .def_property_readonly("isTcpSinkConfig", &_RDSinkConfig::isTcpSinkConfig)
      .def_property_readonly("filePath", &_RDSinkConfig::filePath)
      .def_property_readonly("fileMode", &_RDSinkConfig::fileMode)
      .def_property_readonly("pyLogger", &_RDSinkConfig::pyLogger)
      .def_property_readonly("ip", &_RDSinkConfig::ip)
      .def_property_readonly("port", &_RDSinkConfig::port)
      .def_property_readonly("lineEnding", &_RDSinkConfig::lineEnding);

  py::class_<_ICoreEnvSetup, std::shared_ptr<_ICoreEnvSetup>> icls(m, "_ICoreEnvSetup");
  icls.def(py::init<>()).def("__str__", [](py::handle) { return py::none(); });
  for (const char* q : kInterfaceQueries) icls.def_property_readonly(q, [](py::handle) { return py::none(); });

  py::object noLineEnding = lineEndings.attr("NOLE");

  py::class_<C, _AbsSlotsObject, _ICoreEnvSetup, std::shared_ptr<C>> cls(m, "_CoreEnvSetup");
  cls.def(py::init(&C::_New))
      .def("__str__", [](C& self) { return self.ToString(); })
      .def_property_readonly("_isValid", &C::_isValid)
      .def_property_readonly("_isAutoStopEnabled", &C::_isAutoStopEnabled)
      .def_property_readonly("_isForcedAutoStopEnabled", &C::_isForcedAutoStopEnabled)
      .def_property_readonly("_isTerminalModeEnabled", &C::_isTerminalModeEnabled)
      .def_property_readonly("_isSubSystemMessagingDisabled", &C::_isSubSystemMessagingDisabled)
      .def_property_readonly("_isSubSystemMultiProcessingDisabled", &C::_isSubSystemMultiProcessingDisabled)
      .def_property_readonly("_isExceptionTrackingOfChildProcessesDisabled",
                             &C::_isExceptionTrackingOfChildProcessesDisabled)
      .def_property_readonly("_isLogRDConsoleSinkDisabled", &C::_isLogRDConsoleSinkDisabled)
      .def_property_readonly("_isLogRDFileSinkEnabled", &C::_isLogRDFileSinkEnabled)
      .def_property_readonly("_isLogRDTcpSinkEnabled", &C::_isLogRDTcpSinkEnabled)
      .def_property_readonly("_isFrozen", &C::_isFrozen)
      .def_property_readonly("_isRteCfgFrozen", &C::_isRteCfgFrozen)
      .def_property_readonly("_isAutoStopEnabledByDefault", &C::_isAutoStopEnabledByDefault)
      .def_property_readonly("_isLogRDActiveServiceRequired", &C::_isLogRDActiveServiceRequired)
      .def_property_readonly("_rdTcpSinkConfig", &C::_rdTcpSinkConfig)
      .def_property_readonly("_rdFileSinkConfig", &C::_rdFileSinkConfig)
      .def_static("_GetInstance",
                  [](py::object bFreeze_) { return C::_GetInstance(pyx::Truth(bFreeze_)); },
                  py::arg("bFreeze_") = false)
      .def("_ToString", &C::_ToStringOpt)
      .def("_CoreEnvSetup__IsValid", &C::IsValidRecord)
      .def("_CoreEnvSetup__IsRtePolicySet", [](C& self, py::object rtePolicyID_) { return self.IsRtePolicySet(rtePolicyID_); },
           py::arg("rtePolicyID_"));
  pyx::DefReadOnly(cls,
                   "__bm", &C::_mask,
                   "__bF", &C::_freezeMark,
                   "__m", &C::_message,
                   "__fc", &C::_rdFileSinkConfig,
                   "__tc", &C::_rdTcpSinkConfig);
  cls.def_property_readonly_static("_CoreEnvSetup__sgltn", [](py::object) { return C::Singleton(); });
  // The line ending's default is the front end's member, taken once when the class is made.
  DefConfigure(cls, "_ConfigureRtePolicy", &C::_ConfigureRtePolicy, noLineEnding);
  DefConfigure(cls, "_ConfigureRDSink", &C::_ConfigureRDSink, noLineEnding);
}

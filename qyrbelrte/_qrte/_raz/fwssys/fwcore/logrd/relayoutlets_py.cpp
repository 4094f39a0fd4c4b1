#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logrd/relayoutlets.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

#include <pybind11/stl.h>

namespace qyr {
namespace {

// What a Python subclass puts in place of the member `name` of the bound class T: the
// member as read from the instance (a bound method, a property's value), or an empty
// object when no Python class before the first bound class of the MRO defines it.
template <class T>
py::object PyOverride(const T* self, const char* name) {
  py::handle inst = py::detail::get_object_handle(self, py::detail::get_type_info(typeid(T)));
  if (!inst) return py::object();
  py::object mro = py::reinterpret_borrow<py::object>(Py_TYPE(inst.ptr())->tp_mro);
  for (py::handle cls : mro) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    auto* info = py::detail::get_type_info(type);
    if (info && info->type == type) return py::object();  // a bound class: no override before it
    if (type->tp_dict && PyDict_GetItemString(type->tp_dict, name)) return py::getattr(inst, name);
  }
  return py::object();
}

// Lets Python subclasses of a sink override its hooks and queries.
template <class S>
class PySink : public S {
 public:
  using S::S;
  bool isValidSink() override { return Query("isValidSink", [this] { return S::isValidSink(); }); }
  bool isActiveSink() override { return Query("isActiveSink", [this] { return S::isActiveSink(); }); }
  bool isHighLightingEnabled() override {
    return Query("isHighLightingEnabled", [this] { return S::isHighLightingEnabled(); });
  }
  bool _IsValidSink() override {
    if (py::object ov = PyOverride<_LogSinkBase>(this, "_IsValidSink")) return pyx::Truth(ov());
    return S::_IsValidSink();
  }
  bool _FlushLR(const JournalLinePtr& logRec_) override {
    if (py::object ov = PyOverride<_LogSinkBase>(this, "_FlushLR")) return pyx::Truth(ov(logRec_));
    return S::_FlushLR(logRec_);
  }
  size_t WriteMany(const std::vector<JournalLinePtr>& batch_, size_t from_) override {
    // A class that writes its records its own way writes each of them.
    if (PyOverride<_LogSinkBase>(this, "_FlushLR") || PyOverride<_LogSinkBase>(this, "isValidSink")) return 0;
    return S::WriteMany(batch_, from_);
  }
  void _CleanUp() override {
    if (py::object ov = PyOverride<_LogSinkBase>(this, "_CleanUp")) {
      ov();
      return;
    }
    S::_CleanUp();
  }

 private:
  template <class F>
  bool Query(const char* name, F&& base) {
    if (py::object ov = PyOverride<_LogSinkBase>(this, name)) return pyx::Truth(ov);
    return base();
  }
};

JournalLinePtr RecordOf(py::handle o, const char* what) {
  py::detail::make_caster<JournalLinePtr> c;
  if (o.is_none() || !c.load(o, false)) {
    throw py::type_error(std::string(what) + ", not '" + Py_TYPE(o.ptr())->tp_name + "'");
  }
  return static_cast<JournalLinePtr>(c);
}

// `Flush`'s argument: none, a list (or tuple) of records, or one record.
_ELRType FlushPy(_LogSinkBase& self, py::handle backlog_) {
  if (!backlog_ || backlog_.is_none()) return self.Flush();
  if (PyList_Check(backlog_.ptr()) || PyTuple_Check(backlog_.ptr())) {
    std::vector<JournalLinePtr> batch;
    for (py::handle item : backlog_) batch.push_back(RecordOf(item, "a back log holds records (_JournalLine)"));
    return self.Flush(batch);
  }
  return self.Flush(RecordOf(backlog_, "Flush takes None, a list of records or one record (_JournalLine)"));
}

py::object OptBool(std::optional<bool> b) { return b ? py::object(py::bool_(*b)) : py::object(py::none()); }

py::object BufferView(const _LogSinkBase& s) {
  if (s.IsInvalid()) return py::none();
  return py::cast(s.Buffered());
}

// The members every sink class binds. Each binding calls its own class's implementation,
// not the virtual one, so a Python override may call it through super().
template <class S, class Cls>
void BindSinkMembers(Cls& cls) {
  cls.def_property_readonly("isValidSink", PYX_OWN(S, isValidSink))
      .def_property_readonly("isActiveSink", PYX_OWN(S, isActiveSink))
      .def_property_readonly("isHighLightingEnabled", PYX_OWN(S, isHighLightingEnabled))
      .def("_IsValidSink", PYX_OWN(S, _IsValidSink))
      .def("_FlushLR", [](S& s, const JournalLinePtr& logRec_) { return s.S::_FlushLR(logRec_); }, py::arg("logRec_"))
      .def("_CleanUp", PYX_OWN(S, _CleanUp));
}

}  // namespace
}  // namespace qyr

PYBIND11_MODULE(relayoutlets, m) {
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkinds"});
  py::module_ line = pyx::RuntimeModule("fwssys.fwcore.logrd.journalline");
  // The TCP sink's port module comes with the first port, not with the outlets.
  m.attr("_JournalLine") = line.attr("_JournalLine");
  m.attr("_ELRType") = line.attr("_ELRType");
  m.attr("_EColorCode") = line.attr("_EColorCode");

  py::class_<_LogSinkBase, PySink<_LogSinkBase>, std::shared_ptr<_LogSinkBase>> base(m, "_LogSinkBase");
  base.def(py::init<int64_t>(), py::arg("capacity_") = _LogSinkBase::kDefaultCapacity)
      .def_property_readonly("capacity", &_LogSinkBase::capacity)
      .def("AddLR", [](_LogSinkBase& s, const _JournalLine& logRec_) { s.AddLR(logRec_); }, py::arg("logRec_"))
      .def("Flush", &FlushPy, py::arg("backlog_") = py::none())
      .def_static("_ColorText",
                  [](py::object txt_, _EColorCode color_, py::object bAddEnd_) {
                    return _LogSinkBase::_ColorText(txt_, color_, pyx::Truth(bAddEnd_));
                  },
                  py::arg("txt_"), py::arg("color_"), py::arg("bAddEnd_") = true);
  pyx::DefReadOnly(base,
                   "__isInvalid", &_LogSinkBase::IsInvalid,
                   "__c", &_LogSinkBase::capacity,
                   "__d", &BufferView);
  BindSinkMembers<_LogSinkBase>(base);

  py::class_<_ConsoleSink, _LogSinkBase, PySink<_ConsoleSink>, std::shared_ptr<_ConsoleSink>> console(m, "_ConsoleSink");
  console.def(py::init([](py::object bHLEnabled_) { return std::make_shared<_ConsoleSink>(pyx::Truth(bHLEnabled_)); },
                       [](py::object bHLEnabled_) { return std::make_shared<PySink<_ConsoleSink>>(pyx::Truth(bHLEnabled_)); }),
              py::arg("bHLEnabled_") = true)
      .def_property_readonly("_ConsoleSink__bH", [](const _ConsoleSink& s) { return OptBool(s.Highlighting()); });
  BindSinkMembers<_ConsoleSink>(console);

  py::class_<_FileSink, _LogSinkBase, PySink<_FileSink>, std::shared_ptr<_FileSink>> file(m, "_FileSink");
  file.def(py::init<py::object>(), py::arg("pyLogger_"))
      .def_property_readonly("_FileSink__l", &_FileSink::Logger);
  BindSinkMembers<_FileSink>(file);

  py::class_<_TCPSink, _LogSinkBase, PySink<_TCPSink>, std::shared_ptr<_TCPSink>> tcp(m, "_TCPSink");
  tcp.def(py::init<py::object>(), py::arg("terminator_") = py::none())
      .def("_SetSocket", &_TCPSink::_SetSocket, py::arg("socket_"))
      .def_property_readonly("_ip", &_TCPSink::_ip)
      .def_property_readonly("_port", &_TCPSink::_port)
      .def_property_readonly("_peerIP", &_TCPSink::_peerIP)
      .def_property_readonly("_peerPort", &_TCPSink::_peerPort)
      .def_property_readonly("_TCPSink__s", &_TCPSink::Port)
      .def_property_readonly("_TCPSink__t", &_TCPSink::Terminator);
  BindSinkMembers<_TCPSink>(tcp);
}

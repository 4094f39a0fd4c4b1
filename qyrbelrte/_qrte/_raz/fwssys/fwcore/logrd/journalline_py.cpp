#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/journalline.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxkit.hpp"

namespace {


// The interface takes and holds nothing, so a Python provider whose own __init__ does not
// call it is still whole: its __init__ is followed by the interface's (which the host
// ignores when it ran already).
void InitProviderSubclass(py::handle cls, py::kwargs kw) {
  py::object provider = qyr::_JournalLine::ProviderClass();
  py::module_::import("builtins").attr("super")(provider, cls).attr("__init_subclass__")(**kw);
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  PyObject* own = type->tp_dict ? PyDict_GetItemString(type->tp_dict, "__init__") : nullptr;
  if (!own) return;
  // Only where the interface is a part of the instance of its own, not behind a bound
  // class that derives from it (that class's own __init__ is required as ever).
  bool direct = false;
  for (auto* ti : py::detail::all_type_info(type)) direct = direct || ti->type == reinterpret_cast<PyTypeObject*>(provider.ptr());
  if (!direct) return;
  py::object init = py::reinterpret_borrow<py::object>(own);
  py::setattr(cls, "__init__",
              py::cpp_function(
                  [init](py::args args, py::kwargs kwargs) {
                    init(*args, **kwargs);
                    if (!args.empty()) qyr::_JournalLine::ProviderClass().attr("__init__")(args[0]);
                  },
                  py::name(qyr::pyx::detail::InternalMethodName("__init__")), py::is_method(cls)));
}
}  // namespace

PYBIND11_MODULE(journalline, m) {
  const std::string modName = m.attr("__name__").cast<std::string>();
  py::object intEnum = py::module_::import("enum").attr("IntEnum");

  {
    const pyx::EnumMembers members = pyx::ListedMembers<_ELRType_Members>();
    using L = _ELRType;
    auto lr = [](py::handle s) { return static_cast<L>(qyr::pyx::MemberValue(s)); };
    py::dict extra;
    extra["isFree"] = qyr::pyx::PropertyOf([lr](py::handle s) { return pyx::Is<L::LR_FREE>(lr(s)); });
    extra["isInfo"] = qyr::pyx::PropertyOf([lr](py::handle s) { return pyx::Is<L::LR_INF>(lr(s)); });
    extra["isWarning"] = qyr::pyx::PropertyOf([lr](py::handle s) { return pyx::Is<L::LR_WNG>(lr(s)); });
    extra["isError"] = qyr::pyx::PropertyOf([lr](py::handle s) { return IsErrorLR(lr(s)); });
    extra["isFatal"] = qyr::pyx::PropertyOf([lr](py::handle s) { return pyx::Is<L::LR_FTL>(lr(s)); });
    py::object cls = pyx::MakeEnum(intEnum, "_ELRType", modName, members, /*unique=*/true, "", extra);
    pyx::RegisterEnum<_ELRType>(cls);
    m.attr("_ELRType") = cls;
  }
  {
    const pyx::EnumMembers members = pyx::ListedMembers<_EColorCode_Members>();
    using C = _EColorCode;
    auto cc = [](py::handle s) { return static_cast<C>(qyr::pyx::MemberValue(s)); };
    py::dict extra;
    extra["isColor"] = qyr::pyx::PropertyOf([cc](py::handle s) { return IsColor(cc(s)); });
    extra["isEnd"] = qyr::pyx::PropertyOf([cc](py::handle s) { return pyx::Is<C::END>(cc(s)); });
    extra["isGreen"] = qyr::pyx::PropertyOf([cc](py::handle s) { return pyx::Is<C::GREEN>(cc(s)); });
    extra["isBlue"] = qyr::pyx::PropertyOf([cc](py::handle s) { return pyx::Is<C::BLUE>(cc(s)); });
    extra["isRed"] = qyr::pyx::PropertyOf([cc](py::handle s) { return pyx::Is<C::RED>(cc(s)); });
    extra["isYellow"] = qyr::pyx::PropertyOf([cc](py::handle s) { return pyx::Is<C::YELLOW>(cc(s)); });
    extra["code"] = qyr::pyx::PropertyOf([cc](py::handle s) -> py::object {
      const char* seq = ColorSequence(cc(s));
      if (!seq) return py::none();
      return py::str(seq);
    });
    py::object cls = pyx::MakeEnum(intEnum, "_EColorCode", modName, members, /*unique=*/true, "", extra);
    pyx::RegisterEnum<_EColorCode>(cls);
    m.attr("_EColorCode") = cls;
  }

  py::class_<_IRDLogRP, std::shared_ptr<_IRDLogRP>> rp(m, "_IRDLogRP");
  rp.def(py::init<>())
      .def_property_readonly("_recStr", [](py::handle) { return py::none(); })
      .def_property_readonly("_journalLine", [](py::handle) { return py::none(); })
      .def("_CleanUpLE", [](py::handle) {});
  rp.attr("__init_subclass__") = py::module_::import("builtins").attr("classmethod")(py::cpp_function(&InitProviderSubclass));
  _JournalLine::SetProviderClass(rp);

  py::class_<_JournalLine, std::shared_ptr<_JournalLine>> line(m, "_JournalLine");
  line.def(py::init([](py::object rec_, py::object color_, py::object logType_) {
             return std::make_shared<_JournalLine>(std::move(rec_), std::move(color_), std::move(logType_));
           }),
           py::arg("rec_"), py::arg("color_") = pyx::EnumObject(_EColorCode::NONE),
           py::arg("logType_") = pyx::EnumObject(_ELRType::LR_FREE))
      .def_property_readonly("_recType", &_JournalLine::_recType)
      .def_property_readonly("_recColor", &_JournalLine::_recColor)
      .def_property_readonly("_recToStr", &_JournalLine::_recToStr)
      .def_property_readonly("_recItem", &_JournalLine::_recItem)
      .def("_CleanUp", &_JournalLine::_CleanUp);
  // The private fields under their own names (none once cleaned up).
  pyx::DefReadOnly(line,
                   "__c", &_JournalLine::_recColor,
                   "__r", &_JournalLine::_recItem,
                   "__t", &_JournalLine::_recType);
}

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"

#include <cxxabi.h>

#include <cstdlib>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/base/generaltools.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus_detail.hpp"

namespace qyr {

using namespace sharedkindsplus_detail;

// ---- profile base ------------------------------------------------------------------------

namespace {

// Class name -> handler list, for all profile classes; never released.
py::dict HandlerTable() {
  static PyObject* table = PyDict_New();
  return py::reinterpret_borrow<py::dict>(table);
}

bool IsEmptyOrNone(py::handle o) {
  if (!o || o.is_none()) return true;
  Py_ssize_t n = PyObject_Length(o.ptr());
  if (n < 0) {
    PyErr_Clear();
    return false;
  }
  return n == 0;
}

bool ContainsKey(py::handle container, py::handle key) {
  if (!container || container.is_none()) return false;
  int r = PySequence_Contains(container.ptr(), key.ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

std::string Demangled(const std::type_info& ti) {
  int status = 0;
  char* d = abi::__cxa_demangle(ti.name(), nullptr, nullptr, &status);
  std::string name = (status == 0 && d) ? d : ti.name();
  std::free(d);
  size_t lt = name.find('<');
  std::string head = lt == std::string::npos ? name : name.substr(0, lt);
  size_t colon = head.rfind("::");
  return colon == std::string::npos ? head : head.substr(colon + 2);
}

}  // namespace

namespace {
std::optional<_AbsFwProfile::_EProfileType> KindOf(py::handle ptype_) {
  if (!ptype_ || ptype_.is_none()) return std::nullopt;
  py::object cls = pyx::EnumClass<_AbsFwProfile::_EProfileType>();
  int r = PyObject_IsInstance(ptype_.ptr(), cls.ptr());
  if (r < 0) throw py::error_already_set();
  if (r == 0) return std::nullopt;  // a plain integer is no kind
  return static_cast<_AbsFwProfile::_EProfileType>(ptype_.attr("value").cast<int32_t>());
}
}  // namespace

_AbsFwProfile::_AbsFwProfile(py::handle ptype_) : _AbsFwProfile(KindOf(ptype_)) {}

_AbsFwProfile::_AbsFwProfile(std::optional<_EProfileType> ptype_) : ps_(_EValidationStatus::eNone) {
  aa_.exchange(py::dict());
  if (ptype_) {
    pt_ = ptype_;
  } else {
    ReportFE(_EFwErrorCode::FE_00416);
  }
}

bool _AbsFwProfile::isValid() const {
  return ps_ && static_cast<int32_t>(*ps_) >= static_cast<int32_t>(_EValidationStatus::eValid);
}

bool _AbsFwProfile::isFrozen() const { return ps_ == _EValidationStatus::eFrozen; }

bool _AbsFwProfile::Freeze() {
  if (!isValid()) {
    ReportFE(_EFwErrorCode::FE_00417);
    return false;
  }
  if (!isFrozen()) ps_ = _EValidationStatus::eFrozen;
  return true;
}

void _AbsFwProfile::_ValidateNewProfile(py::handle profileAttrs_, py::handle pySelf_) {
  if (!pt_) return;
  PyObject* prev = validatingSelf_;
  validatingSelf_ = pySelf_ ? pySelf_.ptr() : nullptr;
  try {
    _Validate(profileAttrs_);
  } catch (...) {
    validatingSelf_ = prev;
    throw;
  }
  validatingSelf_ = prev;
}

void _AbsFwProfile::_Validate(py::handle dictAttrs_) {
  py::object handlers = _GetProfileHandlersList();
  if (handlers.is_none()) {
    ps_ = _EValidationStatus::eInvalid;
    ReportFE(_EFwErrorCode::FE_00419);
    return;
  }
  if (ps_ != _EValidationStatus::eNone) {
    ps_ = _EValidationStatus::eInvalid;
    ReportFE(_EFwErrorCode::FE_00827);
    return;
  }
  if (IsEmptyOrNone(dictAttrs_)) return;
  py::object self = validatingSelf_ ? py::reinterpret_borrow<py::object>(validatingSelf_) : _PySelf();
  for (auto rec : handlers) {
    py::object name = rec.attr("attrName");
    if (!ContainsKey(dictAttrs_, name)) continue;
    py::object value = dictAttrs_[name];
    py::object opt = rec.attr("optAttrsNames");
    py::object handler = rec.attr("handler");
    if (IsEmptyOrNone(opt)) {
      handler(self, value);
      continue;
    }
    py::list args;
    args.append(self);
    args.append(value);
    for (auto key : opt) args.append(ContainsKey(dictAttrs_, key) ? py::object(dictAttrs_[key]) : py::none());
    handler(*py::tuple(args));
  }
}

py::object _AbsFwProfile::_GetProfileAttr(py::handle attrName_, bool bIgnoreStatus_) const {
  if (!(isValid() || bIgnoreStatus_)) return py::none();
  py::object attrs = aa_.get();
  if (!ContainsKey(attrs, attrName_)) return py::none();
  return attrs[attrName_];
}

py::object _AbsFwProfile::_GetProfileAttr(const char* attrName_, bool bIgnoreStatus_) const {
  return _GetProfileAttr(py::str(attrName_), bIgnoreStatus_);
}

py::object _AbsFwProfile::_GetProfileHandlersList() const { return GetProfileHandlersListOf(py::str(_ProfileClassName())); }

py::object _AbsFwProfile::GetProfileHandlersListOf(py::handle className_) {
  py::dict table = HandlerTable();
  PyObject* r = PyDict_GetItemWithError(table.ptr(), className_.ptr());
  if (!r) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return py::none();
  }
  return py::reinterpret_borrow<py::object>(r);
}

bool _AbsFwProfile::_SetProfileHandlersList(py::handle className_, py::handle profileHandlersList_) {
  if (!_GeneralTools::_IsInstance(profileHandlersList_, ListType(), true)) return false;
  py::dict table = HandlerTable();
  int has = PyDict_Contains(table.ptr(), className_.ptr());
  if (has < 0) throw py::error_already_set();
  if (has == 1) {
    ReportFE(_EFwErrorCode::FE_00826);
    return false;
  }
  table[className_] = profileHandlersList_;
  return true;
}

bool _AbsFwProfile::_CheckMutuallyExclusiveAttrs(py::handle dictAttrs_, py::handle mutuallyExclusiveAttrs_) {
  if (IsEmptyOrNone(dictAttrs_) || IsEmptyOrNone(mutuallyExclusiveAttrs_)) return true;
  int count = 0;
  for (auto key : mutuallyExclusiveAttrs_) {
    if (ContainsKey(dictAttrs_, key)) ++count;
  }
  if (count < 2) return true;
  ReportFE(_EFwErrorCode::FE_00418);
  return false;
}

void _AbsFwProfile::_CleanUp() {
  if (aa_.empty() || aa_.get().is_none()) return;
  py::object attrs = aa_.get();
  // Holders of the dictionary see it emptied.
  if (PyDict_Check(attrs.ptr())) {
    PyDict_Clear(attrs.ptr());
  } else if (py::hasattr(attrs, "clear")) {
    attrs.attr("clear")();
  }
  aa_.exchange(py::none());
  ps_.reset();
  pt_.reset();
}

std::string _AbsFwProfile::_ToString() { return _ProfileClassName(); }

py::object _AbsFwProfile::_PySelf() const {
  const void* most = dynamic_cast<const void*>(this);
  if (const auto* ti = py::detail::get_type_info(typeid(*this))) {
    py::handle h = py::detail::get_object_handle(most, ti);
    if (h) return py::reinterpret_borrow<py::object>(h);
  }
  std::shared_ptr<const _AbsSlotsObject> sp = weak_from_this().lock();
  if (sp) return py::cast(std::const_pointer_cast<_AbsSlotsObject>(sp));
  return py::none();
}

std::string _AbsFwProfile::_ProfileClassName() const {
  py::object self = validatingSelf_ ? py::reinterpret_borrow<py::object>(validatingSelf_) : _PySelf();
  if (!self.is_none()) return pyx::Str(py::type::handle_of(self).attr("__name__"));
  return Demangled(typeid(*this));
}

}  // namespace qyr

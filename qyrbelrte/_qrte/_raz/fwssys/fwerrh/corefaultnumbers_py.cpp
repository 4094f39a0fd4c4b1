#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/corefaultnumbers.hpp"

namespace {
constexpr const char* kModule = "qyrbelrte._qrte._raz.fwssys.fwerrh.corefaultnumbers";

int32_t ValueOf(py::handle self) { return self.attr("value").cast<int32_t>(); }
int32_t Net(py::handle self) {
  int32_t v = ValueOf(self);
  return v > qyr::kFeOffset ? v - qyr::kFeOffset : v;
}
}  // namespace

PYBIND11_MODULE(corefaultnumbers, m) {
  using namespace qyr;
  py::module_ builtins = py::module_::import("builtins");
  py::object property = builtins.attr("property");

  pyx::EnumMembers members;
  members.reserve(kNumErrorCodes);
#define QYR_EC(name, value) members.emplace_back(#name, py::int_(value));
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/corefaultnumbers.def"
#undef QYR_EC

  py::dict extra;
  // Private class constant (name-mangled as the class body would); not a member.
  extra["_EFwErrorCode__FE_OFFSET"] = py::module_::import("enum").attr("nonmember")(kFeOffset);
  extra["toStr"] = property(py::cpp_function([](py::handle self) {
    return toStr(static_cast<_EFwErrorCode>(ValueOf(self)));
  }));
  extra["toInt"] = property(py::cpp_function([](py::handle self) { return Net(self); }));
  extra["toSInt"] = property(py::cpp_function([](py::handle self) { return -Net(self); }));
  extra["_EFwErrorCode__netValue"] = property(py::cpp_function([](py::handle self) { return Net(self); }));

  py::object cls = pyx::MakeEnum(py::module_::import("enum").attr("IntEnum"), "_EFwErrorCode", kModule,
                                 members, /*unique=*/true, "", extra);
  pyx::RegisterEnum<_EFwErrorCode>(cls);
  m.attr("_EFwErrorCode") = cls;
}

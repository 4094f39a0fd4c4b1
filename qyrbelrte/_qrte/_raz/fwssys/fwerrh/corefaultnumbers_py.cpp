#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/corefaultnumbers.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxkit.hpp"

namespace {
int32_t Net(py::handle self) {
  int32_t v = qyr::pyx::MemberValue(self);
  return v > qyr::kFeOffset ? v - qyr::kFeOffset : v;
}
}  // namespace

PYBIND11_MODULE(corefaultnumbers, m) {
  // Nearly a thousand members, which a start does not read: made at the first use.
  pyx::DeferEnum<_EFwErrorCode>(m, "_EFwErrorCode", [modName = m.attr("__name__").cast<std::string>()] {
    py::module_ builtins = py::module_::import("builtins");
    py::object property = builtins.attr("property");

    pyx::EnumMembers members;
    members.reserve(kNumErrorCodes);
    for (const ErrorCodeEntry& e : ErrorCodeTable()) members.emplace_back(e.name, py::int_(e.value));

    py::dict extra;
    // Private class constant (name-mangled as the class body would); not a member.
    extra["_EFwErrorCode__FE_OFFSET"] = py::module_::import("enum").attr("nonmember")(kFeOffset);
    extra["toStr"] = property(py::cpp_function([](py::handle self) {
      return toStr(static_cast<_EFwErrorCode>(qyr::pyx::MemberValue(self)));
    }));
    extra["toInt"] = property(py::cpp_function([](py::handle self) { return Net(self); }));
    extra["toSInt"] = property(py::cpp_function([](py::handle self) { return -Net(self); }));
    extra["_EFwErrorCode__netValue"] = property(py::cpp_function([](py::handle self) { return Net(self); }));

    py::object cls = pyx::MakeEnum(py::module_::import("enum").attr("IntEnum"), "_EFwErrorCode", modName,
                                   members, /*unique=*/true, "", extra);
    pyx::RegisterEnum<_EFwErrorCode>(cls);
    return cls;
  });
}

// What the token's and the manager's files of forkjobroster share.
#pragma once

#include <memory>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forkjobroster.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/pxskit.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"

namespace qyr::forkjobroster::detail {

inline constexpr const char* kModule = "qyrbelrte._qrte._raz.fwssys.fwmp.pxs.forkjobroster";

// The token class (made by the binding) and the host's segment class.
py::object TokenClass();
py::handle SegmentClass();

// The C++ guide behind a guide object; TypeError for anything else. It shares the object's
// ownership: a guide made for one call, or the class-wide one replaced while host code runs
// (unpickling, texts), stays alive as long as the caller reads it.
std::shared_ptr<const _PxsTokenGuide> GuideOf(py::handle guide_);

// The bytes of a Python bytes object.
std::string BytesOf(py::handle b_);

// A failure object of a token operation: cls_(msg_=..., code_=..., xcp_=... when given).
py::object Failure(const char* cls_, py::handle msg_, _EPxsTXErrorID code_, py::handle xcp_ = py::handle(),
                   py::handle maxXPS_ = py::handle());

// 64 random bits as 16 hexadecimal digits (the kernel's random source).
py::str RandomNonce();

// A text of the text database filled by the host's formatting.
py::str Text(_ECoreWordingKey key_, const std::vector<py::object>& args_ = {});

}  // namespace qyr::forkjobroster::detail

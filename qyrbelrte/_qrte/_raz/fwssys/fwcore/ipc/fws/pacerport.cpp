#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/fws/pacerport.hpp"

namespace qyr::pacerport {

namespace detail {
ExternalMsgStep gStep = nullptr;
}

void Fill(ExternalMsgStep step_) { detail::gStep = step_; }

}  // namespace qyr::pacerport

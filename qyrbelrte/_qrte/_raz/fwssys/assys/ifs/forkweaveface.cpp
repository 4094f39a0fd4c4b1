/*
 * Defines the virtual destructors out of line, giving the vtables one home.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/forkweaveface.hpp"

namespace qyr {

_IForkEnvoy::~_IForkEnvoy() = default;
_IXProcConn::~_IXProcConn() = default;
_ICoreForkRoster::~_ICoreForkRoster() = default;

}  // namespace qyr

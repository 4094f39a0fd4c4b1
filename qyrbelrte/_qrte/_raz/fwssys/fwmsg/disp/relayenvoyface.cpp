/*
 * Defines the interface's virtual destructor out of line, in one translation unit.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relayenvoyface.hpp"

namespace qyr {

_IDispAgent::~_IDispAgent() = default;

}  // namespace qyr

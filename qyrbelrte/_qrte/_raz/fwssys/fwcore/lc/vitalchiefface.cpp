/*
 * Anchors the callback interface's virtual destructor, its only out-of-line member, here.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalchiefface.hpp"

namespace qyr {

_TILcManager::~_TILcManager() = default;

}  // namespace qyr

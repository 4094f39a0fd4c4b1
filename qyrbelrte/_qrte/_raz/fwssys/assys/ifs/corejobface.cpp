#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/corejobface.hpp"

namespace qyr {

_ICoreJob::~_ICoreJob() = default;

}  // namespace qyr

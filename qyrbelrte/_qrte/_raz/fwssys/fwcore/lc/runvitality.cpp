#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/runvitality.hpp"

#include <mutex>

namespace qyr {

namespace {
std::mutex gFailureLock;  // leaf
pyx::ForkLock<std::mutex> gFailureLockFork(gFailureLock, pyx::EForkLock::eFree);
std::optional<std::pair<_EFwErrorCode, std::string>> gSetupFailure;
}  // namespace

void _LcFailure::CheckSetLcSetupFailure(_EFwErrorCode errCode_, std::optional<std::string> errMsg_, bool bForce_) {
  std::lock_guard<std::mutex> g(gFailureLock);
  if (gSetupFailure && !bForce_) return;
  std::string msg = errMsg_.value_or(std::string());
  if (msg.find_first_not_of(" \t\r\n") == std::string::npos) msg = "-";
  gSetupFailure.emplace(errCode_, std::move(msg));
}

bool _LcFailure::IsLcErrorFree() {
  std::lock_guard<std::mutex> g(gFailureLock);
  return !gSetupFailure.has_value();
}

void _LcFailure::_ClearInstance() {
  std::lock_guard<std::mutex> g(gFailureLock);
  gSetupFailure.reset();
}

std::optional<std::pair<_EFwErrorCode, std::string>> _LcFailure::_GetLcSetupFailure() {
  std::lock_guard<std::mutex> g(gFailureLock);
  return gSetupFailure;
}

}  // namespace qyr

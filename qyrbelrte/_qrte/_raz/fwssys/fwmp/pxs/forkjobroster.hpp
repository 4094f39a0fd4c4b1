// Child-process result tokens: one named shared-memory segment per child, created by the
// parent with an initial header, written once by the child (header slot, then the payload
// right behind it) and read and removed by the parent.
//
// Layout: bytes [0, H) hold the serialised `_PxsTokenHeader` (H the same for every header
// in the token's range), then the serialised payload of `_sz` - 2^31 bytes. The header is
// the only signal between the processes, so the child stores the payload first and then
// replaces the header so that a reader meets the initial header, a header that announces
// nothing yet, or the final one: never a length that is partly written. The reader copies
// the header slot until two copies agree.
//
// The token class `_FwPxsToken` is a Python subclass of the host's `SharedMemory`; the
// functions below are its members, with the token object as `self_`. No lock anywhere:
// the parent's connection serialises its calls on one token, and nothing else shares it.
#pragma once

#include <optional>
#include <string>

#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forkinfoswap.hpp"

namespace qyr {

// The header record: `_sz` is the header offset plus the payload's length.
class _PxsTokenHeader {
 public:
  struct RestoreTag {};
  explicit _PxsTokenHeader(py::object sz_) { f_.Set(0, std::move(sz_)); }
  explicit _PxsTokenHeader(RestoreTag) {}

  py::object sz() const { return f_.Get(0); }
  void SetSz(py::object sz_) { f_.Set(0, std::move(sz_)); }

  py::tuple SaveState() const;
  void RestoreState(py::tuple state_);

 private:
  pyx::RefFields<1> f_;
};

// The sizes, offsets and switches of a token, complete after construction and never
// changed. The first guide built without bForce_ becomes the class-wide one (the class
// attribute `_mstr`, set by the binding once the object exists).
class _PxsTokenGuide {
 public:
  static constexpr int64_t kHeaderOffset = int64_t{1} << 31;
  static constexpr int64_t kExtraPayloadRoom = 512;
  static constexpr int64_t kMaxProcessSDataSize = 0x7FF00000;
  static constexpr int64_t kMaxXcpPayloadSize = 9728;
  static constexpr int64_t kDefaultProcessSDataSize = 10240;  // `__DPSDS`

  // Raises `_PxsPSException` when a class-wide guide exists and bForce_ is false.
  _PxsTokenGuide(bool bXcpTrackingDisabled_, bool bForce_);

  const std::string& initialPayload() const { return ip_; }
  const std::string& failurePayload() const { return fp_; }
  int64_t headerOffset() const { return ho_; }
  int64_t headerSize() const { return static_cast<int64_t>(ip_.size()); }
  int64_t extraPayloadRoom() const { return xdps_; }
  int64_t minProcessSDataSize() const { return static_cast<int64_t>(fp_.size()); }
  int64_t maxProcessSDataSize() const { return mpsds_; }
  int64_t defaultProcessSDataSize() const { return d_; }
  int64_t maxXcpPayloadSize() const { return mxps_; }
  bool isTrackingProcessXcp() const { return mxps_ > 0; }
  int64_t minTokenPldSize() const { return headerSize() + minProcessSDataSize(); }
  int64_t maxTokenPldSize() const { return headerSize() + xdps_ + mpsds_; }
  // H + 512 + the larger of the size (the default when none) and the exception limit;
  // host arithmetic, so a value that is no number fails as the host fails.
  py::object _GetProcessPayloadSize(py::handle maxSDSize_) const;

  // Where the low four bytes of `_sz` sit in a header [first, last], the last being the
  // most significant; nullopt when the serialisation does not show them so.
  std::optional<std::pair<size_t, size_t>> sizeBytes() const { return szBytes_; }

  // The class-wide guide, or none.
  static py::object Installed();
  static void Install(py::handle guide_);

 private:
  std::string ip_;
  std::string fp_;
  int64_t ho_ = kHeaderOffset;
  int64_t xdps_ = kExtraPayloadRoom;
  int64_t d_ = -1;
  int64_t mpsds_ = kMaxProcessSDataSize;
  int64_t mxps_ = 0;
  std::optional<std::pair<size_t, size_t>> szBytes_;
};

namespace forkjobroster {

// ---- the token ---------------------------------------------------------------------------
py::object TokenInit(py::handle self_, py::handle name, py::handle create, py::handle size);
py::object _GetTokenGuide();
// Release this process's mapping / also remove the name; both swallow what the host raises.
void _Close(py::handle self_);
void _CloseUnlink(py::handle self_);
_EPxsTXErrorID _IsReadyToLoad(py::handle self_);
py::object _ReadUnlink(py::handle self_);
py::object _WriteClose(py::handle self_, py::handle tknPld_, py::handle tkng_, py::handle maxSDSize_);

// ---- the token manager ------------------------------------------------------------------
bool IsXcpTrackingDisabled();
py::tuple CheckSuppliedDataSize(py::handle maxSDSize_);
py::object CreateToken(py::handle puid_, py::handle maxSDSize_);
py::object OpenToken(py::handle tokeName_);
bool _DepInjection(py::handle dinjCmd_, py::handle bXcpTrackingDisabled_);

// What the module's load hands its module to, at its end: the IPC deputy's injection held
// back for it. The deputy fills it when the core library loads.
using LoadedHook = void (*)(py::handle module_);
void FillLoadedHook(LoadedHook hook_);
void OnModuleLoaded(py::handle module_);

}  // namespace forkjobroster

}  // namespace qyr

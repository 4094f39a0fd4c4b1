#include <unistd.h>

#include <atomic>
#include <cstring>

#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forkjobroster_detail.hpp"

namespace qyr::forkjobroster {

namespace {

namespace fjd = detail;
using K = _ECoreWordingKey;
using E = _EPxsTXErrorID;

// The `_sz` of a header read back (the runtime's record, else whatever the bytes held, by name).
py::object HeaderSize(py::handle hdr_) {
  if (const _PxsTokenHeader* h = pyx::As<_PxsTokenHeader>(hdr_, pyx::exactly)) return h->sz();
  return pyx::Attr(hdr_, "_sz"_n);
}

// The token's byte view `buf` as a buffer for its scope; what the host raises for a view
// that is gone (none) passes.
class SegmentBytes {
 public:
  SegmentBytes(py::handle token_, bool writable_) {
    py::object buf = pyx::Attr(token_, "buf"_n);  // the host segment's view
    if (PyObject_GetBuffer(buf.ptr(), &v_, writable_ ? PyBUF_WRITABLE : PyBUF_SIMPLE) != 0) {
      throw py::error_already_set();
    }
  }
  ~SegmentBytes() { PyBuffer_Release(&v_); }
  SegmentBytes(const SegmentBytes&) = delete;
  SegmentBytes& operator=(const SegmentBytes&) = delete;

  unsigned char* data() const { return static_cast<unsigned char*>(v_.buf); }
  size_t size() const { return static_cast<size_t>(v_.len); }

 private:
  Py_buffer v_{};
};

// The first n bytes, each loaded with acquire order in rising addresses. The writer makes
// every byte it changes in the header slot a release store, so a copy that shows a final
// header byte also shows the payload and every byte stored before it.
std::string AcquireCopy(const unsigned char* p_, size_t n_) {
  std::string out(n_, '\0');
  for (size_t i = 0; i < n_; ++i) out[i] = static_cast<char>(__atomic_load_n(p_ + i, __ATOMIC_ACQUIRE));
  return out;
}

// The header slot as another process may be replacing it: copied until two copies in a row
// agree (a copy torn by the writer never agrees with the next one, which sees its end).
std::string StableHeader(const SegmentBytes& seg_, size_t h_) {
  if (seg_.size() < h_) pxs::RaiseNew(PyExc_IndexError, "the token is shorter than its header slot");
  std::string prev = AcquireCopy(seg_.data(), h_);
  for (int i = 0; i < 1000; ++i) {
    std::string cur = AcquireCopy(seg_.data(), h_);
    if (cur == prev) return cur;
    prev = std::move(cur);
  }
  return prev;
}

void StoreByte(unsigned char* p_, char v_) { __atomic_store_n(p_, static_cast<unsigned char>(v_), __ATOMIC_RELEASE); }

// Stores header and payload into the segment: the payload first, then the header slot.
// Over the initial header, whose bytes differ from the final one's in the four low bytes
// of `_sz` only, the most significant of them goes to 0 first (a length below the offset:
// nothing written yet), then the lower three take their final values, then the most
// significant one: a reader meets the initial header, a header that announces nothing, or
// the final one. A slot holding anything else is simply overwritten. IndexError, and
// nothing stored, when header and payload exceed the segment.
void Store(py::handle token_, const std::string& hdr_, const std::string& pld_, const _PxsTokenGuide& g_) {
  SegmentBytes seg(token_, true);
  const size_t h = hdr_.size();
  if (h + pld_.size() > seg.size()) {
    pxs::RaiseNew(PyExc_IndexError, "a token of " + std::to_string(h + pld_.size()) +
                                         " bytes does not fit a segment of " + std::to_string(seg.size()) + " bytes");
  }
  unsigned char* p = seg.data();
  // Published by the header bytes' release stores below (no fence: they order it already).
  std::memcpy(p + h, pld_.data(), pld_.size());
  const std::string cur = AcquireCopy(p, h);
  std::optional<std::pair<size_t, size_t>> sz = g_.sizeBytes();
  bool guarded = sz && cur == g_.initialPayload() && sz->second < h;
  for (size_t i = 0; guarded && i < h; ++i) guarded = cur[i] == hdr_[i] || (sz->first <= i && i <= sz->second);
  if (!guarded) {
    for (size_t i = 0; i < h; ++i) {
      if (cur[i] != hdr_[i]) StoreByte(p + i, hdr_[i]);
    }
    return;
  }
  StoreByte(p + sz->second, 0);
  for (size_t i = sz->first; i < sz->second; ++i) StoreByte(p + i, hdr_[i]);
  StoreByte(p + sz->second, hdr_[sz->second]);
}

py::object TokenPrefix() {
  return fjd::Text(K::eLogMsg_PxsException_TID_009, {py::int_(static_cast<int64_t>(::getpid()))});
}

// The installed guide; without one the read cannot tell the layout.
std::shared_ptr<const _PxsTokenGuide> InstalledGuide() {
  py::object g = _PxsTokenGuide::Installed();
  if (g.is_none()) pxs::RaiseNew(PyExc_AttributeError, "no token guide is installed in this process");
  return fjd::GuideOf(g);
}

}  // namespace

py::object TokenInit(py::handle self_, py::handle name, py::handle create, py::handle size) {
  return pyx::Attr(fjd::SegmentClass(), "__init__"_n)(self_, py::arg("name") = name, py::arg("create") = create,
                                                      py::arg("size") = size);
}

py::object _GetTokenGuide() { return _PxsTokenGuide::Installed(); }

void _Close(py::handle self_) {
  try {
    pyx::CallAttr(fjd::SegmentClass(), "close"_n, self_);
  } catch (py::error_already_set&) {
  }
}

void _CloseUnlink(py::handle self_) {
  _Close(self_);
  try {
    pyx::CallAttr(fjd::SegmentClass(), "unlink"_n, self_);
  } catch (py::error_already_set&) {
  }
}

E _IsReadyToLoad(py::handle self_) {
  try {
    const auto held = InstalledGuide();
    const _PxsTokenGuide& g = *held;
    SegmentBytes seg(self_, false);
    std::string hdr = StableHeader(seg, static_cast<size_t>(g.headerSize()));
    py::object sz = HeaderSize(pxs::Loads(py::bytes(hdr)));
    return (sz > py::int_(g.headerOffset())) ? E::eSuccess : E::eDontCare;
  } catch (py::error_already_set& e) {
    if (!pxs::IsOrdinary(e)) throw;
    return E::eLowLevelTokenError;
  }
}

py::object _ReadUnlink(py::handle self_) {
  const auto held = InstalledGuide();
  const _PxsTokenGuide& g = *held;
  const int64_t size = pyx::Attr(self_, "size"_n).cast<int64_t>();
  const int64_t h = g.headerSize();
  py::object prefix = TokenPrefix();
  auto fail = [&](K key, std::vector<py::object> args, py::handle xcp) {
    py::object msg = prefix + fjd::Text(key, args);
    _CloseUnlink(self_);
    return fjd::Failure("_PxsPSException", msg, E::eUnlinkRteToken, xcp);
  };
  if (size < g.minTokenPldSize() || size > g.maxTokenPldSize()) {
    return fail(K::eLogMsg_PxsException_TID_010, {py::int_(size)}, py::handle());
  }
  py::object hdr;
  try {
    SegmentBytes seg(self_, false);
    hdr = pxs::Loads(py::bytes(StableHeader(seg, static_cast<size_t>(h))));
  } catch (py::error_already_set& e) {
    if (!pxs::IsOrdinary(e)) throw;
    return fail(K::eLogMsg_PxsException_TID_011, {py::int_(size)}, e.value());
  }
  py::object len = HeaderSize(hdr) - py::int_(g.headerOffset());
  if ((len < py::int_(1)) || (py::int_(size) < py::int_(h) + len)) {
    return fail(K::eLogMsg_PxsException_TID_012, {py::int_(size), py::int_(h), len}, py::handle());
  }
  py::object payload;
  try {
    SegmentBytes seg(self_, false);
    // The header was read with acquire loads, which order these reads after it.
    const int64_t n = pyx::IndexAsInt64(len);
    payload = pxs::Loads(py::bytes(reinterpret_cast<const char*>(seg.data() + h), static_cast<size_t>(n)));
  } catch (py::error_already_set& e) {
    if (!pxs::IsOrdinary(e)) throw;
    return fail(K::eLogMsg_PxsException_TID_013, {py::int_(size), py::int_(h), len}, e.value());
  }
  _CloseUnlink(self_);
  return payload;
}

py::object _WriteClose(py::handle self_, py::handle tknPld_, py::handle tkng_, py::handle maxSDSize_) {
  const auto held = fjd::GuideOf(tkng_);
  const _PxsTokenGuide& g = *held;
  const E writeErr = E::eWriteRteToken;
  // Every failure object carries the guide's exception limit, so that its code is
  // recorded wherever exceptions travel at all, whatever the class-wide limit here.
  py::int_ limit(g.maxXcpPayloadSize());
  auto failure = [&](py::handle msg, py::handle xcp) {
    return fjd::Failure("_PxsTSException", msg, writeErr, xcp, limit);
  };
  const int64_t size = pyx::Attr(self_, "size"_n).cast<int64_t>();
  if (!py::isinstance<_ChildProcExitData>(tknPld_) || size < g.minTokenPldSize()) {
    _Close(self_);
    py::object msg = fjd::Text(K::eLogMsg_PxsException_TID_014,
                               {pyx::Attr(self_, "name"_n), py::int_(size), py::int_(g.minTokenPldSize())});
    return failure(msg, py::handle());
  }
  const int64_t capc = size - g.headerSize();
  py::object prefix = TokenPrefix();
  py::object xcp = py::none();
  std::string pld;
  auto replacement = [&]() {
    py::object dump = g.isTrackingProcessXcp() ? pyx::CallAttr(xcp, "_Serialize"_n) : py::object(py::none());
    pld = dump.is_none() ? g.failurePayload() : fjd::BytesOf(dump);
  };
  try {
    pld = fjd::BytesOf(pxs::Dumps(tknPld_));
    py::int_ len(pld.size());
    const bool overMax = (len > py::reinterpret_borrow<py::object>(maxSDSize_));
    if (overMax || static_cast<int64_t>(pld.size()) > capc) {
      py::object msg = prefix + (overMax ? fjd::Text(K::eLogMsg_PxsException_TID_015,
                                                     {len, py::reinterpret_borrow<py::object>(maxSDSize_)})
                                         : fjd::Text(K::eLogMsg_PxsException_TID_004, {len, py::int_(capc)}));
      pld.clear();
      xcp = failure(msg, py::handle());
      replacement();
    }
  } catch (py::error_already_set& e) {
    if (!pxs::IsOrdinary(e)) throw;
    py::object cause = e.value();
    pld.clear();
    xcp = failure(prefix + fjd::Text(K::eLogMsg_PxsException_TID_005), cause);
    replacement();
  }
  py::object hdrObj = py::cast(std::make_shared<_PxsTokenHeader>(py::int_(g.headerOffset()) + py::int_(pld.size())));
  std::string hdr;
  try {
    hdr = fjd::BytesOf(pxs::Dumps(hdrObj));
    if (static_cast<int64_t>(hdr.size()) != g.headerSize()) {
      if (xcp.is_none()) {
        xcp = failure(prefix + fjd::Text(K::eLogMsg_PxsException_TID_006,
                                         {py::int_(g.headerSize()), py::int_(hdr.size())}),
                      py::handle());
      }
      _Close(self_);
      return xcp;
    }
  } catch (py::error_already_set& e) {
    if (!pxs::IsOrdinary(e)) throw;
    if (xcp.is_none()) xcp = failure(prefix + fjd::Text(K::eLogMsg_PxsException_TID_007, {HeaderSize(hdrObj)}), e.value());
    _Close(self_);
    return xcp;
  }
  try {
    Store(self_, hdr, pld, g);
  } catch (py::error_already_set& e) {
    if (!pxs::IsOrdinary(e)) throw;
    xcp = failure(prefix + fjd::Text(K::eLogMsg_PxsException_TID_008, {py::int_(hdr.size() + pld.size())}),
                  e.value());
  }
  _Close(self_);
  return xcp;
}

}  // namespace qyr::forkjobroster

/*
 * Builds and opens the shared-memory tokens for the parent, measures their layout and holds
 * helpers shared with the token code. A guide serialises a sample header and None once, so the
 * header size, the smallest payload and the place of the size bytes come from the real serialiser.
 * CreateToken gets a guide, asks it for the segment size, composes a name, makes the token and
 * stores the initial header; OpenToken attaches by name. _DepInjection builds the guide that
 * becomes class-wide, and until then the manager functions work with temporary ones.
 */
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forkjobroster_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkinds.hpp"

namespace qyr {

namespace fjd = forkjobroster::detail;

// ---- shared helpers ------------------------------------------------------------------------

namespace forkjobroster::detail {

py::object TokenClass() {
  static pyx::OnceObject cls;
  // Looked up as a module attribute because the module's __getattr__ hook makes the class on first
  // request.
  return py::reinterpret_borrow<py::object>(cls.Get([] { return pyx::ImportAttr(kModule, "_FwPxsToken"); }));
}

py::handle SegmentClass() {
  static pyx::OnceObject cls;
  return cls.Get([] { return pyx::Attr(pyx::ImportModule("multiprocessing.shared_memory"), "SharedMemory"_n); });
}

std::shared_ptr<const _PxsTokenGuide> GuideOf(py::handle guide_) {
  // Checked before the cast so that a wrong argument gives a TypeError naming its type instead of
  // a failed cast.
  if (!py::isinstance<_PxsTokenGuide>(guide_)) {
    pxs::RaiseNew(PyExc_TypeError, "a token guide (_PxsTokenGuide) is required, not " + pxs::TypeName(guide_));
  }
  return guide_.cast<std::shared_ptr<_PxsTokenGuide>>();
}

std::string BytesOf(py::handle b_) { return py::reinterpret_borrow<py::bytes>(b_).cast<std::string>(); }

py::object Failure(const char* cls_, py::handle msg_, _EPxsTXErrorID code_, py::handle xcp_, py::handle maxXPS_) {
  py::dict kw;
  kw["msg_"] = msg_;
  kw["code_"] = py::int_(static_cast<int32_t>(code_));
  // A null handle leaves the keyword out, so the fault class's own default applies; a Python None
  // is not null and is passed on.
  if (xcp_) kw["xcp_"] = xcp_;
  if (maxXPS_) kw["maxXPS_"] = maxXPS_;
  return pxs::FaultClass(cls_)(**kw);
}

py::str Text(_ECoreWordingKey key_, const std::vector<py::object>& args_) {
  return _CoreWordingVault::FormatTextPy(key_, args_);
}

py::str RandomNonce() {
  uint64_t v = 0;
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted, so the loop goes on from `got`
  // until all eight bytes are filled.
  while (got < sizeof v) {
    const ssize_t n = ::getrandom(reinterpret_cast<char*>(&v) + got, sizeof v - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      PyErr_SetFromErrno(PyExc_OSError);
      throw py::error_already_set();
    }
    got += static_cast<size_t>(n);
  }
  // Sixteen digits and the terminating null; zero padding keeps the length fixed, so 255 becomes
  // 00000000000000ff.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(v));
  return py::str(hex);
}

}  // namespace forkjobroster::detail

// ---- header ---------------------------------------------------------------------------------

py::tuple _PxsTokenHeader::SaveState() const { return pxs::SaveFields(f_); }
void _PxsTokenHeader::RestoreState(py::tuple state_) { pxs::RestoreFields(f_, state_, "a token header"); }

// ---- guide ----------------------------------------------------------------------------------

namespace {

// Serialises a header the way _WriteClose does. That function refuses a header whose length
// differs from the guide's, so the two must stay alike.
std::string HeaderBytes(int64_t sz_) {
  return fjd::BytesOf(pxs::Dumps(py::cast(std::make_shared<_PxsTokenHeader>(py::int_(sz_)))));
}

// The default maximum supplied-data size from the front end's value.
int64_t DefaultSDSize(int64_t minSize_, int64_t maxSize_) {
  // The front end's definitions, read at each use (tests stand others in).
  py::object v = pyx::Attr(pyx::Attr(pyx::ImportModule("qyrbelrte.api"), "EXmpPredefinedID"_n), "DefaultSuppliedDataMaxSize"_n);
  // The checks compare host integers, so a huge value is clamped before the cast to 64 bits could
  // overflow. A value that is no integer, or is zero or negative, gives the built-in default of
  // 10240.
  if (!PyLong_Check(v.ptr()) || !(v > py::int_(0))) return _PxsTokenGuide::kDefaultProcessSDataSize;
  if ((v < py::int_(minSize_))) return minSize_;
  if ((v > py::int_(maxSize_))) return maxSize_;
  return v.cast<int64_t>();
}

}  // namespace

_PxsTokenGuide::_PxsTokenGuide(bool bXcpTrackingDisabled_, bool bForce_) {
  if (!Installed().is_none() && !bForce_) pxs::Raise(pxs::FaultClass("_PxsPSException")());
  // A limit of 0 is itself the "tracking off" state; isTrackingProcessXcp tests nothing else.
  mxps_ = bXcpTrackingDisabled_ ? 0 : kMaxXcpPayloadSize;
  // Must come before d_ is computed: the lower bound minProcessSDataSize() is the length of fp_
  // and would be 0 while that is empty.
  fp_ = fjd::BytesOf(pxs::Dumps(py::none()));
  ip_ = HeaderBytes(ho_);
  d_ = DefaultSDSize(minProcessSDataSize(), maxProcessSDataSize());
  // A header whose four low bytes of `_sz` all differ from the initial one's shows where
  // the writer's store must change the slot.
  const std::string probe = HeaderBytes(ho_ + 0x01010101);
  // The offset 0x80000000 becomes 0x81010101 in the probe, so each of the four low bytes differs
  // by one. With unequal lengths positions cannot be compared; szBytes_ then stays empty and Store
  // overwrites the slot without its guarded order.
  if (probe.size() == ip_.size()) {
    std::optional<size_t> first, last;
    size_t n = 0;
    for (size_t i = 0; i < ip_.size(); ++i) {
      if (ip_[i] == probe[i]) continue;
      if (!first) first = i;
      last = i;
      ++n;
    }
    // Exactly four differing bytes in one run are required, for example positions 40 to 43: n is 4
    // and 43 - 40 is 3.
    if (first && n == 4 && *last - *first == 3) szBytes_ = std::make_pair(*first, *last);
  }
}

// With tracking on, a limit of 4096 still yields H + 512 + 9728, because an exception payload must
// fit too; the default of 10240 yields H + 512 + 10240.
py::object _PxsTokenGuide::_GetProcessPayloadSize(py::handle maxSDSize_) const {
  py::object m = maxSDSize_.is_none() ? py::object(py::int_(d_)) : py::reinterpret_borrow<py::object>(maxSDSize_);
  py::int_ mx(mxps_);
  py::object larger = (m >= mx) ? m : py::object(mx);
  return py::int_(headerSize() + xdps_) + larger;
}

// The class attribute is the installed guide as such (tests empty it).
py::object _PxsTokenGuide::Installed() { return pyx::Attr(py::type::of<_PxsTokenGuide>(), "_mstr"_n); }

void _PxsTokenGuide::Install(py::handle guide_) { pyx::SetAttr(py::type::of<_PxsTokenGuide>(), "_mstr", guide_); }

// ---- token manager --------------------------------------------------------------------------

namespace forkjobroster {

namespace {

using K = _ECoreWordingKey;

// The class-wide guide; without one (no injection in this process) a free-standing guide
// without exception tracking, which also tells the size rules.
py::object ParentGuide() {
  py::object g = _PxsTokenGuide::Installed();
  if (!g.is_none()) return g;
  // Forced, so the binding does not install it. Callers keep it alive through the shared pointer
  // from GuideOf.
  return py::type::of<_PxsTokenGuide>()(py::arg("bXcpTrackingDisabled_") = true, py::arg("bForce_") = true);
}

// "qrtet_<pid>_<nonce>_<puid>__<HH_MM_SS__mmm>" at the local time of now. The nonce (64
// random bits, from the module attribute `_TokenNonce` read at each use) makes the name
// unguessable: process id, number and time alone would let another process take the names
// of the next starts first.
py::str TokenName(py::handle puid_) {
  py::object now = pyx::CallAttr(pyx::Attr(pyx::ImportModule("datetime"), "datetime"_n), "now"_n);
  // Whole milliseconds, padded to three digits: 45678 microseconds give 45 and then "045".
  py::object ms = pyx::CallAttr(py::str("{:>03d}"), "format"_n,
                                pyx::CallAttr(pyx::Attr(now, "microsecond"_n), "__floordiv__"_n, 1000));
  py::object stamp = pyx::CallAttr(now, "strftime"_n, "%H_%M_%S__") + ms;
  py::object nonce = pyx::CallAttr(pyx::ImportModule(fjd::kModule), "_TokenNonce"_n);
  return py::str("qrtet_{}_{}_{}__{}").format(py::int_(static_cast<int64_t>(::getpid())), nonce, puid_, stamp);
}

}  // namespace

bool IsXcpTrackingDisabled() { return fjd::GuideOf(ParentGuide())->isTrackingProcessXcp(); }

// Returns the value used together with None when it is in range, both ends included, or with a
// message text otherwise. The integer check runs first, so a string gets the message rather than a
// comparison error.
py::tuple CheckSuppliedDataSize(py::handle maxSDSize_) {
  const auto held = fjd::GuideOf(ParentGuide());
  const _PxsTokenGuide& g = *held;
  py::object v = maxSDSize_.is_none() ? py::object(py::int_(g.defaultProcessSDataSize()))
                                      : py::reinterpret_borrow<py::object>(maxSDSize_);
  py::int_ lo(g.minProcessSDataSize());
  py::int_ hi(g.maxProcessSDataSize());
  if (PyLong_Check(v.ptr()) && (v >= lo) && (v <= hi)) return py::make_tuple(v, py::none());
  return py::make_tuple(v, fjd::Text(K::eLogMsg_PxsTokenMgr_TID_005, {py::str(v), lo, hi}));
}

py::object CreateToken(py::handle puid_, py::handle maxSDSize_) {
  py::object guide = ParentGuide();
  const auto held = fjd::GuideOf(guide);
  const _PxsTokenGuide& g = *held;
  // Computed outside the try block: a size that is no number surfaces as the host's own error, not
  // as a _PxsPSException.
  py::object size = g._GetProcessPayloadSize(maxSDSize_);
  py::str name = TokenName(puid_);
  py::object token;
  try {
    token = fjd::TokenClass()(py::arg("name") = name, py::arg("create") = true, py::arg("size") = size);
    // Until the child writes, `_sz` equals the header offset, which _IsReadyToLoad reports as
    // eDontCare. The slice must be exactly as long as the payload, since a memoryview assignment
    // cannot change the size.
    py::memoryview(pyx::Attr(token, "buf"_n))[py::slice(0, static_cast<py::ssize_t>(g.headerSize()), 1)] =
        py::bytes(g.initialPayload());
  } catch (py::error_already_set& e) {
    // A segment made here never survives, also not an interrupt; a name taken already
    // belongs to someone else and stays.
    if (token) _CloseUnlink(token);
    if (!pxs::IsOrdinary(e)) throw;
    py::object err = e.value();
    py::str msg = fjd::Text(K::eLogMsg_PxsTokenMgr_TID_001, {name, py::str(pxs::TypeName(err)), py::str(err)});
    // Without a token the constructor itself failed, so FileExistsError here means the name is
    // taken and a second text is added.
    if (!token && e.matches(PyExc_FileExistsError)) msg = py::str(msg + fjd::Text(K::eLogMsg_PxsTokenMgr_TID_002, {name}));
    pxs::Raise(fjd::Failure("_PxsPSException", msg, _EPxsTXErrorID::eCreateRteToken), err);
  }
  return token;
}

py::object OpenToken(py::handle tokeName_) {
  // The type test comes first because only a string is sure to have strip; a blank name is refused
  // as well.
  if (!PyUnicode_Check(tokeName_.ptr()) || py::len(pyx::CallAttr(tokeName_, "strip"_n)) == 0) {
    py::str msg = fjd::Text(K::eLogMsg_PxsTokenMgr_TID_003, {py::str(tokeName_)});
    pxs::Raise(fjd::Failure("_PxsTSException", msg, _EPxsTXErrorID::eOpenRteToken));
  }
  py::object name = pyx::CallAttr(tokeName_, "strip"_n);
  try {
    // `create` keeps its default of false, so this attaches to an existing segment and never makes
    // one.
    return fjd::TokenClass()(py::arg("name") = name);
  } catch (py::error_already_set& e) {
    if (!pxs::IsOrdinary(e)) throw;
    py::object err = e.value();
    py::str msg = fjd::Text(K::eLogMsg_PxsTokenMgr_TID_004, {name, py::str(pxs::TypeName(err)), py::str(err)});
    pxs::Raise(fjd::Failure("_PxsTSException", msg, _EPxsTXErrorID::eOpenRteToken), err);
  }
}

bool _DepInjection(py::handle dinjCmd_, py::handle bXcpTrackingDisabled_) {
  const std::optional<_EDepInjCmd> cmd = pyx::EnumMemberOf<_EDepInjCmd>(dinjCmd_);
  // A de-inject command reports success at once and leaves the installed guide in place.
  if (cmd ? depinj::IsDeInject(*cmd) : pyx::Attr(dinjCmd_, "isDeInject"_n, pyx::truth)) return true;
  if (!_PxsTokenGuide::Installed().is_none()) return false;
  try {
    // Called through the Python type on purpose: the binding's __init__ installs the guide as
    // class-wide, which a plain C++ construction would not do.
    py::object guide = py::type::of<_PxsTokenGuide>()(py::arg("bXcpTrackingDisabled_") = bXcpTrackingDisabled_);
    const auto held = fjd::GuideOf(guide);
    const _PxsTokenGuide& g = *held;
    if (g.isTrackingProcessXcp()) {
      pyx::CallAttr(pxs::FaultClass("_PxsException"), "_DepInjection"_n, py::int_(g.maxXcpPayloadSize()));
    }
  } catch (py::error_already_set& e) {
    // The constructor's refusal, raised when a guide was installed after the check above, gets the
    // same answer as that check.
    if (e.matches(pxs::FaultClass("_PxsPSException"))) return false;
    throw;
  }
  return true;
}

namespace {
// Constant initialisation guarantees that no later static initialiser resets a hook that was
// filled early.
constinit LoadedHook gLoadedHook = nullptr;
}  // namespace

void FillLoadedHook(LoadedHook hook_) { gLoadedHook = hook_; }

// Does nothing while no hook is filled, so the module also loads without one.
void OnModuleLoaded(py::handle module_) {
  if (gLoadedHook) gLoadedHook(module_);
}

}  // namespace forkjobroster

}  // namespace qyr

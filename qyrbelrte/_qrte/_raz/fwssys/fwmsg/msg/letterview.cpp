#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterview.hpp"

#include <atomic>
#include <optional>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterenums.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/facadeport.hpp"
#include "qyrbelrte/_qrte/pyx/pyxmemo.hpp"

namespace qyr::letterenums::detail {

bool NeverInstance(PyTypeObject* t_, PyTypeObject* cls_) {
  static PyObject* const kCheck = PyUnicode_InternFromString("__instancecheck__");
  static PyObject* const kClass = PyUnicode_InternFromString("__class__");
  static PyObject* const typeCheck = _PyType_Lookup(&PyType_Type, kCheck);
  static PyObject* const objectClass = _PyType_Lookup(&PyBaseObject_Type, kClass);
  return typeCheck && objectClass && _PyType_Lookup(Py_TYPE(cls_), kCheck) == typeCheck && t_ != cls_ &&
         !PyType_IsSubtype(t_, cls_) && t_->tp_getattro == PyObject_GenericGetAttr &&
         _PyType_Lookup(t_, kClass) == objectClass;
}

}  // namespace qyr::letterenums::detail

namespace qyr::letterview {

namespace {

const pyx::Name kValid{"isValid"}, kFw{"isFwMsgHeader"}, kInternal{"isInternalMsg"}, kBcast{"isBroadcastMsg"},
    kGlobal{"isGlobalBroadcastMsg"}, kFwBcast{"isFwBroadcastMsg"}, kDcCluster{"isDontCareCluster"},
    kDcLabel{"isDontCareLabel"}, kDcReceiver{"isDontCareReceiver"}, kHeader{"header"}, kUid{"uniqueID"},
    kPayload{"payload"}, kQyr{"isQyrMsg"}, kFwMsg{"isFwMsg"};

const pyx::Name& FieldName(HF f_) {
  static const pyx::Name names[] = {pyx::Name("clusterID"), pyx::Name("labelID"), pyx::Name("senderID"),
                                    pyx::Name("typeID"),    pyx::Name("channelID"), pyx::Name("receiverID")};
  switch (f_) {
    case HF::kCluster: return names[0];
    case HF::kLabel: return names[1];
    case HF::kSender: return names[2];
    case HF::kType: return names[3];
    case HF::kChannel: return names[4];
    default: return names[5];
  }
}


}  // namespace

// ---- header ---------------------------------------------------------------------------------

Header::Header(py::handle h_) : Header(h_, pyx::As<_XMsgHeaderImpl>(h_, pyx::exactly)) {}

Header::Header(py::handle h_, const _XMsgHeaderImpl* x_) : h_(h_), x_(x_) {
  // Only a facade over the runtime's own framework header is read in C++.
  if (x_ && x_->isValid()) {
    if ((innerKept_ = x_->Unshown())) {
      inner_ = innerKept_.get();
      return;
    }
    innerRef_ = x_->FieldValue(_XMsgHeaderImpl::kHeader);
    inner_ = pyx::As<_CoreLetterHeader>(innerRef_, pyx::exactly);
    if (!inner_) x_ = nullptr;
  }
}

bool Header::isValid() const { return x_ ? x_->isValid() : pyx::Attr(h_, kValid, pyx::truth); }
bool Header::isFwHeader() const { return x_ ? false : pyx::Attr(h_, kFw, pyx::truth); }
py::object Header::Id(HF f_) const { return x_ ? x_->Id(f_) : pyx::Attr(h_, FieldName(f_)); }
bool Header::isInternal() const { return x_ ? x_->Query(&_CoreLetterHeader::isInternalMsg) : pyx::Attr(h_, kInternal, pyx::truth); }
bool Header::isBroadcast() const { return x_ ? x_->Query(&_CoreLetterHeader::isBroadcastMsg) : pyx::Attr(h_, kBcast, pyx::truth); }
bool Header::isGlobalBroadcast() const {
  return x_ ? x_->Query(&_CoreLetterHeader::isGlobalBroadcastMsg) : pyx::Attr(h_, kGlobal, pyx::truth);
}
bool Header::isXTaskBroadcast() const {
  return x_ ? x_->Query(&_CoreLetterHeader::isXTaskBroadcastMsg) : pyx::Attr(h_, "isXTaskBroadcastMsg"_n, pyx::truth);
}
bool Header::isFwBroadcast() const {
  return x_ ? x_->Query(&_CoreLetterHeader::isFwBroadcastMsg) : pyx::Attr(h_, kFwBcast, pyx::truth);
}
// The facade answers the front end's `DontCare` for a don't-care cluster or label, and the
// field otherwise: its test is the framework header's own answer for the field.
bool Header::isDontCareCluster() const {
  if (!x_) return pyx::Attr(h_, kDcCluster, pyx::truth);
  return inner_ && inner_->IsDontCareField(HF::kCluster, msgids::Front().cls.ptr());
}
bool Header::isDontCareLabel() const {
  if (!x_) return pyx::Attr(h_, kDcLabel, pyx::truth);
  return inner_ && inner_->IsDontCareField(HF::kLabel, msgids::Front().cls.ptr());
}
bool Header::isDontCareReceiver() const {
  if (!x_) return pyx::Attr(h_, kDcReceiver, pyx::truth);
  return inner_ && inner_->IsDontCareField(HF::kReceiver, msgids::Front().cls.ptr());
}

namespace {
using letterenums::Member;
template <class E>
PyTypeObject* EnumType() { return letterenums::Type<E>(); }
}  // namespace

bool IsIntraProcessType(py::handle typeID_) {
  if (Py_TYPE(typeID_.ptr()) == EnumType<_EMessageType>())
    return typeID_.ptr() == Member<_EMessageType::eTIntraProcess>().ptr();
  static const pyx::Name kIntra{"isTIntraProcess"};
  return pyx::Attr(typeID_, kIntra, pyx::truth);
}

bool IsTaskChannel(py::handle channelID_) {
  if (Py_TYPE(channelID_.ptr()) == EnumType<_EMessageChannel>())
    return channelID_.ptr() == Member<_EMessageChannel::eChInterTask>().ptr() ||
           channelID_.ptr() == Member<_EMessageChannel::eChIntraTask>().ptr();
  static const pyx::Name kInter{"isChInterTask"}, kIntra{"isChIntraTask"};
  return pyx::Attr(channelID_, kInter, pyx::truth) || pyx::Attr(channelID_, kIntra, pyx::truth);
}

// ---- message --------------------------------------------------------------------------------

Letter::Letter(py::handle m_) : m_(m_), l_(pyx::As<_LetterCore>(m_, pyx::exactly)) {
  // Only a message whose header is the runtime's own facade (or none) is read in C++.
  if (l_ && !l_->OwnHeader()) {
    py::object h = l_->FieldValue(_LetterParts::kHeader);
    if (!h.is_none() && !pyx::As<_XMsgHeaderImpl>(h, pyx::exactly)) l_ = nullptr;
  }
}

bool Letter::isValid() const { return l_ ? l_->isValid() : pyx::Attr(m_, kValid, pyx::truth); }
py::object Letter::header() const { return l_ ? l_->FieldValue(_LetterParts::kHeader) : pyx::Attr(m_, kHeader); }
py::object Letter::uniqueID() const { return l_ ? l_->FieldValue(_LetterParts::kUid) : pyx::Attr(m_, kUid); }
py::object Letter::payload() const { return l_ ? l_->FieldValue(_LetterParts::kPayload) : pyx::Attr(m_, kPayload); }

// The message kinds as `_ICoreLetter.HeaderQuery` answers them: false while invalid, else
// the header's query (the runtime's facade is an application header: no framework one).
bool Letter::isQyrMsg() const {
  if (!l_) return pyx::Attr(m_, kQyr, pyx::truth);
  return l_->isValid();
}
bool Letter::isFwMsg() const {
  if (!l_) return pyx::Attr(m_, kFwMsg, pyx::truth);
  return false;
}
bool Letter::isInternalMsg() const {
  if (!l_) return pyx::Attr(m_, kInternal, pyx::truth);
  return l_->isValid() && Header(header()).isInternal();
}

// ---- image ----------------------------------------------------------------------------------

namespace {

// The last classes whose members were found shareable (under the GIL), each while its
// version tag is the one seen then: the header's few enumerations are tested once.
struct KnownShareable {
  PyTypeObject* cls = nullptr;
  unsigned int tag = 0;
};
KnownShareable gKnownShareable[4] = {};
size_t gKnownShareableNext = 0;

// An enumeration's member (a class not among those known), kept known where its class decided it.
[[gnu::noinline]] bool ShareableMember(py::handle v_, PyTypeObject* t_, unsigned int tag_) {
  if (!pyx::IsIntEnumMember(v_) && !pyx::IsIntFlagMember(v_)) return false;
  // Kept only where the class decided it (an enumeration's own class), not an object's
  // own answer to the instance tests.
  static pyx::OnceObject enumBase;
  PyObject* en = enumBase.Get([] { return pyx::ImportAttr("enum", "Enum"); }).ptr();
  if (tag_ != 0 && PyType_IsSubtype(t_, reinterpret_cast<PyTypeObject*>(en)))
    gKnownShareable[gKnownShareableNext++ % 4] = KnownShareable{t_, tag_};
  return true;
}

// A value that a copy may share with the original: what a pickle round trip gives back
// equal and that nothing changes in place. Asked eight times a send: the usual answers inline.
inline bool Shareable(py::handle v_) {
  PyObject* o = v_.ptr();
  if (o == Py_None || PyLong_CheckExact(o) || PyBool_Check(o)) return true;
  PyTypeObject* t = Py_TYPE(o);
  const unsigned int tag = pyx::memo::TypeTag(t);
  if (tag != 0)
    for (const KnownShareable& k : gKnownShareable)
      if (k.cls == t && k.tag == tag) return true;
  return ShareableMember(v_, t, tag);
}

}  // namespace

std::shared_ptr<const Image> Image::Of(py::handle msg_) { return Of(msg_, nullptr, nullptr); }

std::shared_ptr<const Image> Image::Of(py::handle msg_, const Header& view_, const PlainPayload* pld_) {
  return Of(msg_, &view_, pld_);
}

std::shared_ptr<const Image> Image::Of(py::handle msg_, const Header* given_, const PlainPayload* pld_) {
  const _LetterCore* l = pyx::As<_LetterCore>(msg_, pyx::exactly);
  if (!l || !l->isValid() || l->_isCleanedUp()) return nullptr;
  std::array<py::object, _LetterParts::kFieldCount> parts = l->Fields();
  if (!parts[_LetterParts::kPayload].is_none() || !Shareable(parts[_LetterParts::kUid])) return nullptr;
  const py::object& xo = parts[_LetterParts::kHeader];
  const _XMsgHeaderImpl* x = pyx::As<_XMsgHeaderImpl>(xo, pyx::exactly);
  if (!x || !x->isValid() || x->_isCleanedUp()) return nullptr;
  // The framework header as the facade holds it (without making its Python object): the
  // caller's view where it is of this facade, else one made here.
  std::optional<Header> made;
  const Header& view = given_ && given_->obj().ptr() == xo.ptr() && given_->own() == x ? *given_ : made.emplace(xo, x);
  const _CoreLetterHeader* h = view.inner();
  if (!h || h->_isCleanedUp()) return nullptr;
  std::array<py::object, _CoreLetterHeader::kFieldCount> fields = h->Fields();
  for (const py::object& f : fields)
    if (!Shareable(f)) return nullptr;
  return Fill(std::move(parts[_LetterParts::kUid]), std::move(fields), pld_);
}

std::shared_ptr<const Image> Image::OfParts(py::object uid_, std::array<py::object, _CoreLetterHeader::kFieldCount> fields_,
                                            const PlainPayload* pld_) {
  return Fill(std::move(uid_), std::move(fields_), pld_);
}

std::array<py::object, _CoreLetterHeader::kFieldCount> Image::HeaderFields() const {
  std::array<py::object, _CoreLetterHeader::kFieldCount> out;
  for (size_t i = 0; i < out.size(); ++i) out[i] = py::reinterpret_borrow<py::object>(header_[i]);
  return out;
}

std::shared_ptr<const Image> Image::Fill(py::object uid_, std::array<py::object, _CoreLetterHeader::kFieldCount> fields,
                                         const PlainPayload* pld_) {
  // A kept image that nothing else holds any longer (its receivers done with it) is refilled
  // instead of a new one made and freed per send. Under the GIL; never destroyed.
  static std::shared_ptr<Image>* const kept = new std::shared_ptr<Image>[kImagesKept];
  std::shared_ptr<Image>* slot = nullptr;
  for (size_t i = 0; i < kImagesKept && !slot; ++i)
    if (!kept[i] || kept[i].use_count() == 1) slot = &kept[i];
#if defined(__SANITIZE_THREAD__)
  // The race detector cannot follow the fence below (paired with the count's drop in the
  // holders' threads): under it every send makes an image of its own.
  if (slot && *slot) slot = nullptr;
#endif
  auto setPayload = [pld_](Image& img_) {
    img_.pldCont_ = pld_ && *pld_ ? pld_->cont.inc_ref().ptr() : nullptr;
    img_.pldSwitch_ = img_.pldCont_ ? pld_->sw.inc_ref().ptr() : nullptr;
    img_.pldFacade_ = img_.pldCont_ && pld_->facade;
  };
  if (!slot || !*slot) {
    std::shared_ptr<Image> img = std::make_shared<Image>(Made{});
    img->uid_ = uid_.release().ptr();
    for (size_t i = 0; i < fields.size(); ++i) img->header_[i] = fields[i].release().ptr();
    setPayload(*img);
    if (slot) *slot = img;
    return img;
  }
  // The last holder's reads of it are done before it is written again.
#if !defined(__SANITIZE_THREAD__)
  std::atomic_thread_fence(std::memory_order_acquire);
#endif
  Image& img = **slot;
  // What it held: shareable values, a byte string and a dictionary of plain values, whose
  // release runs no Python code.
  PyObject* old[] = {img.uid_,       img.dump_,      img.header_[0], img.header_[1], img.header_[2], img.header_[3],
                     img.header_[4], img.header_[5], img.header_[6], img.pldCont_,   img.pldSwitch_};
  img.uid_ = uid_.release().ptr();
  for (size_t i = 0; i < fields.size(); ++i) img.header_[i] = fields[i].release().ptr();
  img.dump_ = nullptr;
  setPayload(img);
  for (PyObject* p : old) Py_XDECREF(p);
  return *slot;
}

py::object Image::Payload() const {
  if (!pldCont_) return py::none();
  PlainPayload p;
  p.cont = py::reinterpret_borrow<py::object>(pldCont_);
  p.sw = py::reinterpret_borrow<py::object>(pldSwitch_);
  p.facade = pldFacade_;
  return facadeport::Get().payloadFromPlain(p);
}

namespace {

// The stock of one class: bounded, under the GIL, never destroyed (used until the process ends).
constexpr size_t kStockMaxParts = 512;

template <class T>
std::vector<py::object>& StockOf() {
  static auto* stock = [] {
    auto* v = new std::vector<py::object>();
    v->reserve(kStockMaxParts);
    return v;
  }();
  return *stock;
}

// Reached by nothing but `o_` itself: no weak reference, no attribute set on the instance,
// no C++ holder of its record besides the instance's own.
template <class T>
bool Unreachable(PyObject* o_) {
  auto* inst = reinterpret_cast<py::detail::instance*>(o_);
  if (Py_REFCNT(o_) != 1 || inst->weakrefs) return false;
  PyObject** dict = _PyObject_GetDictPtr(o_);
  if (dict && *dict && PyDict_GET_SIZE(*dict) != 0) return false;
  py::detail::value_and_holder vh = pyx::detail::ValueAndHolder(inst, pyx::detail::InfoOf<T>());
  return vh.holder_constructed() && vh.template holder<std::shared_ptr<T>>().use_count() == 1;
}

template <class T>
bool Keep(py::object& part_) {
  T* p = pyx::As<T>(part_, pyx::exactly);
  if (!p || !p->Emptied() || !Unreachable<T>(part_.ptr())) return false;
  std::vector<py::object>& stock = StockOf<T>();
  if (stock.size() >= kStockMaxParts) return false;
  stock.push_back(std::move(part_));
  return true;
}

// A part from the stock, live again and empty (as a restore starts), or the new one made.
template <class T, class Fill>
py::object Reused(Fill&& fill_) {
  std::vector<py::object>& stock = StockOf<T>();
  if (!stock.empty()) {
    py::object o = std::move(stock.back());
    stock.pop_back();
    T* p = pyx::As<T>(o);  // the stock's own (whatever was put on the class since)
    p->ResetCleanupFlag();
    fill_(*p);
    return o;
  }
  auto made = std::make_shared<T>(typename T::RestoreTag{});
  fill_(*made);
  return ShowNew(made);
}

}  // namespace

void Recycle(py::object&& part_) {
  py::object part = std::move(part_);
  // Called with the GIL (the part's reference is dropped here either way): only the host's
  // finalization, which must not fill the stock, is asked.
  if (!part || !Py_IsInitialized()) return;
  if (!Keep<_XMsgHeaderImpl>(part)) Keep<_LetterCore>(part);
}

namespace {
// Reached by nothing but the `refs_` references its caller knows of (see Unreachable).
template <class T>
bool HeldOnlyBy(PyObject* o_, Py_ssize_t refs_) {
  auto* inst = reinterpret_cast<py::detail::instance*>(o_);
  if (Py_REFCNT(o_) != refs_ || inst->weakrefs) return false;
  PyObject** dict = _PyObject_GetDictPtr(o_);
  if (dict && *dict && PyDict_GET_SIZE(*dict) != 0) return false;
  py::detail::value_and_holder vh = pyx::detail::ValueAndHolder(inst, pyx::detail::InfoOf<T>());
  return vh.holder_constructed() && vh.template holder<std::shared_ptr<T>>().use_count() == 1;
}
}  // namespace

bool KeepsWhole(py::handle msg_, Py_ssize_t refs_) { return Keepable(msg_, refs_, false); }

bool KeepsWholeOnceItsPayloadGoes(py::handle msg_, Py_ssize_t refs_) {
  if (!Keepable(msg_, refs_, true)) return false;
  _LetterCore* l = pyx::As<_LetterCore>(msg_, pyx::exactly);
  const bool hadPayload = [l] {
    const py::object pl = l->FieldValue(_LetterParts::kPayload);
    return pl && !pl.is_none();
  }();
  // What the message's own clean-up does first with its payload, done now.
  l->ReleasePayload();
  // Without a payload the release ran nothing: the look just taken still holds. A payload's
  // release may run Python, so the message is looked at again.
  return !hadPayload || KeepsWhole(msg_, refs_);
}

namespace {
// The classes' tags when their clean-ups were last found the runtime's own. Under the GIL.
struct {
  unsigned int letter = 0, facade = 0, header = 0;
} gKeptCleanUps;

// The clean-ups looked up again (a class changed since): out of the keep test's line.
[[gnu::noinline, gnu::cold]] bool KeepsOwnCleanUps(py::handle msg_, py::handle h_, PyTypeObject* cls_) {
  static const pyx::Hop<_LetterCore> letterCleanUp{"CleanUp"};
  static const pyx::Hop<_XMsgHeaderImpl> facadeCleanUp{"CleanUp"};
  static pyx::KeepsCpp<1> headerCleanUp({"CleanUp"}, &pyx::BoundType<_CoreLetterHeader>);
  if (!letterCleanUp.Native(msg_) || !facadeCleanUp.Native(h_) || !headerCleanUp(cls_)) return false;
  // The tags as the look-ups leave them (a look-up gives a class its tag).
  gKeptCleanUps.letter = pyx::refdetail::VersionTag(Py_TYPE(msg_.ptr()));
  gKeptCleanUps.facade = pyx::refdetail::VersionTag(Py_TYPE(h_.ptr()));
  gKeptCleanUps.header = pyx::refdetail::VersionTag(cls_);
  return true;
}
}  // namespace

bool Keepable(py::handle msg_, Py_ssize_t refs_, bool withPayload_) {
  _LetterCore* l = pyx::As<_LetterCore>(msg_, pyx::exactly);
  if (!l || l->_isCleanedUp() || !HeldOnlyBy<_LetterCore>(msg_.ptr(), refs_)) return false;
  if (const py::object pl = l->FieldValue(_LetterParts::kPayload); !withPayload_ && pl && !pl.is_none()) return false;
  const py::object h = l->FieldValue(_LetterParts::kHeader);
  _XMsgHeaderImpl* x = h ? pyx::As<_XMsgHeaderImpl>(h, pyx::exactly) : nullptr;
  // The facade: the message's field and `h` hold it.
  if (!x || x->_isCleanedUp() || !HeldOnlyBy<_XMsgHeaderImpl>(h.ptr(), 2)) return false;
  PyTypeObject* cls = pyx::BoundType<_CoreLetterHeader>();
  if (!cls) return false;
  // The clean-ups skipped are those the bound classes keep (a replaced one is called as
  // before): looked up again only when one of the three classes changed (its tag with it).
  // Under the GIL.
  const unsigned int letter = pyx::refdetail::VersionTag(Py_TYPE(msg_.ptr())),
                     facade = pyx::refdetail::VersionTag(Py_TYPE(h.ptr())), header = pyx::refdetail::VersionTag(cls);
  if (!letter || !facade || !header || letter != gKeptCleanUps.letter || facade != gKeptCleanUps.facade ||
      header != gKeptCleanUps.header) {
    if (!KeepsOwnCleanUps(msg_, h, cls)) return false;
  }
  // The record: the facade and `c` hold it.
  const std::shared_ptr<_CoreLetterHeader> c = x->Unshown();
  return c && c.use_count() == 2 && !c->_isCleanedUp();
}

namespace {
// Sent messages kept whole, with the sender id object their send gave (compared by identity
// alone, never read). Under the GIL; never destroyed (what is kept at the process's end stays
// live, as the stocks' parts do).
struct SentWhole {
  PyObject* msg = nullptr;
  const void* sender = nullptr;
};
constexpr size_t kSentKept = 4;
SentWhole gSent[kSentKept];
size_t gSentNext = 0;  // where the next one goes (the oldest, when every place is taken)
}  // namespace

void LetGo(py::object&& msg_) {
  py::object m = std::move(msg_);
  if (!m) return;
  CleanUpPart<_LetterCore>(m);
  Recycle(std::move(m));
}

void LetGoSent(py::object&& msg_, py::handle senderID_) {
  py::object m = std::move(msg_);
  if (!m) return;
  if (!Py_IsInitialized() || !KeepsWholeOnceItsPayloadGoes(m, 1)) {
    LetGo(std::move(m));
    return;
  }
  const void* sender = senderID_.ptr();
  size_t at = kSentKept;
  for (size_t i = 0; i < kSentKept && at == kSentKept; ++i)
    if (!gSent[i].msg) at = i;
  if (at == kSentKept) at = gSentNext % kSentKept;
  // The one it takes the place of is let go after the table is set (its clean-up may run Python).
  py::object old = py::reinterpret_steal<py::object>(gSent[at].msg);
  gSent[at] = SentWhole{m.release().ptr(), sender};
  gSentNext = at + 1;
  LetGo(std::move(old));
}

py::object TakeSent(py::handle senderID_) {
  size_t at = kSentKept;
  for (size_t i = 0; i < kSentKept; ++i)
    if (gSent[i].msg && gSent[i].sender == senderID_.ptr()) at = i;
  if (at == kSentKept) {
    // The last one kept.
    for (size_t n = 0; n < kSentKept && at == kSentKept; ++n) {
      const size_t i = (gSentNext + kSentKept - 1 - n) % kSentKept;
      if (gSent[i].msg) at = i;
    }
    if (at == kSentKept) return py::object();
  }
  py::object m = py::reinterpret_steal<py::object>(gSent[at].msg);
  gSent[at] = SentWhole{};
  return m;
}

py::object NewHeader(py::handle clusterID_, py::handle labelID_, py::handle receiverID_, py::handle senderID_,
                     bool bInternal_) {
  return Reused<_XMsgHeaderImpl>(
      [&](_XMsgHeaderImpl& x_) { x_.Build(clusterID_, labelID_, receiverID_, senderID_, bInternal_); });
}

py::object NewLetter(py::handle uid_, py::handle header_, py::handle payld_) {
  return Reused<_LetterCore>([&](_LetterCore& l_) { l_.Build(uid_, header_, payld_); });
}

py::object Image::Rebuild() const {
  // A facade that is not cleaned up over the header (its Python object made when asked); the
  // header record the facade kept from its last use, or a new one.
  const _XMsgHeaderImpl* own = nullptr;
  py::object x = Reused<_XMsgHeaderImpl>([this, &own](_XMsgHeaderImpl& x_) {
    std::shared_ptr<_CoreLetterHeader> h = x_.TakeSpare();
    if (h)
      h->ResetCleanupFlag();
    else
      h = std::make_shared<_CoreLetterHeader>(_CoreLetterHeader::RestoreTag{});
    h->Adopt(header_);
    x_.Adopt(std::move(h));
    own = &x_;
  });
  py::object pld = Payload();
  return Reused<_LetterCore>([&](_LetterCore& l_) {
    l_.Adopt(std::move(x), own, py::reinterpret_borrow<py::object>(uid_));
    if (!pld.is_none()) l_.PutPayload(pld);
  });
}

py::object Image::Refill(py::object whole_) const {
  _LetterCore* l = pyx::As<_LetterCore>(whole_, pyx::exactly);
  py::object h = l ? l->FieldValue(_LetterParts::kHeader) : py::object();
  _XMsgHeaderImpl* x = h ? pyx::As<_XMsgHeaderImpl>(h, pyx::exactly) : nullptr;
  std::shared_ptr<_CoreLetterHeader> c = x ? x->Unshown() : nullptr;
  if (!c) {
    if (l) CleanUpPart<_LetterCore>(whole_);
    return Rebuild();
  }
  // Every field the rebuild sets, set again (the payload none or a new one).
  py::object pld = Payload();
  c->Adopt(header_);
  l->Adopt(std::move(h), x, py::reinterpret_borrow<py::object>(uid_));
  if (!pld.is_none()) l->PutPayload(pld);
  return whole_;
}

py::object Image::UniqueID() const {
  return py::reinterpret_borrow<py::object>(uid_);
}

py::object Image::Dump() const {
  if (!dump_) {
    py::object m = Rebuild();
    py::object d = _SerDes::SerializeObject(m, true);
    static const pyx::Name kCleanUp{"CleanUp"};
    pyx::Attr(m, kCleanUp)();
    if (d.is_none()) return d;
    if (!dump_) dump_ = d.release().ptr();
  }
  return py::reinterpret_borrow<py::object>(dump_);
}

Image::~Image() {
  // Dropped with the GIL or not: with it (the usual case) the references go at once, else
  // each through the runtime's any-thread drop.
  PyObject* refs[] = {uid_,       dump_,      header_[0], header_[1], header_[2], header_[3],
                      header_[4], header_[5], header_[6], pldCont_,   pldSwitch_};
  static_assert(_CoreLetterHeader::kFieldCount == 7);
  if (Py_IsInitialized() && pyx::HoldsGil()) {
    pyx::ExitSafe([&refs] {
      for (PyObject* p : refs) Py_XDECREF(p);
    });
    return;
  }
  for (PyObject* p : refs)
    if (p) pyx::DecRefAnyThread(p);
}

}  // namespace qyr::letterview

#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/lettertopcore.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterenums.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/msg/letterterms.hpp"
#include "qyrbelrte/_qrte/pyx/pyxmemo.hpp"

namespace qyr {

namespace {

using HdrField = _CoreLetterHeader::Field;

// A plain integer is no instance of `cls_` without asking: `cls_` is a class whose metaclass
// keeps the host's own instance test and of which the integer's class is no subclass (the
// front end's enumeration). Anything else is asked.
// Asked at every build for the front end's class (which its record keeps alive): the last
// answer kept for that class and metaclass while the metaclass keeps its version tag.
bool PlainIntOutside(PyObject* cls_) {
  static PyObject* const kCheck = PyUnicode_InternFromString("__instancecheck__");
  static PyObject* const typeCheck = _PyType_Lookup(&PyType_Type, kCheck);
  if (!PyType_Check(cls_)) return false;
  PyTypeObject* meta = Py_TYPE(cls_);
  auto tagOf = [meta] { return pyx::memo::TypeTag(meta); };
  static struct {
    PyObject* cls = nullptr;
    PyTypeObject* meta = nullptr;
    unsigned tag = 0;
    bool answer = false;
  } kept{};  // under the GIL
  if (const unsigned tag = tagOf(); tag && kept.cls == cls_ && kept.meta == meta && kept.tag == tag) return kept.answer;
  const bool answer = typeCheck && _PyType_Lookup(meta, kCheck) == typeCheck &&
                      !PyType_IsSubtype(&PyLong_Type, reinterpret_cast<PyTypeObject*>(cls_));
  kept = {cls_, meta, tagOf(), answer};  // the tag after the look-up, which gives it one
  return answer;
}

bool IsPredefined(py::handle id_, py::handle ids_, bool plainOutside_) {
  if (plainOutside_ && PyLong_CheckExact(id_.ptr())) return false;
  return pyx::IsInstance(id_, ids_);
}

// The front end's `DontCare` given as an id: the member itself of exactly its class, or a
// predefined id equal to it.
bool IsDontCare(py::handle id_, py::handle ids_, bool plainOutside_, py::handle dontCare_) {
  if (id_.ptr() == dontCare_.ptr() && Py_TYPE(id_.ptr()) == reinterpret_cast<PyTypeObject*>(ids_.ptr())) return true;
  return IsPredefined(id_, ids_, plainOutside_) && pyx::Equal(id_, dontCare_);
}

}  // namespace

void _XMsgHeaderImpl::CloneFrom(const _XMsgHeaderImpl* src_) {
  const _CoreLetterHeader* h = src_ ? src_->Valid() : nullptr;
  if (std::shared_ptr<_CoreLetterHeader> copy = h ? h->Clone() : nullptr) {
    Adopt(std::move(copy));
  } else {
    CleanUp();
  }
}

_XMsgHeaderImpl::_XMsgHeaderImpl(py::handle clusterID_, py::handle labelID_, py::handle receiverID_,
                                 py::handle senderID_, bool bInternal_, py::handle cloneBy_) {
  Build(clusterID_, labelID_, receiverID_, senderID_, bInternal_, cloneBy_);
}

void _XMsgHeaderImpl::Build(py::handle clusterID_, py::handle labelID_, py::handle receiverID_, py::handle senderID_,
                            bool bInternal_, py::handle cloneBy_) {
  if (!cloneBy_.is_none()) {
    CloneFrom(letterstate::As<_XMsgHeaderImpl>(cloneBy_));
    return;
  }
  auto refuse = [this](_EFwErrorCode code_) {
    report::Fatal(code_);
    CleanUp();
  };
  // Booleans and members of integer enumerations are integers too.
  if (!PyLong_Check(senderID_.ptr())) {
    refuse(_EFwErrorCode::VFE_00515);
    return;
  }
  if (letterenums::MemberOf<_EMessageCluster>(clusterID_) || letterenums::MemberOf<_EMessageLabel>(labelID_) ||
      letterenums::MemberOf<_EMessagePeer>(receiverID_)) {
    refuse(_EFwErrorCode::VFE_00516);
    return;
  }

  // The front end's predefined ids onto the framework's; every other value passes as it is
  // (the class read at each build, its members once per class object).
  const msgids::FrontIds& front = msgids::Front();
  py::object ids = py::reinterpret_borrow<py::object>(front.cls);
  const bool plainOutside = PlainIntOutside(ids.ptr());
  py::object dontCare = py::reinterpret_borrow<py::object>(front.dontCare());
  py::object cluster = py::reinterpret_borrow<py::object>(clusterID_);
  py::object label = py::reinterpret_borrow<py::object>(labelID_);
  py::object receiver = py::reinterpret_borrow<py::object>(receiverID_);
  if (IsDontCare(cluster, ids, plainOutside, dontCare)) cluster = letterenums::Object<_EMessageCluster::eCDontCare>();
  if (IsDontCare(label, ids, plainOutside, dontCare)) label = letterenums::Object<_EMessageLabel::eLDontCare>();
  if (IsPredefined(receiver, ids, plainOutside)) {
    // Above the broadcast id: no receiver the header can carry. `DontCare` is any receiver;
    // every other predefined id up to the broadcast id addresses every application task.
    const int above = PyObject_RichCompareBool(pyx::EnumMemberValue(receiver).ptr(),
                                               pyx::EnumMemberValue(front.broadcast()).ptr(), Py_GT);
    if (above < 0) throw py::error_already_set();
    if (above == 1) {
      refuse(_EFwErrorCode::VFE_00517);
      return;
    }
    const bool dontCareReceiver = pyx::Equal(receiver, dontCare);
    receiver = dontCareReceiver ? letterenums::Object<_EMessagePeer::ePDontCare>()
                                : letterenums::Object<_EMessagePeer::ePXTaskBroadcast>();
  }

  py::handle type = letterenums::Member<_EMessageType::eTIntraProcess>();
  py::handle channel = bInternal_ ? letterenums::Member<_EMessageChannel::eChIntraTask>()
                                  : letterenums::Member<_EMessageChannel::eChInterTask>();
  // The record the last clean-up left (a facade from the stock), or the one a facade kept
  // whole holds (never shown to Python), filled as a new one would be.
  std::shared_ptr<_CoreLetterHeader> h = TakeSpare();
  if (!h && lazy_ && h_.IsNone(kHeader) && !_isCleanedUp()) {
    own_.store(nullptr, std::memory_order_release);
    h = std::move(lazy_);
  }
  if (h)
    h->Refill(type, channel, cluster, label, senderID_, receiver);
  else
    h = std::make_shared<_CoreLetterHeader>(type, channel, cluster, label, senderID_, receiver);
  if (h->isValid()) {
    Adopt(std::move(h));
    return;
  }
  h->CleanUp();
  CleanUp();
}

void _XMsgHeaderImpl::Hold(py::object header_) {
  _CoreLetterHeader* own = pyx::As<_CoreLetterHeader>(header_, pyx::exactly);
  h_.Set(kHeader, std::move(header_));
  own_.store(own, std::memory_order_release);
}

void _XMsgHeaderImpl::Adopt(std::shared_ptr<_CoreLetterHeader> header_) {
  own_.store(header_.get(), std::memory_order_release);
  lazy_ = std::move(header_);
}

py::object _XMsgHeaderImpl::Header() const {
  py::object h = h_.Get(kHeader);
  if (!h.is_none() || !lazy_) return h;
  // The binding's cast answers the one Python object of the record (a second read, or a
  // read that raced this one while the cast let the GIL go, finds the same).
  std::shared_ptr<_CoreLetterHeader> keep = lazy_;
  const_cast<pyx::RefFields<1>&>(h_).SetIfNone(kHeader, pyx::CastNew(keep));
  return h_.Get(kHeader);
}

_CoreLetterHeader* _XMsgHeaderImpl::Valid() const {
  if (_CoreLetterHeader* c = own_.load(std::memory_order_acquire)) return c->isValid() ? c : nullptr;
  py::object h = h_.Get(kHeader);
  if (h.is_none()) return nullptr;
  // Read several times per message: the record of exactly the runtime's class without the
  // cast through the root.
  _CoreLetterHeader* c = pyx::As<_CoreLetterHeader>(h, pyx::exactly);
  if (!c) c = letterstate::As<_CoreLetterHeader>(h);
  return c && c->isValid() ? c : nullptr;
}

bool _XMsgHeaderImpl::Query(bool (_CoreLetterHeader::*query_)() const) const {
  const _CoreLetterHeader* h = Valid();
  return h && (h->*query_)();
}

py::object _XMsgHeaderImpl::Id(HdrField i_) const {
  const _CoreLetterHeader* c = Valid();
  if (!c) return py::none();
  if (i_ == HdrField::kCluster || i_ == HdrField::kLabel) {
    bool dontCare;
    const msgids::FrontIds& front = msgids::Front();
    py::object h;
    if (own_.load(std::memory_order_acquire) == c || pyx::As<_CoreLetterHeader>(h = h_.Get(kHeader), pyx::exactly)) {
      // The runtime's own framework header: its field's answer in C++ (the test of its
      // `isValid` and the field's value, as the interface's test reads them).
      dontCare = c->IsDontCareField(i_, front.cls.ptr());
    } else {
      dontCare = i_ == HdrField::kCluster ? _ICoreLetterHeader::IsDontCareCluster(h) : _ICoreLetterHeader::IsDontCareLabel(h);
    }
    if (dontCare) return py::reinterpret_borrow<py::object>(front.dontCare());
  }
  return c->FieldValue(i_);
}

bool _XMsgHeaderImpl::Equals(py::handle other_) const {
  const _CoreLetterHeader* h = Valid();
  if (!h) return false;
  auto* other = letterstate::As<const _XMsgHeaderImpl>(other_);
  const _CoreLetterHeader* o = other ? other->Valid() : nullptr;
  return o && h->Equals(*o);
}

std::optional<int64_t> _XMsgHeaderImpl::Hash() const {
  // Equal facades hash equal: the framework header's hash alone, not the facade's identity.
  const _CoreLetterHeader* h = Valid();
  return h ? h->Hash() : std::nullopt;
}

std::shared_ptr<_XMsgHeaderImpl> _XMsgHeaderImpl::Clone() const {
  if (!isValid()) return nullptr;
  auto copy = std::make_shared<_XMsgHeaderImpl>(RestoreTag{});
  copy->CloneFrom(this);
  if (copy->isValid()) return copy;
  copy->CleanUp();
  return nullptr;
}

std::optional<std::string> _XMsgHeaderImpl::ToText(bool bValuesOnly_) const {
  if (!isValid()) return std::nullopt;
  auto id = [this](HdrField i) { return _SubsysMsgUtil::StringizeID(Id(i)); };
  const std::string values = _CoreWordingVault::FormatText(
      _ECoreWordingKey::eMisc_Shared_FmtStr_025,
      {id(HdrField::kCluster), id(HdrField::kLabel), id(HdrField::kSender), id(HdrField::kReceiver),
       Query(&_CoreLetterHeader::isInternalMsg) ? "True" : "False"});
  if (bValuesOnly_) return values;
  return _CoreWordingVault::FormatText(_ECoreWordingKey::eQyrMsgHeader_ToString_01, {values});
}

void _XMsgHeaderImpl::_CleanUp() {
  own_.store(nullptr, std::memory_order_release);
  std::shared_ptr<_CoreLetterHeader> lazy = std::move(lazy_);
  py::object h = h_.Get(kHeader);
  if (h.is_none() && lazy) {
    // Never shown to Python: cleaned up in C++ while the bound class keeps its own
    // `CleanUp`; a replaced one is called on the header's Python object.
    static pyx::KeepsCpp<1> ownCleanUp({"CleanUp"}, &pyx::BoundType<_CoreLetterHeader>);
    PyTypeObject* cls = pyx::BoundType<_CoreLetterHeader>();
    if (cls && ownCleanUp(cls)) {
      static_cast<_AORoot&>(*lazy).CleanUp();
      if (lazy.use_count() == 1 && lazy->_isCleanedUp()) spare_ = std::move(lazy);
      _ICoreLetterHeader::_CleanUp();
      return;
    }
    h = pyx::CastNew(lazy);
  }
  if (h.is_none()) return;
  CleanUpPart<_CoreLetterHeader>(h);
  h_.Clear();  // emptied (it reads as none): nothing left for the destructor
  _ICoreLetterHeader::_CleanUp();
}

py::tuple _XMsgHeaderImpl::SaveState() const {
  (void)Header();  // the pickle carries the framework header's object
  return letterstate::SaveFields(h_, _isCleanedUp());
}

void _XMsgHeaderImpl::RestoreState(py::tuple state_) {
  own_.store(nullptr, std::memory_order_release);
  lazy_.reset();
  if (letterstate::RestoreFields(h_, state_, "a message header")) _MarkCleanedUp();
  if (!_isCleanedUp()) own_.store(pyx::As<_CoreLetterHeader>(h_.Get(kHeader), pyx::exactly), std::memory_order_release);
}

}  // namespace qyr

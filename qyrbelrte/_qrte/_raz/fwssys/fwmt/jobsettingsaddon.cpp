/*
 * Extends a core task configuration with a receiver instance, a task id and index, and extension
 * flags. Construction, cloning and profile assignment all bring another add-on's values in through
 * one copy routine, which lets the core part copy first. The back-reference methods and the
 * clean-up swap fields out and keep the old objects alive until the new state is in place.
 */
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/jobsettingsaddon.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace qyr {

namespace {
using namespace shortnames;
using PrfXF = _ETaskPrfExtFlag;

// The task configuration interface (resolved once); its members are read by name, as any
// implementation answers them.
bool IsTaskConfig(py::handle o_) {
  static pyx::OnceObject iface;
  return pyx::IsInstance(
      o_, iface.Get([] { return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.assys.ifs.jobweaveface", "_ITaskConfig"); }));
}

}  // namespace

void _JobSettingsAddon::Construct(py::handle xtCfg_, py::handle bMainXT_, py::handle rctInst_) {
  fields_.Set(kI, py::reinterpret_borrow<py::object>(rctInst_));
  if (!xtCfg_.is_none()) {
    // Cleaned up first, reported after: the report may end the caller (system exit).
    auto refuse = [&](EC code_, K text_) {
      _CleanUp();
      journalface::_XLogErrorEC(code_, pyx::FormatPos(_CoreWordingVault::GetText(text_), {pyx::TypeName(xtCfg_)}));
    };
    // The interface test comes first, so `isValid` is read only from an object that is a task
    // configuration.
    if (!IsTaskConfig(xtCfg_) || !pyx::Attr(xtCfg_, "isValid"_n, pyx::truth)) {
      refuse(EC::UE_00186, K::eLogMsg_JobSettingsAddon_TID_001);
    } else if (pyx::IsInstance<_JobSettingsAddon>(xtCfg_, pyx::raising)) {
      // An add-on source also hands over its instance and ids; another configuration fills the
      // core part only.
      if (!Assign(xtCfg_)) refuse(EC::UE_00235, K::eLogMsg_JobSettingsAddon_TID_002);
    } else if (_JobSettingsCore::_AssignProfile(xtCfg_).is_none()) {
      refuse(EC::UE_00187, K::eLogMsg_JobSettingsAddon_TID_002);
    }
  }
  if (!Record() || !Record()->_isValid()) return;
  const py::bool_ isMain(Record()->_isMainTask());
  // Python's own comparison gives -1 when it raises, so the error must leave before the result is
  // used. False against a non-main record gives 0 and changes nothing.
  const int differs = PyObject_RichCompareBool(bMainXT_.ptr(), isMain.ptr(), Py_NE);
  if (differs < 0) throw py::error_already_set();
  if (differs == 1) _SetMainXTask(bMainXT_);
  if (!rctInst_.is_none()) AddFlag(PrfXF::bfRcTask);
}

py::object _JobSettingsAddon::_xbm() const {
  return xbm_ ? pyx::EnumObject(static_cast<PrfXF>(*xbm_)) : py::object(py::none());
}

bool _JobSettingsAddon::isRcTask() const {
  return Record() && Record()->_isValid() && xbm_ && (*xbm_ & static_cast<int32_t>(PrfXF::bfRcTask)) != 0;
}

// Without a flag word the call does nothing; it does not create one.
void _JobSettingsAddon::AddFlag(PrfXF f_) {
  if (xbm_) *xbm_ |= static_cast<int32_t>(f_);
}

// Books once: a task id already set is kept. The ids come either through the two out arguments or
// as one pair, whose size is checked before any field changes.
void _JobSettingsAddon::_BookTaskID() {
  if (!fields_.IsNone(kTid)) return;
  py::object id, index;
  if (py::object pair = _JobKit::NextAppJobIDs(id, index); !pair.is_none()) {
    py::tuple ids(pair);
    if (ids.size() != 2) throw py::value_error("a compound task id holds a task id and a task index");
    id = ids[0];
    index = ids[1];
  }
  fields_.Set(kTid, id);
  fields_.Set(kIdx, index);
}

py::object _JobSettingsAddon::ToString() {
  py::object base = _JobSettingsCore::ToString();
  std::string text = base.is_none() ? std::string() : base.cast<std::string>();
  text += pyx::FormatPos(_CoreWordingVault::GetText(K::eXTaskCfgBase_ToString_15),
                         {_CoreWordingVault::GetText(K::eJobSettingsAddon_ToString_02), isRcTask() ? "True" : "False"});
  return py::str(text);
}

py::object _JobSettingsAddon::CloneProfile() {
  auto clone = std::make_shared<_JobSettingsAddon>();
  py::object keep = py::cast(clone);  // the clone's Python object, which its copy answers
  clone->Construct(py::none(), py::bool_(false), py::none());
  return clone->Assign(py::cast(this)) ? keep : py::object(py::none());
}

py::object _JobSettingsAddon::_AssignProfile(py::handle rhs_) {
  return Assign(rhs_) ? py::cast(this) : py::object(py::none());
}

// The freeze, type and core checks all precede the first write to this class's fields, so a
// refusal leaves those untouched.
bool _JobSettingsAddon::Assign(py::handle rhs_) {
  if (!_JobSettingsCore::_CheckFreezeState()) return false;
  if (!pyx::IsInstance<_JobSettingsAddon>(rhs_, pyx::raising)) return false;
  if (_JobSettingsCore::_AssignProfile(rhs_).is_none()) return false;
  const auto& rhs = rhs_.cast<const _JobSettingsAddon&>();
  for (Field f : {kI, kIdx, kTid}) fields_.Set(f, rhs.Get(f));
  // Taken over only when the source has it (a frozen copy refuses it, reported).
  if (pyx::Attr(rhs_, "isMainTask"_n, pyx::truth)) _SetMainXTask(py::bool_(true));
  // The flag follows from the instance just copied; the source's flag word is not read.
  if (!fields_.IsNone(kI)) AddFlag(PrfXF::bfRcTask);
  return true;
}

// Returns the replaced object, or an empty one if nothing changed, so the caller decides when that
// reference drops.
py::object _JobSettingsAddon::LetGo(Field f_, bool ends_) {
  py::object v = fields_.Get(f_);
  if (ends_) return v && !v.is_none() ? fields_.Exchange(f_, py::none()) : py::object();
  py::object loose = backref::Loosen(v);
  return loose.is(v) ? py::object() : fields_.Exchange(f_, std::move(loose));
}

// Replaced values are packed from the front: if only `kUtm` changes, its old value sits in
// `old[0]` and `old[1]` stays empty.
std::array<py::object, 2> _JobSettingsAddon::LoosenBackRefs() {
  std::array<py::object, 2> old;
  if (ringHeld_) return old;
  size_t n = 0;
  for (Field f : {kI, kUtm}) {
    py::object v = fields_.Get(f);
    py::object loose = backref::Loosen(v);
    if (!loose.is(v)) old[n++] = fields_.Exchange(f, std::move(loose));
  }
  return old;
}

void _JobSettingsAddon::_CleanUp() {
  // Held until the function returns, because releasing these objects may run Python code, which
  // should then meet the cleared state.
  auto old = fields_.TakeAll();
  xbm_.reset();
  _JobSettingsCore::_CleanUp();
}

}  // namespace qyr

// The failure root-cause records and their list.
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobhops.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/faultcatcher_entry.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitality.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwerrh/logs/faultjournal.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"

namespace qyr {

namespace vitality {
bool IsValidCoreJob(py::handle atask_) {
  if (!atask_ || atask_.is_none()) return false;
  // No framework task exists before the task class is loaded.
  PyTypeObject* cls = pyx::BoundType<_AbsCoreJob>();
  return cls && PyObject_TypeCheck(atask_.ptr(), cls) && jobhops::TaskFlag(atask_, jobhops::TaskQ::kValid);
}
}  // namespace vitality

// ---- records -----------------------------------------------------------------------------

namespace {
using K = _ECoreWordingKey;

// A framework task's host thread and id, in C++ for the runtime's own task classes.
py::object FrcTaskThread(py::handle task_) {
  static const pyx::Hop<_AbsCoreJob> hop("dHThrd", pyx::HopKind::kVirtual);
  if (_AbsCoreJob* j = hop.Native(task_)) return j->dHThrd();
  return pyx::Attr(task_, hop.name());
}
py::object FrcTaskUID(py::handle task_) {
  static const pyx::Hop<_AbsCoreJob> hop("dtaskUID");
  if (_AbsCoreJob* j = hop.Native(task_)) return j->BadgeValue("dtaskUID");
  return pyx::Attr(task_, hop.name());
}
// The task's badge says it is a framework task (`isCoreJob`, asked of the badge by name).
py::object FrcIsCoreJob(py::handle task_) { return pyx::Attr(jobhops::Badge(task_), "isCoreJob"_n); }

py::object HashOf(py::handle o) {
  Py_hash_t h = PyObject_Hash(o.ptr());
  if (h == -1 && PyErr_Occurred()) throw py::error_already_set();
  return py::int_(static_cast<long long>(h));
}
}  // namespace

py::object _FrcRecord::ReportingTask(py::handle atask_) {
  if (!vitality::IsValidCoreJob(atask_)) return py::none();
  // A task without host thread has no thread to report from: it counts as none.
  if (FrcTaskThread(atask_).is_none()) return py::none();
  return py::reinterpret_borrow<py::object>(atask_);
}

_VitalCausePane::Args _FrcRecord::ArgsOf(py::handle cid_, py::handle ferr_, py::handle atask_) {
  py::object task = ReportingTask(atask_);
  _EFrcRecTaskType kind = _EFrcRecTaskType::eByHThrd;
  if (!task.is_none())
    kind = pyx::Truth(FrcIsCoreJob(task)) ? _EFrcRecTaskType::eByTsk : _EFrcRecTaskType::eByThrd;
  Args a;
  py::object thread;
  if (kind == _EFrcRecTaskType::eByHThrd) {
    thread = _JobKit::GetCurPyThread();
    a.bFFE = py::bool_(false);
    a.bRTT = py::none();
  } else {
    a.bFFE = pyx::CallAttr(ferr_, "IsForeignTaskError"_n, FrcTaskUID(task));
    a.bRTT = py::bool_(kind == _EFrcRecTaskType::eByTsk);
    thread = FrcTaskThread(task);
  }
  a.cid = py::reinterpret_borrow<py::object>(cid_);
  a.ferr = py::reinterpret_borrow<py::object>(ferr_);
  a.thrdID = _JobKit::GetPyThreadUID(thread);
  a.thrdName = py::str(pyx::Attr(thread, "name"_n));
  return a;
}

_FrcRecord::_FrcRecord(py::handle cid_, py::handle ferr_, py::handle atask_)
    : _VitalCausePane(ArgsOf(cid_, ferr_, atask_)) {}

py::object _FrcRecord::_GetHash(py::handle cid_, py::handle tuid_) {
  py::object h1 = HashOf(pyx::Attr(cid_, "compactName"_n));
  py::object s = py::reinterpret_steal<py::object>(PyNumber_Add(h1.ptr(), tuid_.ptr()));
  if (!s) throw py::error_already_set();
  return HashOf(s);
}

py::object _FrcRecord::Hash() const {
  if (_isInvalid()) return py::none();
  return _GetHash(lcCompID(), hostThreadID());
}

bool _FrcRecord::_IsMatching(py::handle cid_, py::handle atask_) {
  if (!pyx::Equal(cid_, lcCompID())) return false;
  if (atask_ && !atask_.is_none() && !vitality::IsValidCoreJob(atask_)) return false;
  py::object task = ReportingTask(atask_);
  py::object tuid = task.is_none() ? _JobKit::GetCurPyThreadUID() : _JobKit::GetPyThreadUID(FrcTaskThread(task));
  py::object candidate = _GetHash(cid_, tuid);
  // Adoption: a record of a plain host thread belongs to the task that runs on that thread.
  if (!task.is_none() && isReportedByPyThread() && pyx::Equal(hostThreadID(), tuid))
    _UpdateTaskInfo(FrcIsCoreJob(task), task);
  return pyx::Equal(candidate, Hash());
}

std::shared_ptr<_VitalCausePane> _FrcRecord::_CloneFrcView() const {
  Args a;
  a.cid = lcCompID();
  a.ferr = errentry::Clone(_feClone());
  a.bFFE = py::bool_(_isFFE());
  a.bRTT = isReportedByPyThread() ? py::object(py::none()) : py::object(py::bool_(isReportedByCoreJob()));
  a.thrdName = hostThreadName();
  a.thrdID = hostThreadID();
  return std::make_shared<_VitalCausePane>(a);
}

// ---- the list ----------------------------------------------------------------------------

size_t _FrcRecMgr::size() const {
  std::lock_guard<std::mutex> g(m_);
  return ar_ ? ar_->size() : 0;
}

_FrcRecMgr::Record _FrcRecMgr::firstFrcRecord() const {
  std::lock_guard<std::mutex> g(m_);
  return ar_ && !ar_->empty() ? ar_->front() : nullptr;
}

std::optional<std::vector<_FrcRecMgr::Record>> _FrcRecMgr::Records() const {
  std::lock_guard<std::mutex> g(m_);
  return ar_;
}

_FrcRecMgr::Record _FrcRecMgr::FindFrcRecord(py::handle cid_, py::handle atask_) {
  if (!cid_ || cid_.is_none()) {
    _Vitality::_RaiseException(_CoreWordingVault::GetText(K::eLogMsg_VitalityImpl_TID_001));
    return nullptr;
  }
  Record found;
  // Every record is asked, so that each match may adopt the task; the last match wins.
  for (const Record& r : Records().value_or(std::vector<Record>{}))
    if (r->_IsMatching(cid_, atask_)) found = r;
  return found;
}

bool _FrcRecMgr::AddFrcRecord(py::handle cid_, py::handle ferr_, py::handle atask_) {
  const bool bad = !cid_ || cid_.is_none() || !pyx::IsInstance(ferr_, faultjournal::_FatalLogClass()) ||
                   !errentry::Flag(ferr_, errentry::EntryFlag::kIsClone);
  if (bad) {
    report::Fatal(_EFwErrorCode::VFE_00408);
    py::object cid = py::reinterpret_borrow<py::object>(cid_ ? cid_ : py::handle(Py_None));
    py::object ferr = py::reinterpret_borrow<py::object>(ferr_ ? ferr_ : py::handle(Py_None));
    _Vitality::_RaiseException(_CoreWordingVault::FormatTextPy(K::eLogMsg_VitalityImpl_TID_002, {cid, ferr}));
    return false;
  }
  if ((!atask_ || atask_.is_none()) && !errentry::TaskInstance(ferr_).is_none()) {
    report::Fatal(_EFwErrorCode::VFE_00409);
    return false;
  }
  {
    std::lock_guard<std::mutex> g(m_);
    if (!ar_) ar_.emplace();
  }
  Record rec = std::make_shared<_FrcRecord>(cid_, ferr_, atask_ ? atask_ : py::handle(Py_None));
  std::lock_guard<std::mutex> g(m_);
  if (!ar_) ar_.emplace();
  ar_->push_back(std::move(rec));
  return true;
}

std::optional<std::string> _FrcRecMgr::ToString() const {
  auto recs = Records();
  if (!recs || recs->empty()) return std::nullopt;
  std::string text = _CommonDefines::_STR_EMPTY;
  for (size_t i = 0; i < recs->size(); ++i) {
    if (i > 0) {
      if (i == 1) text += _CoreWordingVault::GetText(K::eVitalityImpl_FrcList_ToString_001);
      text += _CoreWordingVault::FormatText(K::eVitalityImpl_FrcList_ToString_002, {std::to_string(i)});
    }
    py::object t = (*recs)[i]->ToString();
    if (!t.is_none()) text += pyx::Str(t);
  }
  return text;
}

void _FrcRecMgr::CleanUp() {
  auto recs = Records();
  if (!recs) return;
  for (const Record& r : *recs) r->CleanUp();
  std::optional<std::vector<Record>> dropped;
  {
    std::lock_guard<std::mutex> g(m_);
    dropped.swap(ar_);
  }
}

void _FrcRecMgr::_DropLast(const Record& rec_) {
  {
    std::lock_guard<std::mutex> g(m_);
    if (!ar_ || ar_->empty() || ar_->back() != rec_) return;
    ar_->pop_back();
  }
  rec_->CleanUp();
}

}  // namespace qyr

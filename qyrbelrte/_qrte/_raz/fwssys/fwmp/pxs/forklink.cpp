#include "qyrbelrte/_qrte/_raz/fwssys/fwmp/pxs/forklink.hpp"

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkinds.hpp"

namespace qyr {

namespace {

pyx::RefFields<1>& Slot() {
  static auto* s = new pyx::RefFields<1>();  // __pmi, for the life of the process
  return *s;
}

py::object Face(const char* name_) {
  return pyx::ImportAttr("qyrbelrte._qrte._raz.fwssys.assys.ifs.forkweaveface", name_);
}

bool IsManager(py::handle obj_) {
  static pyx::OnceObject c;
  return pyx::IsInstance(obj_, c.Get([] { return Face("_ICoreForkRoster"); }));
}

}  // namespace

int64_t forklink::AccessKey() { return reinterpret_cast<intptr_t>(py::type::of<_ForkLink>().ptr()); }

void _ForkLink::ConstructLink(py::handle self_, py::handle xpa_) {
  static pyx::OnceObject agentCls;
  if (!pyx::IsInstance(xpa_, agentCls.Get([] { return Face("_IForkEnvoy"); })))
    return;
  a_.Set(0, py::reinterpret_borrow<py::object>(xpa_));
  // The id of the pair (id, index) that the allocation answers.
  u_.store(-pyx::IndexAsInt64(py::object(_JobKit::GetNextProcessID())[py::int_(0)]), std::memory_order_release);
  {
    std::lock_guard<std::mutex> g(fm_);
    ma_ = std::make_shared<_Mutex>();
  }
  py::object pmi = Slot().Get(0);
  if (!IsManager(pmi)) return;
  pmi.attr("_AddProcess")(self_, py::int_(StoredUID()));
  // A registration that was refused leaves no proxy: the connection is not usable.
  if (!_PcIsVitalBrokerSet()) CleanUp();
}

std::shared_ptr<_Mutex> _ForkLink::Mutex() const {
  std::lock_guard<std::mutex> g(fm_);
  return ma_;
}

int64_t _ForkLink::_xprocessUID() const {
  const int64_t u = StoredUID();
  return isValid() && u > 0 ? u : 0;
}

void _ForkLink::_ConfirmPUID() {
  if (!isValid()) return;
  _LockKitHold hold(Mutex());
  u_.store(-StoredUID(), std::memory_order_release);
}

py::object _ForkLink::_GetPState() { return py::none(); }

py::object _ForkLink::_DetachFromFW(py::handle /*self_*/) {
  if (!isValid()) return py::none();
  a_.Set(0, py::none());
  CleanUp();
  return py::none();
}

void _ForkLink::_CleanUp() {
  std::shared_ptr<_Mutex> ma;
  {
    std::lock_guard<std::mutex> g(fm_);
    ma.swap(ma_);
  }
  a_.Set(0, py::none());
  _VitalBrokerUser::_CleanUp();
  if (ma) ma->CleanUp();
}

bool _ForkLink::_ClsDepInjection(py::handle dinjCmd_, py::handle ak_, py::handle pmi_) {
  const bool keyOk = PyLong_Check(ak_.ptr()) && pyx::IndexAsInt64(ak_) == forklink::AccessKey();
  if (!keyOk) {
    report::Fatal(_EFwErrorCode::VFE_00953);
  } else {
    std::optional<_EDepInjCmd> cmd = pyx::EnumMemberOf<_EDepInjCmd>(dinjCmd_);
    py::object cur = Slot().Get(0);
    if (cmd && depinj::IsDeInject(*cmd)) {
      if (IsManager(cur)) {
        // Retired: the identity number of the manager withdrawn.
        Slot().Set(0, py::int_(reinterpret_cast<intptr_t>(cur.ptr())));
        return true;
      }
    } else if (cur.is_none() && !pmi_.is_none()) {
      Slot().Set(0, py::reinterpret_borrow<py::object>(pmi_));
      return true;
    }
  }
  report::Fatal(_EFwErrorCode::VFE_00955);
  return false;
}

bool _ForkLink::_IsAvailable() { return IsManager(Slot().Get(0)); }

py::object _ForkLink::ManagerSlot() { return Slot().Get(0); }

}  // namespace qyr

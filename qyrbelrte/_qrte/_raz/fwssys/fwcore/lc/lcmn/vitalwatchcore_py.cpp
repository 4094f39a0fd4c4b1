/*
 * Turns the C++ monitor and its helper classes into a Python extension module. Importing it first
 * loads the runtime modules, then binds the sweep summary and the clean-up list with its entries,
 * then the monitor class, on which those helpers and the flag enumeration are hung as attributes.
 * Constructing a monitor from Python runs the C++ constructor and, after that, `Link` with the
 * finished Python object. The bindings hold no state of their own: they convert arguments, turn
 * empty C++ values into None and pass the call on.
 */
#include <pybind11/stl.h>

#include "qyrbelrte/_qrte/pyx/pyxref.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/lcmn/vitalwatchcore.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/shortnames.hpp"

namespace {
using namespace qyr;
using namespace shortnames;

// Keeps three answers apart: an empty optional gives None, while a held false gives False, so a
// Python caller must not test the result by truth alone.
O OrNone(std::optional<bool> v) { return v ? O(py::bool_(*v)) : O(py::none()); }
// A null pointer becomes None, for example when `_AddItem` refuses an entry. Otherwise the Python
// object shares ownership with the C++ holders, so it stays usable after the monitor or the list
// has let go of it.
template <class T>
O SharedOrNone(std::shared_ptr<T> p) {
  return p ? py::cast(std::move(p)) : O(py::none());
}

// The flag enumeration with its compact names, predicates and mask operations.
py::object MakeStateFlags(py::handle fwIntFlag, const std::string& modName) {
  using F = _LcMonitorImpl::_ELcMonStateFlag;
  py::object cls = pyx::MakeListedEnum<_LcMonitorImpl::_ELcMonStateFlag_Members>(fwIntFlag, "_ELcMonStateFlag", modName,
                                        {}, true, "_LcMonitorImpl._ELcMonStateFlag");
  // The name without its first three characters (the prefix "ebf"); "" for a value
  // without a name.
  pyx::DefProperty(cls, "compactName", [](py::handle self) -> O {
    O name = self.attr("_name_"_n);
    if (!PyUnicode_Check(name.ptr())) return py::str("");
    // "ebfIdle" gives "Idle". Python clamps the huge stop to the length of the name, so a name of
    // three characters or fewer gives "" instead of an error.
    return name[py::slice(3, PY_SSIZE_T_MAX, 1)];
  });
  const auto mask = py::arg("eLcMonBitMask_");
  const auto flag = py::arg("eLcMonBitFlag_");
  // Idle is a comparison of the whole mask, unlike the single-bit tests registered below: a mask
  // that has any further bit set beside the value of `ebfIdle` is not idle.
  pyx::DefStatic(cls, "_IsCsdsIdle", [](O m_) { return pyx::Equal(m_, pyx::EnumObject(F::ebfIdle)); }, mask);
  for (const auto& [name, f] : {std::pair{"_IsCsdsByMR", F::ebfCoordSDByMR}, std::pair{"_IsCsdsEnabled", F::ebfCoordSDMode},
                                std::pair{"_IsCsdsRunning", F::ebfCoordSDRunning},
                                std::pair{"_IsCsdsGatePreShutdown", F::ebfPreShutdownGate},
                                std::pair{"_IsCsdsGateShutdown", F::ebfShutdownGate}}) {
    // `f = f` copies the flag into the callable. The callable lives as long as the class, whereas
    // the list that the loop runs over is gone after the loop, so a reference would dangle.
    pyx::DefStatic(cls, name, [f = f](O m_) { return _EBitMask::IsEnumBitFlagSet(m_, pyx::EnumObject(f)); }, mask);
  }
  pyx::DefStatic(cls, "AddLcMonBitFlag", [](O m_, O f_) { return _EBitMask::AddEnumBitFlag(m_, f_); }, mask, flag);
  pyx::DefStatic(cls, "RemoveLcMonBitFlag", [](O m_, O f_) { return _EBitMask::RemoveEnumBitFlag(m_, f_); }, mask,
                 flag);
  pyx::DefStatic(cls, "IsLcMonBitFlagSet", [](O m_, O f_) { return _EBitMask::IsEnumBitFlagSet(m_, f_); }, mask,
                 flag);
  return cls;
}

py::object BindSummary(py::module_& m) {
  using S = _TlbSummary;
  py::class_<S, std::shared_ptr<S>> cls(m, "_TlbSummary");
  // The order of the `__eq__` and `__ne__` overloads matters: pybind11 tries them as registered,
  // so the typed one must come before the one that takes any object. For a foreign right-hand side
  // the latter answers NotImplemented, which lets Python ask the other operand instead of raising
  // a TypeError.
  cls.def(py::init([] { return std::make_shared<S>(); }))
      .def_property("numTasks", &S::numTasks, [](S& s, int64_t val_) { s.setNumTasks(val_); })
      .def_property("numXTasks", &S::numXTasks, [](S& s, int64_t val_) { s.setNumXTasks(val_); })
      .def_property("numRunningTasks", &S::numRunningTasks, [](S& s, int64_t val_) { s.setNumRunningTasks(val_); })
      .def_property("numRunningXTasks", &S::numRunningXTasks,
                    [](S& s, int64_t val_) { s.setNumRunningXTasks(val_); })
      .def_property_readonly("unchangedCounter", &S::unchangedCounter)
      .def_property("lifeSignAlarmReport", &S::lifeSignAlarmReport,
                    [](S& s, O val_) { s.setLifeSignAlarmReport(std::move(val_)); })
      .def_property_readonly("numCoreJobs", &S::numCoreJobs)
      .def_property_readonly("numRunningCoreJobs", &S::numRunningCoreJobs)
      .def("__eq__", [](const S& s, const S& rhs_) { return s == rhs_; }, py::arg("rhs_"))
      .def("__ne__", [](const S& s, const S& rhs_) { return s != rhs_; }, py::arg("rhs_"))
      .def("__eq__", [](const S&, O) -> O { return py::reinterpret_borrow<O>(Py_NotImplemented); })
      .def("__ne__", [](const S&, O) -> O { return py::reinterpret_borrow<O>(Py_NotImplemented); })
      .def("_Update", [](S& s, const S& rhs_) { s._Update(rhs_); }, py::arg("rhs_"));
  pyx::DefReadOnly(cls, "__nt", &S::numTasks, "__nxt", &S::numXTasks, "__nrt", &S::numRunningTasks, "__nrxt",
                   &S::numRunningXTasks, "__c", &S::unchangedCounter, "__rl", &S::lifeSignAlarmReport);
  // The object has its own equality and fields that can be set, so it is made unhashable: `hash()`
  // raises TypeError, and it can't serve as a dict key or set member.
  cls.attr("__hash__") = py::none();
  return cls;
}

// Returns the entry class first and the list class second; the module setup unpacks the pair in
// that order.
std::pair<py::object, py::object> BindCleanUpList(py::module_& m) {
  using I = _LcMonGCItem;
  py::class_<I, std::shared_ptr<I>> item(m, "_LcMonGCItem");
  item.def(py::init([](O item_) { return std::make_shared<I>(std::move(item_)); }), py::arg("item_"))
      .def_property_readonly("item", &I::item)
      .def_property_readonly("itemID", &I::itemID)
      .def_property_readonly("itemAge", &I::itemAge)
      .def("IncAge", &I::IncAge)
      .def("__eq__",
           [](const I& s, O rhs_) -> O {
             // Compares with whatever carries an `itemID`, not just with another entry. A missing
             // attribute falls back to None and ends in NotImplemented.
             O other = py::getattr(rhs_, "itemID", py::none());
             if (other.is_none()) return py::reinterpret_borrow<O>(Py_NotImplemented);
             // The identity is the object's address, as `id()` gives it in CPython. Two entries
             // for the same object are therefore equal even when their ages differ, and the
             // objects' own `__eq__` is not asked.
             return py::bool_(pyx::Equal(s.itemID(), other));
           },
           py::arg("rhs_"));
  pyx::DefReadOnly(item, "__a", &I::itemAge, "__i", &I::item);
  item.attr("__hash__") = py::none();

  using G = _LcMonGC;
  py::class_<G, std::shared_ptr<G>> gc(m, "_LcMonGC");
  // `_AddItem` checks only the identities in `allIDs_`, not the list itself, so the caller must
  // pass a complete set to avoid a second entry for one object. Each `CleanUpItems` call counts as
  // one walk: entries filed before it age by one whether or not their object is passed again.
  // After `CleanUp` the list is gone for good: `_AddItem` returns None and `CleanUpItems` cleans
  // up nothing.
  gc.def(py::init([] { return std::make_shared<G>(); }))
      .def("_AddItem", [](G& s, O item_, O allIDs_) { return SharedOrNone(s._AddItem(item_, allIDs_)); },
           py::arg("item_"), py::arg("allIDs_"))
      .def("CleanUpItems", [](G& s, O items_) { s.CleanUpItems(items_); }, py::arg("items_"))
      .def("CleanUp", &G::CleanUp);
  // Python gets a new list, copied under the list's mutex, so changing it leaves the held one
  // alone; the entries in it are the shared ones. An empty list means nothing is filed, None that
  // `CleanUp` has run. Casting the vector relies on `pybind11/stl.h`.
  pyx::DefReadOnly(gc, "__ai", [](const G& s) -> O {
    std::optional<std::vector<G::Item>> items = s._items();
    return items ? O(py::cast(*items)) : O(py::none());
  });
  // The name is written out as Python mangles `__MAX_ITEM_AGE` inside a class `_LcMonGC`. It is a
  // copy: assigning to it in Python does not change the limit that the C++ code compares with. An
  // entry stays while its age is equal to the limit and leaves at the walk that takes it one
  // beyond.
  gc.attr("_LcMonGC__MAX_ITEM_AGE") = G::kMaxItemAge;
  return {item, gc};
}
}  // namespace

PYBIND11_MODULE(vitalwatchcore, m) {
  using M = _LcMonitorImpl;
  using PyM = PyLcMonitorImplT<M>;
  using F = M::_ELcMonStateFlag;
  py::module_ sk = pyx::RuntimeModule("fwssys.fwcore.types.sharedkinds");
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkindsplus", "fwssys.fwcore.ipc.ipcp.lockkit",
                      "fwssys.fwcore.lc.runvitality", "fwssys.fwcore.lc.vitalbrokerterms",
                      "fwssys.fwcore.lc.vitalwatchboard"});
  const std::string modName = m.attr("__name__").cast<std::string>();

  O summary = BindSummary(m);
  auto [item, gc] = BindCleanUpList(m);

  // The base `_RunVitalityDriver` must already be registered with pybind11 here, otherwise
  // creating the class throws and the import fails. That is why the runtime modules are loaded
  // further up.
  py::class_<M, _RunVitalityDriver, PyM, std::shared_ptr<M>> cls(m, "_LcMonitorImpl");
  cls.attr("_ELcMonStateFlag") = MakeStateFlags(sk.attr("_FwIntFlag"), modName);
  // These are the same class objects that the binding functions placed on the module, so both
  // paths lead to one type.
  cls.attr("_TlbSummary") = summary;
  cls.attr("_LcMonGCItem") = item;
  cls.attr("_LcMonGC") = gc;
  // pybind11 calls the first factory when exactly this class is constructed and the second for a
  // Python subclass, whose overrides need the `PyM` object to be reached from C++. The shared_ptr
  // holder takes over the raw pointer.
  cls.def(py::init([](O p, O rst_, O xhist_) { return new M(_OwnerPass::FromPy(p), rst_, xhist_); },
                   [](O p, O rst_, O xhist_) { return new PyM(_OwnerPass::FromPy(p), rst_, xhist_); }),
          py::arg("ppass_"), py::arg("rst_"), py::arg("xhist_"));
  // The monitor links itself to the record classes once it has its Python object.
  pyx::DefInit<pyx::EInitArgs::eAll>(
      cls, [](O self, O, O, O) { self.cast<M&>().Link(self); }, py::arg("ppass_"), py::arg("rst_"),
      py::arg("xhist_"));

  // The values are read once, at import. The total for a shutdown phase is not among them and is
  // available only through its static method.
  const std::pair<const char*, int64_t> budgets[] = {
      {"__PER_SINGLE_STEP_WAIT_TIMESPAN_MS", M::_GetPerSingleStepWaitTimespanMS()},
      {"__PER_OPEN_GATE_WAIT_TIMESPAN_MS", M::_GetPerOpenGateWaitTimespanMS()},
      {"__PER_SHUTDOWN_REQUEST_WAIT_TIMESPAN_MS", M::_GetPerShutdownRequestWaitTimespanMS()},
      {"__PER_SHUTDOWN_PHASE_WAIT_TIMESPAN_MS", M::_GetPerShutdownPhaseWaitTimespanMS()},
      {"__PER_SHUTDOWN_PHASE_FWC_WAIT_TIMESPAN_MS", M::_GetPerShutdownPhaseFwcWaitTimespanMS()}};
  // Adds the class prefix by hand, giving for example
  // `_LcMonitorImpl__PER_SINGLE_STEP_WAIT_TIMESPAN_MS`, the name that
  // `__PER_SINGLE_STEP_WAIT_TIMESPAN_MS` turns into inside the Python class body.
  for (const auto& [name, value] : budgets) cls.attr((std::string("_LcMonitorImpl") + name).c_str()) = value;

  // Calls written `s.M::...` name the class so that virtual dispatch is bypassed; without that, an
  // override calling `super()` would land in itself again. `_GetCeaseTLBLists` can block its
  // caller: with a total of 1000 ms and a step of 100 ms it gives up after 10 steps.
  cls.def_static("_GetPerSingleStepWaitTimespanMS", &M::_GetPerSingleStepWaitTimespanMS)
      .def_static("_GetPerOpenGateWaitTimespanMS", &M::_GetPerOpenGateWaitTimespanMS)
      .def_static("_GetPerShutdownRequestWaitTimespanMS", &M::_GetPerShutdownRequestWaitTimespanMS)
      .def_static("_GetPerShutdownPhaseWaitTimespanMS", &M::_GetPerShutdownPhaseWaitTimespanMS)
      .def_static("_GetPerShutdownPhaseFwcWaitTimespanMS", &M::_GetPerShutdownPhaseFwcWaitTimespanMS)
      .def_static("_GetPerShutdownPhaseTotalWaitTimespanMS", &M::_GetPerShutdownPhaseTotalWaitTimespanMS)
      .def_property_readonly("isValid", &M::isValid)
      // The monitor's own answers (a subclass's override reaches them through super()).
      .def_property_readonly("_isDummyMonitor", PYX_OWN(M, _isDummyMonitor))
      .def_property_readonly("_isCsdsIdle", PYX_OWN(M, _isCsdsIdle))
      .def_property_readonly("_isCsdsByMR", PYX_OWN(M, _isCsdsByMR))
      .def_property_readonly("_isCsdsEnabled", PYX_OWN(M, _isCsdsEnabled))
      .def_property_readonly("_isCsdsRunning", PYX_OWN(M, _isCsdsRunning))
      .def_property_readonly("_isCsdsPreShutdownGateOpened",
                             PYX_OWN(M, _isCsdsPreShutdownGateOpened))
      .def_property_readonly("_isCsdsShutdownGateOpened", PYX_OWN(M, _isCsdsShutdownGateOpened))
      .def_property_readonly("_hpDivAC", PYX_OWN(M, _hpDivAC))
      .def_property_readonly("_isCsdsManagedByMR", PYX_OWN(M, _isCsdsManagedByMR))
      .def_property_readonly("_lcMonRunPhaseFreqMS", PYX_OWN(M, _lcMonRunPhaseFreqMS))
      .def_property_readonly("_mainTLB", PYX_OWN(M, _mainTLB))
      .def_property_readonly("_isCurThreadAttachedToFW", PYX_OWN(M, _isCurThreadAttachedToFW))
      .def("_ActivateCsdsByMR", [](M& s, O r) { s.M::_ActivateCsdsByMR(r); }, py::arg("runPhaseFreqMS_"))
      .def("_LcMonitorImpl__DeactivateCsdsByMR", [](M& s) { s._DeactivateCsdsByMR(); })
      .def("_EnableCoordinatedShutdown",
           [](M& s, O b) {
             // None has to stay distinct from False, so it is tested before the truth conversion,
             // which would merge the two.
             s.M::_EnableCoordinatedShutdown(b.is_none() ? std::nullopt : std::optional<bool>(pyx::Truth(b)));
           },
           py::arg("bManagedByMR_") = py::none())
      .def("_HMDivCD", [](M& s, O p) { s.M::_HMDivCD(p); }, py::arg("sdPhase_"))
      .def("_OpenCoordinatedGate", [](M& s, O f) { s.M::_OpenCoordinatedGate(f); }, py::arg("bfLcMonState_"))
      .def("_StopCoordinatedShutdown", [](M& s, O b) { s.M::_StopCoordinatedShutdown(pyx::Truth(b)); },
           py::arg("bDueToUnexpectedError_") = false)
      .def("_Update", [](M& s, O t) { s.M::_Update(t); }, py::arg("tlbSum_") = py::none())
      .def("_GetAliveCounter", PYX_OWN(M, _GetAliveCounter))
      .def("_GetCeaseTLBLists", [](M& s, O c, O r) { return s.M::_GetCeaseTLBLists(c, pyx::Truth(r)); },
           py::arg("cstate_"), py::arg("bRSorted_") = true)
      .def("_CreateTLB", &M::_CreateTLB, py::arg("tskInst_"), py::arg("tskBadg_"), py::arg("xcard_"),
           py::arg("bRUzar_"))
      .def("_CreateCeaseTLB", &M::_CreateCeaseTLB, py::arg("tskID_"), py::arg("md_"), py::arg("bEnding_"))
      .def("_GetCurrentTLB", PYX_OWN(M, _GetCurrentTLB))
      .def("_ToString", PYX_OWN(M, _ToString))
      .def_property_readonly_static("_LcMonitorImpl__theLcMon", [](O) { return M::_theLcMon(); });
  // The fields as they are held; none once the monitor is cleaned up.
  pyx::DefReadOnly(cls,
                   "__isInvalid", pyx::Not(&M::isValid),
                   "__gc", [](const M& s) { return SharedOrNone(s._gcField()); },
                   "__ma", [](const M& s) { return SharedOrNone(s._stateMutex()); },
                   "__md", [](const M& s) { return SharedOrNone(s._dataMutex()); },
                   "__tt", &M::_table,
                   "__shown", &M::_shownIDs,
                   "__mt", &M::_mainField,
                   "__m", [](const M& s) -> O {
                     // The mask may combine several flags, so the result need not be a single
                     // named member. An invalid monitor answers None without its mask being read.
                     return s.isValid() ? pyx::EnumObject(static_cast<F>(s._stateMask())) : O(py::none());
                   },
                   "__cph", [](const M& s) { return s.isValid() ? s.M::_hpDivAC() : O(py::none()); },
                   "__bM", [](const M& s) { return OrNone(s._managedField()); },
                   "__ts", [](const M& s) { return s.M::_lcMonRunPhaseFreqMS(); },
                   "__xh", &M::_history,
                   "__rs", &M::_runState);
}

// Test hooks for the shared helpers of qyrbelrte/_qrte/pyx and for holding runtime objects
// from C++: not used by the runtime itself.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <pybind11/stl.h>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/ipcp/lockkitbasis.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logrd/streamport.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/basecorejob.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logging/journalhubstore.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/logrd/lockview_py.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/vitalchief_querylock.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/hopkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/sharedkindsplus.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxref.hpp"

namespace qyr::probe {
enum class Colour : int32_t { eRed = 1, eGreen = 2, eBlue = 4 };
}  // namespace qyr::probe

QYR_PY_ENUM_CASTER(qyr::probe::Colour)

// Bound classes live in namespace qyr, where the half-made check finds them.
namespace qyr {
namespace {

using probe::Colour;

// C++ state behind a host-derived class.
struct Impl {
  int64_t value = 0;
};

// A flag with a condition variable; opened with a short raw section. `waiters` counts the
// threads inside a wait (under `m`), so that a test can wait for a waiter to be in place.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  int tokens = 0;
  int waiters = 0;
};

// Counts a waiter of a gate for its scope; made and ended under the gate's mutex.
class GateWaiter {
 public:
  explicit GateWaiter(Gate& g) : g_(g) { ++g_.waiters; }
  ~GateWaiter() { --g_.waiters; }
  GateWaiter(const GateWaiter&) = delete;
  GateWaiter& operator=(const GateWaiter&) = delete;

 private:
  Gate& g_;
};

// A mutex taken GIL-aware by one thread and released by the same thread later; a leaf
// in the fork registry, as modules keep theirs, taken before a fork (`whole`) or only
// renewed in the child (the tests that hold a whole one from Python never fork meanwhile).
// `waiting` counts the threads inside a blocking take.
// The wait idiom, bound from the probe's own namespace so half-made objects are refused.
struct ProbeEvent : pyx::Event {};

struct Latch {
  explicit Latch(bool whole) : fork(m, whole ? pyx::EForkLock::eWhole : pyx::EForkLock::eFree) {}
  std::mutex m;
  pyx::ForkLock<std::mutex> fork;
  std::atomic<int> waiting{0};
};

// C++ code that keeps a runtime object, as other modules do.
struct Holder {
  std::shared_ptr<_AbsSlotsObject> held;
};

// C++ code that keeps a stream port and lets it go on a thread without the GIL.
struct PortHolder {
  std::shared_ptr<_StreamPort> held;
};

// A small hierarchy with C++ multiple inheritance, for the casters: CastBoth holds its
// CastRoot behind a CastSide, so the root lies at an offset from the object.
// A runtime class whose member the runtime reaches by a typed reference.
struct HopProbe {
  std::string Answer() const { return "cpp"; }
};

struct CastRoot {
  CastRoot() { ++live; }
  CastRoot(const CastRoot& o_) : mark(o_.mark) { ++live; }
  virtual ~CastRoot() { --live; }
  int64_t mark = 1;
  static inline int64_t live = 0;  // under the GIL
};
struct CastSide {
  virtual ~CastSide() = default;
  int64_t side = 2;
};
struct CastLeft : CastRoot {
  CastLeft() { mark = 10; }
};
struct CastBoth : CastSide, CastLeft {
  CastBoth() { mark = 20; }
};
// Not bound: a cast to Python finds no class of its own.
struct CastHidden : CastLeft {
  CastHidden() { mark = 30; }
};
struct CastUnbound {};

// A C++ object cast to Python by the runtime's casters, or by pybind11's own: the Python
// object and whether the root it holds is the one cast (null where the cast gave none).
py::object CastOutAnswer(const std::string& what, bool generic) {
  using Held = std::shared_ptr<CastRoot>;
  using GenericHolder = py::detail::copyable_holder_caster<CastRoot, Held, qyr_rtclass::IsRuntimeClass<CastRoot>>;
  auto held = [generic](const Held& h) {
    return py::reinterpret_steal<py::object>(generic ? GenericHolder::cast(h, py::return_value_policy::automatic, {})
                                                     : py::detail::make_caster<Held>::cast(h, py::return_value_policy::automatic, {}));
  };
  auto ref = [generic](const CastRoot* p) {
    const auto pol = py::return_value_policy::reference;
    return py::reinterpret_steal<py::object>(generic ? py::detail::type_caster_base<CastRoot>::cast(p, pol, {})
                                                     : py::detail::make_caster<CastRoot>::cast(p, pol, {}));
  };
  static CastBoth kept;  // lives as long as the module: cast by reference
  Held h;
  py::object o;
  const CastRoot* want = nullptr;
  if (what == "both" || what == "left" || what == "hidden" || what == "root") {
    h = what == "both" ? Held(std::make_shared<CastBoth>())
        : what == "left" ? Held(std::make_shared<CastLeft>())
        : what == "hidden" ? Held(std::make_shared<CastHidden>()) : std::make_shared<CastRoot>();
    want = h.get();
    o = held(h);
  } else if (what == "twice") {
    h = std::make_shared<CastBoth>();
    py::object first = held(h);
    o = held(h);
    if (!o.is(first)) return py::str("another object");
    want = h.get();
  } else if (what == "ref") {
    want = &kept;
    o = ref(want);
  } else if (what == "null") {
    o = held(Held());
  } else if (what == "null-ref") {
    o = ref(nullptr);
  } else if (what == "unbound") {
    static CastUnbound u;
    PyObject* r = generic ? py::detail::type_caster_base<CastUnbound>::cast(&u, py::return_value_policy::reference, {}).ptr()
                          : py::detail::make_caster<CastUnbound>::cast(&u, py::return_value_policy::reference, {}).ptr();
    if (r) return py::reinterpret_steal<py::object>(r);
    throw py::error_already_set();
  }
  if (!o) throw py::error_already_set();
  if (o.is_none()) return py::make_tuple(o, true);
  py::detail::type_caster_base<CastRoot> back;
  const bool same = back.load(o, false) && static_cast<const CastRoot*>(back.value) == want;
  return py::make_tuple(o, same);
}

// The C++ object that the runtime's caster (or pybind11's own) finds for `obj`: its address
// and mark, with the holder's owner where `held`; None when the cast fails.
template <class C>
py::object CastAnswer(py::handle obj, bool convert, bool held) {
  C c;
  if (!c.load(obj, convert)) return py::none();
  CastRoot* p;
  if constexpr (std::is_same_v<C, py::detail::type_caster<CastRoot>> ||
                std::is_same_v<C, py::detail::type_caster_base<CastRoot>>) {
    p = static_cast<CastRoot*>(c.value);
    if (held) return py::none();
  } else {
    const std::shared_ptr<CastRoot>& h = static_cast<std::shared_ptr<CastRoot>&>(c);
    p = h.get();
    if (held) {
      // The owner of the bound base's holder: the object's own control block.
      return py::make_tuple(reinterpret_cast<uintptr_t>(p), p ? p->mark : 0, h.use_count() > 1);
    }
  }
  if (!p) return py::make_tuple(0, 0);
  return py::make_tuple(reinterpret_cast<uintptr_t>(p), p->mark);
}

// A class that shares from this, and one derived from it: the holder of each new Python
// object must share the C++ object's owner where it has one.
struct SharedSelf : std::enable_shared_from_this<SharedSelf> {
  virtual ~SharedSelf() = default;
  int64_t mark = 1;
};
struct SharedSelfKid : SharedSelf {
  SharedSelfKid() { mark = 2; }
};

// (the object's own owner is the holder's, use count seen from C++) for a Python object of
// SharedSelf.
py::tuple SharedSelfOwner(py::handle o) {
  auto h = py::cast<std::shared_ptr<SharedSelf>>(o);
  std::shared_ptr<SharedSelf> own = h->weak_from_this().lock();
  const bool same = own && !own.owner_before(h) && !h.owner_before(own);
  return py::make_tuple(same, h->mark);
}

// One set of methods bound twice: through the runtime's call path (DefFast) and through
// pybind11 alone (def), for the tests that compare the two.
struct CallPair {
  int64_t id = 0;
  std::shared_ptr<CastRoot> root = std::make_shared<CastRoot>();
  int64_t Id() const { return id; }
  void SetId(int64_t v) { id = v; }
};
struct FastPair : CallPair {};
struct PlainPair : CallPair {};

template <bool kFast, class T>
void BindCallPair(py::module_& m, const char* name) {
  py::class_<T, std::shared_ptr<T>> cls(m, name);
  cls.def(py::init([](int64_t id) {
    auto t = std::make_shared<T>();
    t->id = id;
    return t;
  }), py::arg("id") = 0);
  auto def = [&cls](const char* n, auto f, auto... extra) {
    if constexpr (kFast)
      pyx::DefFast(cls, n, f, extra...);
    else
      cls.def(n, f, extra...);
  };
  def("add", [](const T& t, int64_t a, int b) { return t.id + a + b; }, py::arg("a"), py::arg("b"));
  def("scaled", [](T& t, double x) { return static_cast<double>(t.id) * x; });
  def("label", [](const T&, const std::string& s) { return "<" + s + ">"; }, "Wraps a text in angle brackets.");
  def("flag", [](const T&, bool b) { return !b; });
  def("pick", [](const T&, py::object o, py::object k) { return k.is_none() ? o : k; }, py::arg("o"),
      py::arg("k") = py::none());
  def("strict", [](const T&, py::object o) { return o; }, py::arg("o").none(false));
  // Defaults: a typed one, one that loads only with a conversion, one refused as None.
  def("span", [](const T& t, int64_t a, int b, double x, py::object k) { return py::make_tuple(t.id + a + b, x, k); },
      py::arg("a"), py::arg("b") = 2, py::arg("x") = 3, py::arg("k") = py::str("k"));
  def("needs", [](const T&, py::object a, py::object b) { return py::make_tuple(a, b); }, py::arg("a"),
      py::arg("b").none(false) = py::none());
  // A keyword-only parameter after the positional ones.
  def("tail", [](const T& t, int64_t a, py::object w) { return py::make_tuple(t.id + a, w); }, py::arg("a"),
      py::kw_only(), py::arg("w") = py::none());
  def("same", [](const T& t, const T& other) { return t.id == other.id; });
  def("held", [](const T& t, std::shared_ptr<T> other) { return other && other.get() == &t; });
  def("root", [](const T& t) { return t.root; });
  def("bad_text", [](const T&) { return std::string("\xff"); });
  def("nothing", [](T& t, int64_t v) { t.id = v; });
  def("fail", [](const T&, int kind) -> py::object {
    switch (kind) {
      case 1: throw py::value_error("bad kind");
      case 2: throw std::runtime_error("boom");
      case 3: PyErr_SetString(PyExc_KeyError, "k"); throw py::error_already_set();
      case 4: {
        CastRoot& r = py::cast<CastRoot&>(py::none());  // a reference_cast_error
        return py::int_(r.mark);
      }
      default: return py::none();
    }
  }, py::arg("kind") = 4);
  // Packs after the positional parameters (a reference_cast_error at x == 4).
  def("spread", [](const T& t, py::args a, py::kwargs k) { return py::make_tuple(t.id, a, k); });
  def("lead", [](const T& t, int64_t x, py::args a, py::kwargs k) -> py::object {
    if (x == 4) return py::int_(py::cast<CastRoot&>(py::none()).mark);
    return py::make_tuple(t.id + x, a, k);
  }, py::arg("x"));
  def("Id", &T::Id);
  def("SetId", &T::SetId);
  if constexpr (kFast)
    pyx::DefReadOnly(cls, "ident", &T::Id);
  else
    cls.def_property_readonly("ident", &T::Id);
  // A getter of the member function, and one that only captures it.
  cls.def_property_readonly("ident2", &T::Id);
  cls.def_property_readonly("negident", [get = &T::Id](const T& t) { return -(t.*get)(); });
  if constexpr (kFast) pyx::FastGetters(cls, &T::Id);
  // One lambda type, two properties of their own captures.
  for (const char* tag : {"a", "b"}) {
    auto get = [tag = std::string(tag)](const T& t) { return tag + std::to_string(t.id); };
    const std::string name = std::string("tagged_") + tag;
    cls.def_property_readonly(name.c_str(), get);
    if constexpr (kFast) pyx::FastProperty(cls, name.c_str(), get);
  }
}

// Answers kept per class (and a second part, a number given): the probe's own.
pyx::ClassMemo<int64_t>& ProbeClassMemo() {
  static auto* m = new pyx::ClassMemo<int64_t>("the probe's class memo");
  return *m;
}
const void* ProbePart(uintptr_t part_) { return reinterpret_cast<const void*>(part_); }

// A bound class whose member the runtime asks for a Python override (as a trampoline does).
struct HookProbe {
  std::string Hook() const { return "cpp"; }
};

// A memo under the longer key: the run, the counts given, the objects given by identity.
using ProbeKey = pyx::BasicMemoKey<10, 3>;
pyx::Memo<int64_t, ProbeKey>& ProbeMemo() {
  static pyx::Memo<int64_t, ProbeKey>* m = new pyx::Memo<int64_t, ProbeKey>("the probe's memo");
  return *m;
}
ProbeKey ProbeKeyOf(const std::vector<uint64_t>& counts_, const py::list& held_) {
  ProbeKey k = ProbeKey::Now();
  for (uint64_t c : counts_) k.Count(c);
  for (py::handle o : held_) k.Held(o.ptr());
  return k;
}

// The test mutants named by QYR_MEMO_MUTANT=<name>[,<name>] as this module loads: the
// counts and checks of the kept answers that the runtime then leaves out.
const std::string& MutantNames() {
  static const std::string* names = [] {
    const char* v = std::getenv("QYR_MEMO_MUTANT");
    return new std::string(v && *v ? "," + std::string(v) + "," : std::string());
  }();
  return *names;
}
bool MutantLeavesOut(const char* name_) {
  return MutantNames().find("," + std::string(name_) + ",") != std::string::npos;
}
}  // namespace

// The store's own history write, called as the store calls it or without its lock; answers
// whether an entry left the history for it (dropped after the lock).
struct _JournalHubStoreDouble {
  static bool Keep(_JournalHubStore& store_, py::handle entry_, bool withLock_) {
    pyx::AnyThreadRef dropped;
    {
      std::unique_lock<pyx::CheckedMutex> g(store_.dm_, std::defer_lock);
      if (withLock_) g.lock();
      if (!store_.al_) return false;
      dropped = store_.KeepInHistory(entry_);
    }
    return !dropped.empty();
  }
};
}  // namespace qyr

PYBIND11_MODULE(_pyxprobe, m) {
  const std::string modName = m.attr("__name__").cast<std::string>();
  pyx::ImportRuntime({"fwssys.fwcore.types.sharedkindsplus"});
  if (!MutantNames().empty()) pyx::memo::gLeavesOut.store(&MutantLeavesOut, std::memory_order_relaxed);

  // ---- a memo under a longer key with held parts ---------------------------------------
  m.def("MemoKeep", [](const std::vector<uint64_t>& counts_, const py::list& held_, int64_t v_) {
    ProbeMemo().Keep(ProbeKeyOf(counts_, held_), v_);
  });
  // `fresh_`: the answer asked afresh, for verify mode.
  m.def("MemoFind", [](const std::vector<uint64_t>& counts_, const py::list& held_, int64_t fresh_) -> py::object {
    const int64_t* v = ProbeMemo().Find(ProbeKeyOf(counts_, held_), [fresh_] { return fresh_; });
    return v ? py::object(py::int_(*v)) : py::object(py::none());
  });
  m.def("MemoDrop", [] { ProbeMemo().Drop(); });
  // The same per class: kept for the class now, found while it stands (`fresh_` for verify
  // mode), and the number of classes it still keeps entries of.
  m.def("ClassMemoKeep", [](py::handle cls_, uintptr_t part_, int64_t v_) {
    auto* t = reinterpret_cast<PyTypeObject*>(cls_.ptr());
    static const pyx::Name kInit{"__init__"};
    (void)_PyType_Lookup(t, kInit.get());  // a look-up, as the answer's own, gives the class a tag
    ProbeClassMemo().Keep(t, ProbePart(part_), v_);
  });
  m.def("ClassMemoFind", [](py::handle cls_, uintptr_t part_, int64_t fresh_) -> py::object {
    const int64_t* v =
        ProbeClassMemo().Find(reinterpret_cast<PyTypeObject*>(cls_.ptr()), ProbePart(part_), [fresh_] { return fresh_; });
    return v ? py::object(py::int_(*v)) : py::object(py::none());
  });
  m.def("ClassMemoSize", [] { return ProbeClassMemo().size(); });

  // ---- enum maker and caster -----------------------------------------------------------
  m.def("MakeEnum",
        [modName](py::object base, const std::string& name, py::list members, bool unique, const std::string& qualname,
                  py::dict extra) {
          pyx::EnumMembers mm;
          for (auto item : members) {
            py::tuple t = py::reinterpret_borrow<py::tuple>(item);
            mm.emplace_back(t[0].cast<std::string>(), py::reinterpret_borrow<py::object>(t[1]));
          }
          return pyx::MakeEnum(base, name, modName, mm, unique, qualname, extra);
        },
        py::arg("base"), py::arg("name"), py::arg("members"), py::arg("unique") = false, py::arg("qualname") = "",
        py::arg("extra") = py::dict());
  m.def("MakeEnumSequence",
        [modName](py::object base, const std::string& name, std::vector<std::string> names, int first) {
          return pyx::MakeEnumSequence(base, name, modName, names, first);
        });
  {
    py::object cls = pyx::MakeEnum(py::module_::import("enum").attr("IntFlag"), "Colour", modName,
                                   {{"eRed", py::int_(1)}, {"eGreen", py::int_(2)}, {"eBlue", py::int_(4)}}, true);
    pyx::RegisterEnum<Colour>(cls);
    m.attr("Colour") = cls;
  }
  // The call guard's walk: a function made now (not yet guarded), the walk, the guard's test.
  m.def("UnguardedFunction", [] { return py::cpp_function([](int v_) { return v_ + 1; }); });
  m.def("GuardCalls", [](py::handle scope_) { pyx::GuardCalls(scope_); });
  m.def("IsGuarded", [](py::handle f_) { return pyx::detail::IsGuarded(f_); });
  // A look-up by texts whose storage the next call may reuse for another text.
  m.def("ImportAttrOf", [](const std::string& mod_, const std::string& attr_) {
    return pyx::ImportAttr(mod_.c_str(), attr_.c_str());
  });
  m.def("HasFastEntry", [](py::handle f_) { return pyx::detail::HasFastEntry(f_); });
  py::class_<SharedSelf, std::shared_ptr<SharedSelf>>(m, "SharedSelf").def(py::init<>());
  py::class_<SharedSelfKid, SharedSelf, std::shared_ptr<SharedSelfKid>>(m, "SharedSelfKid").def(py::init<>());
  m.def("SharedSelfOwner", &SharedSelfOwner);
  // A C++ object made and owned in C++, cast to Python as `how` ("holder", "reference" to the
  // owned object): (the Python object's holder shares the owner, mark, the same object again).
  m.def("SharedSelfFromCpp", [](const std::string& how, bool kid) {
    static std::vector<std::shared_ptr<SharedSelf>> owners;  // the module's: outlives the casts
    owners.push_back(kid ? std::make_shared<SharedSelfKid>() : std::make_shared<SharedSelf>());
    std::shared_ptr<SharedSelf> h = owners.back();
    py::object o = how == "holder" ? py::cast(h) : py::cast(h.get(), py::return_value_policy::reference);
    auto back = py::cast<std::shared_ptr<SharedSelf>>(o);
    const bool same = back && !back.owner_before(h) && !h.owner_before(back) && back.get() == h.get();
    py::object again = how == "holder" ? py::cast(h) : py::cast(h.get(), py::return_value_policy::reference);
    return py::make_tuple(same, py::cast<SharedSelf&>(o).mark, again.is(o), py::str(Py_TYPE(o.ptr())->tp_name));
  });
  m.def("SharedSelfInitKept", [] {
    return pyx::detail::InfoOf<SharedSelf>()->init_instance == &pyx::detail::InitInstanceOf<SharedSelf> &&
           pyx::detail::InfoOf<SharedSelfKid>()->init_instance == &pyx::detail::InitInstanceOf<SharedSelfKid>;
  });
  m.def("AddOverloadedProbe", [](py::handle cls_) {
    pyx::DefMethod(cls_, "twice", [](py::handle, int64_t v) { return v * 2; });
    pyx::DefMethod(cls_, "twice", [](py::handle, const std::string& s) { return s + s; });
  });
  BindCallPair<true, FastPair>(m, "FastPair");
  BindCallPair<false, PlainPair>(m, "PlainPair");
  m.def("EchoColour", [](Colour c) { return c; });
  m.def("ColourValue", [](Colour c) { return static_cast<int32_t>(c); });
  m.def("ColourOf", [](int32_t v) { return static_cast<Colour>(v); });
  m.def("EchoExecCmd", [](_EExecutionCmdID c) { return c; });
  m.def("NextExecCmd", [](_EExecutionCmdID c) {
    return c == _EExecutionCmdID::eContinueOrOK ? _EExecutionCmdID::eAbortOrFailed
                                                : static_cast<_EExecutionCmdID>(static_cast<int32_t>(c) + 1);
  });
  m.def("EchoSubSysID", [](_ESubSysID s) { return s; });
  m.def("IsIntEnumMember", [](py::object o) { return pyx::IsIntEnumMember(o); });
  m.def("IsIntFlagMember", [](py::object o) { return pyx::IsIntFlagMember(o); });
  // A look-up by name in one variant: `obj_` None with `null_` is asked as a null handle;
  // the name given as a text, as a name object, or (for "probe_attr" only) as a made name.
  m.def("AttrVariant", [](py::object obj_, bool null_, const std::string& name_, const std::string& how_,
                          const std::string& variant_, py::object default_) -> py::object {
    py::handle o = null_ ? py::handle() : py::handle(obj_);
    py::str asObject(name_);
    const bool made = how_ == "made";
    if (made && name_ != "probe_attr") throw std::invalid_argument("a made name is probe_attr");
    auto box = [](auto v_) -> py::object {
      if constexpr (std::is_same_v<decltype(v_), bool>) return py::bool_(v_);
      else return v_;
    };
    auto ask = [&](auto... variant) -> py::object {
      if (made) return box(pyx::Attr(o, "probe_attr"_n, variant...));
      if (how_ == "object") return box(pyx::Attr(o, asObject, variant...));
      return box(pyx::Attr(o, name_.c_str(), variant...));
    };
    if (variant_.empty()) return ask();
    if (variant_ == "orNone") return ask(pyx::orNone);
    if (variant_ == "noneIfMissing") return ask(pyx::noneIfMissing);
    if (variant_ == "orValue") return ask(pyx::orValue(default_));
    if (variant_ == "truth") return ask(pyx::truth);
    if (variant_ == "truthIfGiven") return ask(pyx::truthIfGiven);
    if (variant_ == "truthIfAny") return ask(pyx::truthIfAny);
    throw std::invalid_argument(variant_);
  });
  // The instance test, quiet or raising; `cls_` None with `null_` is a null class.
  m.def("InstanceVariant", [](py::object obj_, py::object cls_, bool null_, bool raising_) {
    py::handle c = null_ ? py::handle() : py::handle(cls_);
    return raising_ ? pyx::IsInstance(obj_, c, pyx::raising) : pyx::IsInstance(obj_, c);
  });
  m.def("IsInstanceOfImpl", [](py::object obj_, bool raising_) {
    return raising_ ? pyx::IsInstance<Impl>(obj_, pyx::raising) : pyx::IsInstance<Impl>(obj_);
  });

  // ---- host-derived class maker --------------------------------------------------------
  py::class_<Impl, std::shared_ptr<Impl>>(m, "_Impl")
      .def(py::init<>())
      .def_readwrite("value", &Impl::value)
      .def(py::pickle([](const Impl& i) { return py::make_tuple(i.value); },
                      [](py::tuple t) {
                        auto i = std::make_shared<Impl>();
                        i->value = t[0].cast<int64_t>();
                        return i;
                      }));
  m.def("MakeProbeError", [modName](py::object base) {
    py::object cls = pyx::MakeClass("ProbeError", py::make_tuple(base), modName, py::dict(), "", /*withImpl=*/true);
    pyx::DefMethod(cls, "Require", [](py::handle self) { return pyx::RequireImpl<Impl>(self)->value; });
    pyx::DefMethod(cls, "Twice", [](py::handle, int64_t x) { return 2 * x; }, py::arg("x"));
    pyx::DefMethod(cls, "Bump", [](py::handle self) {
      auto impl = pyx::GetImpl<Impl>(self);
      if (!impl) return int64_t(-1);
      return ++impl->value;
    });
    pyx::DefProperty(cls, "implValue", [](py::handle self) -> py::object {
      auto impl = pyx::GetImpl<Impl>(self);
      return impl ? py::object(py::int_(impl->value)) : py::object(py::none());
    });
    pyx::DefProperty(
        cls, "settable", [](py::handle self) { return py::object(py::getattr(self, "_settable", py::none())); },
        [](py::handle self, py::object v) { py::setattr(self, "_settable", v); });
    pyx::DefStatic(cls, "Version", [] { return 7; });
    pyx::DefClassMethod(cls, "Create", [](py::object cls_, int64_t v) {
      py::object inst = cls_("made");
      auto impl = std::make_shared<Impl>();
      impl->value = v;
      pyx::SetImpl(inst, py::cast(impl));
      return inst;
    });
    return cls;
  });

  // A C++-made subclass that overrides a C++ method and has a C++ constructor.
  m.def("MakeProbeSubError", [modName](py::object base) {
    py::object cls = pyx::MakeClass("ProbeSubError", py::make_tuple(base), modName);
    pyx::DefMethod(cls, "__init__", [](py::handle self, py::object tag) {
      py::setattr(self, "args", py::make_tuple(tag));
      py::setattr(self, "tag", tag);
    });
    pyx::DefMethod(cls, "Twice", [](py::handle, int64_t x) { return 3 * x; }, py::arg("x"));
    return cls;
  });

  // ---- GIL-aware waiting ---------------------------------------------------------------
  py::class_<Gate, std::shared_ptr<Gate>>(m, "Gate")
      .def(py::init<>())
      .def("Wait",
           [](Gate& g, double seconds) {
             auto lk = pyx::UniqueLockNoGil(g.m);
             GateWaiter w(g);
             auto deadline = std::chrono::steady_clock::now() +
                             std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(seconds));
             return pyx::WaitUntilNoGil(g.cv, lk, deadline, [&] { return g.open; });
           })
      .def("WaitForever",
           [](Gate& g) {
             auto lk = pyx::UniqueLockNoGil(g.m);
             GateWaiter w(g);
             pyx::WaitNoGil(g.cv, lk, [&] { return g.open; });
             return true;
           })
      .def("Open",
           [](Gate& g) {
             {
               // A raw short section taken while the caller holds the GIL.
               std::lock_guard<std::mutex> lg(g.m);
               g.open = true;
             }
             g.cv.notify_all();
           })
      .def("Touch", [](Gate& g) { std::lock_guard<std::mutex> lg(g.m); return g.open; })
      .def("GiveToken",
           [](Gate& g) {
             {
               std::lock_guard<std::mutex> lg(g.m);
               ++g.tokens;
             }
             g.cv.notify_all();
           })
      .def("TakeToken", [](Gate& g, double seconds) {
        auto lk = pyx::UniqueLockNoGil(g.m);
        GateWaiter w(g);
        auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(seconds));
        if (!pyx::WaitUntilNoGil(g.cv, lk, deadline, [&] { return g.tokens > 0; })) return false;
        --g.tokens;
        return true;
      });
  m.def("IsInstance", [](py::object o, py::object c) { return pyx::IsInstance(o, c); });
  m.def("Truth", [](py::object o) { return pyx::Truth(o); });
  // Looks each name up (or sets it to `value`) from one and the same buffer, as a caller
  // whose name lives in a passing string does: the answers follow the text, not the address.
  m.def("AttrsFromOneBuffer", [](py::object o, const std::vector<std::string>& names, py::object value) {
    char buf[128];
    py::list out;
    for (const std::string& n : names) {
      if (n.size() >= sizeof(buf)) throw py::value_error("name too long");
      std::memcpy(buf, n.c_str(), n.size() + 1);
      if (!value.is_none()) {
        pyx::SetAttr(o, buf, value);
        continue;
      }
      out.append(pyx::Attr(o, buf, pyx::truthIfAny) ? pyx::Attr(o, buf) : pyx::Attr(o, buf, pyx::orValue(py::str("<missing>"))));
    }
    return out;
  });
  m.def("QuietlyRaise", [](py::object f) {
    bool ran = false;
    pyx::Quietly([&] { ran = true; f(); });
    return ran;
  });
  py::class_<Latch, std::shared_ptr<Latch>>(m, "Latch")
      .def(py::init<bool>(), py::arg("whole") = true)
      .def("Acquire", [](Latch& l) { pyx::LockNoGil(l.m); })
      .def("Release", [](Latch& l) { l.m.unlock(); })
      .def("AcquireRelease", [](Latch& l) {
        ++l.waiting;
        pyx::LockNoGil(l.m);
        --l.waiting;
        l.m.unlock();
      });
  // Takes the latch on a native thread (which never needs the GIL) and holds it for
  // `seconds`; returns once it is taken.
  m.def("HoldLatchOnNativeThread", [](std::shared_ptr<Latch> l, double seconds) {
    auto taken = std::make_shared<Gate>();
    std::thread([l, taken, seconds] {
      std::lock_guard<std::mutex> g(l->m);
      {
        std::lock_guard<std::mutex> lg(taken->m);
        taken->open = true;
      }
      taken->cv.notify_all();
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }).detach();
    auto lk = pyx::UniqueLockNoGil(taken->m);
    pyx::WaitNoGil(taken->cv, lk, [&] { return taken->open; });
  });
  // The one wait idiom; a span in seconds, a negative span waits without a bound.
  py::class_<ProbeEvent, std::shared_ptr<ProbeEvent>>(m, "Event")
      .def(py::init<>())
      .def("Set", [](ProbeEvent& e) { return e.Set(); })
      .def("Clear", [](ProbeEvent& e) { return e.Clear(); })
      .def("IsSet", [](ProbeEvent& e) { return e.IsSet(); })
      .def("Waiters", [](ProbeEvent& e) { return e.Waiters(); })
      .def(
          "Wait",
          [](ProbeEvent& e, double seconds, bool consume, int64_t spinUS) {
            const auto span = seconds < 0 ? std::chrono::nanoseconds::max()
                                          : std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                std::chrono::duration<double>(seconds));
            if (spinUS > 0) return e.Wait(span, consume, std::chrono::microseconds(spinUS));
            return e.Wait(span, consume);
          },
          py::arg("seconds"), py::arg("consume") = false, py::arg("spinUS") = 0)
      // Sets the event from a native thread (no GIL) after `seconds`.
      .def("SetLaterOnNativeThread", [](std::shared_ptr<ProbeEvent> e, double seconds) {
        std::thread([e, seconds] {
          std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
          e->Set();
        }).detach();
      });
  // The wake-ups of the main thread's parks so far.
  m.def("MainParkWakes", &pyx::MainParkWakes);
  m.def("SleepNoGil", [](double seconds) {
    pyx::SleepNoGil(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
  });
  // Runs `init` as a module's initialisation runs (pyx::RunModuleInit) on the calling thread.
  m.def("RunAsModuleInit", [](py::object init) {
    static py::handle pending;  // the init under way; one at a time
    pending = init;
    PyObject* r = pyx::RunModuleInit([]() -> PyObject* {
      PyObject* out = PyObject_CallNoArgs(pending.ptr());
      return out;
    });
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
  });
  m.def("InitsAtExitWaiters", &pyx::detail::InitsAtExitWaiters);
  m.def("HoldsGil", &pyx::HoldsGil);
  m.def("HoldsGilWithoutGil", [] {
    pyx::GilRelease r;
    return pyx::HoldsGil();
  });

  // ---- references dropped on a thread without the GIL ----------------------------------
  // Drops the reference with the GIL given up by hand, so that it stays queued.
  m.def("QueueDrop", [](py::object obj) {
    PyObject* o = obj.release().ptr();
    PyThreadState* st = PyEval_SaveThread();
    pyx::DecRefAnyThread(o);
    PyEval_RestoreThread(st);
  });
  // One reference of each object dropped on one of `threads_` native threads (no thread
  // state, no GIL), all started together: their drops queue at the same time.
  m.def("DropOnNativeThreads", [](py::list objs_, int threads_) {
    if (threads_ < 1) throw py::value_error("at least one thread");
    std::vector<std::vector<PyObject*>> parts(static_cast<size_t>(threads_));
    for (size_t i = 0; i < objs_.size(); ++i) parts[i % parts.size()].push_back(Py_NewRef(PyList_GET_ITEM(objs_.ptr(), static_cast<Py_ssize_t>(i))));
    std::atomic<int> ready{0};
    std::vector<std::thread> ts;
    for (auto& part : parts)
      ts.emplace_back([&part, &ready, threads_] {
        ready.fetch_add(1);
        while (ready.load() < threads_) std::this_thread::yield();
        for (PyObject* o : part) pyx::DecRefAnyThread(o);
      });
    pyx::GilRelease rel;
    for (auto& t : ts) t.join();
  });
  m.def("DropOnNativeThread", [](py::object obj) {
    auto ref = std::make_unique<pyx::AnyThreadRef>(std::move(obj));
    std::thread t([r = std::move(ref)]() mutable { r.reset(); });
    pyx::GilRelease rel;
    t.join();
  });

  // ---- texts ---------------------------------------------------------------------------
  m.def("FormatPos", [](const std::string& fmt, std::vector<std::string> args) { return pyx::FormatPos(fmt, args); });

  // ---- runtime objects held by C++ -----------------------------------------------------
  py::class_<Holder, std::shared_ptr<Holder>>(m, "Holder")
      .def(py::init<>())
      .def("Hold", [](Holder& h, py::object o) { h.held = HoldWithPython<_AbsSlotsObject>(o); })
      .def("HoldPlain", [](Holder& h, std::shared_ptr<_AbsSlotsObject> o) { h.held = std::move(o); })
      .def("CleanUpHeld", [](Holder& h) { h.held->CleanUp(); })
      .def("ToStringHeld", [](Holder& h) { return h.held->ToString(); })
      .def("Drop", [](Holder& h) { h.held.reset(); });
  pyx::ImportRuntime({"fwssys.fwcore.ipc.ipcp.streamport"});
  py::class_<PortHolder, std::shared_ptr<PortHolder>>(m, "PortHolder")
      .def(py::init<>())
      .def("Hold", [](PortHolder& h, std::shared_ptr<_StreamPort> p) { h.held = std::move(p); })
      .def("DropOnNativeThread", [](PortHolder& h) {
        std::thread t([p = std::move(h.held)]() mutable { p.reset(); });
        pyx::GilRelease rel;
        t.join();
      });

  // ---- a lock scope of C++ callers -------------------------------------------------------
  // Runs fn() inside the scope of a take of `res` (a runtime lock; its module is imported first).
  // The arguments are borrowed, as the shipped bindings take them: a thread that the host
  // ends inside a wait below leaves nothing of Python to drop without the GIL.
  m.def("InLockScope", [](py::handle res, py::handle fn) {
    auto r = res.cast<std::shared_ptr<_LockKitBase>>();
    if (!r) throw py::type_error("InLockScope() needs a runtime lock");
    _LockKitHold scope(r);
    fn();
    return scope.owns();
  });

  // ---- scopes whose end calls Python ----------------------------------------------------
  // Runs body() while `lock` is held by a pyx::HostLockScope; with `giveEarly` the scope gives
  // it back by hand after the body. Answers whether the scope held it.
  m.def(
      "InHostLockScope",
      [](py::object lock, py::object body, bool giveEarly) {
        pyx::HostLockScope scope(std::move(lock));
        const bool held = scope.owns();
        body();
        if (giveEarly) scope.Give();
        return held;
      },
      py::arg("lock"), py::arg("body"), py::arg("giveEarly") = false);
  // Runs body() in a scope whose end calls give() through pyx::GiveAtScopeEnd.
  m.def("GiveAtScopeEnd", [](py::object give, py::object body) {
    struct Scope {
      py::object give;
      ~Scope() {
        pyx::GiveAtScopeEnd("while probing a scope's end", give, [this] { pyx::ExitSafeCallArgs(give, py::tuple()); });
      }
    } scope{std::move(give)};
    body();
  });

  // ---- waiters and C++ callers of the locks --------------------------------------------
  // Threads parked in a wait of a runtime lock, of a primitive (`_PySemaphore`, ...), of an
  // atomic integer's lock, of a stream port or of a private lock field, so that a test can
  // wait for a waiter to be in place.
  m.def("Waiters", [](py::handle obj) -> int64_t {
    py::detail::make_caster<std::shared_ptr<_LockKitBase>> res;
    if (res.load(obj, false)) {
      auto c = py::detail::cast_op<std::shared_ptr<_LockKitBase>>(res)->_resLock();
      return c ? c->_NumWaiters() : 0;
    }
    py::detail::make_caster<std::shared_ptr<ProbeEvent>> ev;
    if (ev.load(obj, false)) return py::detail::cast_op<std::shared_ptr<ProbeEvent>>(ev)->Waiters();
    py::detail::make_caster<std::shared_ptr<_LkSemCore>> sem;
    if (sem.load(obj, false)) return py::detail::cast_op<std::shared_ptr<_LkSemCore>>(sem)->_NumWaiters();
    py::detail::make_caster<std::shared_ptr<_LkRLockCore>> rl;
    if (rl.load(obj, false)) return py::detail::cast_op<std::shared_ptr<_LkRLockCore>>(rl)->_NumWaiters();
    py::detail::make_caster<std::shared_ptr<_AtomicInteger>> ai;
    if (ai.load(obj, false)) return py::detail::cast_op<std::shared_ptr<_AtomicInteger>>(ai)->Lock().NumWaiters();
    py::detail::make_caster<std::shared_ptr<_StreamPort>> port;
    if (port.load(obj, false)) return py::detail::cast_op<std::shared_ptr<_StreamPort>>(port)->_NumWaiters();
    py::detail::make_caster<std::shared_ptr<_JournalHubStore>> store;
    if (store.load(obj, false)) return py::detail::cast_op<std::shared_ptr<_JournalHubStore>>(store)->ApiLockWaiters();
    py::detail::make_caster<_LockView> view;
    if (view.load(obj, false)) return py::detail::cast_op<_LockView&>(view).lock->NumWaiters();
    py::detail::make_caster<std::shared_ptr<Gate>> gate;
    if (gate.load(obj, false)) {
      Gate& g = *py::detail::cast_op<std::shared_ptr<Gate>>(gate);
      auto lk = pyx::UniqueLockNoGil(g.m);
      return g.waiters;
    }
    py::detail::make_caster<std::shared_ptr<Latch>> latch;
    if (latch.load(obj, false)) return py::detail::cast_op<std::shared_ptr<Latch>>(latch)->waiting.load();
    py::detail::make_caster<std::shared_ptr<_AbsCoreJob>> task;
    if (task.load(obj, false)) return py::detail::cast_op<std::shared_ptr<_AbsCoreJob>>(task)->JoinWaiters();
    throw py::type_error(
        "Waiters: a runtime lock, a primitive, an atomic integer, a stream port, a log manager store, a lock "
        "field, a gate, a latch or a framework task (its joins) expected");
  });
  // The public operations of a resource as C++ code calls them ("Take", "TakeWait" with
  // `sec` seconds or none for no limit, "TakeNowait", "Give"), with the GIL or without it.
  m.def(
      "CxxLockKit",
      [](std::shared_ptr<_LockKitBase> res, const std::string& op, py::handle sec, bool nogil) {
        const _LkCore::Span span = sec.is_none() ? _LockKitBase::kInfinite : _LkSecondsToSpan(sec.cast<double>());
        auto run = [&] {
          if (op == "Take") return res->Take();
          if (op == "TakeNowait") return res->TakeNowait();
          if (op == "Give") return res->Give();
          if (op == "TakeWait") return res->TakeWait(span);
          throw std::invalid_argument("CxxLockKit: unknown operation " + op);
        };
        if (!nogil) return run();
        pyx::GilRelease r;
        return run();
      },
      py::arg("res"), py::arg("op"), py::arg("sec") = py::none(), py::arg("nogil") = false);
  py::class_<CastRoot, std::shared_ptr<CastRoot>>(m, "CastRoot").def(py::init<>());
  py::class_<CastSide, std::shared_ptr<CastSide>>(m, "CastSide").def(py::init<>());
  py::class_<CastLeft, CastRoot, std::shared_ptr<CastLeft>>(m, "CastLeft").def(py::init<>());
  py::class_<CastBoth, CastSide, CastLeft, std::shared_ptr<CastBoth>>(m, "CastBoth").def(py::init<>());
  // A bound argument of the root's type: pybind11's dispatcher with the runtime's caster.
  m.def("CastMark", [](CastRoot& r) { return r.mark; });
  m.def("CastHeldMark", [](std::shared_ptr<CastRoot> r) { return r ? r->mark : 0; });
  // (address, mark) of the root the runtime's caster finds, and pybind11's generic caster.
  m.def("CastRootOf", [](py::handle o, bool convert) {
    return CastAnswer<py::detail::type_caster<CastRoot>>(o, convert, false);
  }, py::arg("obj"), py::arg("convert") = false);
  m.def("GenericRootOf", [](py::handle o, bool convert) {
    return CastAnswer<py::detail::type_caster_base<CastRoot>>(o, convert, false);
  }, py::arg("obj"), py::arg("convert") = false);
  // The same through the holder casters: (address, mark, shares the object's owner).
  m.def("CastHeldOf", [](py::handle o) {
    return CastAnswer<py::detail::copyable_holder_caster<CastRoot, std::shared_ptr<CastRoot>>>(o, false, true);
  });
  m.def("CastOut", &CastOutAnswer, py::arg("what"), py::arg("generic") = false);
  m.def("CastLive", [] { return CastRoot::live; });
  // The addresses under which the registry of live bound objects holds `obj`.
  m.def("RegisteredAt", [](py::handle obj) {
    py::list at;
    for (const auto& [ptr, inst] : py::detail::get_internals().registered_instances)
      if (reinterpret_cast<PyObject*>(inst) == obj.ptr()) at.append(reinterpret_cast<uintptr_t>(ptr));
    return at;
  });
  // Whether the registry holds any object under one of the addresses.
  m.def("RegistryHas", [](const std::vector<uintptr_t>& at) {
    const auto& reg = py::detail::get_internals().registered_instances;
    for (uintptr_t a : at)
      if (reg.count(reinterpret_cast<const void*>(a))) return true;
    return false;
  });
  m.def("GenericHeldOf", [](py::handle o) {
    using G = py::detail::copyable_holder_caster<CastRoot, std::shared_ptr<CastRoot>,
                                                 qyr_rtclass::IsRuntimeClass<CastRoot>>;
    return CastAnswer<G>(o, false, true);
  });
  // Text look-ups of C++ code without the GIL, `n` times.
  m.def("LookUpTextsNoGil", [](int n) {
    pyx::GilRelease nogil;
    for (int i = 0; i < n; ++i) _CoreWordingVault::GetText(static_cast<_ECoreWordingKey>(i % 50));
  });
  // The host thread starts now waiting for their new thread's start event.
  m.def("StartWaiters", [] { return jobkit_detail::StartWaiters(); });

  // ---- the override rule -----------------------------------------------------------------
  py::class_<HopProbe, std::shared_ptr<HopProbe>>(m, "HopProbe").def(py::init<>()).def("Answer", &HopProbe::Answer);
  // How the runtime reaches `obj.Answer()`: (the hop's C++ object found, Exactly's found, the
  // answer: in C++ where the hop finds the object, by name otherwise).
  m.def("ReachAnswer", [](py::handle obj_) {
    static const pyx::Hop<HopProbe> hop("Answer");
    HopProbe* native = hop.Native(obj_);
    const bool exact = pyx::As<HopProbe>(obj_, pyx::exactly) != nullptr;
    py::object answer = native ? py::str(native->Answer()) : pyx::CallAttr(obj_, hop.name());
    return py::make_tuple(native != nullptr, exact, answer);
  });
  // The class facts kept of the probe's class: it keeps its bound constructor, its bound `Answer`.
  m.def("IsOwnProbeClass", [](py::handle cls_) { return pyx::IsOwnClass<HopProbe>(cls_); });
  // Whether a query would read under `lock_` without a hold (its class's own methods kept).
  m.def("ApiLockFoundFree", [](py::handle lock_) { return vitalquery::ApiLockHold::FoundFree(lock_); });
  // Whether the runtime finds a Python override of `Hook` on `obj_` (as a trampoline asks).
  py::class_<HookProbe, std::shared_ptr<HookProbe>>(m, "HookProbe").def(py::init<>()).def("Hook", &HookProbe::Hook);
  m.def("HookOverridden", [](const HookProbe& h_) { return static_cast<bool>(pyx::Override<HookProbe>(&h_, "Hook")); });
  m.def("ProbeKeepsAnswer", [] {
    static hopkit::ClassKeeps<HopProbe> keeps("Answer");
    return keeps();
  });

  // ---- the GIL check ---------------------------------------------------------------------
  m.def("GilCheckOn", &pyx::GilCheckOn);
  // The second descriptor (-1: none) of the lines of the checks that end the process;
  // answers the former one.
  m.def("FatalLinesTo", &pyx::SetFatalLineFd, py::arg("fd_"));
  // A place that relies on the GIL, reached without it.
  m.def("AssertGilWithoutGil", [] {
    pyx::GilRelease nogil;
    PYX_ASSERT_GIL();
  });

  // ---- the check of the locks of code under the GIL ----------------------------------------
  m.def("HeldCheckOn", &pyx::HeldCheckOn);
  // The log manager store's history written (an entry kept, the dropped one counted) with or
  // without the store's lock, under the GIL: what the race detector cannot tell apart.
  m.def(
      "KeepInStoreHistory",
      [](const std::shared_ptr<_JournalHubStore>& store_, py::handle entry_, bool withLock_) {
        return _JournalHubStoreDouble::Keep(*store_, entry_, withLock_);
      },
      py::arg("store_"), py::arg("entry_"), py::arg("withLock_"));
}

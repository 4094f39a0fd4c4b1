// The runtime's enumerations: classes made from C++ enumerations, members, casters.
#include "qyrbelrte/_qrte/pyx/pyx.hpp"
// The binding layer: this file makes functions or uses what only that layer defines.
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxcaught.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace qyr::pyx {

// ---- enums ----------------------------------------------------------------------------

namespace {
// The members of an enumeration, added to the class made without them as the host's
// enumeration type adds each member of a class body (`_proto_member.__set_name__`), without
// its interpreted steps per member: a class of a thousand members is made in a fraction of
// the time, and the short ones that every module load makes cost a class creation each.
// Declines (false, the class untouched) where the host would do more than that: a name that
// a base holds (a redirect), a name the host refuses or a repeated one, a tuple value (the
// host spreads it over the member's arguments).
// A flag's value of exactly one bit set (as the host's test; 0 has none).
bool SingleBit(py::handle v_) {
  if (!PyLong_Check(v_.ptr())) return false;
  py::int_ one(1);
  py::object less = py::reinterpret_steal<py::object>(PyNumber_Subtract(v_.ptr(), one.ptr()));
  if (!less) throw py::error_already_set();
  py::object rest = py::reinterpret_steal<py::object>(PyNumber_And(v_.ptr(), less.ptr()));
  if (!rest) throw py::error_already_set();
  const int zero = PyObject_Not(v_.ptr()), none = PyObject_Not(rest.ptr());
  if (zero < 0 || none < 0) throw py::error_already_set();
  return !zero && none;
}

// `flag`: the class is a flag, whose members of several bits are no canonical members
// (they stay out of `_member_names_`, as the host keeps them); their values are integers.
bool AddEnumMembers(py::handle cls, const EnumMembers& members, bool& aliases, bool flag = false) {
  aliases = false;
  if (flag)
    for (const auto& [n, v] : members)
      if (!PyLong_Check(v.ptr())) return false;
  py::tuple mro = cls.attr("__mro__");
  std::unordered_set<std::string> seen;
  for (const auto& [n, v] : members) {
    if (PyTuple_Check(v.ptr())) return false;
    if (n.empty() || n == "mro" || n.front() == '_' || !seen.insert(n).second) return false;
    py::str key(n);
    for (size_t i = 1; i < mro.size(); ++i) {
      if (PyDict_Contains(py::handle(reinterpret_cast<PyTypeObject*>(mro[i].ptr())->tp_dict).ptr(), key.ptr()) != 0)
        return false;
    }
  }
  py::object newMember = cls.attr("_new_member_");
  py::object memberType = cls.attr("_member_type_");
  if (memberType.ptr() == reinterpret_cast<PyObject*>(&PyTuple_Type)) return false;
  const bool useArgs = pyx::Truth(cls.attr("_use_args_"));
  const bool plainObject = memberType.is(py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyBaseObject_Type)));
  py::list names = cls.attr("_member_names_");
  py::dict map = cls.attr("_member_map_");
  py::dict byValue = cls.attr("_value2member_map_");
  static OnceObject valueName, nameName, objclassName, sortName, initName, hostInit;
  const auto interned = [](const char* s_) { return py::reinterpret_steal<py::object>(PyUnicode_InternFromString(s_)); };
  py::handle valueKey = valueName.Get([&] { return interned("_value_"); });
  py::handle nameKey = nameName.Get([&] { return interned("_name_"); });
  py::handle objclassKey = objclassName.Get([&] { return interned("__objclass__"); });
  py::handle sortKey = sortName.Get([&] { return interned("_sort_order_"); });
  py::handle initKey = initName.Get([&] { return interned("__init__"); });
  // The host's own member initialiser does nothing: not called for each member.
  // Made into an object inside the maker: an item of a temporary (the class's dictionary view,
  // made afresh by each read) read after the maker returned would read freed memory.
  py::handle noInit = hostInit.Get([]() -> py::object { return ImportAttr("enum", "Enum").attr("__dict__")["__init__"]; });
  const bool callInit = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(cls.ptr()), initKey.ptr()) != noInit.ptr();
  // Where no class of the member's holds one of the four attributes the host sets on it,
  // reading and setting them is the member's own dictionary: written there directly, without
  // the attribute machinery's walk of the class's bases (which the class's change at each
  // member added makes afresh every time).
  bool ownDict = true;
  for (py::handle k : {valueKey, nameKey, objclassKey, sortKey})
    if (_PyType_Lookup(reinterpret_cast<PyTypeObject*>(cls.ptr()), k.ptr())) ownDict = false;
  py::object memberDict;  // the current member's dictionary when `ownDict`
  const auto set = [&](py::handle obj_, py::handle key_, py::handle v_) {
    if (memberDict) {
      if (PyDict_SetItem(memberDict.ptr(), key_.ptr(), v_.ptr()) < 0) throw py::error_already_set();
    } else if (PyObject_SetAttr(obj_.ptr(), key_.ptr(), v_.ptr()) < 0) {
      throw py::error_already_set();
    }
  };
  PyObject* const typeDict = reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict;
  for (const auto& [n, v] : members) {
    PyObject* keyText = PyUnicode_FromStringAndSize(n.data(), static_cast<Py_ssize_t>(n.size()));
    if (!keyText) throw py::error_already_set();
    PyUnicode_InternInPlace(&keyText);  // as the class's own attribute names are
    py::str key = py::reinterpret_steal<py::str>(keyText);
    py::object m = useArgs ? ExitSafeCall(newMember, cls, v) : ExitSafeCall(newMember, cls);
    memberDict = py::object();
    if (ownDict) {
      PyObject* d = PyObject_GenericGetDict(m.ptr(), nullptr);
      if (d)
        memberDict = py::reinterpret_steal<py::object>(d);
      else
        PyErr_Clear();  // no dictionary of its own: the attribute machinery decides
    }
    // A fresh member rarely has a value: the look-up that misses sets no error to format.
    PyObject* own = nullptr;
    if (memberDict) {
      own = PyDict_GetItemWithError(memberDict.ptr(), valueKey.ptr());
      if (!own && PyErr_Occurred()) throw py::error_already_set();
      Py_XINCREF(own);
    } else if (_PyObject_LookupAttr(m.ptr(), valueKey.ptr(), &own) < 0) {
      throw py::error_already_set();
    }
    Py_XDECREF(own);
    if (!own) {
      if (plainObject) {
        set(m, valueKey, v);
      } else if (useArgs) {
        set(m, valueKey, memberType(v));
      } else {
        try {
          set(m, valueKey, memberType(v));
        } catch (py::error_already_set&) {
          set(m, valueKey, v);
        }
      }
    }
    py::object value;
    if (memberDict) {
      PyObject* got = PyDict_GetItemWithError(memberDict.ptr(), valueKey.ptr());
      if (!got && PyErr_Occurred()) throw py::error_already_set();
      if (got) value = py::reinterpret_borrow<py::object>(got);
    }
    if (!value) value = m.attr(valueKey);
    set(m, nameKey, key);
    set(m, objclassKey, cls);
    if (callInit) {
      memberDict = py::object();  // the initialiser may replace what the member holds
      ExitSafeCall(m.attr(initKey), v);
    }
    set(m, sortKey, py::int_(names.size()));
    PyObject* canonical = PyDict_GetItemWithError(byValue.ptr(), value.ptr());
    if (!canonical && PyErr_Occurred()) throw py::error_already_set();
    if (canonical) {
      m = py::reinterpret_borrow<py::object>(canonical);  // an alias
      aliases = true;
    } else if (!flag || SingleBit(value)) {
      names.append(key);
    }
    // The class's attribute, as the host's type sets one that is no special name (the
    // members' names never begin with an underscore, so no slot and no descriptor of the
    // enumeration type's own is concerned): in its dictionary, the class marked changed.
    if (typeDict) {
      if (PyDict_SetItem(typeDict, key.ptr(), m.ptr()) < 0) throw py::error_already_set();
      PyType_Modified(reinterpret_cast<PyTypeObject*>(cls.ptr()));
    } else if (PyType_Type.tp_setattro(cls.ptr(), key.ptr(), m.ptr()) < 0) {
      throw py::error_already_set();
    }
    map[key] = m;
    if (!canonical) byValue[value] = m;
  }
  return true;
}

// What the host's enumeration type finds out about a base for a class made on it (its
// member type, the member maker, the repr of values, ...): the same for every class made
// on that base, so asked once per base. Bases are enumerations without members, kept.
struct BareEnumBase {
  py::object memberType, newMember, useArgs, saveNew, valueRepr, nextValue, boundary;
};

// An enumeration class without members on `base`, made as the host's enumeration type makes
// it from an empty class body (`EnumType.__prepare__` and `__new__`), its interpreted steps
// done here: the namespace it gives `type.__new__` and what it sets on the class after.
// Empty when the host would do more than that (another metaclass, a base with members,
// a base that is `ReprEnum` itself, an entry of `extra` it would take as a member or read).
// An entry of `extra` that the host's class body keeps as a plain class attribute, as it
// stands: a dunder name (but those the host reads for its member maker or renames), a
// private name, or a descriptor; never a member, a class or one of its reserved names.
bool PlainEnumExtra(const std::string& name_, const std::string& key_, py::handle v_) {
  if (PyType_Check(v_.ptr())) return false;
  const size_t n = key_.size();
  const bool dunder = n > 4 && key_.compare(0, 2, "__") == 0 && key_.compare(n - 2, 2, "__") == 0 && key_[2] != '_' &&
                      key_[n - 3] != '_';
  if (dunder) return key_ != "__order__" && key_ != "__new__" && key_ != "__new_member__";
  const std::string priv = "_" + name_ + "__";
  if (n > priv.size() && key_.compare(0, priv.size(), priv) == 0 && (key_[n - 1] != '_' || key_[n - 2] != '_'))
    return true;
  const bool sunder = n > 2 && key_.front() == '_' && key_.back() == '_' && key_[1] != '_' && key_[n - 2] != '_';
  if (sunder) return false;
  for (const char* d : {"__get__", "__set__", "__delete__"}) {
    const int has = PyObject_HasAttrString(v_.ptr(), d);
    if (has) return true;
  }
  return false;
}

py::object MakeBareEnumClass(py::handle base, const std::string& name, const std::string& module,
                             const std::string& qualname, const py::dict& extra, const EnumMembers* flagMembers) {
  static OnceObject enumType, enumBase, reprEnum, typeNew;
  py::handle meta = enumType.Get([] { return ImportAttr("enum", "EnumType"); });
  py::handle en = enumBase.Get([] { return ImportAttr("enum", "Enum"); });
  py::handle re = reprEnum.Get([] { return ImportAttr("enum", "ReprEnum"); });
  py::handle tnew = typeNew.Get([]() -> py::object { return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type)).attr("__new__"); });
  if (!meta || !en || !re || !tnew) return py::object();
  if (reinterpret_cast<PyObject*>(Py_TYPE(base.ptr())) != meta.ptr() || base.is(re)) return py::object();
  for (auto item : extra) {
    if (!PyUnicode_Check(item.first.ptr()) || !PlainEnumExtra(name, pyx::Str(item.first), item.second))
      return py::object();
  }
  // A base with members: the host refuses the class (its own error, from its own path).
  py::tuple mro = base.attr("__mro__");
  py::str namesKey("_member_names_");
  for (py::handle b : mro) {
    const int sub = PyObject_IsSubclass(b.ptr(), en.ptr());
    if (sub < 0) throw py::error_already_set();
    if (!sub) continue;
    PyObject* names = PyObject_GetAttr(b.ptr(), namesKey.ptr());
    if (!names) throw py::error_already_set();
    const int t = PyObject_IsTrue(names);
    Py_DECREF(names);
    if (t != 0) return py::object();
  }
  static auto* known = new std::unordered_map<PyObject*, BareEnumBase>;  // never destroyed
  py::tuple bases = py::make_tuple(base);
  auto it = known->find(base.ptr());
  if (it == known->end()) {
    BareEnumBase b;
    py::str pyName(name);
    py::tuple mixins = ExitSafeCall(meta.attr("_get_mixins_"), pyName, bases);
    b.memberType = mixins[0];
    py::object firstEnum = mixins[1];
    if (!firstEnum.is(base)) return py::object();
    py::tuple found = ExitSafeCall(meta.attr("_find_new_"), py::dict(), b.memberType, firstEnum);
    b.newMember = found[0];
    b.saveNew = found[1];
    b.useArgs = found[2];
    b.valueRepr = ExitSafeCall(meta.attr("_find_data_repr_"), pyName, bases);
    b.nextValue = py::getattr(base, "_generate_next_value_", py::none());
    b.boundary = py::getattr(base, "_boundary_", py::none());
    base.inc_ref();  // the key stays valid: bases are kept for good
    it = known->emplace(base.ptr(), std::move(b)).first;
  }
  const BareEnumBase& b = it->second;
  // The namespace in the order the host's has it once its flag entries are gone again.
  py::dict ns;
  ns["_generate_next_value_"] = b.nextValue;
  ns["__module__"] = py::str(module);
  ns["__qualname__"] = py::str(qualname.empty() ? name : qualname);
  for (auto item : extra) ns[item.first] = item.second;
  ns["_new_member_"] = b.newMember;
  ns["_use_args_"] = b.useArgs;
  ns["_member_names_"] = py::list();
  ns["_member_map_"] = py::dict();
  ns["_value2member_map_"] = py::dict();
  ns["_unhashable_values_"] = py::list();
  ns["_member_type_"] = b.memberType;
  ns["_value_repr_"] = b.valueRepr;
  if (flagMembers) {
    // The flag's entries as the host fills them from the values of its class body.
    py::object mask = py::int_(0);
    for (const auto& [n, v] : *flagMembers) {
      if (!PyLong_Check(v.ptr())) continue;
      mask = py::reinterpret_steal<py::object>(PyNumber_Or(mask.ptr(), v.ptr()));
      if (!mask) throw py::error_already_set();
    }
    py::object bits = mask.attr("bit_length")();
    py::object all = py::reinterpret_steal<py::object>(PyNumber_Lshift(py::int_(1).ptr(), bits.ptr()));
    if (!all) throw py::error_already_set();
    py::object allBits = py::reinterpret_steal<py::object>(PyNumber_Subtract(all.ptr(), py::int_(1).ptr()));
    if (!allBits) throw py::error_already_set();
    ns["_boundary_"] = b.boundary;
    ns["_flag_mask_"] = mask;
    ns["_all_bits_"] = allBits;
    ns["_inverted_"] = py::none();
  }
  py::object cls = ExitSafeCall(tnew, meta, py::str(name), bases, ns);
  const auto setOnClass = [&cls](const char* key, py::handle v) {
    py::str k(key);
    if (PyType_Type.tp_setattro(cls.ptr(), k.ptr(), v.ptr()) < 0) throw py::error_already_set();
  };
  // The representation methods the host puts back where the class found its data type's
  // or `object`'s.
  py::handle object = reinterpret_cast<PyObject*>(&PyBaseObject_Type);
  py::handle own = reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict;
  for (const char* m : {"__repr__", "__str__", "__format__", "__reduce_ex__"}) {
    py::str key(m);
    const int there = PyDict_Contains(own.ptr(), key.ptr());
    if (there < 0) throw py::error_already_set();
    if (there) continue;
    py::object foundMethod = cls.attr(key), objectMethod = object.attr(key), dataMethod = b.memberType.attr(key);
    const int isData = PyObject_RichCompareBool(foundMethod.ptr(), dataMethod.ptr(), Py_EQ);
    if (isData < 0) throw py::error_already_set();
    const int isObject = isData ? 0 : PyObject_RichCompareBool(foundMethod.ptr(), objectMethod.ptr(), Py_EQ);
    if (isObject < 0) throw py::error_already_set();
    if (isData || isObject) setOnClass(m, base.attr(key));
  }
  if (flagMembers) {
    static OnceObject flagClass;
    py::handle fl = flagClass.Get([] { return ImportAttr("enum", "Flag"); });
    for (const char* m : {"__or__", "__and__", "__xor__", "__ror__", "__rand__", "__rxor__", "__invert__"}) {
      py::str key(m);
      const int there = PyDict_Contains(own.ptr(), key.ptr());
      if (there < 0) throw py::error_already_set();
      if (!there) setOnClass(m, fl.attr(key));
    }
  }
  if (PyObject_IsTrue(b.saveNew.ptr()) == 1) setOnClass("__new_member__", b.newMember);
  setOnClass("__new__", en.attr("__new__"));
  return cls;
}

// What the host's enumeration type settles on a flag once its members are in: the mask of
// its single bits, and iteration in definition order when the values are not ascending.
void SettleFlag(py::handle cls) {
  py::object mask = py::int_(0);
  py::dict map = cls.attr("_member_map_");
  for (auto item : map) {
    py::object v = item.second.attr("_value_");
    if (!SingleBit(v)) continue;
    mask = py::reinterpret_steal<py::object>(PyNumber_Or(mask.ptr(), v.ptr()));
    if (!mask) throw py::error_already_set();
  }
  const auto set = [&cls](const char* key_, py::handle v_) {
    py::str k(key_);
    if (PyType_Type.tp_setattro(cls.ptr(), k.ptr(), v_.ptr()) < 0) throw py::error_already_set();
  };
  set("_flag_mask_", mask);
  py::list names = cls.attr("_member_names_");
  py::object previous;
  for (py::handle n : names) {
    py::object v = map[n].attr("_value_");
    if (previous) {
      const int down = PyObject_RichCompareBool(previous.ptr(), v.ptr(), Py_GT);
      if (down < 0) throw py::error_already_set();
      if (down) {
        set("_iter_member_", cls.attr("_iter_member_by_def_"));
        break;
      }
    }
    previous = v;
  }
}

}  // namespace

py::object MakeEnum(py::handle base, const std::string& name, const std::string& module,
                    const EnumMembers& members, bool unique, const std::string& qualname,
                    py::dict extra) {
  py::object meta = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(Py_TYPE(base.ptr())));
  py::tuple bases = py::make_tuple(base);
  // The host's enumeration code runs in the module's load, which a thread ended at exit may
  // be inside: its calls go through the exit-safe path.
  auto make = [&](bool withMembers) {
    py::object ns = ExitSafeCall(meta.attr("__prepare__"), py::str(name), bases);
    ns["__module__"] = module;
    ns["__qualname__"] = qualname.empty() ? name : qualname;
    for (auto item : extra) ns[item.first] = item.second;
    if (withMembers)
      for (const auto& [n, v] : members) ns[py::str(n)] = v;
    return ExitSafeCall(meta, py::str(name), bases, ns);
  };
  py::object cls;
  const int flag = PyObject_IsSubclass(base.ptr(), ImportAttr("enum", "Flag").ptr());
  if (flag < 0) throw py::error_already_set();
  // Without an alias among the members added here the host's check would pass.
  bool checkUnique = unique;
  if (!members.empty() && flag == 0) {
    cls = MakeBareEnumClass(base, name, module, qualname, extra, nullptr);
    if (!cls) cls = make(false);
    bool aliases = false;
    if (AddEnumMembers(cls, members, aliases))
      checkUnique = unique && aliases;
    else
      cls = make(true);
  } else if (!members.empty() && (cls = MakeBareEnumClass(base, name, module, qualname, extra, &members))) {
    // A flag: made here when the host would make it so, else by the host with its members.
    bool aliases = false;
    if (AddEnumMembers(cls, members, aliases, true)) {
      SettleFlag(cls);
      checkUnique = unique && aliases;
    } else {
      cls = make(true);
    }
  } else {
    cls = make(true);
  }
  if (checkUnique) cls = ExitSafeCall(ImportAttr("enum", "unique"), cls);
  return cls;
}

py::object MakeEnumSequence(py::handle base, const std::string& name, const std::string& module,
                            const std::vector<std::string>& names, int first, bool unique,
                            const std::string& qualname) {
  EnumMembers members;
  members.reserve(names.size());
  int v = first;
  for (const auto& n : names) members.emplace_back(n, py::int_(v++));
  return MakeEnum(base, name, module, members, unique, qualname);
}

py::object EnumMemberByValue(py::handle cls, long long value) {
  py::object map = cls.attr("_value2member_map_");
  py::object key = py::int_(value);
  PyObject* m = PyDict_GetItemWithError(map.ptr(), key.ptr());
  if (m) return py::reinterpret_borrow<py::object>(m);
  if (PyErr_Occurred()) PyErr_Clear();
  return py::object();
}

int64_t EnumValueClamped(py::handle member) {
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(member.ptr(), &overflow);
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow != 0) return overflow > 0 ? INT64_MAX : INT64_MIN;
  return v;
}

py::object EnumMemberValue(py::handle member) {
  static OnceObject valueName, ownName, hostValue;
  py::handle value = valueName.Get([] { return py::reinterpret_steal<py::object>(PyUnicode_InternFromString("value")); });
  py::handle own = ownName.Get([] { return py::reinterpret_steal<py::object>(PyUnicode_InternFromString("_value_")); });
  py::handle host = hostValue.Get([]() -> py::object {  // an object inside the maker (AddEnumMembers)
    return py::module_::import("enum").attr("Enum").attr("__dict__")["value"];
  });
  // The host's property answers the member's `_value_`; a class that redefines `value`
  // answers its own.
  if (value && own && host && _PyType_Lookup(Py_TYPE(member.ptr()), value.ptr()) == host.ptr()) {
    if (PyObject* v = PyObject_GetAttr(member.ptr(), own.ptr())) return py::reinterpret_steal<py::object>(v);
    PyErr_Clear();
  }
  return member.attr(value);
}

namespace detail {
py::object PropertyOverrideOf(py::handle self, const char* name) {
  py::str key(name);
  PyObject* found = _PyType_Lookup(Py_TYPE(self.ptr()), key.ptr());
  if (!found) {
    // An attribute of the instance alone (a Python subclass may set it in its __init__).
    PyObject* v = PyObject_GetAttr(self.ptr(), key.ptr());
    if (v) return py::reinterpret_steal<py::object>(v);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return py::object();
  }
  py::object descr = py::reinterpret_borrow<py::object>(found);
  if (PyObject_TypeCheck(descr.ptr(), &PyProperty_Type)) {
    // A property whose getter is a C++ function is the bound class's own (or a bound
    // subclass's): no Python override.
    py::object fget = descr.attr("fget");
    py::handle fn = py::detail::get_function(fget);
    if (fn && PyCFunction_Check(fn.ptr())) return py::object();
  }
  return py::getattr(self, key);
}
}  // namespace detail

int detail::InstanceTest(PyObject* obj, PyObject* cls) {
  if (Py_IS_TYPE(obj, reinterpret_cast<PyTypeObject*>(cls))) return 1;
  // A class whose metaclass keeps type's own __instancecheck__ (bound classes, enumerations;
  // not an ABC) answers what the host's test does without calling it: a subtype, or, for an
  // object whose `__class__` is object's own (no proxy that names another class), nothing
  // else. Anything else goes the host's way.
  if (!PyType_Check(cls) || PyType_CheckExact(cls)) return PyObject_IsInstance(obj, cls);
  static PyObject* const kCheck = PyUnicode_InternFromString("__instancecheck__");
  static PyObject* const kClass = PyUnicode_InternFromString("__class__");
  static PyObject* const typeCheck = _PyType_Lookup(&PyType_Type, kCheck);
  static PyObject* const objectClass = _PyType_Lookup(&PyBaseObject_Type, kClass);
  if (!typeCheck || !objectClass || _PyType_Lookup(Py_TYPE(cls), kCheck) != typeCheck)
    return PyObject_IsInstance(obj, cls);
  PyTypeObject* t = Py_TYPE(obj);
  if (PyType_IsSubtype(t, reinterpret_cast<PyTypeObject*>(cls))) return 1;
  // A bound method looks its type's attributes up first, as the generic look-up does, so
  // its `__class__` is object's own too (the function it wraps is asked only for the rest).
  const bool typeFirst = t->tp_getattro == PyObject_GenericGetAttr || t == &PyMethod_Type;
  if (typeFirst && _PyType_Lookup(t, kClass) == objectClass) return 0;
  return PyObject_IsInstance(obj, cls);
}

bool IsInstance(py::handle obj, py::handle cls) {
  if (!obj || !cls || cls.is_none()) return false;
  int r = detail::InstanceTest(obj.ptr(), cls.ptr());
  if (r < 0) PyErr_Clear();
  return r == 1;
}

bool IsInstance(py::handle obj, py::handle cls, instkind::Raising) {
  if (!obj || !cls) return false;
  int r = detail::InstanceTest(obj.ptr(), cls.ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

bool Truth(py::handle obj) {
  if (!obj) return false;
  int r = PyObject_IsTrue(obj.ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

int64_t IndexAsInt64(py::handle obj) {
  PyObject* i = PyNumber_Index(obj.ptr());
  if (!i) throw py::error_already_set();
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(i, &overflow);
  Py_DECREF(i);
  if (overflow) {
    PyErr_SetString(PyExc_OverflowError, "integer out of the 64-bit range");
    throw py::error_already_set();
  }
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  return v;
}

bool Equal(py::handle a, py::handle b) {
  int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

py::object DictItem(py::handle dict, const char* key) {
  PyObject* v = PyDict_GetItemWithError(dict.ptr(), py::str(key).ptr());
  if (!v) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return py::none();
  }
  return py::reinterpret_borrow<py::object>(v);
}

bool detail::PythonUsable() { return Py_IsInitialized() && !_Py_IsFinalizing(); }

namespace {
py::handle EnumAttr(OnceObject& slot, const char* name) {
  return slot.Get([name] { return ImportAttr("enum", name); });
}
OnceObject gEnumBase, gFlagBase, gIntFlagBase;
}  // namespace

bool IsIntEnumMember(py::handle obj) {
  if (!PyLong_Check(obj.ptr()) || PyBool_Check(obj.ptr()) || PyLong_CheckExact(obj.ptr())) return false;
  // A member's own class derives from the enumeration base: decided on the class (the host's
  // instance check asks the same of it, through the metaclass's hook).
  PyTypeObject* t = Py_TYPE(obj.ptr());
  py::handle en = EnumAttr(gEnumBase, "Enum"), fl = EnumAttr(gFlagBase, "Flag");
  if (PyType_IsSubtype(t, reinterpret_cast<PyTypeObject*>(en.ptr())))
    return !PyType_IsSubtype(t, reinterpret_cast<PyTypeObject*>(fl.ptr()));
  return IsInstance(obj, en) && !IsInstance(obj, fl);
}

bool IsIntFlagMember(py::handle obj) { return IsInstance(obj, EnumAttr(gIntFlagBase, "IntFlag")); }

namespace detail {

namespace {
std::shared_mutex& EnumLock() {
  static std::shared_mutex m;
  static ForkLock<std::shared_mutex> fork(m, EForkLock::eWhole);
  return m;
}
std::unordered_map<std::type_index, EnumEntry*>& EnumTable() {
  static auto* t = new std::unordered_map<std::type_index, EnumEntry*>();
  return *t;
}
}  // namespace

py::object MakeDeferredOf(std::type_index t);

EnumEntry* FindEnum(std::type_index t) {
  {
    std::shared_lock lk(EnumLock());
    auto it = EnumTable().find(t);
    if (it != EnumTable().end()) return it->second;
  }
  // A class made at its first use: made now (it registers itself), the lock not held.
  if (!PyGILState_Check()) return nullptr;
  try {
    if (!MakeDeferredOf(t)) return nullptr;
  } catch (py::error_already_set&) {
    return nullptr;  // not made: answered as a class not registered
  }
  std::shared_lock lk(EnumLock());
  auto it = EnumTable().find(t);
  return it == EnumTable().end() ? nullptr : it->second;
}

void SetEnum(std::type_index t, py::handle cls) {
  auto* e = new EnumEntry();
  e->cls = cls.inc_ref().ptr();
  // The member map itself (`__members__` copies it) and each member's `_value_`, which the
  // host's `value` property answers.
  py::dict members = cls.attr("_member_map_");
  for (auto kv : members) {
    py::handle item = kv.second;
    py::object val = EnumMemberValue(item);
    if (!PyLong_Check(val.ptr())) continue;
    long long v = PyLong_AsLongLong(val.ptr());
    if (PyErr_Occurred()) { PyErr_Clear(); continue; }
    if (!e->byValue.count(v)) e->byValue.emplace(v, item.inc_ref().ptr());
    e->byMember.emplace(item.ptr(), v);  // the member itself is kept by the class
  }
  std::unique_lock lk(EnumLock());
  EnumTable()[t] = e;  // a re-registration leaks the old entry on purpose: casters may hold it
  EnumGeneration().fetch_add(1, std::memory_order_acq_rel);
}

namespace {
// A class made at its first use, kept for the process; read and changed with the GIL held.
struct DeferredClass {
  std::function<py::object()> make;
  std::type_index type;
  py::object cls;                                         // once made
  std::vector<std::pair<py::object, py::object>> holders;  // (module, name) that answer it
  bool making = false;
  unsigned long maker = 0;  // the thread making it
  Event* ended = new Event;  // set when a making ends, made or not (for the process)
};
std::vector<DeferredClass*>& DeferredClasses() {
  static auto* all = new std::vector<DeferredClass*>();  // for the process
  return *all;
}

// The class not made yet that `module_` answers under `name_`.
DeferredClass* DeferredIn(PyObject* module_, PyObject* name_) {
  for (DeferredClass* d : DeferredClasses()) {
    if (d->cls) continue;
    for (const auto& [m, n] : d->holders) {
      if (m.ptr() != module_) continue;
      const int same = PyObject_RichCompareBool(n.ptr(), name_, Py_EQ);
      if (same < 0) throw py::error_already_set();
      if (same) return d;
    }
  }
  return nullptr;
}

bool AnswersDeferred(PyObject* module_);

// A module's `__getattr__` put in place for its deferred names, with the one it replaced.
struct DeferredGetattr {
  PyObject* module = nullptr;
  py::object ours, previous;
  py::object dir;  // the module's `__dir__` put in place with it (none: it had its own)
};
std::vector<DeferredGetattr>& DeferredGetattrs() {
  static auto* all = new std::vector<DeferredGetattr>();  // for the process
  return *all;
}

// Once a module answers no deferred name any more, its own `__getattr__` (or none) is back.
void PutBackGetattr(PyObject* module_) {
  static PyObject* const key = PyUnicode_InternFromString("__getattr__");
  auto& all = DeferredGetattrs();
  for (auto it = all.begin(); it != all.end(); ++it) {
    if (it->module != module_) continue;
    PyObject* dict = PyModule_GetDict(module_);
    PyObject* now = key ? PyDict_GetItemWithError(dict, key) : nullptr;
    if (!now && PyErr_Occurred()) throw py::error_already_set();
    if (now == it->ours.ptr()) {  // one set since (a test's) stays
      if (it->previous ? PyDict_SetItem(dict, key, it->previous.ptr()) < 0 : PyDict_DelItem(dict, key) < 0)
        throw py::error_already_set();
    }
    if (it->dir) {
      static PyObject* const dirKey = PyUnicode_InternFromString("__dir__");
      PyObject* nowDir = dirKey ? PyDict_GetItemWithError(dict, dirKey) : nullptr;
      if (!nowDir && PyErr_Occurred()) throw py::error_already_set();
      if (nowDir == it->dir.ptr() && PyDict_DelItem(dict, dirKey) < 0) throw py::error_already_set();
    }
    all.erase(it);
    return;
  }
}

py::object MakeDeferred(DeferredClass* d) {
  // Another thread is making it (the host may hand the GIL over inside): its end is awaited
  // without the GIL (Ctrl+C on the main thread ends the wait). `making` and the event change
  // together under the GIL, so a waiter that saw a making under way finds the event clear.
  // The making thread itself asking again is a cycle.
  while (!d->cls && d->making && d->maker != PyThread_get_thread_ident())
    d->ended->Wait(std::chrono::nanoseconds::max());
  if (d->cls) return d->cls;
  if (d->making) throw std::runtime_error("a class made at its first use was asked for while it was being made");
  d->making = true;
  d->maker = PyThread_get_thread_ident();
  d->ended->Clear();
  py::object cls;
  try {
    cls = d->make();
  } catch (...) {
    d->making = false;
    d->ended->Set();
    throw;
  }
  d->making = false;
  d->ended->Set();
  GuardCalls(cls);
  d->cls = cls;
  // Each module that answers the name gets the entry (one set meanwhile, a test's double, stays).
  for (const auto& [m, n] : d->holders) {
    PyObject* dict = PyModule_GetDict(m.ptr());
    const int there = dict ? PyDict_Contains(dict, n.ptr()) : 1;
    if (there < 0) throw py::error_already_set();
    if (!there && PyDict_SetItem(dict, n.ptr(), cls.ptr()) < 0) throw py::error_already_set();
  }
  std::vector<std::pair<py::object, py::object>> holders;
  holders.swap(d->holders);
  for (const auto& h : holders)
    if (!AnswersDeferred(h.first.ptr())) PutBackGetattr(h.first.ptr());
  return cls;
}

bool AnswersDeferred(PyObject* module_) {
  for (DeferredClass* d : DeferredClasses())
    if (!d->cls)
      for (const auto& h : d->holders)
        if (h.first.ptr() == module_) return true;
  return false;
}
}  // namespace

py::object MakeDeferredOf(std::type_index t) {
  for (DeferredClass* d : DeferredClasses())
    if (d->type == t) return MakeDeferred(d);
  return py::object();
}

std::atomic<uint64_t>& EnumGeneration() {
  static std::atomic<uint64_t> g{0};
  return g;
}

std::vector<PyObject*>& SelfAnswering() {
  static auto* all = new std::vector<PyObject*>();  // modules, kept for the process
  return *all;
}

// The name a module's `__getattr__` was called with, as a str (as the bound functions take one:
// a str, or bytes in UTF-8); else empty with the bound functions' TypeError.
py::object GetattrName(PyObject* arg_) {
  if (PyUnicode_Check(arg_)) return py::reinterpret_borrow<py::object>(arg_);
  if (PyBytes_Check(arg_)) {
    PyObject* s = PyUnicode_DecodeUTF8(PyBytes_AS_STRING(arg_), PyBytes_GET_SIZE(arg_), nullptr);
    if (s) return py::reinterpret_steal<py::object>(s);
    PyErr_Clear();
  }
  PyErr_Format(PyExc_TypeError,
               "__getattr__(): incompatible function arguments. The following argument types are supported:\n"
               "    1. (arg0: str) -> object\n\nInvoked with: %R",
               arg_);
  return py::object();
}

// The state of a module's `__getattr__` put in place for its deferred names (the function's
// `__self__`, a capsule that owns it).
struct DeferredGetattrState {
  PyObject* module = nullptr;  // modules of the runtime are kept for the process
  py::object previous;
  std::string modName;
};
constexpr const char* kGetattrState = "qyr.pyx.getattr";

PyObject* DeferredModuleGetattr(PyObject* self_, PyObject* name_) {
  auto* st = static_cast<DeferredGetattrState*>(PyCapsule_GetPointer(self_, kGetattrState));
  if (!st) return nullptr;
  py::object name = GetattrName(name_);
  if (!name) return nullptr;
  name_ = name.ptr();
  try {
    if (DeferredClass* d = DeferredIn(st->module, name_)) return MakeDeferred(d).release().ptr();
  } catch (...) {
    return ErrorFromCaught();
  }
  if (st->previous) return PyObject_CallOneArg(st->previous.ptr(), name_);
  return PyErr_Format(PyExc_AttributeError, "module '%s' has no attribute '%U'", st->modName.c_str(), name_);
}

PyMethodDef kDeferredGetattrDef = {"__getattr__", DeferredModuleGetattr, METH_O, "__getattr__(arg0: str) -> object\n"};

void EndModuleBody(py::handle m) {
  if (!PyModule_Check(m.ptr()) || !AnswersDeferred(m.ptr())) return;
  for (PyObject* own : SelfAnswering())
    if (own == m.ptr()) return;
  PyObject* dict = PyModule_GetDict(m.ptr());
  static PyObject* const key = PyUnicode_InternFromString("__getattr__");
  if (!key) throw py::error_already_set();
  PyObject* own = PyDict_GetItemWithError(dict, key);
  if (!own && PyErr_Occurred()) throw py::error_already_set();
  py::object previous = own ? py::reinterpret_borrow<py::object>(own) : py::object();
  const std::string modName = py::str(m.attr("__name__"));
  PyObject* module = m.ptr();  // modules of the runtime are kept for the process
  auto* st = new DeferredGetattrState{module, previous, modName};
  py::object state = py::reinterpret_steal<py::object>(PyCapsule_New(st, kGetattrState, [](PyObject* c) {
    delete static_cast<DeferredGetattrState*>(PyCapsule_GetPointer(c, kGetattrState));
  }));
  if (!state) {
    delete st;
    throw py::error_already_set();
  }
  py::object getattr = py::reinterpret_steal<py::object>(PyCFunction_NewEx(&kDeferredGetattrDef, state.ptr(), py::str(modName).ptr()));
  if (!getattr) throw py::error_already_set();
  if (PyDict_SetItem(dict, key, getattr.ptr()) < 0) throw py::error_already_set();
  // The module's listing names the deferred classes as if they were made, and not the
  // look-ups put in place for them (a module with its own `__dir__` keeps it).
  static PyObject* const dirKey = PyUnicode_InternFromString("__dir__");
  if (!dirKey) throw py::error_already_set();
  PyObject* ownDir = PyDict_GetItemWithError(dict, dirKey);
  if (!ownDir && PyErr_Occurred()) throw py::error_already_set();
  py::object dir;
  if (!ownDir) {
    PyObject* ours = getattr.ptr();  // kept with the module's entry below
    const bool hadGetattr = static_cast<bool>(previous);
    dir = py::cpp_function(
        [module, ours, hadGetattr]() -> py::list {
          PyObject* d = PyModule_GetDict(module);
          py::list names;
          PyObject *k, *v;
          Py_ssize_t pos = 0;
          while (PyDict_Next(d, &pos, &k, &v)) {
            if (PyUnicode_Check(k) && ((v == ours && !hadGetattr) || PyUnicode_CompareWithASCIIString(k, "__dir__") == 0))
              continue;
            names.append(py::reinterpret_borrow<py::object>(k));
          }
          for (DeferredClass* c : DeferredClasses()) {
            if (c->cls) continue;
            for (const auto& [hm, n] : c->holders) {
              if (hm.ptr() != module) continue;
              const int there = PyDict_Contains(d, n.ptr());
              if (there < 0) throw py::error_already_set();
              if (!there) names.append(n);
            }
          }
          return names;
        },
        py::name("__dir__"), py::scope(m));
    if (PyDict_SetItem(dict, dirKey, dir.ptr()) < 0) throw py::error_already_set();
  }
  DeferredGetattrs().push_back({module, getattr, previous, dir});
}

py::object EnumCast(EnumEntry* e, long long v) {
  auto it = e->byValue.find(v);
  if (it != e->byValue.end()) return py::reinterpret_borrow<py::object>(it->second);
  // Flag combinations and the like. A flag class answers a combination with one member it
  // keeps for that value from then on, so that member is kept here too (a bounded number).
  py::object r = py::reinterpret_borrow<py::object>(e->cls)(v);
  constexpr size_t kMaxKept = 512;
  if (e->byValue.size() < kMaxKept && IsIntFlagMember(r)) e->byValue.emplace(v, r.inc_ref().ptr());
  return r;
}

}  // namespace detail

void DeferClass(py::handle home, const char* name, std::type_index type, std::function<py::object()> make) {
  auto* d = new detail::DeferredClass{std::move(make), type, py::object(), {}, false, 0};  // for the process
  d->holders.emplace_back(py::reinterpret_borrow<py::object>(home), py::str(name));
  detail::DeferredClasses().push_back(d);
}

py::object DeferredAttr(py::handle m, const std::string& name) {
  if (!m || !PyModule_Check(m.ptr())) return py::object();
  py::str key(name);
  detail::DeferredClass* d = detail::DeferredIn(m.ptr(), key.ptr());
  return d ? detail::MakeDeferred(d) : py::object();
}

void AnswerDeferredItself(py::handle m) { detail::SelfAnswering().push_back(m.inc_ref().ptr()); }

PyObject* ErrorFromCaught() noexcept {
  SetCaughtError(CaughtWay::kModuleGetattr);
  return nullptr;
}

namespace {
// `__self__` of a module's `__getattr__` made by SetModuleGetattr: the function it calls.
constexpr const char* kFindState = "qyr.pyx.find";

PyObject* ModuleGetattrBy(PyObject* self_, PyObject* name_) {
  auto find = reinterpret_cast<PyObject* (*)(PyObject*)>(PyCapsule_GetPointer(self_, kFindState));
  if (!find) return nullptr;
  py::object name = detail::GetattrName(name_);
  if (!name) return nullptr;
  name_ = name.ptr();
  try {
    return find(name_);
  } catch (...) {
    return ErrorFromCaught();
  }
}

PyMethodDef kModuleGetattrDef = {"__getattr__", ModuleGetattrBy, METH_O, "__getattr__(arg0: str) -> object\n"};
}  // namespace

py::object SetModuleGetattr(py::handle m, PyObject* (*find_)(PyObject* name_)) {
  py::object state = py::reinterpret_steal<py::object>(PyCapsule_New(reinterpret_cast<void*>(find_), kFindState, nullptr));
  if (!state) throw py::error_already_set();
  py::object f = py::reinterpret_steal<py::object>(PyCFunction_NewEx(&kModuleGetattrDef, state.ptr(), m.attr("__name__").ptr()));
  if (!f) throw py::error_already_set();
  if (PyObject_SetAttrString(m.ptr(), "__getattr__", f.ptr()) < 0) throw py::error_already_set();
  return f;
}

void ShareAttr(py::handle m, py::handle src, const char* name) {
  if (PyModule_Check(src.ptr())) {
    py::str key(name);
    PyObject* dict = PyModule_GetDict(src.ptr());
    PyObject* v = PyDict_GetItemWithError(dict, key.ptr());
    if (!v && PyErr_Occurred()) throw py::error_already_set();
    if (!v) {
      if (detail::DeferredClass* d = detail::DeferredIn(src.ptr(), key.ptr())) {
        d->holders.emplace_back(py::reinterpret_borrow<py::object>(m), key);
        return;
      }
    }
  }
  py::setattr(m, name, src.attr(name));
}

}  // namespace qyr::pyx

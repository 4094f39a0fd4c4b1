// The API gate: the one door of the front end's requests (`_HMAIF`), the five factories
// through which the runtime hands messages, task errors, task exceptions, child-process
// exceptions and payloads to the application as facades, and the class references through
// which both reach the rest of the runtime.
//
// The gate keeps no state and takes no lock: a request runs on its caller's thread. Every
// class reference is an attribute of the module, read at each use; a reference that is not
// set in the module reads its class from the class's own module at each use (a module or
// class that does not exist gives a stand-in whose use raises ImportError, so that a
// request for it is refused like any other failed call). The names that the dispatcher
// uses for its own report (`ITaskException`, `_EFwErrorCode`, `_ECoreWordingKey`,
// `_CoreWordingVault`) are module attributes too.
//
// A request record carries `_hpK` (a member of `_EApiRequestKey`), `_hpA` (positional
// arguments, any iterable), `_hpA2` (keyword arguments, a mapping) and, for the two join
// keys, `_hpA3` (a list that receives the items not joined). What a target raises is
// sorted: the front end's `ITaskException` and the host's non-error exceptions pass
// unchanged, any other error is logged with UE_00273 and the request answers none.
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::gatecore {

inline constexpr const char* kModule = "qyrbelrte._qrteg._rfwg.gatecore";

// The facade factories: each builds one new facade over its argument through its class
// reference; what the facade's constructor raises passes.
py::object _HMCM(py::handle msg_);
py::object _HMCTE(py::handle terr_);
py::object _HMCTX(py::handle txcp_);
py::object _HMCPTX(py::handle xcp_);
py::object _HMCP(py::handle cont_ = py::none(), py::handle bSkipSerDes_ = py::bool_(false));

// Fills the ports through which the parts below make these facades (at the module's load).
void FillFacadePorts();

// Serves one request of the front end.
py::object _HMAIF(py::handle apir_);

// The module's `__getattr__`: a class reference that is not set in the module.
py::object BindReference(const std::string& name_);
// The same for a name (str): a new reference, or null with the error set; a name the module
// does not answer raises AttributeError without a C++ exception (the import asks each module
// for several names it has not).
PyObject* FindReference(PyObject* name_);

namespace detail {
// A class reference or name of the module, read now by its interned name: what the module
// holds, else what its `__getattr__` binds (the module's own one called in C++).
py::object RefNow(PyObject* name_);
// The gate module's dictionary.
PyObject* GateDict();
// The agent class reference (`_CRCMTAgent` for a main task, else `_CRCTAgent`) as RefNow reads it.
py::object AgentRef(bool main_);
// The module's own `__getattr__`, kept at the module's load.
void KeepOwnGetattr(py::handle fn_);
// Whether `descr_` is the keys' fast-path property as the gate made it; kept at the load.
bool IsOwnFastFlag(PyObject* descr_);
void KeepOwnFastFlag(py::handle descr_);
// An interned name for a text of static storage (kept for the process).
PyObject* Interned(const char* name_);
// A direct operation, its C++ exceptions turned into the host's errors as a binding turns
// them (the error then thrown as the host's), so that a request reports them like any failed call.
void CallDirect(void (*fn_)(py::handle), py::handle arg_);

// A request record's fields, read and set in place while the record's class keeps the
// record's own slots (by name otherwise: a subclass's own attribute access is honoured).
enum class ReqField { kKey, kArgs, kKwargs, kOutList };
void LearnRequestSlots(py::handle cls_);
py::object RequestField(py::handle apir_, ReqField f_);
void SetRequestField(py::handle apir_, ReqField f_, py::handle value_);

// The command keys, in the order of the enumeration's members.
struct KeyDef {
  const char* name = nullptr;
  bool fast = false;
};
extern const KeyDef kKeys[];
extern const size_t kNumKeys;
}  // namespace detail

}  // namespace qyr::gatecore

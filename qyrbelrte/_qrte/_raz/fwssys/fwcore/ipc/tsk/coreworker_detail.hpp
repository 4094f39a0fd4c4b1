// Helpers shared by the parts of the framework thread and its engine.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/coreworker.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/plainjournalface.hpp"
#include "qyrbelrte/_qrte/_raz/fwtdb/corewordingvault.hpp"

namespace qyr::coreworker_detail {

using S = _JobCondition::_EState;
using K = _ECoreWordingKey;
using EC = _EFwErrorCode;

// A task state as its Python member (the states' module is imported at first use).
py::object StateObj(S s_);
py::object CmdObj(_EExecutionCmdID c_);

inline std::string Word(K k_) { return _CoreWordingVault::GetText(k_); }
inline std::string Fmt(K k_, std::vector<std::string> args_) { return _CoreWordingVault::FormatText(k_, args_); }

// The formatted traceback of a caught exception, taken while it is the exception being
// handled.
std::string TracebackOf(const py::error_already_set& e_);
// The exception to hand to a task's exception handler: a front-end task exception that
// is not the runtime's own, and any exception of the host, wrapped with its traceback;
// the runtime's own exceptions unchanged.
py::object RouteXcp(const py::error_already_set& e_);

// The state of a framework task, empty for an invalid one.
std::optional<S> StateOf(_AbsCoreJob& t_);

// Calls `f_` with the positional arguments `args_` and the keyword arguments `kwargs_`
// (none stands for no arguments), exit-safely: it calls the application's code.
py::object CallWith(py::handle f_, py::handle args_, py::handle kwargs_);
// `f_(*args_, **kwargs_)` for a task's phase callback, exit-safely: an agent's own marked
// phase by its adapter in C++ (`envoyport::CallOwnPhase`), anything else through Python.
// `args_` a tuple, `kwargs_` a dict or null.
py::object CallPhase(py::handle f_, py::handle args_, py::handle kwargs_ = py::handle());

// guide_._SetGetReturnedExecCmd(xcmd_) (`noConvert_`: with bApplyConvertBefore_=False): in
// C++ for the runtime's own guide whose class keeps it, by name otherwise.
py::object GuideReturnedCmd(py::handle guide_, py::handle xcmd_, bool noConvert_);

// The same on a guide held in C++ (none: nothing recorded), and its set-up or tear-down
// answer (`setUp_`), in C++ while its class keeps the member (such a guide is of the
// runtime's own class, its instance holds nothing of its own), on its Python object
// otherwise. A guide of none answers as none is asked.
py::object HeldGuideRecord(const std::shared_ptr<_RUzarApiGuide>& guide_, py::handle xcmd_, bool noConvert_);
bool HeldGuideProvides(const std::shared_ptr<_RUzarApiGuide>& guide_, bool setUp_);
// The guide's answer on its Python object, in C++ on the runtime's own guide class.
bool GuideProvides(py::handle guide_, bool setUp_);

// The self-check result's `_isScrNOK` (false for none): in C++ while its class keeps it.
bool ScrNOK(py::handle scr_);

// The command as a member of the runtime's execution commands, or none for any other value.
std::optional<_EExecutionCmdID> CommandOf(py::handle v_);

}  // namespace qyr::coreworker_detail

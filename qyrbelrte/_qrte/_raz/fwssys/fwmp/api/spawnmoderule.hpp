// The start-method policy: the runtime's start-method ids (valued as the front end's public
// ids) and the static class `_SpawnModeRule`, which tells the platform's default start
// method, maps names to ids, lists the host's start methods and watches that the start
// method in force does not change once it is fixed. It only observes the host; it never
// sets a start method.
//
// The booked state is the class's own attributes (the ids seen first, before, latest and
// fixed, the two flags, the getter's none rule, the known names), read and written by
// their interned names at each use, for the life of the process (a forked child keeps its
// parent's): a value put on the class from Python is what the next operation sees. Each
// operation books under one process-wide lock, taken per booking; the host's query and the
// reports run outside it, so that a report may ask for the text form.
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::spawnmoderule {

py::object _GetSystemDefaultStartMethodID();
py::list _GetDefinedStartMethdsNameList();
py::object _MapStartMethodToID(py::handle smName_);
py::object _GetCurrentStartMethodID();
bool _IsCurrentStartMethod(py::handle smID_);
bool _IsStartMethodChanged(bool bFaultJournalOnChange_ = true);
py::object _ToString();
// Fetches the start method in force and books it; the fetched id (`eSystemDefault` while the
// host has fixed none) or none.
py::object FetchCurrentStartMethodID();
bool IsEncounteredFatalError();

}  // namespace qyr::spawnmoderule

// The lifecycle proxy client stands on the types floor (types/vitalbrokeruser.hpp); the
// lifecycle's files reach it here, with the task vocabulary they read beside it.
#pragma once

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobkit.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/types/vitalbrokeruser.hpp"

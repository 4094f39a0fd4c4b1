// The monitor's records for every task stand with the tasks that hold them
// (ipc/tsk/jobwatchboard.hpp); the module keeps this name.
#pragma once

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobwatchboard.hpp"

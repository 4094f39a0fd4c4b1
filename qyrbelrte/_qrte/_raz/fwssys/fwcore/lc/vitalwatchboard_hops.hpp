// The hops to the records' parts stand with the records (ipc/tsk/jobwatchboard_hops.hpp).
#pragma once

#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/ipc/tsk/jobwatchboard_hops.hpp"

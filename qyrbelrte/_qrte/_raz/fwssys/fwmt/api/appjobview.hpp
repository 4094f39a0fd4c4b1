// The reads of an application task's facade that the messages and the lifecycle make
// (`assys/ifs/jobviewport.hpp`), answered here where the facade's agent and user task are
// known: `appjobview.cpp` fills the port's table when the core library loads.
#pragma once

#include "qyrbelrte/_qrte/_raz/fwssys/assys/ifs/jobviewport.hpp"

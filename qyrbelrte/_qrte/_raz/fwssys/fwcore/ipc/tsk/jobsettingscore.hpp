// The task configuration stands on the interfaces floor: the messages read its queue switches.
#pragma once

#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobsettingscore.hpp"

// The task badge stands on the interfaces floor: the messages read it on every send.
#pragma once

#include "qyrbelrte/_qrte/_raz/fwssys/assys/jobemblem.hpp"

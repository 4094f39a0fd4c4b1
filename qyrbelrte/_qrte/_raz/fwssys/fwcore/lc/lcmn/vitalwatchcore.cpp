#include "qyrbelrte/_qrte/_raz/fwssys/fwcore/lc/lcmn/vitalwatchcore.hpp"

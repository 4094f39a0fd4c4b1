// Child-process interfaces: the agent behind one child process, the parent's connection to
// it, and the process manager that keeps the table of running children. Each
// implementation lists its interface last among its bases. The members are declared in
// Python (pyxface.hpp) and answer none until an implementation supplies them; the
// implementations check one another against these classes before they trust an object.
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr {

class _IForkEnvoy {
 public:
  _IForkEnvoy() = default;
  virtual ~_IForkEnvoy();
};

class _IXProcConn {
 public:
  _IXProcConn() = default;
  virtual ~_IXProcConn();
};

class _ICoreForkRoster {
 public:
  _ICoreForkRoster() = default;
  virtual ~_ICoreForkRoster();
};

}  // namespace qyr

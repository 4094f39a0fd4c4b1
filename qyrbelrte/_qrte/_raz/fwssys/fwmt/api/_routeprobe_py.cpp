// Test hooks of the kept routes of sends and of the waiting send: not used by the runtime itself.
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relaydirectory_detail.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmsg/disp/relayroom.hpp"
#include "qyrbelrte/_qrte/_raz/fwssys/fwmt/api/letterroute.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"

namespace {
// The callable the next wait for room calls before it registers (held until then).
PyObject* gAwaitCall = nullptr;

void CallAwaitProbe() {
  PyObject* fn = gAwaitCall;
  gAwaitCall = nullptr;
  if (!fn) return;
  PyObject* r = PyObject_CallNoArgs(fn);
  if (!r) PyErr_WriteUnraisable(fn);
  Py_XDECREF(r);
  Py_DECREF(fn);
}
}  // namespace

PYBIND11_MODULE(_routeprobe, m) {
  m.def(
      "Counts",
      [] {
        const qyr::letterroute::Counts& c = qyr::letterroute::CountsNow();
        pybind11::dict d;
        d["hits"] = c.hits;
        d["kept"] = c.kept;
        d["dropped"] = c.dropped;
        d["delivered"] = c.delivered;
        d["fanHits"] = c.fanHits;
        d["fanKept"] = c.fanKept;
        d["fanDropped"] = c.fanDropped;
        return d;
      },
      "The process's messages by route so far: {hits, kept, dropped, delivered, fanHits, fanKept, fanDropped}.");
  m.def(
      "BeforeNextAwait",
      [](pybind11::object fn) {
        Py_XDECREF(gAwaitCall);
        gAwaitCall = fn.release().ptr();
        qyr::relayroom::SetAwaitProbe(&CallAwaitProbe);
      },
      "fn() is called once, by the next send that waits for room, before the wait registers.");
  m.def(
      "OperatingKeptAfterDispatch",
      [](pybind11::handle agent) {
        {
          qyr::relaydir::OperatingPerDispatch dispatch;
          qyr::relaydir::TargetAgentOperating(agent);
        }
        return qyr::relaydir::OperatingKeptNow();
      },
      "The receivers' operating answers this thread still keeps after a dispatch that tested `agent`'s.");
}

// A send from an application task (`_RcSendMsg`) through one kept route per sending thread
// and receiver. The first send to a receiver goes the full way (the message manager's
// checks, the user task's hand-over, the dispatch), recorded step by step
// (`fwmsg/disp/relayroute.hpp`); where every step went the runtime's own C++ way and pushed
// the message's image into the one receiver's queue, the route keeps what that send found:
// the receiver's runnable and its target, the ids, the framework header's fields. The next
// send to the same receiver with the same label and cluster kinds reads the route, checks
// its key and a few live states, and pushes the image of a new message straight into the
// receiver's queue; any miss takes the full way from the top, so answers, codes, report
// lines and the order of the checks stay the full way's.
//
// The key: one epoch (`pyx::memo::RouteEpoch`, moved by every writer the send's checks read:
// rows, task states, links, badges, the dispatch registry, the error-free query's writes, a
// run's start, stop and join), the version tags of the classes the way reached, the versions
// of the module namespaces it read its classes from, and the instance dictionaries of the two
// task facades. The live states: the facades' walks as kept, the dispatcher serving with an
// empty back log and no retry counts, room in the receiver's queue, the payload's own
// checks. In verify mode each hit asks the routing afresh and compares the whole route.
//
// Needs the GIL. The routes are the thread's own; nothing is held strongly but ids, classes
// and the header's shareable values.
#pragma once

#include "qyrbelrte/_qrte/pyx/pyx.hpp"

namespace qyr::letterroute {

// `_RcSendMsg`'s send, once the agent found messaging enabled and itself valid: the message
// id, or 0 (and the full way's reports).
py::object Send(py::handle rcvID_, py::handle lblID_, py::handle clrID_, py::handle payload_, py::handle maxWTime_);

// `_RcBroadcastMsg`'s broadcast, once the agent found messaging enabled and itself valid: by
// the fan-out this thread kept for the label and cluster, else the full way (the message
// manager's `_BroadcastXMsg` through its class), recorded. The message id, or 0.
//
// A fan-out is kept from a full broadcast whose every step went the runtime's own way and
// whose dispatch pushed its image into every target, each a runtime receiver without a
// callback: the receivers in the dispatch's order, under a route's key. A hit reads the key,
// the dispatcher's and every queue's room, the payload's checks, then pushes one image into
// each receiver in that order; a miss before the first push takes the full way from the top.
py::object Broadcast(py::handle lblID_, py::handle clrID_, py::handle payload_);

// What one route counts (the live view's per-task figures): messages it pushed. One plain
// increment at the push, under the GIL.
struct Tally {
  uint64_t sent = 0;
};

// The process's messages by route so far (under the GIL): sends a route took, routes kept (a
// full send whose record was complete), routes dropped by a key that no longer held, and
// messages a receiver's kept end handed to the callback (`hookjobenvoy::KeptDelivery`).
struct Counts {
  uint64_t hits = 0, kept = 0, dropped = 0, delivered = 0;
  // The same for broadcasts by their fan-outs.
  uint64_t fanHits = 0, fanKept = 0, fanDropped = 0;
};
Counts& CountsNow();

}  // namespace qyr::letterroute

/*
 * Builds the Python extension module that publishes the three message facade classes and attaches
 * their help texts. At import it names the runtime modules first, then makes the payload class,
 * the header class and the message class, in that order because the message class makes its header
 * facades from the header class. The help texts come last, as they are attached to class objects
 * that must already exist. An exception thrown on the way makes the import fail.
 */
#include "qyrbelrte/_qrteg/_rfwg/gateletters.hpp"
#include "qyrbelrte/_qrte/pyx/pyxbind.hpp"
#include "qyrbelrte/_qrte/pyx/pyxdoc.hpp"

PYBIND11_MODULE(gateletters, m) {
  // Read from the module instead of written out, so the classes carry the package path the module
  // was imported under. Pickling finds a class again by its module and name, which matters for the
  // payload.
  const std::string mod = m.attr("__name__").cast<std::string>();
  pyx::ImportRuntime({"fwssys.assys.corecommons", "fwssys.fwmsg.msg.coreletterface", "fwssys.fwmsg.msg.corecargo"});
  m.attr("_XPayload") = qyr::gateletters::MakeXPayloadClass(mod);
  // Kept in a local because the message class takes it as a bare handle, which holds no reference,
  // and because the same object gets its help text below.
  py::object header = qyr::gateletters::MakeXMessageHeaderClass(mod);
  m.attr("_XMessageHeader") = header;
  m.attr("_XMessage") = qyr::gateletters::MakeXMessageClass(mod, header);

  // Each entry pairs a member's name with its text, so a member renamed in the class needs the
  // same change here.
  pyx::Document(
      m.attr("_XPayload"),
      "A message's payload (made by the gate's eCreatePayload(cont_, bSkipSerDes_)): named parameters,\n"
      "pickled when the message is sent unless bSkipSerDes_. One that could not be made is not valid:\n"
      "it answers False, 0 or None.",
      {
          {"IsIncludingParameter", "Answers whether the payload has a parameter named paramKey_."},
          {"GetParameter", "Answers the value of the parameter paramKey_, or None when it has none."},
          {"SetParameter", "Adds or replaces the parameter paramKey_. Answers whether it was taken."},
          {"UpdatePayloadContainer", "Adds the parameters of the dict dictParams_ (copied shallow when bShallowCopy_).\n"
                                     "Answers whether they were taken."},
          {"DetachContainer", "Hands out the parameters' dict and leaves the payload empty and not valid. Answers the\n"
                              "dict, or None."},
          {"isValidPayload", "Whether the payload could be made and is still in use."},
          {"numParameters", "The number of parameters (0 for a payload that is not valid)."},
          {"payloadContainer", "The dict of the parameters, or None."},
          {"isMarshalingRequired", "Whether the parameters are pickled when the message is sent."},
          {"isCustomMarshalingRequired", "False: the runtime pickles the parameters itself."},
      });
  pyx::Document(
      header,
      "The header of a received message (msg.msgHeader): its label, cluster, sender and receiver. Read\n"
      "it inside the message callback; afterwards it answers None or False.",
      {
          {"msgLabel", "The message's label id (an int, or EXmsgPredefinedID.DontCare)."},
          {"msgCluster", "The message's cluster id (an int, or EXmsgPredefinedID.DontCare)."},
          {"msgSender", "The sending task's id."},
          {"msgReceiver", "The receiver's id."},
          {"isInternalMessage", "Whether the message stayed inside its sending task."},
          {"isBroadcastMessage", "Whether the message was broadcast."},
      });
  pyx::Document(
      m.attr("_XMessage"),
      "A message as a task's message callback receives it. Read it inside the callback; afterwards it\n"
      "answers None.",
      {
          {"msgHeader", "The message's header (IMessageHeader), or None."},
          {"msgUniqueID", "The message's id (what the send answered), or None."},
          {"msgPayload", "The message's payload (IXPayload), or None when sent without one."},
      });
}

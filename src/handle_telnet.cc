#include "client.h"
#include "protocol.h"

void client::handleTelnet(const Url& u, VisitMode /*mode*/) {
  SetMessage(UnsupportedProtocol(u.Scheme), true);
  DrawMessage();
}

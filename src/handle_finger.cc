#include "client.h"
#include "protocol.h"

void client::handleFinger(const Url& u, VisitMode /*mode*/) {
  SetMessage(UnsupportedProtocol(u.Scheme), true);
  DrawMessage();
}

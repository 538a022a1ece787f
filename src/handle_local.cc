#include "client.h"
#include "protocol.h"

void client::handleLocal(const Url& u, VisitMode /*mode*/) {
  SetMessage(UnsupportedProtocol(u.Scheme), true);
  DrawMessage();
}

#include "client.h"
#include "protocol.h"

void client::handleGemini(const Url& u, VisitMode /*mode*/) {
  SetMessage(UnsupportedProtocol(u.Scheme), true);
  DrawMessage();
}

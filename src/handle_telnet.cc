#include "client.h"
#include "telnet/telnet.h"

void client::handleTelnet(const Url& u, VisitTarget target) {
  Say("Attempting to start telnet session");
  // The terminal goes to telnet and back through the one lending helper, which also keeps every
  // redraw (a resize, say) off the screen while telnet has it.
  auto msg = telnet::StartSession(
      runner_, [this](const std::function<base::Status()>& run) { return LendTerminal(run); },
      u.Host, u.Port);
  if (Superseded(target)) return;
  // Shown in the error look either way, the closing message too.
  Fail(msg ? *msg : msg.error().message);
}

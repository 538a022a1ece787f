#include <algorithm>

#include "client.h"
#include "finger/finger.h"

void client::handleFinger(const Url& u, VisitTarget target) {
  // Finger's own connect time and reply size; the time bounds of every shown page.
  net::Limits limits = finger::DefaultLimits();
  limits.read = ReplyLimits(false, target).read;
  limits.read.max_bytes = std::min(limits.read.max_bytes, finger::kMaxReply);
  limits.read.progress = TransferProgress(target);
  auto reply = Unlocked([&] { return finger::Finger(u.Host, u.Port, u.Resource, limits); });
  if (Superseded(target)) return;
  if (!reply) {
    Fail(reply.error().message);
    return;
  }
  // Plain text with no links; the wrapping keeps only colour and style sequences, and those only
  // under the colour theme.
  ShowPage(MakePage(u, std::move(*reply), {}), target);
}

#include <algorithm>

#include "client.h"
#include "feed.h"
#include "finger/finger.h"

void client::handleFinger(const Url& u, VisitTarget target) {
  // Finger's own connect time and reply size; the time bounds of every shown page.
  net::Limits limits = finger::DefaultLimits();
  limits.read = ReplyLimits(false, target).read;
  limits.read.max_bytes = std::min(limits.read.max_bytes, finger::kMaxReply);
  limits.read.progress = TransferProgress(target);
  // Plain text with no links, shown as it arrives; the wrapping keeps only colour and style
  // sequences, and those only under the colour theme.
  PageFeed feed(*this, u, "", target);
  limits.read.tick = PageFeed::kTick;
  limits.read.arrived = [&](std::string_view fresh) { return feed.Take(fresh); };
  auto reply = Unlocked([&] { return finger::Finger(u.Host, u.Port, u.Resource, limits); });
  if (reply) feed.Complete();
  else feed.Fail(reply.error().message);
}
